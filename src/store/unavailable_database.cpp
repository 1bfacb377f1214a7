/*
 * Provides a database object for when no engine can be had, so that the caller still receives a
 * Database and meets the problem as an error from its operations. The database owns the problem
 * text and makes its tables on request; each table passes that same text to driver::refuse
 * whenever it is asked to open, read or write. No file is touched.
 */
#include "store/unavailable_database.h"

#include "store/cursor_table.h"
#include "store/driver_support.h"

#include <map>

namespace qb {

namespace {

// A table of a database whose engine is missing: it never opens, so nothing else of it is reached.
class UnavailableTable final : public CursorTable {
public:
    UnavailableTable(const TableDef& def, const std::string& problem) : CursorTable(def), problem_(problem) {}

protected:
    int openTable(TableError& err) override { return refused(err); }
    int createTable(TableError& err) override { return refused(err); }
    int rebuildTable(TableError& err) override { return refused(err); }
    void closeTable() override {}
    int readPage(const PageRequest&, std::vector<Cursor::Ahead>&, std::size_t& n, TableError& err) override
    {
        // The outputs of the reads are set even though the call fails, so a caller that looks at
        // the count finds no rows rather than an old value.
        n = 0;
        return refused(err);
    }
    int readRecord(std::int64_t, int, bool, Cursor::Ahead&, bool& found, TableError& err) override
    {
        found = false;
        return refused(err);
    }
    int holdsOther(int, const std::vector<std::string>&, std::int64_t, bool& found, TableError& err) override
    {
        found = false;
        return refused(err);
    }
    int insertRecord(const RecordBuffer&, std::int64_t&, TableError& err) override { return refused(err); }
    int updateRecord(std::int64_t, const RecordBuffer&, TableError& err) override { return refused(err); }
    int deleteRecord(std::int64_t, TableError& err) override { return refused(err); }
    int beginWrite(int, TableError& err) override { return refused(err); }
    int commitWrite(TableError& err) override { return refused(err); }
    int rollbackWrite(TableError& err) override { return refused(err); }
    // No write can begin here, so there is never a transaction, and the write stamp can stay
    // constant.
    bool inTransaction() const override { return false; }
    std::uint64_t writeStamp() const override { return 0; }

private:
    int refused(TableError& err) const { return driver::refuse(err, problem_); }
    // Refers to the text held by the database, so a table must not outlive the database that made
    // it.
    const std::string& problem_;
};

class UnavailableDatabase final : public Database {
public:
    UnavailableDatabase(std::string name, std::string shown, std::string problem)
        : name_(std::move(name)), shown_(std::move(shown)), problem_(std::move(problem))
    {
    }
    const std::string& path() const override { return name_; }
    std::string shownName() const override { return shown_; }
    KeyedTable& table(const TableDef& def) override
    {
        // The lookup leaves an empty pointer for a new name, filled just below. Later calls with
        // that name return the same table, built from the first definition given.
        auto& t = tables_[def.name];
        if (!t)
            t = std::make_unique<UnavailableTable>(def, problem_);
        return *t;
    }
    int beginSnapshot(TableError& err) override { return driver::refuse(err, problem_); }
    int endSnapshot(TableError& err) override { return driver::refuse(err, problem_); }

private:
    std::string name_;
    std::string shown_;
    std::string problem_;
    // Declared after problem_, so the tables are destroyed before the text they refer to.
    std::map<std::string, std::unique_ptr<UnavailableTable>> tables_;
};

} // namespace

// The engine loader passes the path as both name and shown name, together with the reason the load
// failed.
std::unique_ptr<Database> unavailableDatabase(std::string name, std::string shown, std::string problem)
{
    return std::make_unique<UnavailableDatabase>(std::move(name), std::move(shown), std::move(problem));
}

} // namespace qb
