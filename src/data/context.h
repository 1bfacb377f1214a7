#pragma once
// Stations, contexts and use counters.
//
// A Station is one connection to the database file with its open tables and their use counters
// (process-wide: Station::main()). A Context is what one browse window (with the forms it calls,
// its viewer and its drops) or one report run owns: a record buffer and a cursor per table and the
// error state of its last table operation. So a form keeps its record while other windows read
// the same table, and a save can never write another window's record.
#include "data/store_thread.h"
#include "data/tables.h"
#include "store/select/database_location.h"

#include <array>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class QObject;
class QString;

namespace qb {

class ChangeWatcher;

// What the wait for an operation says, where it says more than what it waits for.
struct WaitWords {
    std::string text;         // instead of "Waiting for another station..." and the like
    std::string progressText; // with a bar, once long work tells its progress
    // Cancel is offered; work that must end on its own (opening a table, which ends the program
    // when it fails) offers none, and every wait of it is bounded.
    bool cancellable = true;
};

class Station {
public:
    explicit Station(DatabaseLocation where, DatabaseOptions options = {});
    // A SQLite file.
    explicit Station(std::string path, DatabaseOptions options = {});
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // The program's station: tallydb.sqlite in the working directory unless the program was told
    // another database at start; nothing is touched until a table is opened.
    static Station& main();
    // Before the program's station is first used: the database it opens.
    static void setMainLocation(DatabaseLocation where);
    // Tests point the program's station at a database of their own; nullptr restores the default.
    static void setMain(Station* station);

    const DatabaseLocation& location() const { return where_; }
    const std::string& path() const; // the location's name: may hold a password, never shown
    std::string shownName() const;   // as it may be shown
    // Whether stations sharing the database may damage it (a file on a network file system).
    bool lockingUnreliable() const;
    std::uint64_t requestsSent() const; // to a database server: each one round trip
    // A table's handle. Its operations run on the station's store thread (perform); used directly
    // only by a program that runs no windows and uses the station from one thread (a copy).
    KeyedTable& table(TableId id) { return *tables_[static_cast<size_t>(id)]; }
    int& useCount(TableId id);

    // Runs `op` on the station's store thread, which owns the connection, while the caller waits:
    // the GUI thread in a local loop that serves its events (dialogs/waiting.h), with a waiting
    // window after a moment whose Cancel interrupts the operation; any other thread plainly.
    // False, nothing run and `err` set to busy, while a wait is under way on the GUI thread
    // already, or while the rest of a step the user cancelled runs.
    bool perform(OperationRef op, const WaitWords& words, TableError& err);

    // A read that met a damaged file: the user is told, once for this station, with the engine's
    // text; the message waits for the event loop so that no list fill or report step under way
    // is broken into. (Writes report their failures themselves.) Damage that the check of the
    // whole file in the background finds is told the same way, naming the database.
    void reportDamage(TableId id, const TableError& err);
    // A read that found the database server out of reach: told the same way, once until a read
    // goes through again.
    void reportUnreachable(TableId id, const TableError& err);
    void readWentThrough() { unreachableReported_ = false; }

    // ---- stations that see each other ----
    // The tables changed since the last look: other stations' commits, as the store's change
    // counter tells them, and this station's own writes (the counter does not count those). A
    // plain store operation, on the store thread.
    TableSet takeChanges();
    void wroteHere(TableId id) { ownChanges_ |= tableBit(id); }
    // Tells the station's windows of the changes, on a timer while one follows them; made on first
    // use (it needs the event loop).
    ChangeWatcher& watcher();
    // A store operation under way, with whatever it asks the user meanwhile: timer jobs that need
    // the store skip their step until it ends.
    class Operation {
    public:
        explicit Operation(Station& s) : s_(s) { ++s_.operations_; }
        ~Operation() { --s_.operations_; }
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

    private:
        Station& s_;
    };
    bool operationPending() const { return operations_ > 0; }
    // Whether a timer-driven job that needs this station's store skips its step: an operation of
    // the station is under way, or the GUI thread waits for the store (storeBusy()).
    bool busy() const;
    // ---- for a team's administrator ----
    // The grants a station's role needs on the database's tables (none for a file).
    int stationGrants(const std::string& role, std::vector<std::string>& out, TableError& err);
    // Reads of the whole database as of one moment, its tables opened before (Database's).
    int beginSnapshot(TableError& err);
    int endSnapshot(TableError& err);

private:
    std::string waitingText() const;
    void refuse(bool inWait, TableError& err) const;
    void reportDamage(const QString& name, const TableError& err);

