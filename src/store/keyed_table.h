#pragma once
// The keyed-table driver: tables of fixed-width text fields read in the order of a key, one
// connection per station. SQLite and PostgreSQL are its engines; nothing above this layer speaks
// SQL or knows which engine is underneath.
#include "store/text.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qb {

// Driver error codes, as every table operation reports them.
enum ErrorCode : int {
    NoError = 0,
    FileNotFound = 2, // file or table missing
    RecordNotAvailable = 33,
    DuplicateKey = 40,
    KeysMustBeRebuilt = 46, // a key index missing, not as the layout defines it, or damaged
    InvalidFile = 47,       // not a database, or a table whose columns do not match its layout
    AlreadyOpen = 52,
    DriverFailure = 90, // any other engine error; text and driverCode carry the engine's own
};

// What lies behind an engine error (90), where callers tell the user more than the engine's text.
enum class Fault {
    None,
    Busy,              // another station held the write lock for longer than the wait
    ChangedUnderneath, // the database's log on disk is no longer the one this connection writes
    Damaged,           // the file is damaged; nothing more is written to it
    Unreachable,       // the database server cannot be reached, or the session with it was lost
};

// Error state of the last table operation.
struct TableError {
    int code = NoError;
    std::string text;       // for 90: the engine's own message
    std::string driverCode; // for 90: the engine's own (extended) code as text
    Fault fault = Fault::None;
    void clear() { set(NoError); } // every table operation starts with it: the texts keep their room
    void set(int c)
    {
        code = c;
        text.clear();
        driverCode.clear();
        fault = Fault::None;
    }
};

// The description of an error code (the start of the catalogue's error text).
std::string errorCodeText(int code);

struct FieldDef {
    std::string name; // "PRJ:PROJECTNAME"
    int width = 0;    // in characters
};

struct KeyDef {
    std::string name;        // "PRJ:PROJECTKEY"
    std::vector<int> fields; // field indexes, in key order
    bool unique = false;     // refuses duplicate values
};

struct TableDef {
    std::string name;         // "projects"
    std::string declaredName; // "tallydb\\!projects"
    std::string label;        // name text in messages: "Projects"
    std::vector<FieldDef> fields;
    std::string memoName; // "TEX:FILENOTES", empty when the table has no memo
    int memoWidth = 0;
    std::vector<KeyDef> keys;
    int recordLength() const;
};

// One record: each field exactly its width, space-padded; the memo likewise when the table has one.
struct RecordBuffer {
    std::vector<Text> fields;
    Text memo;
    void clear(const TableDef& def); // all spaces
    bool operator==(const RecordBuffer&) const = default;
};

// A stored position in a key: the key values and the record's identity. Opaque to callers; blank
// (empty) when there is none. Fits in 255 characters.
using Position = std::string;

// Where a reader stands in a table. One per table per context, so that windows never share a
// cursor; the driver keeps its state here.
struct Cursor {
    enum class Mode { None, Start, AtKey, AtPosition, OnRecord };
    Mode mode = Mode::None;
    int key = 0;
    std::vector<std::string> keyValues; // folded, for AtKey / AtPosition / OnRecord
    std::int64_t id = 0;                // for AtPosition / OnRecord
    std::int64_t current = 0;           // identity of the current record, 0 when none
    bool quickScan = false;             // read-ahead hint in force
    int aheadRows = 0;                  // rows the reader means to take in one go; 0: the driver's own batch
    // Read-ahead: records already fetched in the direction of travel, in reading order; those from
    // aheadNext to aheadEnd are still to be handed out. The elements stay allocated for reuse.
    struct Ahead {
        std::vector<std::string> keyValues;
        std::int64_t id = 0;
        RecordBuffer record;
    };
    std::vector<Ahead> ahead;
    std::size_t aheadNext = 0;
    std::size_t aheadEnd = 0;
    bool aheadForward = true;
    std::uint64_t aheadStamp = 0; // the connection's write count when fetched; any write drops it
};

class KeyedTable {
public:
    virtual ~KeyedTable() = default;
    virtual const TableDef& def() const = 0;

