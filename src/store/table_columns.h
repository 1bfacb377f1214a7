#pragma once
// The columns every engine lays a table out in: one per field, the memo, and a folded copy of every
// key field, behind an integer id. The engines differ in column types, indexes and statements only.
#include "store/keyed_table.h"

#include <string>
#include <string_view>
#include <vector>

namespace qb {

// An identifier in double quotes, doubled quotes inside, as both engines' SQL writes one.
std::string quotedName(std::string_view identifier);

struct TableColumns {
    explicit TableColumns(const TableDef& def);

    const TableDef* def;
    std::string table;                     // quoted table name
    std::vector<std::string> fieldCols;    // quoted, one per field
    std::string memoCol;                   // empty without a memo
    std::vector<int> foldFields;           // fields that take part in some key, in field order
    std::vector<std::string> foldCols;     // folded copies, parallel to foldFields
    std::vector<std::vector<int>> keyFold; // per key: indexes into foldFields, in key order

    // Column list every read selects: id, fields, memo, folded copies.
    std::string selectList() const;
    int firstFoldColumn() const { return 1 + static_cast<int>(fieldCols.size()) + (memoCol.empty() ? 0 : 1); }
    // Where a field's folded copy stands in foldCols; -1 for a field of no key.
    int foldIndex(int field) const;
};

} // namespace qb
