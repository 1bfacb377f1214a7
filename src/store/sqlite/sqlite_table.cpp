/*
 * Runs a keyed table's reads and writes as prepared statements on the connection held by
 * SqliteDatabase. prepareAll has to succeed first, since the other operations step its statements
 * without checking them. Reads bind key values, an id or a limit and decode the rows they get;
 * record writes ask db_.writable, step, and raise db_.writeStamp. Transactions belong to the
 * connection, so tables on the same database share them. Each operation resets its statement on
 * the way out, which ends its read.
 */
#include "store/sqlite/sqlite_table.h"

#include "store/driver_support.h"

#include <algorithm>

namespace qb::sqlite {

using driver::notAvailable;

// this->def() reaches the base's definition past the parameter of the same name. Schema reads it
// through a pointer later on, so it has to live as long as the table.
SqliteTable::SqliteTable(SqliteDatabase& db, const TableDef& def) : CursorTable(def), db_(db), schema_(this->def()) {}

SqliteTable::~SqliteTable()
{
    finalizeAll();
}

bool SqliteTable::reachable(TableError& err)
{
    // A connection given up on (its log was changed underneath) is made again on the next use.
    return db_.handle() || db_.reconnect(err) == 0;
}

// ---- statements ----

int SqliteTable::prepareAll(TableError& err)
{
    sqlite3* h = db_.handle();
    const std::string select = "SELECT " + schema_.selectList() + " FROM " + schema_.table;
    // Gives 0 on success, so the || chains below stop at the first statement that fails.
    auto prep = [&](Statement& s, const std::string& sql) {
        const int rc = s.prepare(h, sql);
        return rc == SQLITE_OK ? 0 : db_.fail(rc, err);
    };
    keys_.clear();
    keys_.resize(def().keys.size());
    for (size_t k = 0; k < def().keys.size(); ++k) {
        const int key = static_cast<int>(k);
        auto& ks = keys_[k];
        const auto asc = " ORDER BY " + schema_.orderBy(key, true) + " LIMIT ?";
        const auto desc = " ORDER BY " + schema_.orderBy(key, false) + " LIMIT ?";
        // For folded columns a and b, params is "(?, ?)", rv is "(a, b)" and equal is "a = ? AND b
        // = ? AND ", whose open end the id test completes.
        std::string params = "(";
        for (size_t i = 0; i < def().keys[k].fields.size(); ++i)
            params += i ? ", ?" : "?";
        params += ")";
        std::string rv = "(", equal;
        for (int f : schema_.keyFold[k]) {
            rv += (rv.size() > 1 ? ", " : "") + schema_.foldCols[static_cast<size_t>(f)];
            equal += schema_.foldCols[static_cast<size_t>(f)] + " = ? AND ";
        }
        rv += ")";
        // Row values compare from left to right: (a, b) > ('K', 'B') takes ('K', 'C') and ('L',
        // 'A') but not ('K', 'B') itself. Rows with equal key values are therefore left to sameUp
        // and sameDown, which walk them by id.
        if (prep(ks.first[0], select + asc) || prep(ks.first[1], select + desc) ||
            prep(ks.sameUp, select + " WHERE " + equal + "\"id\" > ?" + asc) ||
            prep(ks.sameDown, select + " WHERE " + equal + "\"id\" < ?" + desc) ||
            prep(ks.above, select + " WHERE " + rv + " > " + params + asc) ||
            prep(ks.below, select + " WHERE " + rv + " < " + params + desc) ||
            prep(ks.atOrAbove, select + " WHERE " + rv + " >= " + params + asc) ||
            prep(ks.atOrBelow, select + " WHERE " + rv + " <= " + params + desc) ||
            prep(ks.equalOther, "SELECT 1 FROM " + schema_.table + " WHERE " + equal + "\"id\" <> ? LIMIT 1"))
            return err.code;
    }
    auto cols = schema_.columns();
    std::string names, marks, sets;
    // Starts at 1 to leave out the id: SQLite assigns it on insert, and an update finds its row by
    // it.
    for (size_t i = 1; i < cols.size(); ++i) {
        names += (i > 1 ? ", " : "") + cols[i];
        marks += (i > 1 ? ", ?" : "?");
        sets += (i > 1 ? ", " : "") + cols[i] + " = ?";
    }
    // BEGIN IMMEDIATE takes the write lock at once, so a busy database shows in beginWrite and not
    // at the first save inside the transaction.
    if (prep(byId_, select + " WHERE \"id\" = ?") ||
        prep(insert_, "INSERT INTO " + schema_.table + " (" + names + ") VALUES (" + marks + ")") ||
        prep(update_, "UPDATE " + schema_.table + " SET " + sets + " WHERE \"id\" = ?") ||
        prep(erase_, "DELETE FROM " + schema_.table + " WHERE \"id\" = ?") || prep(begin_, "BEGIN IMMEDIATE") ||
        prep(commit_, "COMMIT") || prep(rollback_, "ROLLBACK"))
        return err.code;
    return 0;
}

// Gives the SQL of the read statements as prepared; before prepareAll or after finalizeAll the
// list is empty.
std::vector<std::string> SqliteTable::readQueries() const
{
    std::vector<std::string> out;
    auto add = [&](const Statement& s) {
        if (s.valid())
            out.emplace_back(sqlite3_sql(s.get()));
    };
    for (const auto& ks : keys_)
        for (const Statement* s : {&ks.first[0], &ks.first[1], &ks.sameUp, &ks.sameDown, &ks.above, &ks.below,
                                   &ks.atOrAbove, &ks.atOrBelow, &ks.equalOther})
            add(*s);
    add(byId_);
    return out;
}

void SqliteTable::finalizeAll()
{
    // Clearing the containers finalizes their statements through the destructor. updates_ has to
    // go as well, since its statements are tied to the connection they were prepared on.
    keys_.clear();
    updates_.clear();
    for (auto* s : {&byId_, &insert_, &update_, &erase_, &begin_, &commit_, &rollback_})
        s->finalize();
}

// ---- reading ----

void SqliteTable::decodeRow(Statement& s, int key, Cursor::Ahead& row) const
{
    // The text views last until the statement steps on or is reset, so a row is decoded before
    // either happens.
    schema_.decodeRow(
        s.columnInt(0), [&](int col) { return s.columnText(col); }, key, row);
}

int SqliteTable::collect(Statement& s, const std::vector<std::string>* values, const std::int64_t* id, int limit,
                         int key, std::vector<Cursor::Ahead>& pool, std::size_t& end, TableError& err)
{
    // The key texts are bound without a copy; this reset comes before the return, while the
    // caller's values still exist.
    ResetOnExit r(s);
    int i = 1;
    if (values)
        for (const auto& v : *values)
            s.bindTextStatic(i++, v);
    if (id)
        s.bindInt(i++, *id);
    // Binding follows the placeholders in the SQL: key values, then the id if there is one, then
    // the limit.
    s.bindInt(i, limit);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        // Rows already in the pool are reused and it grows when they run out. Only those before
        // end belong to the result; later ones may be left from an earlier read.
        if (pool.size() <= end)
            pool.resize(end + 1);
        decodeRow(s, key, pool[end++]);
    }
    return rc == SQLITE_DONE ? 0 : db_.fail(rc, err);
}

