/*
 * Turns a table definition into quoted column names and the SQL that creates and reads the table.
 * The constructor fills the name lists and the key-to-column mapping, and the other methods only
 * read them. createTableSql and selectList name the columns in one order (id, fields, memo, folded
 * copies), and decodeRow finds values by that position, so a change of order must be made in all
 * three.
 */
#include "store/table_columns.h"

#include <algorithm>

namespace qb {

std::string quotedName(std::string_view identifier)
{
    std::string out = "\"";
    for (char c : identifier) {
        out += c;
        // A quote inside the name is doubled so it cannot end the identifier early: a"b becomes
        // "a""b".
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

// Keeps a pointer to the definition, not a copy, so the definition must outlive this object.
TableColumns::TableColumns(const TableDef& d) : def(&d), table(quotedName(d.name))
{
    for (const auto& f : d.fields)
        fieldCols.push_back(quotedName(driver::columnName(f.name)));
    if (!d.memoName.empty())
        memoCol = quotedName(driver::columnName(d.memoName));
    for (const auto& k : d.keys)
        for (int f : k.fields)
            if (std::find(foldFields.begin(), foldFields.end(), f) == foldFields.end())
                foldFields.push_back(f);
    // Sorted before foldCols and keyFold are built, because both rely on the final positions. Keys
    // over fields {2, 0} and {2} give foldFields {0, 2}, and keyFold {1, 0} and {1}.
    std::sort(foldFields.begin(), foldFields.end());
    for (int f : foldFields)
        foldCols.push_back(quotedName("k_" + driver::columnName(d.fields[static_cast<size_t>(f)].name)));
    for (const auto& k : d.keys) {
        std::vector<int> idx;
        for (int f : k.fields)
            idx.push_back(foldIndex(f));
        keyFold.push_back(std::move(idx));
    }
}

std::string TableColumns::createTableSql(const std::string& quotedTable, const char* idColumn, const char* textType,
                                         const char* foldedType) const
{
    std::string sql = "CREATE TABLE " + quotedTable + " (\"id\" " + idColumn;
    auto column = [&](const std::string& name, const char* type) { sql += ", " + name + " " + type + " NOT NULL"; };
    for (const auto& c : fieldCols)
        column(c, textType);
    if (!memoCol.empty())
        column(memoCol, textType);
    for (const auto& c : foldCols)
        column(c, foldedType);
    return sql + ")";
}

std::string TableColumns::selectList() const
{
    std::string out = "\"id\"";
    for (const auto& c : fieldCols)
        out += ", " + c;
    if (!memoCol.empty())
        out += ", " + memoCol;
    for (const auto& c : foldCols)
        out += ", " + c;
    return out;
}

int TableColumns::foldIndex(int field) const
{
    const auto f = std::find(foldFields.begin(), foldFields.end(), field);
    return f == foldFields.end() ? -1 : static_cast<int>(f - foldFields.begin());
}

} // namespace qb
