#pragma once
// The layout of a database: its keyed tables and what the engines keep beside them, under one
// number that the database records. A program that opens a database of an earlier layout brings it
// up to its own, one step at a time, each step a transaction of its own under a lock every station
// takes for it, so that of several stations starting at once one upgrades and the others find the
// work done; a process killed in the middle of a step leaves the step undone, for the next start.
// A database of a later layout is refused, so that no older copy of the program writes into a
// layout it does not know.
//
// A table is checked against the layout before its database is upgraded (a file that is not one of
// ours stays untouched): a step that changes a table's columns or keys makes that check accept the
// earlier form too.
#include "store/keyed_table.h"

#include <functional>
#include <string>
#include <vector>

namespace qb {

// The layout this program makes, and the latest it knows.
inline constexpr int CurrentLayout = 3;

// Where a database records its layout: one row, one column `version`. A database without it was
// made before layouts were numbered: layout 1 or 2, which the first step tells apart table by table.
inline constexpr const char* LayoutTableName = "quillbox_layout";

// The change counter a server's stations share (layout 3): a row per keyed table, counted up by
// every save in the saving transaction, read where notices of the saves cannot arrive. A file
// needs none: SQLite keeps its own counter.
inline constexpr const char* ChangesTableName = "quillbox_changes";

// A table of the layout that is not a keyed table (a counter the stations share, ...), made by the
// step that adds it: its statements on each engine (empty where the engine keeps no such table) and
// the rights a station's role needs on it there.
struct LayoutTable {
    std::string name;
    std::string sqliteSql;
    std::string postgresSql;
    std::string stationRights; // "SELECT, UPDATE"
};

// What an engine does for the layout's steps. Every call but the first two runs inside the
// transaction of a step, under the layout's lock.
class LayoutEngine {
public:
    virtual ~LayoutEngine() = default;
    // The layout the database records; 0 where it records none.
    virtual int recordedLayout(int& version, TableError& err) = 0;
    // Runs `work` in a write transaction that holds the layout's lock; rolled back when it fails.
    virtual int underLayoutLock(const std::function<int()>& work, TableError& err) = 0;
    virtual int recordLayout(int version, TableError& err) = 0;
    // Tells what the upgrade does now (DatabaseOptions::layoutProgress).
    virtual void tell(const std::string& what) = 0;

    // ---- the kinds of work a step does ----
    // Every keyed table of the database gets ids that are never given twice; a table that already
    // has them, or that is not as the layout makes it, is left as it is.
    virtual int keepIds(TableError& err) = 0;
    virtual int addTable(const LayoutTable& table, TableError& err) = 0;
};

struct LayoutStep {
    int version;      // the layout the step makes
    std::string what; // as the upgrade tells it
    std::function<int(LayoutEngine&, TableError&)> work;
    LayoutTable adds{}; // the table the step adds; no name when it adds none
};

// A step that adds a table, as one entry of the steps.
LayoutStep addingTable(int version, std::string what, LayoutTable table);

// Every step from the first layout on, in order: a new layout is one entry at the end.
const std::vector<LayoutStep>& layoutSteps();
// The tables the steps add, in the order they add them.
std::vector<LayoutTable> layoutTables();

// Brings the database to CurrentLayout: 0 once it is there; the refusal of a later layout; or the
// error of the step that failed, whose work is undone.
int upgradeLayout(LayoutEngine& engine, TableError& err);

// The statements that record `version`, making the table where it is missing; alike on both engines.
std::string recordLayoutSql(int version);
// The query of the recorded layout (0 for an empty table), once the table is known to be there.
std::string recordedLayoutSql();

// 0 for a layout this program knows; otherwise the refusal that names both layouts.
int knownLayout(int recorded, TableError& err);

} // namespace qb
