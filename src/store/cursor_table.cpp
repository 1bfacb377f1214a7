#include "store/cursor_table.h"

#include "store/driver_support.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace qb {

using driver::notAvailable;
using driver::refuse;
using driver::validKey;

namespace {

// A reader asks for what it shows: a page, not a table.
constexpr int MaxAheadRows = 1000;

void dropAhead(Cursor& c)
{
    c.aheadNext = c.aheadEnd = 0;
}

// Makes `row` the cursor's current record and hands its contents to `rec`: the row is used up (it
// keeps rec's old contents, for their room).
void take(Cursor::Ahead& row, Cursor& c, int key, RecordBuffer& rec)
{
    // Field by field, so that the record's own strings stay where callers may hold them.
    if (rec.fields.size() == row.record.fields.size()) {
        for (size_t i = 0; i < rec.fields.size(); ++i)
            rec.fields[i].swap(row.record.fields[i]);
        rec.memo.swap(row.record.memo);
    } else {
        rec = row.record;
    }
    c.mode = Cursor::Mode::OnRecord;
    c.key = key;
    c.keyValues.swap(row.keyValues);
    c.id = c.current = row.id;
}

// Hands out the next record fetched ahead, when the hint is on, the cursor stands on a record, the
// rows were fetched in this direction and nothing was written since (`stamp`).
bool takeAhead(Cursor& c, RecordBuffer& rec, bool forward, std::uint64_t stamp)
{
    if (!c.quickScan || c.aheadNext >= c.aheadEnd || c.aheadForward != forward || c.aheadStamp != stamp ||
        c.mode != Cursor::Mode::OnRecord)
        return false;
    take(c.ahead[c.aheadNext++], c, c.key, rec);
    return true;
}

// Keeps `n` rows fetched into c.ahead, the first of them already taken.
void keepAhead(Cursor& c, std::size_t n, bool forward, std::uint64_t stamp)
{
    c.aheadNext = 1;
    c.aheadEnd = n;
    c.aheadForward = forward;
    c.aheadStamp = stamp;
}

// Rows one request fetches for `c`: a batch while the hint is on, unless the reader sized it; else 1.
int readAheadLimit(const Cursor& c)
{
    if (!c.quickScan)
        return 1;
    return c.aheadRows > 0 ? c.aheadRows : CursorTable::ReadAheadRows;
}

} // namespace

bool CursorTable::ready(TableError& err)
{
    err.clear();
    if (!open_) {
        refuse(err, "table " + def_.name + " is not open");
        return false;
    }
    return reachable(err);
}

// ---- the stored table ----

bool CursorTable::closed(TableError& err)
{
    err.clear();
    if (open_)
        err.set(AlreadyOpen);
    return !open_;
}

int CursorTable::open(TableError& err)
{
    if (!closed(err))
        return err.code;
    if (openTable(err) != 0)
        return err.code;
    open_ = true;
    return 0;
}

int CursorTable::create(TableError& err)
{
    if (!closed(err))
        return err.code;
    return createTable(err);
}

int CursorTable::rebuildKeys(TableError& err)
{
    if (!closed(err))
        return err.code;
    return rebuildTable(err);
}

void CursorTable::close()
{
    if (!open_)
        return;
    open_ = false;
    closeTable();
}

// ---- placing ----

int CursorTable::setStart(Cursor& c, int key, TableError& err)
{
    if (!ready(err))
        return err.code;
    if (!validKey(def_, key))
        return refuse(err, "no such key");
    dropAhead(c);
    c.mode = Cursor::Mode::Start;
    c.key = key;
    c.keyValues.clear();
    c.id = 0;
    return 0;
}

int CursorTable::setAtKey(Cursor& c, int key, const RecordBuffer& rec, TableError& err)
{
    if (!ready(err))
        return err.code;
    if (!validKey(def_, key) || rec.fields.size() != def_.fields.size())
        return refuse(err, "no such key");
    dropAhead(c);
    c.mode = Cursor::Mode::AtKey;
    c.key = key;
    c.keyValues = driver::keyValues(def_, key, rec);
    c.id = 0;
    return 0;
}

int CursorTable::setAtPosition(Cursor& c, int key, const Position& pos, TableError& err)
{
    if (!ready(err))
        return err.code;
    if (!validKey(def_, key))
        return refuse(err, "no such key");
    // Every page step comes here: the position is taken apart into room kept for it.
    if (!decodePosition(pos, parts_) || parts_.values.size() != def_.keys[static_cast<size_t>(key)].fields.size())
        return notAvailable(err);
    dropAhead(c);
    c.mode = Cursor::Mode::AtPosition;
    c.key = key;
    c.keyValues.swap(parts_.values);
    c.id = parts_.id;
    return 0;
}

