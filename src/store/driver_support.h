#pragma once
// What every table driver does alike, whatever its engine: error states of the driver's own
// refusals, checking a record against its layout, key values of a record, decoding a stored field,
// and the cursor's read-ahead.
#include "store/keyed_table.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qb::driver {

int notAvailable(TableError& err); // 33: no such record, or the end of the key
// A refusal of the driver itself (90, the text given, driver code "0").
int refuse(TableError& err, const std::string& text);
bool validKey(const TableDef& def, int key);
// Column name of a field: "HEL:PROJECTNAME" -> "projectname".
std::string columnName(const std::string& fieldName);

// Callers cut input to the field widths; the table never cuts a value silently.
int checkRecord(const TableDef& def, const RecordBuffer& rec, TableError& err);
// The folded key values of `key` in `rec`, in key order.
std::vector<std::string> keyValues(const TableDef& def, int key, const RecordBuffer& rec);
// The stored text padded to the field width; the buffer's room is reused.
void assignPadded(Text& out, std::string_view utf8, int width);

// The key fields now in `rec` plus the current record's identity; blank without a current record.
Position position(const TableDef& def, const Cursor& c, int key, const RecordBuffer& rec);
// The same, written into `out`, its room reused.
void position(const TableDef& def, const Cursor& c, int key, const RecordBuffer& rec, Position& out);

void dropAhead(Cursor& c);
// Makes `row` the cursor's current record and hands its contents to `rec`: the row is used up (it
// keeps rec's old contents, for their room).
void take(Cursor::Ahead& row, Cursor& c, int key, RecordBuffer& rec);
// Hands out the next record fetched ahead, when the hint is on, the cursor stands on a record, the
// rows were fetched in this direction and nothing was written since (`stamp`).
bool takeAhead(Cursor& c, RecordBuffer& rec, bool forward, std::uint64_t stamp);
// Keeps `n` rows fetched into c.ahead, the first of them already taken.
void keepAhead(Cursor& c, std::size_t n, bool forward, std::uint64_t stamp);
// Driver options: "QUICKSCAN=on" / "QUICKSCAN=off" switch the read-ahead hint (off also forgets its
// size); "READAHEAD=<rows>" sizes it; others are ignored.
void option(Cursor& c, const std::string& text);
// Rows one query fetches for `c`: `batch` while the hint is on, unless the reader sized it; else 1.
int readAheadLimit(const Cursor& c, int batch);

} // namespace qb::driver
