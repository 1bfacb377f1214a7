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
// Any stored text, decoded from UTF-8, then cut or padded to the field width.
void assignDecoded(Text& out, std::string_view utf8, int width);
// The same, the buffer's room reused. Inline: a page decodes every field of every row through it.
inline void assignPadded(Text& out, std::string_view utf8, int width)
{
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    const size_t n = utf8.size();
    // Plain ASCII that fits, the common case, is widened as it is checked; anything else is decoded.
    if (n <= w) {
        out.resize(w);
        const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
        char32_t* o = out.data();
        unsigned char high = 0;
        for (size_t i = 0; i < n; ++i) {
            high |= p[i];
            o[i] = p[i];
        }
        if (high < 0x80) {
            for (size_t i = n; i < w; ++i)
                o[i] = U' ';
            return;
        }
    }
    assignDecoded(out, utf8, width);
}

} // namespace qb::driver