// ---- reading ----

int CursorTable::read(Cursor& c, RecordBuffer& rec, bool forward, TableError& err)
{
    if (!ready(err))
        return err.code;
    if (takeAhead(c, rec, forward, writeStamp()))
        return 0;
    dropAhead(c);
    if (!validKey(def_, c.key) || c.mode == Cursor::Mode::None)
        return notAvailable(err);
    const auto& key = def_.keys[static_cast<size_t>(c.key)];
    if (c.mode != Cursor::Mode::Start && c.keyValues.size() != key.fields.size())
        return notAvailable(err);
    PageRequest req;
    req.key = c.key;
    req.forward = forward;
    req.values = &c.keyValues;
    req.id = c.id;
    req.limit = readAheadLimit(c);
    using Bound = PageRequest::Bound;
    // A stored position includes its own record; standing on a record excludes it. Where the key
    // holds no duplicates the key values alone order the records.
    switch (c.mode) {
    case Cursor::Mode::None:
    case Cursor::Mode::Start:
        req.bound = Bound::None;
        req.values = nullptr;
        break;
    case Cursor::Mode::AtKey: req.bound = Bound::Values; break;
    case Cursor::Mode::AtPosition: req.bound = key.unique ? Bound::Values : Bound::Record; break;
    case Cursor::Mode::OnRecord: req.bound = key.unique ? Bound::PastValues : Bound::PastRecord; break;
    }
    std::size_t n = 0;
    if (readPage(req, c.ahead, n, err) != 0)
        return err.code;
    if (n == 0)
        return notAvailable(err);
    take(c.ahead[0], c, c.key, rec);
    keepAhead(c, n, forward, writeStamp());
    return 0;
}

bool CursorTable::takeFetched(Cursor& c, RecordBuffer& rec, bool forward)
{
    return open_ && takeAhead(c, rec, forward, writeStamp());
}

int CursorTable::next(Cursor& c, RecordBuffer& rec, TableError& err)
{
    return read(c, rec, true, err);
}

int CursorTable::previous(Cursor& c, RecordBuffer& rec, TableError& err)
{
    return read(c, rec, false, err);
}

int CursorTable::getByKey(Cursor& c, int key, RecordBuffer& rec, TableError& err)
{
    if (!ready(err))
        return err.code;
    if (!validKey(def_, key) || rec.fields.size() != def_.fields.size())
        return refuse(err, "no such key");
    const auto wanted = driver::keyValues(def_, key, rec);
    PageRequest req;
    req.key = key;
    req.bound = PageRequest::Bound::Values;
    req.values = &wanted;
    std::size_t n = 0;
    if (readPage(req, scratch_, n, err) != 0)
        return err.code;
    if (n == 0 || scratch_[0].keyValues != wanted)
        return notAvailable(err);
    dropAhead(c);
    take(scratch_[0], c, key, rec);
    return 0;
}

Position CursorTable::position(const Cursor& c, int key, const RecordBuffer& rec) const
{
    Position out;
    positionInto(c, key, rec, out);
    return out;
}

void CursorTable::positionInto(const Cursor& c, int key, const RecordBuffer& rec, Position& out) const
{
    if (c.current == 0 || !validKey(def_, key) || rec.fields.size() != def_.fields.size()) {
        out.clear();
        return;
    }
    // Every row a page reads takes its position here: written straight out.
    PositionWriter w(out, key, c.current);
    for (int f : def_.keys[static_cast<size_t>(key)].fields)
        w.keyValue(rec.fields[static_cast<size_t>(f)]);
}

// A position that names no record, or a record gone or (exactly) holding other key values, leaves
// no current record, so that no write lands on a record read earlier. A read the engine could not
// make (a lock waited for in vain, a lost server) leaves the cursor as it was: the record is still
// the one the user took, and a retry of the write must find it.
int CursorTable::regetPosition(Cursor& c, const Position& pos, RecordBuffer& rec, bool sameKey, TableError& err)
{
    if (!ready(err))
        return err.code;
    if (!decodePosition(pos, parts_) || !validKey(def_, parts_.key)) {
        c.current = 0;
        return notAvailable(err);
    }
    if (scratch_.empty())
        scratch_.resize(1);
    Cursor::Ahead& row = scratch_[0];
    bool found = false;
    // Inside a write transaction the record is held until it ends: no other station can change it
    // between a guarded write's comparison and the write.
    if (readRecord(parts_.id, parts_.key, inTransaction(), row, found, err) != 0)
        return err.code;
    if (!found || (sameKey && parts_.values != row.keyValues)) {
        c.current = 0;
        return notAvailable(err);
    }
    dropAhead(c);
    take(row, c, parts_.key, rec);
    return 0;
}