int SqliteTable::readPage(const PageRequest& req, std::vector<Cursor::Ahead>& rows, std::size_t& n, TableError& err)
{
    using Bound = PageRequest::Bound;
    auto& ks = keys_[static_cast<size_t>(req.key)];
    const bool up = req.forward;
    n = 0;
    // Rows come in walking order, nearest to the bound first, so a backward page is in descending
    // order.
    switch (req.bound) {
    case Bound::None: return collect(ks.first[up ? 0 : 1], nullptr, nullptr, req.limit, req.key, rows, n, err);
    case Bound::Values:
        return collect(up ? ks.atOrAbove : ks.atOrBelow, req.values, nullptr, req.limit, req.key, rows, n, err);
    case Bound::PastValues:
        return collect(up ? ks.above : ks.below, req.values, nullptr, req.limit, req.key, rows, n, err);
    case Bound::Record:
    case Bound::PastRecord: {
        // The record's own key values by id first, then the key values beyond them.
        const bool inclusive = req.bound == Bound::Record;
        // sameUp and sameDown compare strictly, so including record 7 binds 6 going up and 8 going
        // down, while PastRecord binds 7 itself.
        const std::int64_t bound = up ? (inclusive ? req.id - 1 : req.id) : (inclusive ? req.id + 1 : req.id);
        if (collect(up ? ks.sameUp : ks.sameDown, req.values, &bound, req.limit, req.key, rows, n, err) != 0)
            return err.code;
        // With a limit of 20 and 3 rows found, 17 are left to ask for; collect goes on at n, so
        // they follow the first three.
        const int left = req.limit - static_cast<int>(n);
        return left > 0 ? collect(up ? ks.above : ks.below, req.values, nullptr, left, req.key, rows, n, err) : 0;
    }
    }
    return 0;
}

