// Another station in a process of its own, for tests whose fault needs two processes on one file
// (locks, a write lock held across another station's save, two stations starting together).
//
//   quillbox_peer sql <file> <sql>          runs the SQL on a connection of its own, prints the rows
//                                           (columns joined by "|"), closes the connection
//   quillbox_peer crash <file> <sql>        runs the SQL and ends without closing, as a station that
//                                           was killed: its log stays behind, not folded in
//   quillbox_peer hold <file> <sql>         takes the write lock, runs the SQL, prints "held", waits for
//                                           a line on standard input ("go", or "go <ms>": that much
//                                           longer), commits, prints "committed" and closes
//   quillbox_peer load <file> <station> <count> <seed> <records> [browse]
//                                           guarded changes and deletes (see load.h)
//   quillbox_peer reader <file>             reads and closes, over and over, until a line comes
//   quillbox_peer open <file> <table>...    prints "ready", waits for a line on standard input, then
//                                           opens the tables as the program does and prints "opened",
//                                           or the messages shown and the halt text
#include "load.h"

#include "data/context.h"
#include "dialogs/dialogs.h"

#include <QApplication>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

using namespace qb;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: quillbox_peer sql|crash|hold|load|reader|open <file> ...\n");
    return 2;
}

int fail(sqlite3* db, const char* what)
{
    std::fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : "no connection");
    sqlite3_close(db);
    return 1;
}

int printRow(void*, int n, char** values, char**)
{
    std::string line;
    for (int i = 0; i < n; ++i) {
        if (i)
            line += '|';
        if (values[i])
            line += values[i];
    }
    std::printf("%s\n", line.c_str());
    return 0;
}

// Runs the SQL, printing its rows, on a connection of its own; then closes it, or ends at once without closing.
int runSql(const char* file, const char* sql, bool closeAfter)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return fail(db, "open");
    sqlite3_busy_timeout(db, 5000);
    if (sqlite3_exec(db, sql, printRow, nullptr, nullptr) != SQLITE_OK)
        return fail(db, "sql");
    if (closeAfter)
        return sqlite3_close(db) == SQLITE_OK ? 0 : 1;
    std::fflush(stdout);
    std::_Exit(0); // as a killed station: the log stays as it is
}

// Held until the test lets go, not for a time: however slow the machine, the lock outlasts every
// wait of the station under test. A delay after the line lets the lock go while the test is in a
// call that waits for it.
int hold(const char* file, const char* sql)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return fail(db, "open");
    sqlite3_busy_timeout(db, 5000);
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(db, "begin");
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(db, "sql");
    std::printf("held\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);
    // The test is then busy in a call of its own: the lock goes a while after the line came.
    if (const auto space = go.find(' '); space != std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(go.c_str() + space + 1)));
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(db, "commit");
    std::printf("committed\n");
    return sqlite3_close(db) == SQLITE_OK ? 0 : 1;
}

// Messages go to standard output; an end of the program is one of its own.
class PrintingDialogs final : public Dialogs {
public:
    int message(const MessageRequest& r) override
    {
        std::printf("message: %s: %s\n", r.title.toUtf8().constData(), r.text.toUtf8().constData());
        return r.defaultButton;
    }
    std::optional<QString> openFile(const QString&, const FileFilters&, const QString&) override
    {
        return std::nullopt;
    }
    [[noreturn]] void halt(const QString& haltText) override
    {
        std::printf("halt: %s\n", haltText.toUtf8().constData());
        std::fflush(stdout);
        std::exit(3);
    }
    void notice(const QString& title, const QString& text) override
    {
        std::printf("notice: %s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
    }
};

bool tableNamed(const char* name, TableId& out)
{
    for (int i = 0; i < TableCount; ++i)
        if (tableDef(static_cast<TableId>(i)).name == name) {
            out = static_cast<TableId>(i);
            return true;
        }
    return false;
}

int openTables(const char* file, int count, char** names)
{
    std::vector<TableId> tables;
    for (int i = 0; i < count; ++i) {
        TableId id{};
        if (!tableNamed(names[i], id))
            return usage();
        tables.push_back(id);
    }
    PrintingDialogs printing;
    setDialogs(&printing);
    Station station(file);
    Context ctx(station);
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);
    {
        TableUse use(ctx, tables);
        std::printf("opened\n");
    }
    setDialogs(nullptr);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    const char* file = argv[2];
    if (command == "sql" && argc == 4)
        return runSql(file, argv[3], true);
    if (command == "crash" && argc == 4)
        return runSql(file, argv[3], false);
    if (command == "hold" && argc == 4)
        return hold(file, argv[3]);
    if (command == "load" && (argc == 7 || argc == 8)) {
        QApplication app(argc, argv); // the dialog and the viewer are the program's own widgets
        return peer::runLoad(file, argv[3], std::atoi(argv[4]), static_cast<unsigned>(std::atoi(argv[5])), argc == 8,
                             std::atoi(argv[6]));
    }
    if (command == "reader" && argc == 3)
        return peer::runReader(file);
    if (command == "open" && argc >= 4)
        return openTables(file, argc - 3, argv + 3);
    return usage();
}
