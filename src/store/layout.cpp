/*
 * Brings a database up to the current layout by running a fixed, ordered list of steps through the
 * engine it is given. The upgrade reads the recorded number, refuses one above CurrentLayout, then
 * runs the steps above that number in turn, each under the layout lock. The SQL builders here
 * produce the text that writes and reads that number.
 */
#include "store/layout.h"

#include "store/driver_support.h"
#include "store/table_columns.h"

namespace qb {

LayoutStep addingTable(int version, std::string what, LayoutTable table)
{
    LayoutStep step{version, std::move(what), {}, std::move(table)};
    // The lambda holds its own copy of the table, since a reference into the local step would
    // dangle once the step is returned.
    step.work = [t = step.adds](LayoutEngine& engine, TableError& err) { return engine.addTable(t, err); };
    return step;
}

const std::vector<LayoutStep>& layoutSteps()
{
    static const std::vector<LayoutStep> steps{
        // Layout 1 let SQLite give the id of the newest record, once deleted, to the next one added:
        // a position could then name another record. A table already past it is left as it is, so
        // that a database of layout 2 made before layouts were recorded comes through unchanged.
        {2, "ids that are never given twice",
         [](LayoutEngine& engine, TableError& err) { return engine.keepIds(err); }},
        addingTable(3, "the change counter the stations share",
                    {ChangesTableName, "",
                     std::string("CREATE TABLE IF NOT EXISTS ") + ChangesTableName +
                         " (tbl text COLLATE \"C\" PRIMARY KEY, n bigint NOT NULL)",
                     "SELECT, INSERT, UPDATE"}),
    };
    return steps;
}

std::vector<LayoutTable> layoutTables()
{
    std::vector<LayoutTable> out;
    // A step without a table name, such as step 2, contributes nothing.
    for (const LayoutStep& step : layoutSteps())
        if (!step.adds.name.empty())
            out.push_back(step.adds);
    return out;
}

std::string recordLayoutSql(int version)
{
    const std::string table = quotedName(LayoutTableName);
    std::string sql = "CREATE TABLE IF NOT EXISTS ";
    sql += table;
    // Emptying the table before the insert keeps it at one row however often a layout is recorded.
    sql += " (\"version\" integer NOT NULL); DELETE FROM ";
    sql += table;
    sql += "; INSERT INTO ";
    sql += table;
    sql += " (\"version\") VALUES (";
    sql += std::to_string(version);
    sql += ")";
    return sql;
}

std::string recordedLayoutSql()
{
    // max over an empty table yields NULL, which coalesce turns into 0.
    std::string sql = "SELECT coalesce(max(\"version\"), 0) FROM ";
    sql += quotedName(LayoutTableName);
    return sql;
}

int knownLayout(int recorded, TableError& err)
{
    if (recorded <= CurrentLayout)
        return 0;
    std::string text = "the database has layout ";
    text += std::to_string(recorded);
    text += "; this Quillbox knows layouts up to ";
    text += std::to_string(CurrentLayout);
    text += ": start a later Quillbox on it";
    return driver::refuse(err, text);
}

int upgradeLayout(LayoutEngine& engine, TableError& err)
{
    int recorded = 0;
    if (engine.recordedLayout(recorded, err) != 0 || knownLayout(recorded, err) != 0)
        return err.code;
    for (const LayoutStep& step : layoutSteps()) {
        // With 2 recorded only step 3 runs; with 0 recorded both do.
        if (step.version <= recorded)
            continue;
        const int rc = engine.underLayoutLock(
            [&]() -> int {
                // Read again under the lock: another station may have made the step meanwhile.
                int now = 0;
                // The refusal is repeated because a later program may have raised the layout since
                // the first read.
                if (engine.recordedLayout(now, err) != 0 || knownLayout(now, err) != 0)
                    return err.code;
                if (now >= step.version)
                    return 0;
                std::string what = "layout ";
                what += std::to_string(step.version);
                what += ": ";
                what += step.what;
                engine.tell(what);
                if (step.work(engine, err) != 0)
                    return err.code;
                // The number is recorded in the same transaction as the work, so a failure undoes
                // both.
                return engine.recordLayout(step.version, err);
            },
            err);
        if (rc != 0)
            return rc;
    }
    err.clear();
    return 0;
}

} // namespace qb