int SqliteTable::readRecord(std::int64_t id, int key, bool, Cursor::Ahead& row, bool& found, TableError& err)
{
    // Inside a write transaction the file's write lock already holds every record.
    ResetOnExit r(byId_);
    byId_.bindInt(1, id);
    const int rc = byId_.step();
    found = rc == SQLITE_ROW;
    if (found)
        decodeRow(byId_, key, row);
    // A missing record is no error here: found is false and the result 0, and updateRecord turns
    // that into notAvailable.
    return found || rc == SQLITE_DONE ? 0 : db_.fail(rc, err);
}

// Looks for a record with the same folded key values under another id; leaving out id keeps a
// record from clashing with itself.
int SqliteTable::holdsOther(int key, const std::vector<std::string>& values, std::int64_t id, bool& found,
                            TableError& err)
{
    auto& s = keys_[static_cast<size_t>(key)].equalOther;
    ResetOnExit r(s);
    int i = 1;
    for (const auto& v : values)
        s.bindTextStatic(i++, v);
    s.bindInt(i, id);
    const int rc = s.step();
    found = rc == SQLITE_ROW;
    return found || rc == SQLITE_DONE ? 0 : db_.fail(rc, err);
}

// ---- writing ----

void SqliteTable::bindRecord(Statement& s, const RecordBuffer& rec) const
{
    // Binds in the order of Schema::columns without the id, which updateRecord binds itself. rec
    // needs one entry per field column, or the values after a gap would land in the wrong columns.
    int i = 1;
    for (const auto& f : rec.fields)
        s.bindText(i++, toUtf8(trimmed(f)));
    if (!def().memoName.empty())
        s.bindText(i++, toUtf8(trimmed(rec.memo)));
    for (int f : schema_.foldFields)
        s.bindText(i++, keyText(rec.fields[static_cast<size_t>(f)]));
}

int SqliteTable::insertRecord(const RecordBuffer& rec, std::int64_t& id, TableError& err)
{
    if (db_.writable(err) != 0)
        return err.code;
    ResetOnExit r(insert_);
    bindRecord(insert_, rec);
    const int rc = insert_.step();
    // Raised before the result is looked at, so a failed step counts as a write too.
    ++db_.writeStamp;
    if (rc != SQLITE_DONE)
        return db_.fail(rc, err);
    // SQLite keeps this per connection, so it has to be read before another insert runs on it.
    id = sqlite3_last_insert_rowid(db_.handle());
    return 0;
}

Statement* SqliteTable::updateFor(std::uint32_t changed, TableError& err)
{
    // One statement is kept per set of changed columns, prepared on first use: fields 0 and 2 give
    // mask 5. The mask must not be 0, as the SET list would be empty.
    auto& s = updates_[changed];
    if (s.valid())
        return &s;
    std::string sets;
    auto set = [&](const std::string& col) { sets += (sets.empty() ? "" : ", ") + col + " = ?"; };
    for (size_t i = 0; i < def().fields.size(); ++i)
        if (changed & (1u << i)) {
            set(schema_.fieldCols[i]);
            if (const int f = schema_.foldIndex(static_cast<int>(i)); f >= 0)
                set(schema_.foldCols[static_cast<size_t>(f)]);
        }
    if (changed & memoBit())
        set(schema_.memoCol);
    const int rc = s.prepare(db_.handle(), "UPDATE " + schema_.table + " SET " + sets + " WHERE \"id\" = ?");
    if (rc != SQLITE_OK) {
        db_.fail(rc, err);
        // Drops the empty entry that the lookup above created.
        updates_.erase(changed);
        return nullptr;
    }
    return &s;
}

