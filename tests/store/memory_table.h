#pragma once
// A keyed table whose engine keeps its records in memory, for testing the cursor once, apart from
// any database: it answers page requests and record reads as the engines must, logs every request
// the cursor makes of it, and can be told to fail as an engine does when a lock or a server is out
// of reach.
#include "store/cursor_table.h"

#include <map>
#include <string>
#include <vector>

namespace qbtest {

class MemoryTable final : public qb::CursorTable {
public:
    explicit MemoryTable(const qb::TableDef& def) : CursorTable(def) {}

    // Stored records by id; ids grow and are never given twice.
    std::map<std::int64_t, qb::RecordBuffer> records;
    std::int64_t lastId = 0;
    std::int64_t store(const qb::RecordBuffer& rec); // as another station adds one: no request

    // Every request made of the engine, one line each: "0+ start x1", "1- after P2,GAMMA x24",
    // "0+ from ALPHA#4 x1" (key, direction, bound, values, id, row limit); "record 3 locked";
    // "insert", "update 3", "delete 3", "begin", "commit", "rollback"; "open", "create", "rebuild",
    // "close".
    std::vector<std::string> log;
    // While set, every request fails as an engine error (90, Busy).
    bool failing = false;

protected:
    int openTable(qb::TableError& err) override { return logged("open", err); }
    int createTable(qb::TableError& err) override { return logged("create", err); }
    int rebuildTable(qb::TableError& err) override { return logged("rebuild", err); }
    void closeTable() override { log.push_back("close"); }

    int readPage(const qb::PageRequest& req, std::vector<qb::Cursor::Ahead>& rows, std::size_t& n,
                 qb::TableError& err) override;
    int readRecord(std::int64_t id, int key, bool lock, qb::Cursor::Ahead& row, bool& found,
                   qb::TableError& err) override;
    int holdsOther(int key, const std::vector<std::string>& values, std::int64_t id, bool& found,
                   qb::TableError& err) override;
    int insertRecord(const qb::RecordBuffer& rec, std::int64_t& id, qb::TableError& err) override;
    int updateRecord(std::int64_t id, const qb::RecordBuffer& rec, qb::TableError& err) override;
    int deleteRecord(std::int64_t id, qb::TableError& err) override;

    int beginWrite(int timeoutSeconds, qb::TableError& err) override;
    int commitWrite(qb::TableError& err) override;
    int rollbackWrite(qb::TableError& err) override;
    bool inTransaction() const override { return inTransaction_; }
    std::uint64_t writeStamp() const override { return stamp_; }

private:
    int logged(const std::string& request, qb::TableError& err); // fails while `failing`
    void decode(std::int64_t id, int key, qb::Cursor::Ahead& row) const;

    bool inTransaction_ = false;
    std::map<std::int64_t, qb::RecordBuffer> before_; // the records as the transaction found them
    std::uint64_t stamp_ = 1;
};

} // namespace qbtest