int CursorTable::reget(Cursor& c, const Position& pos, RecordBuffer& rec, TableError& err)
{
    return regetPosition(c, pos, rec, false, err);
}

int CursorTable::regetExact(Cursor& c, const Position& pos, RecordBuffer& rec, TableError& err)
{
    return regetPosition(c, pos, rec, true, err);
}

void CursorTable::forget(Cursor& c)
{
    c.current = 0;
}

// ---- writing ----

void CursorTable::onWritten(Cursor& c, const RecordBuffer& rec)
{
    if (!validKey(def_, c.key))
        c.key = 0;
    c.mode = Cursor::Mode::OnRecord;
    c.id = c.current;
    c.keyValues = driver::keyValues(def_, c.key, rec);
}

int CursorTable::add(Cursor& c, const RecordBuffer& rec, TableError& err)
{
    if (!ready(err) || driver::checkRecord(def_, rec, err) != 0)
        return err.code;
    std::int64_t id = 0;
    const int rc = insertRecord(rec, id, err);
    dropAhead(c);
    if (rc != 0)
        return rc;
    c.current = id;
    onWritten(c, rec);
    return 0;
}

int CursorTable::put(Cursor& c, const RecordBuffer& rec, TableError& err)
{
    if (!ready(err) || driver::checkRecord(def_, rec, err) != 0)
        return err.code;
    if (c.current == 0)
        return notAvailable(err);
    const int rc = updateRecord(c.current, rec, err);
    dropAhead(c);
    if (rc != 0)
        return rc;
    onWritten(c, rec);
    return 0;
}

int CursorTable::erase(Cursor& c, TableError& err)
{
    if (!ready(err))
        return err.code;
    if (c.current == 0)
        return notAvailable(err);
    const int rc = deleteRecord(c.current, err);
    dropAhead(c);
    if (rc != 0)
        return rc;
    c.current = 0; // reading on continues from where the record stood
    return 0;
}

bool CursorTable::isDuplicate(const Cursor& c, int key, const RecordBuffer& rec, TableError& err)
{
    if (!ready(err))
        return false;
    if (!validKey(def_, key) || rec.fields.size() != def_.fields.size()) {
        refuse(err, "no such key");
        return false;
    }
    bool found = false;
    holdsOther(key, driver::keyValues(def_, key, rec), c.current, found, err);
    return found;
}

// ---- transactions and options ----

int CursorTable::begin(int timeoutSeconds, TableError& err)
{
    return ready(err) ? beginWrite(timeoutSeconds, err) : err.code;
}

int CursorTable::commit(TableError& err)
{
    return ready(err) ? commitWrite(err) : err.code;
}

int CursorTable::rollback(TableError& err)
{
    return ready(err) ? rollbackWrite(err) : err.code;
}

void CursorTable::option(Cursor& c, const std::string& text)
{
    // Every fill of a list sends the hint twice, as written here.
    if (text == "QUICKSCAN=on" || text == "QUICKSCAN=off") {
        c.quickScan = text.size() == 12;
        if (!c.quickScan)
            c.aheadRows = 0;
        dropAhead(c);
        return;
    }
    std::string t;
    for (char ch : text)
        if (ch != ' ')
            t += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    static constexpr std::string_view Rows = "READAHEAD=";
    if (t == "QUICKSCAN=ON") {
        c.quickScan = true;
    } else if (t == "QUICKSCAN=OFF") {
        c.quickScan = false;
        c.aheadRows = 0;
    } else if (t.starts_with(Rows)) {
        int n = 0;
        const char* end = t.data() + t.size();
        const auto r = std::from_chars(t.data() + Rows.size(), end, n);
        if (r.ec != std::errc() || r.ptr != end || n < 1)
            return;
        c.aheadRows = std::min(n, MaxAheadRows);
    } else {
        return;
    }
    dropAhead(c);
}

} // namespace qb
