#pragma once
// The columns every engine lays a table out in: one per field, the memo, and a folded copy of every
// key field, behind an integer id. The engines differ in column types, indexes and statements only.
#include "store/driver_support.h"
#include "store/keyed_table.h"

#include <cstdint>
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

    // The table with the id column as `idColumn` declares it, each field and the memo as
    // `textType`, each folded copy as `foldedType`, none of them null.
    std::string createTableSql(const std::string& quotedTable, const char* idColumn, const char* textType,
                               const char* foldedType) const;
    // Column list every read selects: id, fields, memo, folded copies.
    std::string selectList() const;
    // A row as every read selects it into `row`, with the key values of `key`: `text(i)` gives
    // column i as UTF-8 (a std::string_view), `id` the first column's value.
    template <typename ColumnText>
    void decodeRow(std::int64_t id, const ColumnText& text, int key, Cursor::Ahead& row) const;
    int firstFoldColumn() const { return 1 + static_cast<int>(fieldCols.size()) + (memoCol.empty() ? 0 : 1); }
    // Where a field's folded copy stands in foldCols; -1 for a field of no key.
    int foldIndex(int field) const;
};

template <typename ColumnText>
void TableColumns::decodeRow(std::int64_t id, const ColumnText& text, int key, Cursor::Ahead& row) const
{
    row.id = id;
    row.record.fields.resize(def->fields.size());
    for (size_t i = 0; i < def->fields.size(); ++i)
        driver::assignPadded(row.record.fields[i], text(static_cast<int>(i) + 1), def->fields[i].width);
    if (!memoCol.empty())
        driver::assignPadded(row.record.memo, text(static_cast<int>(def->fields.size()) + 1), def->memoWidth);
    else
        row.record.memo.clear();
    const auto& kf = keyFold[static_cast<size_t>(key)];
    row.keyValues.resize(kf.size());
    const int first = firstFoldColumn();
    for (size_t i = 0; i < kf.size(); ++i)
        row.keyValues[i].assign(text(first + kf[i]));
}

} // namespace qb
