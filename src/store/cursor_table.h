#pragma once
// The keyed cursor, once for every engine: placing at the start of a key, at key values or at a
// stored position; reading on either way with read-ahead; reading by key; re-reading by position,
// exactly or not; forgetting; the positions; and the checks around every write. An engine below it
// runs page requests and single-record reads and writes in its own SQL and keeps its transactions;
// it holds nothing of the cursor.
#include "store/keyed_table.h"
#include "store/position.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qb {

// One read an engine runs: records of one key in key order from a bound on, at most `limit`.
// Equal key values are ordered by id.
struct PageRequest {
    enum class Bound {
        None,       // from the first record of the key (forward) or the last (backward)
        Values,     // key values not below `values` (forward), not above them (backward)
        PastValues, // key values beyond `values`
        Record,     // (key values, id) not below (`values`, `id`) forward, not above backward
        PastRecord, // (key values, id) beyond (`values`, `id`)
    };
    int key = 0;
    bool forward = true;
    Bound bound = Bound::None;
    const std::vector<std::string>* values = nullptr; // folded, in key order; for all but None
    std::int64_t id = 0;                              // for Record and PastRecord
    int limit = 1;
};

class CursorTable : public KeyedTable {
public:
    // Rows one page request takes while the read-ahead hint is on and the reader did not size it.
    static constexpr int ReadAheadRows = 24;

    explicit CursorTable(const TableDef& def) : def_(def) {}

    const TableDef& def() const final { return def_; }
    int open(TableError& err) final;
    int create(TableError& err) final;
    int rebuildKeys(TableError& err) final;
    void close() final;
    bool isOpen() const final { return open_; }

    int setStart(Cursor& c, int key, TableError& err) final;
    int setAtKey(Cursor& c, int key, const RecordBuffer& rec, TableError& err) final;
    int setAtPosition(Cursor& c, int key, const Position& pos, TableError& err) final;
    int next(Cursor& c, RecordBuffer& rec, TableError& err) final;
    int previous(Cursor& c, RecordBuffer& rec, TableError& err) final;
    int getByKey(Cursor& c, int key, RecordBuffer& rec, TableError& err) final;
    Position position(const Cursor& c, int key, const RecordBuffer& rec) const final;
    void positionInto(const Cursor& c, int key, const RecordBuffer& rec, Position& out) const final;
    int reget(Cursor& c, const Position& pos, RecordBuffer& rec, TableError& err) final;
    int regetExact(Cursor& c, const Position& pos, RecordBuffer& rec, TableError& err) final;
    void forget(Cursor& c) final;

    int add(Cursor& c, const RecordBuffer& rec, TableError& err) final;
    int put(Cursor& c, const RecordBuffer& rec, TableError& err) final;
    int erase(Cursor& c, TableError& err) final;
    bool isDuplicate(const Cursor& c, int key, const RecordBuffer& rec, TableError& err) final;

    int begin(int timeoutSeconds, TableError& err) final;
    int commit(TableError& err) final;
    int rollback(TableError& err) final;
    void option(Cursor& c, const std::string& text) final;
    bool takeFetched(Cursor& c, RecordBuffer& rec, bool forward) final;

protected:
    // ---- what an engine does; each sets `err` on failure and returns its code ----

    // The stored table: checked against the layout and made ready for use (open), made empty when
    // missing (create), its keys recomputed (rebuild), given back (close). Called only while the
    // table is closed, except closeTable.
    virtual int openTable(TableError& err) = 0;
    virtual int createTable(TableError& err) = 0;
    virtual int rebuildTable(TableError& err) = 0;
    virtual void closeTable() = 0;
    // Whether the open table can serve an operation now (a connection given up on is made again).
    virtual bool reachable(TableError&) { return true; }

    // Rows of a page request into rows[0..n), their key values those of req.key; the room the rows
    // already hold is reused.
    virtual int readPage(const PageRequest& req, std::vector<Cursor::Ahead>& rows, std::size_t& n, TableError& err) = 0;
    // The record of this identity, its key values those of `key`; `lock`: held against other
    // stations' writes until the transaction ends. No error and !found when there is none.
    virtual int readRecord(std::int64_t id, int key, bool lock, Cursor::Ahead& row, bool& found, TableError& err) = 0;
    // Whether a record other than `id` holds these folded key values.
    virtual int holdsOther(int key, const std::vector<std::string>& values, std::int64_t id, bool& found,
                           TableError& err) = 0;

    // A record checked against the layout; RecordNotAvailable where the record is gone.
    virtual int insertRecord(const RecordBuffer& rec, std::int64_t& id, TableError& err) = 0;
    virtual int updateRecord(std::int64_t id, const RecordBuffer& rec, TableError& err) = 0;
    virtual int deleteRecord(std::int64_t id, TableError& err) = 0;

    // A write transaction on the engine's connection. A begin that fails leaves nothing begun.
    virtual int beginWrite(int timeoutSeconds, TableError& err) = 0;
    virtual int commitWrite(TableError& err) = 0;
    virtual int rollbackWrite(TableError& err) = 0;
    virtual bool inTransaction() const = 0;

    // Changes with every write and roll-back on the engine's connection, and with every new one:
    // rows fetched ahead before are stale.
    virtual std::uint64_t writeStamp() const = 0;

    // Open, and able to serve an operation now; `err` cleared, or set to why not.
    bool ready(TableError& err);

private:
    // Opening, creating and repairing are for a closed table: AlreadyOpen otherwise.
    bool closed(TableError& err);
    int read(Cursor& c, RecordBuffer& rec, bool forward, TableError& err);
    int regetPosition(Cursor& c, const Position& pos, RecordBuffer& rec, bool sameKey, TableError& err);
    // The cursor stands on the record written, in its own key.
    void onWritten(Cursor& c, const RecordBuffer& rec);

    TableDef def_;
    bool open_ = false;
    std::vector<Cursor::Ahead> scratch_; // rows read for the cursor's own use
    PositionParts parts_;                // a position taken apart
};

} // namespace qb
