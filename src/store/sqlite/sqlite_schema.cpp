/*
 * Builds the SQL text for one table from the column lists in its base. Indexes and ORDER BY
 * clauses both begin with a key's folded columns and then the id, so a page can be read by walking
 * the key's index in either direction.
 */
#include "store/sqlite/sqlite_schema.h"

#include "store/driver_support.h"

#include <algorithm>

namespace qb::sqlite {

namespace {

std::string indexName(const TableDef& def, const KeyDef& key, const char* suffix)
{
    std::string n = def.name + "_" + driver::columnName(key.name) + suffix;
    return n;
}

} // namespace

// SqliteTable relies on this order: it skips entry 0, the id, and binds a record's values as
// fields, memo, folded copies.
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
    return createTableSql(quotedTable, "INTEGER PRIMARY KEY AUTOINCREMENT", "TEXT", "TEXT");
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
        // Folds outside this key go last: with folds 0, 1, 2 and a key on 1, the list is fold 1,
        // id, fields, fold 0, fold 2.
        for (size_t f = 0; f < foldCols.size(); ++f)
            if (std::find(keyFold[k].begin(), keyFold[k].end(), static_cast<int>(f)) == keyFold[k].end())
                cols.push_back(foldCols[f]);
        std::string list;
        for (const auto& c : cols)
            list += (list.empty() ? "" : ", ") + c;
        const auto name = indexName(*def, key, "");
        out.push_back({name, "CREATE INDEX " + quotedName(name) + " ON " + table + " (" + list + ")"});
        if (key.unique) {
            // The id stays out of this list: with it, two rows of equal key values would still
            // count as different.
            std::string ulist;
            for (int f : keyFold[k])
                ulist += (ulist.empty() ? "" : ", ") + foldCols[static_cast<size_t>(f)];
            const auto uname = indexName(*def, key, "_unique");
            out.push_back({uname, "CREATE UNIQUE INDEX " + quotedName(uname) + " ON " + table + " (" + ulist + ")"});
        }
    }
    return out;
}

std::string Schema::orderBy(int key, bool ascending) const
{
    const char* dir = ascending ? "" : " DESC";
    std::string out;
    // The id takes the same direction as the key columns, so descending is the exact reverse of
    // ascending.
    for (int f : keyFold[static_cast<size_t>(key)])
        out += foldCols[static_cast<size_t>(f)] + dir + ", ";
    out += std::string("\"id\"") + dir;
    return out;
}

} // namespace qb::sqlite
