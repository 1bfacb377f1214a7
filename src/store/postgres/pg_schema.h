#pragma once
// How a table layout is laid out in PostgreSQL: one text column per field, the memo as a text
// column, an identity column that never gives an id twice, and a folded copy of every key field
// computed by the program and compared byte by byte (COLLATE "C"), so that the server sorts and
// seeks exactly as SQLite does. Per key one index in key order: the key columns and the id for a
// key that allows duplicates, a unique index on the key columns for one that does not.
#include "store/keyed_table.h"
#include "store/table_columns.h"

#include <string>
#include <vector>

namespace qb::pg {

using qb::quotedName;

// A query of the relation named $1 (unquoted) as the search path finds it, selecting `columns` of
// pg_class c: read from the catalogue itself, so that a relation another session made is seen by
// the next statement, also in a transaction that began before it (a cached lookup would miss it).
std::string relationByName(const std::string& columns);

struct ColumnSpec {
    std::string name; // as the catalogue keeps it, unquoted
    std::string type; // as format_type() writes it
    bool folded = false;
    bool identity = false;
};

struct IndexSpec {
    std::string name;
    bool unique = false;
    // "column:collation" per key column, as the catalogue check reads them back.
    std::string signature;
    std::string sql;
};

struct Schema : TableColumns {
    explicit Schema(const TableDef& def) : TableColumns(def) {}

    std::vector<ColumnSpec> columns() const; // in table order
    std::string createTable() const;
    std::vector<IndexSpec> indexes() const; // the id's own index first
    // The columns of a key's order: its folded columns, and the id where values may repeat.
    std::vector<std::string> orderColumns(int key) const;
    bool orderHasId(int key) const { return !def->keys[static_cast<size_t>(key)].unique; }
};

} // namespace qb::pg
