#include "store/postgres/pg_schema.h"

#include "store/driver_support.h"
#include "store/postgres/pg_connection.h"

#include <algorithm>

namespace qb::pg {

Schema::Schema(const TableDef& d) : def(&d), table(quotedName(d.name))
{
    for (const auto& f : d.fields)
        fieldCols.push_back(quotedName(driver::columnName(f.name)));
    if (!d.memoName.empty())
        memoCol = quotedName(driver::columnName(d.memoName));
    for (const auto& k : d.keys)
        for (int f : k.fields)
            if (std::find(foldFields.begin(), foldFields.end(), f) == foldFields.end())
                foldFields.push_back(f);
    std::sort(foldFields.begin(), foldFields.end());
    for (int f : foldFields)
        foldCols.push_back(quotedName("k_" + driver::columnName(d.fields[static_cast<size_t>(f)].name)));
    for (const auto& k : d.keys) {
        std::vector<int> idx;
        for (int f : k.fields)
            idx.push_back(static_cast<int>(std::find(foldFields.begin(), foldFields.end(), f) - foldFields.begin()));
        keyFold.push_back(std::move(idx));
    }
}

std::vector<ColumnSpec> Schema::columns() const
{
    std::vector<ColumnSpec> out{{"id", "bigint", false, true}};
    for (const auto& f : def->fields)
        out.push_back({driver::columnName(f.name), "text"});
    if (!memoCol.empty())
        out.push_back({driver::columnName(def->memoName), "text"});
    for (int f : foldFields)
        out.push_back({"k_" + driver::columnName(def->fields[static_cast<size_t>(f)].name), "text", true});
    return out;
}

std::string Schema::createTable() const
{
    std::string sql = "CREATE TABLE " + table + " (\"id\" bigint GENERATED ALWAYS AS IDENTITY NOT NULL";
    for (const auto& c : fieldCols)
        sql += ", " + c + " text NOT NULL";
    if (!memoCol.empty())
        sql += ", " + memoCol + " text NOT NULL";
    for (const auto& c : foldCols)
        sql += ", " + c + " text COLLATE \"C\" NOT NULL";
    return sql + ")";
}

std::vector<IndexSpec> Schema::indexes() const
{
    auto unquoted = [](const std::string& q) { return q.substr(1, q.size() - 2); };
    std::vector<IndexSpec> out;
    const std::string idName = def->name + "_id";
    out.push_back({idName, true, "id:", "CREATE UNIQUE INDEX " + quotedName(idName) + " ON " + table + " (\"id\")"});
    for (size_t k = 0; k < def->keys.size(); ++k) {
        const auto& key = def->keys[k];
        std::string list, signature;
        for (const auto& c : orderColumns(static_cast<int>(k))) {
            if (!list.empty())
                list += ", ";
            list += c;
            if (!signature.empty())
                signature += ',';
            signature += unquoted(c);
            signature += c == "\"id\"" ? ":" : ":C";
        }
        const std::string name = def->name + "_" + driver::columnName(key.name);
        out.push_back({name, key.unique, signature,
                       std::string(key.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + quotedName(name) + " ON " +
                           table + " (" + list + ")"});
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

std::vector<std::string> Schema::orderColumns(int key) const
{
    std::vector<std::string> out;
    for (int f : keyFold[static_cast<size_t>(key)])
        out.push_back(foldCols[static_cast<size_t>(f)]);
    if (orderHasId(key))
        out.push_back("\"id\"");
    return out;
}

} // namespace qb::pg