int SqliteTable::updateRecord(std::int64_t id, const RecordBuffer& rec, TableError& err)
{
    if (db_.writable(err) != 0)
        return err.code;
    // Only the columns that change are written: every index carries the whole row, so each
    // column left alone spares index pages and their disk writes.
    bool found = false;
    if (readRecord(id, 0, false, stored_, found, err) != 0)
        return err.code;
    if (!found)
        return notAvailable(err);
    const TableDef& d = def();
    const RecordBuffer& old = stored_.record;
    std::uint32_t changed = 0;
    // Text is stored trimmed, so a difference that trimming removes is not a change.
    for (size_t i = 0; i < d.fields.size(); ++i)
        if (trimmed(old.fields[i]) != trimmed(rec.fields[i]))
            changed |= 1u << i;
    if (!d.memoName.empty() && trimmed(old.memo) != trimmed(rec.memo))
        changed |= memoBit();
    Statement* s = &update_; // unchanged: the whole record is written again
    int n = 1;
    if (changed) {
        s = updateFor(changed, err);
        if (!s)
            return err.code;
        // Must bind in the order updateFor lists the columns. If fields 0 and 2 changed and only 0
        // has a folded copy, parameters 1 to 3 are field 0, its fold and field 2, and the id
        // becomes 4.
        for (size_t i = 0; i < d.fields.size(); ++i)
            if (changed & (1u << i)) {
                s->bindText(n++, toUtf8(trimmed(rec.fields[i])));
                if (schema_.foldIndex(static_cast<int>(i)) >= 0)
                    s->bindText(n++, keyText(rec.fields[i]));
            }
        if (changed & memoBit())
            s->bindText(n++, toUtf8(trimmed(rec.memo)));
    } else {
        bindRecord(update_, rec);
        // columns() counts the id as well, so its size is the number of the last parameter: three
        // fields, a memo, two folds and the id make 7.
        n = static_cast<int>(schema_.columns().size());
    }
    ResetOnExit r(*s);
    s->bindInt(n, id);
    const int rc = s->step();
    ++db_.writeStamp;
    if (rc != SQLITE_DONE)
        return db_.fail(rc, err);
    // SQLite counts a matched row even when its values stay the same, so 0 means the record went
    // away after the read above.
    return sqlite3_changes(db_.handle()) == 0 ? notAvailable(err) : 0;
}

int SqliteTable::deleteRecord(std::int64_t id, TableError& err)
{
    if (db_.writable(err) != 0)
        return err.code;
    ResetOnExit r(erase_);
    erase_.bindInt(1, id);
    const int rc = erase_.step();
    ++db_.writeStamp;
    if (rc != SQLITE_DONE)
        return db_.fail(rc, err);
    // A record another station removed first was not deleted by us.
    return sqlite3_changes(db_.handle()) == 0 ? notAvailable(err) : 0;
}

// ---- transactions ----

int SqliteTable::beginWrite(int timeoutSeconds, TableError& err)
{
    if (db_.writable(err) != 0)
        return err.code;
    // This wait holds for the BEGIN alone and is put back before the result is looked at. 3
    // seconds become 3000 ms; a negative timeout becomes 0, which means no waiting.
    db_.setBusyWait(std::max(0, timeoutSeconds) * 1000);
    int rc;
    {
        ResetOnExit r(begin_);
        rc = begin_.step();
    }
    db_.setBusyWait(db_.options().busyTimeoutMs);
    if (rc != SQLITE_DONE)
        return db_.fail(rc, err);
    // The lock just taken guards the files only while they are still the ones other stations use.
    return db_.checkFiles(err);
}

int SqliteTable::commitWrite(TableError& err)
{
    ResetOnExit r(commit_);
    const int rc = commit_.step();
    return rc == SQLITE_DONE ? 0 : db_.fail(rc, err);
}

int SqliteTable::rollbackWrite(TableError& err)
{
    if (!inTransaction())
        return 0; // nothing began (a refused begin): nothing to undo
    ResetOnExit r(rollback_);
    const int rc = rollback_.step();
    // Undone rows change what a read gives, so the stamp moves as it does for a write.
    ++db_.writeStamp;
    return rc == SQLITE_DONE ? 0 : db_.fail(rc, err);
}

// Asks SQLite instead of keeping a flag, because some errors make the engine roll back by itself,
// and a COMMIT refused as busy leaves the transaction open.
bool SqliteTable::inTransaction() const
{
    return db_.handle() && !sqlite3_get_autocommit(db_.handle());
}

} // namespace qb::sqlite
