#pragma once
// The PostgreSQL engine of a keyed table: the same tables, keys, positions and behaviour as on
// SQLite, on a database server that stations on several machines share. Every read is one round
// trip. The cursor is the store's own.
#include "store/cursor_table.h"
#include "store/position.h"
#include "store/postgres/pg_connection.h"
#include "store/postgres/pg_database.h"
#include "store/postgres/pg_schema.h"

#include <functional>
#include <map>
#include <tuple>

namespace qb::pg {

class PgTable final : public CursorTable {
public:
    PgTable(PgDatabase& db, const TableDef& def);

    // Every read the driver runs, with an example of its parameters, for checking the plans the
    // server makes of them.
    struct Read {
        std::string sql;
        std::vector<std::string> params;
    };
    std::vector<Read> readQueries();

protected:
    int openTable(TableError& err) override;
    int createTable(TableError& err) override;
    int rebuildTable(TableError& err) override;
    void closeTable() override;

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
    bool inTransaction() const override { return db_.connection().inTransaction(); }
    std::uint64_t writeStamp() const override { return db_.writeStamp; }

private:
    // ---- the stored table (pg_table_schema.cpp) ----
    int validate(TableError& err); // the stored table against the layout
    // The table's oid; with `lacked`, the rights of a station (SELECT, INSERT, UPDATE, DELETE) the
    // session's role lacks on it.
    int tableOid(std::string& oid, TableError& err, std::vector<std::string>* lacked = nullptr);
    // A query of the server's catalogue about the table of this oid.
    Result catalogue(const Query& q, const std::string& oid, TableError& err);
    int checkColumns(const std::string& oid, TableError& err);
    int checkIndexes(const std::string& oid, TableError& err);
    // Runs `work` in a transaction that holds this table's schema lock: another station creating or
    // repairing the same table waits for it.
    int underSchemaLock(const std::function<int()>& work, TableError& err);
    int recomputeFolds(TableError& err);

    // ---- rights (pg_rights.cpp) ----
    // The error of an operation that needs `right` on the table: when the server refused it for
    // the role's lack of a right, the refusal names it.
    int lacking(const char* right, TableError& err) const;
    // 0 when none of a station's rights is lacked; otherwise the refusal that names them.
    int checkRights(const std::vector<std::string>& lacked, TableError& err) const;

    // ---- statements and records ----
    void makeQueries();
    // The statement of a page request of this shape (key, direction, bound, row limit), made on
    // first need: the limit is written into it, so that the planner knows how few rows are wanted.
    const Query& pageQuery(const PageRequest& req);
    // The server keeps no NUL in a text; a record holding one is refused rather than cut at it.
    int checkNul(const RecordBuffer& rec, TableError& err) const;
    // Runs a read and decodes its rows into pool[0...], reusing what the pool already holds.
    int fetch(const Query& q, const Params& p, int key, std::vector<Cursor::Ahead>& pool, std::size_t& n,
              TableError& err);
    void decodeRow(const PGresult* r, int row, int key, Cursor::Ahead& out) const;

    PgDatabase& db_;
    Schema schema_;
    std::map<std::tuple<int, bool, int, int>, Query> pages_; // by key, direction, bound, limit
    std::vector<Query> equalOther_;                          // per key: another record with these key values
    // The plain write, or the one that also counts the change, as the transaction needs.
    const Query& writeQuery(const Query& plain, const Query& counted);
    // The change-counter table, made where an earlier version's database lacks it (inside the
    // schema lock's transaction).

    Query byId_, byIdLocked_, insert_, update_, erase_;
    Query insertCounted_, updateCounted_, eraseCounted_;
    std::vector<Cursor::Ahead> scratch_; // rows read for the engine's own use
};

} // namespace qb::pg
