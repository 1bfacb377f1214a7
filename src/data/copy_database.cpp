#include "data/copy_database.h"

#include "messages/messages.h"

#include <algorithm>

namespace qb {

namespace {

constexpr int BatchRecords = 1000; // records per transaction on the target

std::string describe(const TableError& err)
{
    return ErrorText(err).toStdString();
}

// Every table of one side, opened (and, on the target, created) for the copy; closed again on the
// way out whatever happens.
class OpenTables {
public:
    explicit OpenTables(Station& station) : station_(station) {}
    ~OpenTables()
    {
        for (int i = 0; i < TableCount; ++i)
            if (opened_[static_cast<size_t>(i)])
                station_.table(static_cast<TableId>(i)).close();
    }
    OpenTables(const OpenTables&) = delete;
    OpenTables& operator=(const OpenTables&) = delete;

    // False with `error` set when a table cannot be used; `present` tells a table that is missing
    // (and was not to be created).
    bool open(TableId id, bool create, bool& present, std::string& error)
    {
        KeyedTable& t = station_.table(id);
        TableError err;
        int rc = t.open(err);
        present = rc != FileNotFound;
        if (rc == FileNotFound && create) {
            if (t.create(err) == 0)
                rc = t.open(err);
            present = true;
        }
        if (rc == 0 || rc == AlreadyOpen) {
            opened_[static_cast<size_t>(id)] = rc == 0;
            return true;
        }
        if (rc == FileNotFound && !create)
            return true;
        error = t.def().declaredName + " in " + station_.shownName() + " cannot be used: " + describe(err);
        if (rc == KeysMustBeRebuilt)
            error += "; start Quillbox on it once to rebuild its keys";
        return false;
    }

private:
    Station& station_;
    std::array<bool, TableCount> opened_{};
};

// The records of a table, counted in the order of its first key; -1 with `error` on a failure.
std::int64_t countRecords(Station& station, TableId id, std::string& error)
{
    KeyedTable& t = station.table(id);
    Cursor c;
    RecordBuffer rec;
    TableError err;
    t.option(c, "QUICKSCAN=on");
    std::int64_t n = 0;
    if (t.setStart(c, 0, err) == 0)
        while (t.next(c, rec, err) == 0)
            ++n;
    if (err.code != RecordNotAvailable) {
        error = "counting " + t.def().declaredName + " in " + station.shownName() + ": " + describe(err);
        return -1;
    }
    return n;
}

} // namespace

CopyReport copyDatabase(Station& from, Station& to, const std::function<void(const std::string&)>& progress)
{
    CopyReport report;
    progress("Copying from " + from.shownName() + " to " + to.shownName());
    OpenTables source(from), target(to);
    std::array<bool, TableCount> inSource{}, inTarget{};
    for (int i = 0; i < TableCount; ++i)
        if (!source.open(static_cast<TableId>(i), false, inSource[static_cast<size_t>(i)], report.error))
            return report;
    // A source without a single table is a name mistyped, not an empty database: nothing is made.
    if (std::find(inSource.begin(), inSource.end(), true) == inSource.end()) {
        report.error = from.shownName() + " holds no Quillbox tables: there is nothing to copy";
        return report;
    }
    // A target that holds records already would end up a mixture of two databases. It is checked
    // before anything is made in it.
    for (int i = 0; i < TableCount; ++i) {
        const auto id = static_cast<TableId>(i);
        if (!target.open(id, false, inTarget[static_cast<size_t>(i)], report.error))
            return report;
        if (!inTarget[static_cast<size_t>(i)])
            continue;
        const std::int64_t n = countRecords(to, id, report.error);
        if (n < 0)
            return report;
        if (n > 0) {
            report.error = to.shownName() + " already holds records (" + std::to_string(n) + " in " +
                           tableDef(id).name + "): copy only into a database that has none";
            return report;
        }
    }
    for (int i = 0; i < TableCount; ++i) {
        bool present = false;
        if (!inTarget[static_cast<size_t>(i)] && !target.open(static_cast<TableId>(i), true, present, report.error))
            return report;
    }
    for (int i = 0; i < TableCount; ++i) {
        const auto id = static_cast<TableId>(i);
        if (inSource[static_cast<size_t>(i)] &&
            (report.source[static_cast<size_t>(i)] = countRecords(from, id, report.error)) < 0)
            return report;
    }

    for (int i = 0; i < TableCount; ++i) {
        const auto id = static_cast<TableId>(i);
        const std::string name = tableDef(id).name;
        const std::int64_t total = report.source[static_cast<size_t>(i)];
        progress(name + ": " + std::to_string(total) + " records");
        if (total == 0)
            continue;
        KeyedTable& in = from.table(id);
        KeyedTable& out = to.table(id);
        Cursor reader, writer;
        RecordBuffer rec;
        TableError err;
        in.option(reader, "QUICKSCAN=on");
        std::int64_t done = 0;
        bool inBatch = false;
        auto failed = [&](const std::string& what) {
            report.error = what + " " + name + " after " + std::to_string(done) + " records: " + describe(err);
            TableError ignored;
            if (inBatch)
                out.rollback(ignored);
            return report;
        };
        if (in.setStart(reader, 0, err) != 0)
            return failed("reading");
        while (in.next(reader, rec, err) == 0) {
            if (!inBatch) {
                if (out.begin(30, err) != 0)
                    return failed("writing");
                inBatch = true;
            }
            if (out.add(writer, rec, err) != 0)
                return failed("writing");
            if (++done % BatchRecords == 0) {
                inBatch = false;
                if (out.commit(err) != 0)
                    return failed("writing");
                progress(name + ": " + std::to_string(done) + " of " + std::to_string(total));
            }
        }
        if (err.code != RecordNotAvailable)
            return failed("reading");
        if (inBatch && out.commit(err) != 0) {
            inBatch = false;
            return failed("writing");
        }
        if (done % BatchRecords != 0)
            progress(name + ": " + std::to_string(done) + " of " + std::to_string(total));
    }

    // Counted again on both sides: a station that wrote to the source meanwhile shows here.
    std::string counts;
    bool same = true;
    for (int i = 0; i < TableCount; ++i) {
        const auto id = static_cast<TableId>(i);
        report.target[static_cast<size_t>(i)] = countRecords(to, id, report.error);
        const std::int64_t now = inSource[static_cast<size_t>(i)] ? countRecords(from, id, report.error) : 0;
        if (report.target[static_cast<size_t>(i)] < 0 || now < 0)
            return report;
        same = same && now == report.source[static_cast<size_t>(i)] &&
               report.target[static_cast<size_t>(i)] == report.source[static_cast<size_t>(i)];
        counts += (counts.empty() ? "" : ", ") + tableDef(id).name + " " + std::to_string(now) + " -> " +
                  std::to_string(report.target[static_cast<size_t>(i)]);
    }
    progress("Counts (source -> target): " + counts);
    if (!same) {
        report.error = "the counts differ: a station changed the source while it was copied, or a record was lost";
        return report;
    }
    report.ok = true;
    return report;
}

} // namespace qb
