#pragma once
// The PostgreSQL backend of the keyed-table driver: the same tables, keys, positions and
// behaviour as the SQLite backend, on a database server that stations on several machines share.
#include "store/keyed_table.h"
#include "store/position.h"
#include "store/postgres/pg_connection.h"
#include "store/postgres/pg_database.h"
#include "store/postgres/pg_schema.h"

#include <functional>
#include <map>
#include <memory>

namespace qb::pg {

class PgDatabase;

class PgTable final : public KeyedTable {
public:
    PgTable(PgDatabase& db, const TableDef& def);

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

    // Every read the driver runs, with an example of its parameters, for checking the plans the
    // server makes of them.
    struct Read {
        std::string sql;
        std::vector<std::string> params;
    };
    std::vector<Read> readQueries() const;

    // Rows fetched per query while the read-ahead hint is on: a page of a list in one round trip.
    static constexpr int ReadAheadRows = 24;

private:
    // Reads of one key: [direction: 0 ascending, 1 descending][rows: 0 one, 1 a read-ahead batch].
    struct KeyQueries {
        Query first[2][2];  // from either end
        Query beyond[2][2]; // past the current record
        Query from[2][2];   // from a stored position, that record included
        Query atKey[2][2];  // from key values: not below / not above them
        Query equalOther;   // another record with these key values
    };
    void makeQueries();
    int validate(TableError& err); // the stored table against the layout
    int tableOid(std::string& oid, TableError& err);
    int checkColumns(const std::string& oid, TableError& err);
    int checkIndexes(const std::string& oid, TableError& err);
    // Runs `work` in a transaction that holds this table's schema lock: another station creating or
    // repairing the same table waits for it.
    int underSchemaLock(const std::function<int()>& work, TableError& err);
    int recomputeFolds(TableError& err);
    bool checkOpen(TableError& err);
    int checkRecord(const RecordBuffer& rec, TableError& err) const;
    int read(Cursor& c, RecordBuffer& rec, bool forward, TableError& err);
    int regetPosition(Cursor& c, const Position& pos, RecordBuffer& rec, bool sameKey, TableError& err);
    // Runs a read and decodes its rows into pool[end...], reusing what the pool already holds.
    int fetch(const Query& q, const Params& p, int key, std::vector<Cursor::Ahead>& pool, std::size_t& n,
              TableError& err);
    void decodeRow(const PGresult* r, int row, int key, Cursor::Ahead& out) const;
    void wrote(Cursor& c);

    PgDatabase& db_;
    TableDef def_;
    Schema schema_;
    bool open_ = false;
    std::vector<KeyQueries> keys_;
    Query byId_, byIdLocked_, insert_, update_, erase_;
    std::vector<Cursor::Ahead> scratch_; // rows read for the driver's own use
};

class PgDatabase final : public Database {
public:
    PgDatabase(std::string conninfo, DatabaseOptions options);
    ~PgDatabase() override;
    const std::string& path() const override { return conninfo_; }
    std::string shownName() const override;
    KeyedTable& table(const TableDef& def) override;
    std::uint64_t requestsSent() const override { return conn_.roundTrips(); }

    Connection& connection() { return conn_; }
    const DatabaseOptions& options() const { return options_; }
    // Closes the session when no table is open.
    void disconnectIfIdle();

    int openTables = 0;
    std::uint64_t writeStamp = 1; // bumped by every write and roll-back, and with every new session

private:
    std::string conninfo_;
    DatabaseOptions options_;
    Connection conn_;
    std::map<std::string, std::unique_ptr<PgTable>> tables_;
};

} // namespace qb::pg
