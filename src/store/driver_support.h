#pragma once
// What every table driver does alike, whatever its engine: error states of the driver's own
// refusals, checking a record against its layout, key values of a record, decoding a stored field.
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

} // namespace qb::driver