    DatabaseLocation where_;
    // Takes what another thread tells this station (the background check's verdict) to the
    // thread the station was made in; it outlives the database, whose threads end with it.
    std::unique_ptr<QObject> inbox_;
    std::unique_ptr<Database> db_;
    std::array<KeyedTable*, TableCount> tables_{};
    std::unique_ptr<StoreThread> thread_; // goes before the connection it uses
    std::array<int, TableCount> useCounts_{};
    bool damageReported_ = false;
    bool unreachableReported_ = false;
    TableSet ownChanges_ = 0;
    int operations_ = 0;
    std::unique_ptr<ChangeWatcher> watcher_;
};

class Context {
public:
    explicit Context(Station& station = Station::main());

    Station& station() { return *station_; }
    const TableDef& def(TableId id) const { return tableDef(id); }

    RecordBuffer& rec(TableId id) { return slots_[idx(id)].rec; }
    Text& field(TableId id, int field) { return rec(id).fields[static_cast<size_t>(field)]; }
    Text& field(FieldRef f) { return field(f.table, f.field); }
    Text& memo() { return rec(TableId::Ctext).memo; } // TEX:FILENOTES
    // Sets a field to `value` cut or padded to its width.
    void set(FieldRef f, const Text& value);
    void clear(TableId id); // every field (and the memo) to spaces
    Cursor& cursor(TableId id) { return slots_[idx(id)].cursor; }

    TableError& error() { return error_; }
    int errorCode() const { return error_.code; }

    // Table operations. Each sets the error state and returns its code (0 success).
    int setStart(TableId id, int key);
    int setAtKey(TableId id, int key); // key fields from the buffer
    int setAtPosition(TableId id, int key, const Position& pos);
    int next(TableId id);
    int previous(TableId id);
    int getByKey(TableId id, int key);
    Position position(TableId id, int key) const;
    int reget(TableId id, const Position& pos);
    int regetExact(TableId id, const Position& pos); // only while the record holds the position's key values
    void forget(TableId id);
    int add(TableId id);
    int put(TableId id);
    int erase(TableId id);
    bool isDuplicate(TableId id, int key);
    int begin(TableId id, int timeoutSeconds);
    int commit(TableId id);
    int rollback(TableId id);
    void option(TableId id, const std::string& text);

private:
    static size_t idx(TableId id) { return static_cast<size_t>(id); }
    int read(TableId id, int rc);  // a failed read of a damaged file is told
    int wrote(TableId id, int rc); // a write the station's other windows are told of
    int step(TableId id, bool forward);
    // The table's operation `f`, on the station's store thread.
    template <class F> int onStore(TableId id, F&& f, const WaitWords& words = {});
    struct Slot {
        RecordBuffer rec;
        Cursor cursor;
    };
    Station* station_;
    std::array<Slot, TableCount> slots_;
    TableError error_;
};

// Whether a store operation is pending: a timer-driven job that needs the store skips its step,
// and takes it at a later tick.
bool storeBusy();

// Open the table for first use: create what is missing, rebuild keys on request, and end the
// application on what cannot be repaired. Returns only when the table is open.
void OpenTable(Context& ctx, TableId id);

// The use counters: open on first use, close on last release.
void acquireTable(Context& ctx, TableId id);
void releaseTable(Context& ctx, TableId id);
void releaseTable(Station& station, TableId id);

// Tables held for as long as this object lives, taken and released in the given order. Releasing
// needs only the station, so it is safe after the context that took them has gone.
class TableUse {
public:
    TableUse(Context& ctx, std::initializer_list<TableId> tables);
    TableUse(Context& ctx, std::vector<TableId> tables);
    ~TableUse();
    TableUse(const TableUse&) = delete;
    TableUse& operator=(const TableUse&) = delete;

private:
    Station* station_;
    std::vector<TableId> tables_;
};

} // namespace qb