    // Open shared read/write: 0, FileNotFound, KeysMustBeRebuilt, InvalidFile, AlreadyOpen or 90.
    virtual int open(TableError& err) = 0;
    virtual int create(TableError& err) = 0;      // empty table (and the file when missing)
    virtual int rebuildKeys(TableError& err) = 0; // recompute and re-index every key
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    virtual int setStart(Cursor& c, int key, TableError& err) = 0;
    // Uses the key fields now in `rec`.
    virtual int setAtKey(Cursor& c, int key, const RecordBuffer& rec, TableError& err) = 0;
    virtual int setAtPosition(Cursor& c, int key, const Position& pos, TableError& err) = 0;
    // Copy the record into `rec`; at either end fail (RecordNotAvailable) and leave `rec` as it was.
    virtual int next(Cursor& c, RecordBuffer& rec, TableError& err) = 0;
    virtual int previous(Cursor& c, RecordBuffer& rec, TableError& err) = 0;
    // The first record whose key equals the key fields in `rec`.
    virtual int getByKey(Cursor& c, int key, RecordBuffer& rec, TableError& err) = 0;
    // Key fields now in `rec` plus the current record's identity; blank without a current record.
    virtual Position position(const Cursor& c, int key, const RecordBuffer& rec) const = 0;
    // The same, written into `out` with its room reused: a list takes one for every row it reads.
    virtual void positionInto(const Cursor& c, int key, const RecordBuffer& rec, Position& out) const
    {
        out = position(c, key, rec);
    }
    // Read the record a position names (by its identity) and make it current. A re-read that finds
    // no such record leaves no current record, so that no write lands on a record read earlier; one
    // the engine could not make (a lock waited for in vain, a lost server) leaves the cursor and
    // `rec` as they were, so that the write can be tried again.
    virtual int reget(Cursor& c, const Position& pos, RecordBuffer& rec, TableError& err) = 0;
    // The same, only while the record still holds the key values the position carries: for a
    // position taken when the record was read, it reads that record or none.
    virtual int regetExact(Cursor& c, const Position& pos, RecordBuffer& rec, TableError& err) = 0;
    virtual void forget(Cursor& c) = 0;

    virtual int add(Cursor& c, const RecordBuffer& rec, TableError& err) = 0; // becomes current
    virtual int put(Cursor& c, const RecordBuffer& rec, TableError& err) = 0; // over the current
    virtual int erase(Cursor& c, TableError& err) = 0;                        // the current
    // Whether another record than the current one holds the key value now in `rec`.
    virtual bool isDuplicate(const Cursor& c, int key, const RecordBuffer& rec, TableError& err) = 0;

    // A write transaction on this table's file. A begin that fails leaves nothing begun: Busy when
    // another station held the lock for the whole wait.
    virtual int begin(int timeoutSeconds, TableError& err) = 0;
    virtual int commit(TableError& err) = 0;
    virtual int rollback(TableError& err) = 0;

    // Driver option strings: "QUICKSCAN=on" / "QUICKSCAN=off" (a read-ahead hint); "READAHEAD=<rows>",
    // how many rows the reader means to take under the hint now beginning (a list its page).
    virtual void option(Cursor& c, const std::string& text) = 0;

    // The next record on that way when it was fetched ahead and is still current, handed out as
    // next() or previous() would, without the engine: so on any one thread while no operation runs
    // on the database. False when it has to be read.
    virtual bool takeFetched(Cursor&, RecordBuffer&, bool /*forward*/) { return false; }
};

struct DatabaseOptions {
    int busyTimeoutMs = 2000; // how long a write waits for another station's lock
    // How long creating, upgrading or repairing a table waits for another station's lock (that
    // station may be doing the same to the same table).
    int schemaWaitMs = 30000;
    // A file up to this size is checked whole when a connection to it is made; of a larger one
    // only its size and the first and last entries of every table and key, so that opening a large
    // file stays quick. Damage elsewhere is reported by the first read or write that meets it.
    std::int64_t fullCheckBytes = std::int64_t(8) << 20;
    bool checkOnConnect = true; // off only to measure what the check costs
    // A file larger than that is then checked whole in the background, on a connection and a
    // thread of its own; damage found stops every write. Off only to measure what it costs.
    bool checkInBackground = true;
    // A database server: how long a statement may run, and a connection take to be made.
    int statementTimeoutMs = 4000;
    int connectTimeoutSeconds = 5;
    // Told what an upgrade of the database's layout (store/layout.h) does, as it goes; on the
    // thread that opens the table.
    std::function<void(const std::string&)> layoutProgress = nullptr;
    // A server's stations hear of each other's saves by notices where their session can receive
    // them; off (or behind a pooler, which passes none on), a station reads the change counter.
    bool changeNotices = true;
};

