#include "data/copy_database.h"

#include "messages/messages.h"

#include <algorithm>

namespace qb {

namespace {

constexpr int ProgressRecords = 1000; // records between two lines of progress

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

} // namespace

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

namespace {

// The source read as of one moment, until the copy ends whatever happens.
class Snapshot {
public:
    explicit Snapshot(Station& station) : station_(station) {}
    ~Snapshot()
    {
        TableError ignored;
        if (begun_)
            station_.endSnapshot(ignored);
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    bool begin(std::string& error)
    {
        TableError err;
        begun_ = station_.beginSnapshot(err) == 0;
        if (!begun_)
            error = "reading " + station_.shownName() + " as of one moment: " + describe(err);
        return begun_;
    }

private:
    Station& station_;
    bool begun_ = false;
};

// Whether any of the tables marked in `present` holds a record (with `error` saying so), or cannot
// be counted (with `error` saying why).
bool holdsRecords(Station& station, const std::array<bool, TableCount>& present, std::string& error)
{
    for (int i = 0; i < TableCount; ++i) {
        if (!present[static_cast<size_t>(i)])
            continue;
        const auto id = static_cast<TableId>(i);
        const std::int64_t n = countRecords(station, id, error);
        if (n < 0)
            return true;
        if (n > 0) {
            // A target that holds records already would end up a mixture of two databases.
            error = station.shownName() + " already holds records (" + std::to_string(n) + " in " + tableDef(id).name +
                    "): copy only into a database that has none";
            return true;
        }
    }
    return false;
}

// The target's transaction, rolled back unless committed.
class Transaction {
public:
    explicit Transaction(KeyedTable& table) : table_(table) {}
    ~Transaction()
    {
        TableError ignored;
        if (open_)
            table_.rollback(ignored);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool begin(std::string& error) { return step(table_.begin(30, err_) == 0, true, error); }
    bool commit(std::string& error) { return step(table_.commit(err_) == 0, false, error); }

private:
    bool step(bool ok, bool opens, std::string& error)
    {
        // A commit that fails leaves the transaction to be rolled back.
        if (opens || ok)
            open_ = ok && opens;
        if (!ok)
            error = "writing " + table_.def().name + ": " + describe(err_);
        return ok;
    }
    KeyedTable& table_;
    TableError err_;
    bool open_ = false;
};

} // namespace

CopyReport copyDatabase(Station& from, Station& to, const std::function<void(const std::string&)>& progress,
                        bool snapshot)
{
    CopyReport report;
    OpenTables source(from), target(to);
    std::array<bool, TableCount> inSource{}, inTarget{};
    for (int i = 0; i < TableCount; ++i)
        if (!source.open(static_cast<TableId>(i), false, inSource[static_cast<size_t>(i)], report.error))
            return report;
    Snapshot moment(from);
    if (snapshot && !moment.begin(report.error))
        return report;
    progress("Copying from " + from.shownName() + " to " + to.shownName());
    // A source without a single table is a name mistyped, not an empty database: nothing is made.
    if (std::find(inSource.begin(), inSource.end(), true) == inSource.end()) {
        report.error = from.shownName() + " holds no Quillbox tables: there is nothing to copy";
        return report;
    }
    // A target that holds records is refused before anything is made in it; it is checked again
    // once the copy's transaction has begun.
    for (int i = 0; i < TableCount; ++i)
        if (!target.open(static_cast<TableId>(i), false, inTarget[static_cast<size_t>(i)], report.error))
            return report;
    if (holdsRecords(to, inTarget, report.error))
        return report;
    for (int i = 0; i < TableCount; ++i) {
        bool present = false;
        if (!inTarget[static_cast<size_t>(i)] && !target.open(static_cast<TableId>(i), true, present, report.error))
            return report;
    }
    for (int i = 0; i < TableCount; ++i) {
        const auto k = static_cast<size_t>(i);
        if (inSource[k] && (report.source[k] = countRecords(from, static_cast<TableId>(i), report.error)) < 0)
            return report;
    }

    // One transaction for the whole copy: a copy that fails half-way (a lost server, a full disk, a
    // second copy into the same target) leaves the target empty, ready for the next attempt; and on
    // SQLite a second copy waits for the first and then finds its records.
    Transaction transaction(to.table(TableId::Projects));
    if (!transaction.begin(report.error))
        return report;
    std::array<bool, TableCount> all;
    all.fill(true);
    if (holdsRecords(to, all, report.error))
        return report;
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
        auto failed = [&](const std::string& what) {
            report.error = what + " " + name + " after " + std::to_string(done) + " records: " + describe(err);
            if (what == "writing" && err.code == DuplicateKey)
                report.error += "; something else wrote to " + to.shownName() +
                                " while the copy ran (a second copy?): nothing of this copy was kept";
            return report;
        };
        if (in.setStart(reader, 0, err) != 0)
            return failed("reading");
        while (in.next(reader, rec, err) == 0) {
            if (out.add(writer, rec, err) != 0)
                return failed("writing");
            if (++done % ProgressRecords == 0 || done == total)
                progress(name + ": " + std::to_string(done) + " of " + std::to_string(total));
        }
        if (err.code != RecordNotAvailable)
            return failed("reading");
    }

    // Counted again on both sides before the commit: a station that wrote to the source meanwhile,
    // or another program that wrote to the target, and nothing of the copy is kept.
    std::string counts;
    bool sourceChanged = false, targetDiffers = false;
    for (int i = 0; i < TableCount; ++i) {
        const auto id = static_cast<TableId>(i);
        const auto k = static_cast<size_t>(i);
        report.target[k] = countRecords(to, id, report.error);
        const std::int64_t now = inSource[k] ? countRecords(from, id, report.error) : 0;
        if (report.target[k] < 0 || now < 0)
            return report;
        sourceChanged = sourceChanged || now != report.source[k];
        targetDiffers = targetDiffers || report.target[k] != report.source[k];
        counts += (counts.empty() ? "" : ", ") + tableDef(id).name + " " + std::to_string(now) + " -> " +
                  std::to_string(report.target[k]);
    }
    progress("Counts (source -> target): " + counts);
    if (sourceChanged) {
        report.error = "the counts differ: " + from.shownName() +
                       " changed while it was copied; stop the programs that use it and copy again";
        return report;
    }
    if (targetDiffers) {
        report.error = "the counts differ: something else wrote to " + to.shownName() + " while the copy ran";
        return report;
    }
    if (!transaction.commit(report.error))
        return report;
    report.ok = true;
    return report;
}

} // namespace qb
