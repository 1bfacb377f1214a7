#pragma once
// How a table layout is laid out in SQLite: one column per field, the memo as a text column, a
// folded copy of every key field, and per key an index over the folded columns and the row id
// that also carries the row, so that reading a page needs no lookups into the table itself.
#include "store/keyed_table.h"
#include "store/table_columns.h"

#include <string>
#include <vector>

namespace qb::sqlite {

using qb::quotedName;

struct IndexSql {
    std::string name;
    std::string sql; // exactly as sqlite_master keeps it
};

struct Schema : TableColumns {
    explicit Schema(const TableDef& def) : TableColumns(def) {}

    // Every column in table order, as PRAGMA table_info lists them.
    std::vector<std::string> columns() const;
    // The table, its id never reused (AUTOINCREMENT): a position stays the name of one record.
    std::string createTable() const { return createTable(table); }
    std::string createTable(const std::string& quotedTable) const;
    std::vector<IndexSql> indexes() const;
    std::string orderBy(int key, bool ascending) const;
};

} // namespace qb::sqlite
