// Another program on the database file, in a process of its own: raw SQL on a connection of its
// own, as the sqlite3 tool, a killed station or a careless reader would use the file.
#include "sql_commands.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace qb::peer {

namespace {

int fail(sqlite3* db, const char* what)
{
    std::fprintf(stderr, "%s: %s\n", what, db ? sqlite3_errmsg(db) : "no connection");
    sqlite3_close(db);
    return 1;
}

// A connection of its own that waits for other stations' locks as a station would; false (and the
// error told) when the file cannot be opened.
bool openFile(const char* file, sqlite3*& db)
{
    if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        fail(db, "open");
        return false;
    }
    sqlite3_busy_timeout(db, 5000);
    return true;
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
    if (!openFile(file, db))
        return 1;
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
    if (!openFile(file, db))
        return 1;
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

// A station that stays on the file it opened, whatever happens to the name, until told to go.
int keep(const char* file, const char* sql)
{
    sqlite3* db = nullptr;
    if (!openFile(file, db))
        return 1;
    if (sqlite3_exec(db, sql, printRow, nullptr, nullptr) != SQLITE_OK)
        return fail(db, "sql");
    std::printf("kept\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);
    if (sqlite3_close(db) != SQLITE_OK)
        return 1;
    std::printf("closed\n");
    return 0;
}

} // namespace

int runReader(const std::string& file)
{
    std::atomic<bool> stop = false;
    std::thread waiter([&] {
        std::string line;
        std::getline(std::cin, line);
        stop = true;
    });
    long reads = 0, errors = 0;
    std::string lastError;
    while (!stop) {
        // As the sqlite3 tool does: a connection of its own for one query, closed again.
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            rc =
                sqlite3_exec(db, "SELECT count(*), sum(length(procedurename)) FROM helpids", nullptr, nullptr, nullptr);
        }
        if (rc != SQLITE_OK) {
            ++errors;
            lastError = sqlite3_errmsg(db);
        }
        ++reads;
        sqlite3_close(db);
    }
    waiter.join();
    std::printf("reads %ld errors %ld %s\n", reads, errors, lastError.c_str());
    std::fflush(stdout);
    return 0;
}

std::optional<int> runSqlCommand(int argc, char** argv)
{
    if (argc < 3)
        return std::nullopt;
    const std::string command = argv[1];
    const char* file = argv[2];
    if (command == "sql" && argc == 4)
        return runSql(file, argv[3], true);
    if (command == "crash" && argc == 4)
        return runSql(file, argv[3], false);
    if (command == "hold" && argc == 4)
        return hold(file, argv[3]);
    if (command == "keep" && argc == 4)
        return keep(file, argv[3]);
    if (command == "reader" && argc == 3)
        return runReader(file);
    return std::nullopt;
}

int usage(const char* program, const char* commands)
{
    std::fprintf(stderr, "usage: %s %s <file> ...\n", program, commands);
    return 2;
}

} // namespace qb::peer
