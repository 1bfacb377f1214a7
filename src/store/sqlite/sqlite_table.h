#pragma once
// The SQLite engine of a keyed table: its statements, prepared once per connection and reset as
// soon as their rows are read, its schema work and its transactions. The cursor is the store's own.
#include "store/cursor_table.h"
#include "store/position.h"
#include "store/sqlite/sqlite_database.h"
#include "store/sqlite/sqlite_schema.h"
#include "store/sqlite/sqlite_statement.h"

#include <functional>
#include <map>
#include <optional>

namespace qb::sqlite {

// Key values and positions are the store's own, alike in every engine.
using qb::decodePosition;
using qb::encodePosition;
using qb::keyText;
using qb::PositionParts;

class SqliteTable final : public CursorTable {
    friend class SqliteDatabase; // makes its statements again on a new connection
public:
    SqliteTable(SqliteDatabase& db, const TableDef& def);
    ~SqliteTable() override;

    // The SQL of every prepared read, for checking the plans SQLite makes of them.
    std::vector<std::string> readQueries() const;

    // The layout's step to ids that are never given twice, for this table, under the write lock the
    // caller holds: a stored table of layout 1 is copied into the layout, every id and key kept.
    int keepIds(TableError& err);

protected:
    int openTable(TableError& err) override;
    int createTable(TableError& err) override;
    int rebuildTable(TableError& err) override;
    void closeTable() override;
    bool reachable(TableError& err) override;

    int readPage(const PageRequest& req, std::vector<Cursor::Ahead>& rows, std::size_t& n, TableError& err) override;
    int readRecord(std::int64_t id, int key, bool lock, Cursor::Ahead& row, bool& found, TableError& err) override;
    int holdsOther(int key, const std::vector<std::string>& values, std::int64_t id, bool& found,
                   TableError& err) override;
    int insertRecord(const RecordBuffer& rec, std::int64_t& id, TableError& err) override;
    int updateRecord(std::int64_t id, const RecordBuffer& rec, TableError& err) override;
    int deleteRecord(std::int64_t id, TableError& err) override;

    int beginWrite(int timeoutSeconds, TableError& err) override;
    int commitWrite(TableError& err) override;
    int rollbackWrite(TableError& err) override;
    bool inTransaction() const override;
    std::uint64_t writeStamp() const override { return db_.writeStamp; }

private:
    struct KeyStatements {
        Statement first[2]; // from either end: ascending, descending
        // Row values over the folded columns become an index range, but SQLite does not carry
        // one on into the row id: equal key values are walked by id on their own.
        Statement sameUp, sameDown;     // these key values, id beyond a bound
        Statement above, below;         // key values strictly beyond
        Statement atOrAbove, atOrBelow; // key values not below / not above
        Statement equalOther;           // another record with these key values
    };
    // ---- the stored table (sqlite_table_schema.cpp) ----
    int tableSql(std::optional<std::string>& sql, TableError& err); // as stored; none when missing
    int tableExists(bool& exists, TableError& err);
    int validate(TableError& err); // the stored table against the layout
    // Whether the stored columns are the layout's, the id the row id itself (or records have no
    // identity).
    int columnsMatch(bool& match, TableError& err);
    // A copy of the program from before layouts were recorded may still make a table of layout 1
    // in a file already past it: such a table is brought to the layout when it is opened.
    int keepIdsOfLateTable(TableError& err);
    int makeIndexes(TableError& err); // every key's index, as the layout defines it
    // A column ("name", "sql") of every index of the table that is not the engine's own, by name.
    int storedIndexes(const char* column, std::vector<std::string>& out, TableError& err);

    // ---- statements and records ----
    int prepareAll(TableError& err);
    void finalizeAll();
    void bindRecord(Statement& s, const RecordBuffer& rec) const;
    // One query of a read: key values (and an id bound, when given) bound; its rows decoded into
    // pool[end...], reusing what the pool already holds.
    int collect(Statement& s, const std::vector<std::string>* values, const std::int64_t* id, int limit, int key,
                std::vector<Cursor::Ahead>& pool, std::size_t& end, TableError& err);
    void decodeRow(Statement& s, int key, Cursor::Ahead& row) const;
    // The UPDATE of just the changed fields (bit i: field i; memoBit(): the memo), made on first need.
    Statement* updateFor(std::uint32_t changed, TableError& err);
    std::uint32_t memoBit() const { return 1u << def().fields.size(); }

    SqliteDatabase& db_;
    Schema schema_;
    std::vector<KeyStatements> keys_;
    Statement byId_, insert_, update_, erase_, begin_, commit_, rollback_;
    std::map<std::uint32_t, Statement> updates_;
    Cursor::Ahead stored_; // the record as stored, read before a change
};

} // namespace qb::sqlite
