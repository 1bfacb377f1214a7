#pragma once
// A help-ID table as earlier versions made it (ids the engine reuses), for the tests and the bench
// of the upgrade.
#include "data/context.h"
#include "store/sqlite/sqlite_schema.h"

#include <sqlite3.h>

#include <string>

namespace datatest {

// Makes the file at `path` hold such a table of `count` records, their project names spread over
// `projects` projects; the file's other tables as this version makes them. Whether it went well.
inline bool makeEarlierHelpIds(const std::string& path, int count, int projects = 1)
{
    {
        qb::Station st(path);
        qb::Context ctx(st);
        qb::TableUse use(ctx, {qb::TableId::Helpids});
    }
    const qb::sqlite::Schema schema(qb::tableDef(qb::TableId::Helpids));
    std::string created = schema.createTable("\"helpids\"");
    created.erase(created.find(" AUTOINCREMENT"), 14);
    // A file of that layout records no layout.
    std::string sql =
        "BEGIN; DROP TABLE helpids; DROP TABLE quillbox_layout; DELETE FROM sqlite_sequence; " + created + "; ";
    for (const auto& ix : schema.indexes())
        sql += ix.sql + "; ";
    const std::string project = "'P' || (x % " + std::to_string(projects) + ")";
    sql += "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(count) +
           ") INSERT INTO helpids (helpids, projectname, procedurename, k_helpids, k_projectname) SELECT 'H' || x, ";
    sql += project + ", 'Proc', 'H' || x, " + project + " FROM n; COMMIT";
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

} // namespace datatest
