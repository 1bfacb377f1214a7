#pragma once
// The options of the benches that generate their tables: where the generated files are kept for
// later runs, and whether the largest are left out.
//
//   bench_NAME [--quick] [--dir DIR | DIR]
#include "data/tables.h"
#include "store/sqlite/sqlite_database.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace bench {

struct FixtureOptions {
    std::string dir = "/tmp";
    bool quick = false; // without the ten-million-record tables
};

inline FixtureOptions fixtureOptions(int argc, char** argv)
{
    FixtureOptions o;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            o.quick = true;
        else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            o.dir = argv[++i];
        else
            o.dir = argv[i];
    }
    return o;
}

// The help IDs a generated file holds (-1 when it cannot be read): a file of an earlier run is
// reused only when it is whole.
inline std::int64_t rowCount(const std::string& path)
{
    sqlite3* db = nullptr;
    std::int64_t n = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM helpids", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return n;
}

// An empty help-ID table as the driver makes it, in place of whatever the path held (its log too).
inline bool freshHelpIdTable(const std::string& path)
{
    for (const char* ext : {"", "-wal", "-shm"})
        std::filesystem::remove(path + ext);
    auto db = qb::openSqliteDatabase(path);
    qb::TableError err;
    if (db->table(qb::tableDef(qb::TableId::Helpids)).create(err) == 0)
        return true;
    std::fprintf(stderr, "create: %s\n", err.text.c_str());
    return false;
}

} // namespace bench