// What other stations committed since a station last looked.
struct StoreChanges {
    bool everything = false;         // the engine cannot tell which tables, or lost track meanwhile
    std::vector<std::string> tables; // the tables changed, by their layout names
    bool any() const { return everything || !tables.empty(); }
};

// One connection to one database: a container file, or a database on a server. Touches nothing
// until a table is opened or created.
class Database {
public:
    virtual ~Database() = default;
    // The name it was opened by: the file's path, or the server's connection string (which may
    // hold a password: never shown).
    virtual const std::string& path() const = 0;
    // The name as it may be shown to the user and written to a log.
    virtual std::string shownName() const = 0;
    // Whether stations sharing it may damage it: a file on a network file system.
    virtual bool lockingUnreliable() const { return false; }
    // Requests sent to a database server so far, each one round trip (none for a file).
    virtual std::uint64_t requestsSent() const { return 0; }
    // The handle of one table of this database; the same object for the same definition. An
    // upgrade of the layout (store/layout.h) works on the tables asked for before it: a program asks
    // for all of its tables before it opens one.
    virtual KeyedTable& table(const TableDef& def) = 0;

    // Told, once, of damage that a check in the background found (the error as later writes
    // report it), on the checker's own thread; from then on nothing more is written. Set it before
    // the first table opens.
    using DamageListener = std::function<void(const TableError&)>;
    virtual void setDamageListener(DamageListener) {}

    // The database's change counter, looked at: what other stations committed since the last look
    // (the first look after a connection is made reports everything). Opens no file and makes no
    // connection: without one it reports nothing. A plain operation on the connection, never
    // inside a transaction.
    virtual int pollChanges(StoreChanges& out, TableError& err)
    {
        out = StoreChanges();
        err.clear();
        return 0;
    }

    // ---- for a team's administrator ----
    // The statements that grant a station's role `role` what it needs on the tables of the layout
    // there are, so that stations may run with a role that only reads and writes rows; none on an
    // engine without roles.
    virtual int stationGrants(const std::string& role, std::vector<std::string>& out, TableError& err)
    {
        (void)role;
        (void)err;
        out.clear();
        return 0;
    }
    // Reads of the whole database as of one moment: until endSnapshot every read through this
    // connection sees the database as it was when the snapshot began, while stations go on saving.
    // The tables are opened before; nothing is written meanwhile.
    virtual int beginSnapshot(TableError& err) = 0;
    virtual int endSnapshot(TableError& err) = 0;
    // A consistent copy of the whole database, page for page, into the new SQLite file `file`, made
    // while stations go on saving: `progress` is told the pages copied and the pages in all after
    // each step, and stops the copy by answering false. An engine without one refuses (90).
    virtual int copyOnline(const std::string& file,
                           const std::function<bool(std::int64_t done, std::int64_t total)>& progress, TableError& err);
    // The engine's own check of every page of the database: 0, or the damage found (an engine
    // without one: 0).
    virtual int checkWhole(TableError& err)
    {
        err.clear();
        return 0;
    }

    // ---- the operation under way, seen from another thread ----
    // Stops the operation now running on this connection, from any thread: a wait for another
    // station's lock or for the server ends at once, long work is undone, and the operation fails
    // as busy (Fault::Busy; on a server that answered the request, in its own words). Every
    // operation begun meanwhile fails the same way, until resume(): the thread that runs the
    // operations calls it before each one.
    virtual void interrupt() {}
    virtual void resume() {}
    // Long one-time work (a table of an earlier layout upgraded) tells how far it has come, in
    // thousandths, on the thread that does it.
    void setProgress(std::function<void(int)> report) { progress_ = std::move(report); }
    void reportProgress(int permille) const
    {
        if (progress_)
            progress_(permille);
    }

private:
    std::function<void(int)> progress_;
};

} // namespace qb
