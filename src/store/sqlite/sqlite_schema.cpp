#include "store/sqlite/sqlite_schema.h"

#include "store/driver_support.h"
#include "store/sqlite/sqlite_statement.h"

#include <algorithm>

namespace qb::sqlite {

std::string columnName(const std::string& fieldName)
{
    return driver::columnName(fieldName);
}

namespace {

std::string indexName(const TableDef& def, const KeyDef& key, const char* suffix)
{
    std::string n = def.name + "_" + columnName(key.name) + suffix;
    return n;
}

} // namespace

Schema::Schema(const TableDef& d) : def(&d), table(quotedName(d.name))
{
    for (const auto& f : d.fields)
        fieldCols.push_back(quotedName(columnName(f.name)));
    if (!d.memoName.empty())
        memoCol = quotedName(columnName(d.memoName));
    for (const auto& k : d.keys)
        for (int f : k.fields)
            if (std::find(foldFields.begin(), foldFields.end(), f) == foldFields.end())
                foldFields.push_back(f);
    std::sort(foldFields.begin(), foldFields.end());
    for (int f : foldFields)
        foldCols.push_back(quotedName("k_" + columnName(d.fields[static_cast<size_t>(f)].name)));
    for (const auto& k : d.keys) {
        std::vector<int> idx;
        for (int f : k.fields)
            idx.push_back(static_cast<int>(std::find(foldFields.begin(), foldFields.end(), f) - foldFields.begin()));
        keyFold.push_back(std::move(idx));
    }
}

std::vector<std::string> Schema::columns() const
{
    std::vector<std::string> out{"\"id\""};
    out.insert(out.end(), fieldCols.begin(), fieldCols.end());
    if (!memoCol.empty())
        out.push_back(memoCol);
    out.insert(out.end(), foldCols.begin(), foldCols.end());
    return out;
}

std::string Schema::createTable(const std::string& quotedTable) const
{
    std::string sql = "CREATE TABLE " + quotedTable + " (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const auto& c : fieldCols)
        sql += ", " + c + " TEXT NOT NULL";
    if (!memoCol.empty())
        sql += ", " + memoCol + " TEXT NOT NULL";
    for (const auto& c : foldCols)
        sql += ", " + c + " TEXT NOT NULL";
    sql += ")";
    return sql;
}

std::vector<IndexSql> Schema::indexes() const
{
    std::vector<IndexSql> out;
    for (size_t k = 0; k < def->keys.size(); ++k) {
        const auto& key = def->keys[k];
        // Key columns and the id give the order; the rest only makes the index cover a read.
        std::vector<std::string> cols;
        for (int f : keyFold[k])
            cols.push_back(foldCols[static_cast<size_t>(f)]);
        cols.push_back("\"id\"");
        cols.insert(cols.end(), fieldCols.begin(), fieldCols.end());
        for (size_t f = 0; f < foldCols.size(); ++f)
            if (std::find(keyFold[k].begin(), keyFold[k].end(), static_cast<int>(f)) == keyFold[k].end())
                cols.push_back(foldCols[f]);
        std::string list;
        for (const auto& c : cols)
            list += (list.empty() ? "" : ", ") + c;
        const auto name = indexName(*def, key, "");
        out.push_back({name, "CREATE INDEX " + quotedName(name) + " ON " + table + " (" + list + ")"});
        if (key.unique) {
            std::string ulist;
            for (int f : keyFold[k])
                ulist += (ulist.empty() ? "" : ", ") + foldCols[static_cast<size_t>(f)];
            const auto uname = indexName(*def, key, "_unique");
            out.push_back({uname, "CREATE UNIQUE INDEX " + quotedName(uname) + " ON " + table + " (" + ulist + ")"});
        }
    }
    return out;
}

std::string Schema::selectList() const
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

std::string Schema::orderBy(int key, bool ascending) const
{
    const char* dir = ascending ? "" : " DESC";
    std::string out;
    for (int f : keyFold[static_cast<size_t>(key)])
        out += foldCols[static_cast<size_t>(f)] + dir + ", ";
    out += std::string("\"id\"") + dir;
    return out;
}

std::string Schema::rowValue(int key) const
{
    std::string out = "(";
    for (int f : keyFold[static_cast<size_t>(key)])
        out += foldCols[static_cast<size_t>(f)] + ", ";
    out += "\"id\")";
    return out;
}

} // namespace qb::sqlite
