/*
 * Answers the cursor's requests from a map of records ordered by id, which stands in for an
 * engine. Requests pass through logged(), which writes their line and then decides whether they
 * fail, so a refused read or record write leaves the records alone. Reads work out the key values
 * afresh and fill rows through decode(). Writes raise stamp_, and a transaction keeps a whole copy
 * of the records for the roll-back to put back.
 */
#include "memory_table.h"

#include "store/driver_support.h"

#include <algorithm>

namespace qbtest {

using namespace qb;

namespace {

const char* boundName(PageRequest::Bound b, bool& withId)
{
    withId = b == PageRequest::Bound::Record || b == PageRequest::Bound::PastRecord;
    switch (b) {
    case PageRequest::Bound::None: return "start";
    case PageRequest::Bound::Values:
    case PageRequest::Bound::Record: return "from";
    case PageRequest::Bound::PastValues:
    case PageRequest::Bound::PastRecord: return "after";
    }
    return "?";
}

// Builds the log line. Key 1 read backwards past the record P2,GAMMA with id 3, at most five rows,
// gives "1- after P2,GAMMA#3 x5".
std::string describe(const PageRequest& req)
{
    bool withId = false;
    std::string out = std::to_string(req.key) + (req.forward ? "+ " : "- ") + boundName(req.bound, withId);
    if (req.bound != PageRequest::Bound::None) {
        std::string values;
        for (const auto& v : *req.values)
            values += (values.empty() ? "" : ",") + v;
        out += " " + values;
    }
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on a literal joined to a temporary.
    if (withId) {
        out += '#';
        out += std::to_string(req.id);
    }
    out += " x";
    out += std::to_string(req.limit);
    return out;
}

// Whether a record at (values, id) lies within the request's bound.
bool within(const PageRequest& req, const std::vector<std::string>& values, std::int64_t id)
{
    using Bound = PageRequest::Bound;
    // Must come before the comparison, which dereferences req.values.
    if (req.bound == Bound::None)
        return true;
    const bool withId = req.bound == Bound::Record || req.bound == Bound::PastRecord;
    int cmp = values < *req.values ? -1 : values > *req.values ? 1 : 0;
    if (cmp == 0 && withId)
        cmp = id < req.id ? -1 : id > req.id ? 1 : 0;
    // Negating lets one test serve both directions. Backwards past ALPHA#4, the record ALPHA#2
    // compares as -1, becomes 1 and is in; ALPHA#4 itself stays 0 and is out.
    if (!req.forward)
        cmp = -cmp;
    const bool inclusive = req.bound == Bound::Values || req.bound == Bound::Record;
    return inclusive ? cmp >= 0 : cmp > 0;
}

} // namespace

std::int64_t MemoryTable::store(const RecordBuffer& rec)
{
    // Raised first, so ids start at 1. Neither an erase nor a roll-back lowers lastId.
    records[++lastId] = rec;
    return lastId;
}

int MemoryTable::logged(const std::string& request, TableError& err)
{
    // Written before the failure check, so a refused request shows in the log too.
    log.push_back(request);
    if (!failing)
        return 0;
    err.set(DriverFailure);
    err.text = "canceling statement due to lock timeout";
    err.driverCode = "55P03";
    err.fault = Fault::Busy;
    return err.code;
}

void MemoryTable::decode(std::int64_t id, int key, Cursor::Ahead& row) const
{
    row.id = id;
    // at() throws for an unknown id; both callers pass only ids they have found in records.
    row.record = records.at(id);
    row.keyValues = driver::keyValues(def(), key, row.record);
}

int MemoryTable::readPage(const PageRequest& req, std::vector<Cursor::Ahead>& rows, std::size_t& n, TableError& err)
{
    if (logged(describe(req), err) != 0)
        return err.code;
    std::vector<std::pair<std::vector<std::string>, std::int64_t>> order;
    for (const auto& [id, rec] : records)
        order.emplace_back(driver::keyValues(def(), req.key, rec), id);
    // Pairs compare by key values, then by id, so duplicates stand in id order and the reversal is
    // an exact mirror.
    std::sort(order.begin(), order.end());
    if (!req.forward)
        std::reverse(order.begin(), order.end());
    n = 0;
    for (const auto& [values, id] : order) {
        if (static_cast<int>(n) == req.limit)
            break;
        if (!within(req, values, id))
            continue;
        // rows only grows, and entries from n on may hold older rows: n alone says how many count.
        if (rows.size() <= n)
            rows.resize(n + 1);
        decode(id, req.key, rows[n++]);
    }
    return 0;
}

int MemoryTable::readRecord(std::int64_t id, int key, bool lock, Cursor::Ahead& row, bool& found, TableError& err)
{
    if (logged("record " + std::to_string(id) + (lock ? " locked" : ""), err) != 0)
        return err.code;
    // A missing record is no error: the result is 0, found is false and row stays untouched.
    found = records.count(id) > 0;
    if (found)
        decode(id, key, row);
    return 0;
}

int MemoryTable::holdsOther(int key, const std::vector<std::string>& values, std::int64_t id, bool& found,
                            TableError& err)
{
    if (logged("other than " + std::to_string(id), err) != 0)
        return err.code;
    found = std::any_of(records.begin(), records.end(), [&](const auto& r) {
        return r.first != id && driver::keyValues(def(), key, r.second) == values;
    });
    return 0;
}

int MemoryTable::insertRecord(const RecordBuffer& rec, std::int64_t& id, TableError& err)
{
    if (logged("insert", err) != 0)
        return err.code;
    ++stamp_;
    id = store(rec);
    return 0;
}

int MemoryTable::updateRecord(std::int64_t id, const RecordBuffer& rec, TableError& err)
{
    if (logged("update " + std::to_string(id), err) != 0)
        return err.code;
    // Raised even when the record turns out to be missing.
    ++stamp_;
    const auto it = records.find(id);
    if (it == records.end())
        return driver::notAvailable(err);
    it->second = rec;
    return 0;
}

int MemoryTable::deleteRecord(std::int64_t id, TableError& err)
{
    if (logged("delete " + std::to_string(id), err) != 0)
        return err.code;
    ++stamp_;
    return records.erase(id) ? 0 : driver::notAvailable(err);
}

int MemoryTable::beginWrite(int, TableError& err)
{
    if (inTransaction_)
        return driver::refuse(err, "a transaction is already under way");
    if (logged("begin", err) != 0)
        return err.code;
    inTransaction_ = true;
    // A full copy, taken only after the begin has succeeded.
    before_ = records;
    return 0;
}

int MemoryTable::commitWrite(TableError& err)
{
    if (!inTransaction_)
        return driver::refuse(err, "no transaction is under way");
    // Cleared before the request, so a commit that fails ends the transaction as well.
    inTransaction_ = false;
    return logged("commit", err);
}

int MemoryTable::rollbackWrite(TableError&)
{
    if (!inTransaction_)
        return 0;
    // Pushed directly, so a roll-back succeeds even while failing is set.
    log.push_back("rollback");
    inTransaction_ = false;
    records = before_;
    ++stamp_;
    return 0;
}

} // namespace qbtest
