/*
 * Turns a table definition into PostgreSQL terms: the column list, the statements that create the
 * table and its indexes, and the catalogue query that finds a relation by name. orderColumns gives
 * the column order of a key to both the index and the page queries in pg_table.cpp, so the two
 * stay in step.
 */
#include "store/postgres/pg_schema.h"

#include "store/driver_support.h"

namespace qb::pg {

std::string relationByName(const std::string& columns)
{
    std::string sql = "SELECT ";
    sql += columns;
    // current_schemas(false) leaves out implicit schemas such as pg_catalog. When two schemas hold
    // the name, the one earlier in the search path wins.
    sql += " FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.relname = $1 AND n.nspname = "
           "ANY (current_schemas(false)) ORDER BY array_position(current_schemas(false), n.nspname) LIMIT 1";
    return sql;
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
    // GENERATED ALWAYS makes the server refuse an id given by a plain INSERT; insertRecord reads
    // the new one back through RETURNING.
    return createTableSql(table, "bigint GENERATED ALWAYS AS IDENTITY NOT NULL", "text", "text COLLATE \"C\"");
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
            // The id is a number and has no collation. A key on k_name that allows duplicates
            // gives "k_name:C,id:".
            signature += c == "\"id\"" ? ":" : ":C";
        }
        const std::string name = def->name + "_" + driver::columnName(key.name);
        out.push_back({name, key.unique, signature,
                       std::string(key.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + quotedName(name) + " ON " +
                           table + " (" + list + ")"});
    }
    return out;
}

std::vector<std::string> Schema::orderColumns(int key) const
{
    std::vector<std::string> out;
    for (int f : keyFold[static_cast<size_t>(key)])
        out.push_back(foldCols[static_cast<size_t>(f)]);
    // In a unique index the id would make every entry distinct, and duplicates would pass.
    if (orderHasId(key))
        out.push_back("\"id\"");
    return out;
}

} // namespace qb::pg
