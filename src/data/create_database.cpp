#include "data/create_database.h"

#include "messages/messages.h"

namespace qb {

namespace {

std::string describe(const TableError& err)
{
    return ErrorText(err).toStdString();
}

// Opens the table, making it when it is missing and rebuilding its keys when they must be; what
// that took goes into `done`. Closed again at once: only the stored table is wanted.
bool ready(Station& station, TableId id, std::vector<std::string>& done, std::string& error)
{
    KeyedTable& t = station.table(id);
    const std::string& name = t.def().name;
    TableError err;
    int rc = t.open(err);
    if (rc == FileNotFound) {
        if (t.create(err) != 0) {
            error = "making " + name + ": " + describe(err);
            return false;
        }
        done.push_back("made " + name);
        rc = t.open(err);
    } else if (rc == KeysMustBeRebuilt) {
        if (t.rebuildKeys(err) != 0) {
            error = "rebuilding the keys of " + name + ": " + describe(err);
            return false;
        }
        done.push_back("rebuilt the keys of " + name);
        rc = t.open(err);
    }
    if (rc != 0 && rc != AlreadyOpen) {
        error = name + " cannot be used: " + describe(err);
        return false;
    }
    if (rc == 0)
        t.close();
    return true;
}

} // namespace

CreateReport createDatabase(Station& station, const std::string& role)
{
    CreateReport report;
    for (int i = 0; i < TableCount; ++i)
        if (!ready(station, static_cast<TableId>(i), report.done, report.error))
            return report;
    TableError err;
    if (station.stationGrants(role, report.grants, err) != 0) {
        report.error = "reading the names of the tables: " + describe(err);
        return report;
    }
    report.ok = true;
    return report;
}

} // namespace qb
