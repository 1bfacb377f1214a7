#pragma once
// How a table layout is laid out in SQLite: one column per field, the memo as a text column, a
// folded copy of every key field, and per key an index over the folded columns and the row id
// that also carries the row, so that reading a page needs no lookups into the table itself.
#include "store/keyed_table.h"

#include <string>
#include <vector>

namespace qb::sqlite {

struct IndexSql {
    std::string name;
    std::string sql; // exactly as sqlite_master keeps it
};

struct Schema {
    explicit Schema(const TableDef& def);

    const TableDef* def;
    std::string table;                     // quoted table name
    std::vector<std::string> fieldCols;    // one per field
    std::string memoCol;                   // empty without a memo
    std::vector<int> foldFields;           // fields that take part in some key, in field order
    std::vector<std::string> foldCols;     // folded copies, parallel to foldFields
    std::vector<std::vector<int>> keyFold; // per key: indexes into foldFields, in key order

    // Every column in table order, as PRAGMA table_info lists them.
    std::vector<std::string> columns() const;
    // The table, its id never reused (AUTOINCREMENT): a position stays the name of one record.
    std::string createTable() const { return createTable(table); }
    std::string createTable(const std::string& quotedTable) const;
    std::vector<IndexSql> indexes() const;
    // Column list every read selects: id, fields, memo, folded copies.
    std::string selectList() const;
    int firstFoldColumn() const { return 1 + static_cast<int>(fieldCols.size()) + (memoCol.empty() ? 0 : 1); }
    std::string orderBy(int key, bool ascending) const;
    // "(k1, k2, id)" for key `key`.
    std::string rowValue(int key) const;
};

// Column name of a field: "HEL:PROJECTNAME" -> "projectname".
std::string columnName(const std::string& fieldName);

} // namespace qb::sqlite
