/*
 * Small stateless helpers: the refusals fill the error and return the same code, so that a caller
 * can fail in one statement, and the rest check a record against its table definition or convert
 * names, key values and stored text.
 */
#include "store/driver_support.h"

#include "store/position.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace qb::driver {

int notAvailable(TableError& err)
{
    err.set(RecordNotAvailable);
    return RecordNotAvailable;
}

int refuse(TableError& err, const std::string& text)
{
    err.set(DriverFailure);
    err.text = text;
    err.driverCode = std::string(1, '0'); // not a literal: GCC 12 warns wrongly (-Wrestrict) on one here
    return DriverFailure;
}

bool validKey(const TableDef& def, int key)
{
    return key >= 0 && static_cast<size_t>(key) < def.keys.size();
}

std::string columnName(const std::string& fieldName)
{
    // Without a colon the whole name is used.
    const auto colon = fieldName.find(':');
    std::string out = colon == std::string::npos ? fieldName : fieldName.substr(colon + 1);
    // tolower is undefined for negative values, which a plain char above 127 may have, hence the
    // cast to unsigned char.
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int checkRecord(const TableDef& def, const RecordBuffer& rec, TableError& err)
{
    // The count comes first because the loop below indexes the record's fields by the
    // definition's.
    if (rec.fields.size() != def.fields.size())
        return refuse(err, "record does not match the layout of " + def.name);
    for (size_t i = 0; i < def.fields.size(); ++i)
        if (trimmed(rec.fields[i]).size() > static_cast<size_t>(def.fields[i].width))
            return refuse(err, "value longer than field " + def.fields[i].name);
    if (!def.memoName.empty() && trimmed(rec.memo).size() > static_cast<size_t>(def.memoWidth))
        return refuse(err, "value longer than memo " + def.memoName);
    return 0;
}

// Neither `key` nor the field indexes are checked here: the key has to pass validKey first, and
// the record needs every field the key names.
std::vector<std::string> keyValues(const TableDef& def, int key, const RecordBuffer& rec)
{
    std::vector<std::string> out;
    out.reserve(def.keys[static_cast<size_t>(key)].fields.size());
    for (int f : def.keys[static_cast<size_t>(key)].fields)
        out.push_back(keyText(rec.fields[static_cast<size_t>(f)]));
    return out;
}

void assignDecoded(Text& out, std::string_view utf8, int width)
{
    out = fitted(fromUtf8(utf8), width);
}

} // namespace qb::driver
