#pragma once
// The SQLite backend of the keyed-table driver.
#include "store/keyed_table.h"
#include "store/position.h"
#include "store/sqlite/sqlite_database.h"
#include "store/sqlite/sqlite_schema.h"
#include "store/sqlite/sqlite_statement.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qb::sqlite {

class SqliteDatabase;

// Key values and positions are the store's own, alike in every engine.
using qb::decodePosition;
using qb::encodePosition;
using qb::keyText;
using qb::PositionParts;

class SqliteTable final : public KeyedTable {
    friend class SqliteDatabase; // makes its statements again on a new connection
public:
    SqliteTable(SqliteDatabase& db, const TableDef& def);
    ~SqliteTable() override;

    const TableDef& def() const override { return def_; }
    int open(TableError& err) override;
    int create(TableError& err) override;
    int rebuildKeys(TableError& err) override;
    void close() override;
    bool isOpen() const override { return open_; }

    int setStart(Cursor& c, int key, TableError& err) override;
    int setAtKey(Cursor& c, int key, const RecordBuffer& rec, TableError& err) override;
    int setAtPosition(Cursor& c, int key, const Position& pos, TableError& err) override;
    int next(Cursor& c, RecordBuffer& rec, TableError& err) override;
    int previous(Cursor& c, RecordBuffer& rec, TableError& err) override;
    int getByKey(Cursor& c, int key, RecordBuffer& rec, TableError& err) override;
    Position position(const Cursor& c, int key, const RecordBuffer& rec) const override;
    void positionInto(const Cursor& c, int key, const RecordBuffer& rec, Position& out) const override;
    int reget(Cursor& c, const Position& pos, RecordBuffer& rec, TableError& err) override;
    int regetExact(Cursor& c, const Position& pos, RecordBuffer& rec, TableError& err) override;
    void forget(Cursor& c) override;

    int add(Cursor& c, const RecordBuffer& rec, TableError& err) override;
    int put(Cursor& c, const RecordBuffer& rec, TableError& err) override;
    int erase(Cursor& c, TableError& err) override;
    bool isDuplicate(const Cursor& c, int key, const RecordBuffer& rec, TableError& err) override;

    int begin(int timeoutSeconds, TableError& err) override;
    int commit(TableError& err) override;
    int rollback(TableError& err) override;
    void option(Cursor& c, const std::string& text) override;

    // The SQL of every prepared read, for checking the plans SQLite makes of them.
    std::vector<std::string> readQueries() const;

    // Rows fetched per query while the read-ahead hint is on and the reader did not size it.
    static constexpr int ReadAheadRows = 24;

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
    int tableSql(std::optional<std::string>& sql, TableError& err); // as stored; none when missing
    int tableExists(bool& exists, TableError& err);
    int validate(TableError& err); // the stored table against the layout
    // Whether the stored table keeps its ids from reuse; tables made by earlier versions do not.
    int keepsIds(bool& keeps, TableError& err);
    // Gives a table of an earlier version ids that are never reused, in place, keeping every id.
    int upgradeIds(TableError& err);
    // Runs `work` in a write transaction that waits for other stations as long as changing a
    // table may take them; rolled back when any step fails.
    int underWriteLock(const std::function<int()>& work, TableError& err);
    int prepareAll(TableError& err);
    void finalizeAll();
    bool checkOpen(TableError& err);
    int checkRecord(const RecordBuffer& rec, TableError& err) const;
    void bindRecord(Statement& s, const RecordBuffer& rec) const;
    std::vector<std::string> keyValues(int key, const RecordBuffer& rec) const;
    int regetPosition(Cursor& c, const Position& pos, RecordBuffer& rec, bool sameKey, TableError& err);
    int read(Cursor& c, RecordBuffer& rec, bool forward, TableError& err);
    // Runs a prepared read, takes its first row as current and keeps the rest as read-ahead.
    // One query of a read: key values (and an id bound, when given) bound; its rows decoded into
    // pool[end...], reusing what the pool already holds.
    int collect(Statement& s, const std::vector<std::string>* values, const std::int64_t* id, int limit, int key,
                std::vector<Cursor::Ahead>& pool, std::size_t& end, TableError& err);
    // Makes pool[0] the current record.
    void take(Cursor::Ahead& row, Cursor& c, int key, RecordBuffer& rec);
    void decodeRow(Statement& s, int key, Cursor::Ahead& row) const;
    void wrote(Cursor& c);
    // The UPDATE of just the changed fields (bit i: field i; memoBit(): the memo), made on first need.
    Statement* updateFor(std::uint32_t changed, TableError& err);
    std::uint32_t memoBit() const { return 1u << def_.fields.size(); }

    SqliteDatabase& db_;
    TableDef def_;
    Schema schema_;
    bool open_ = false;
    std::vector<KeyStatements> keys_;
    Statement byId_, insert_, update_, erase_, begin_, commit_, rollback_;
    std::map<std::uint32_t, Statement> updates_;
    std::vector<Cursor::Ahead> scratch_; // rows read for the driver's own use
    PositionParts parts_;                // a position taken apart
};

class SqliteDatabase final : public Database {
public:
    SqliteDatabase(std::string path, DatabaseOptions options);
    ~SqliteDatabase() override;
    const std::string& path() const override { return path_; }
    std::string shownName() const override { return path_; }
    bool lockingUnreliable() const override;
    KeyedTable& table(const TableDef& def) override;

    // The connection, made on first need; a missing file is created only when `create` is set.
    int connect(bool create, TableError& err);
    // Closes the connection when no table is open.
    void disconnectIfIdle();
    sqlite3* handle() const { return db_; }
    const DatabaseOptions& options() const { return options_; }
    // Turns an SQLite result into the driver's error state; returns the driver code. A damaged
    // file is noted: nothing more is written to it through this connection or a later one.
    int fail(int rc, TableError& err);
    // 0 when a write may go to the file; otherwise the error that forbids it.
    int writable(TableError& err);
    // 0 while the log this connection writes to is still the file on disk; otherwise the error
    // (ChangedUnderneath), after the connection was made afresh without folding that log in.
    int checkLog(TableError& err);
    // A new connection for the open tables; the old one's log is left as it is.
    int reconnect(TableError& err);
    int exec(const std::string& sql, TableError& err);
    // The file's journal becomes the write-ahead log (a no-op when it is one already).
    int useWriteAheadLog(TableError& err);

    int openTables = 0;
    std::uint64_t writeStamp = 1; // bumped by every write and roll-back on this connection

private:
    void disconnect();
    void noteDamage(const TableError& err);
    int damaged(TableError& err); // the file found damaged by a check of the driver's own
    // Run on every new connection: cheap enough for a large file (see DatabaseOptions).
    int checkFile(TableError& err);
    int checkEnds(TableError& err);

    std::string path_;
    DatabaseOptions options_;
    sqlite3* db_ = nullptr;
    std::string claimed_;              // the file as the engine opened it, kept from other openers
    std::optional<TableError> damage_; // the first damage met, for every later write
    std::map<std::string, std::unique_ptr<SqliteTable>> tables_;
    // The last definitions asked for: every read names its table, mostly by the same definitions.
    std::array<std::pair<const TableDef*, SqliteTable*>, 8> recent_{};
};

} // namespace qb::sqlite
