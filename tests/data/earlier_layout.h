#pragma once
// A file of the layout earlier versions made, for the tests of the upgrade.
#include "data_fixture.h"
#include "store/sqlite/sqlite_schema.h"
#include "support/scripted_dialogs.h"

namespace datatest {

// A file whose help-ID table is as earlier versions made it (ids the engine reuses), with
// `count` records.
inline void seedEarlierHelpIds(const TempFile& file, int count)
{
    {
        auto st = file.station();
        qb::Context ctx(*st);
        qbtest::ScriptedDialogs quiet;
        qb::TableUse use(ctx, {qb::TableId::Helpids});
    }
    const qb::sqlite::Schema schema(qb::tableDef(qb::TableId::Helpids));
    std::string created = schema.createTable("\"helpids\"");
    created.erase(created.find(" AUTOINCREMENT"), 14);
    std::string sql = "BEGIN; DROP TABLE helpids; DELETE FROM sqlite_sequence; " + created + "; ";
    for (const auto& ix : schema.indexes())
        sql += ix.sql + "; ";
    sql += "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(count) +
           ") INSERT INTO helpids (helpids, projectname, procedurename, k_helpids, k_projectname) SELECT 'H' || x, "
           "'P', 'Proc', 'H' || x, 'P' FROM n; COMMIT";
    QCOMPARE(rawExec(file.path, QString::fromStdString(sql)), QString());
}

} // namespace datatest
