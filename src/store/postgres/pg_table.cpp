#include "store/postgres/pg_table.h"

#include "store/driver_support.h"

#include <array>
#include <cstring>

namespace qb::pg {

using driver::notAvailable;
using driver::refuse;

PgTable::PgTable(PgDatabase& db, const TableDef& def) : CursorTable(def), db_(db), schema_(this->def())
{
    makeQueries();
}

// ---- statements ----

void PgTable::makeQueries()
{
    const TableDef& d = def();
    for (size_t k = 0; k < d.keys.size(); ++k) {
        const auto& kf = schema_.keyFold[k];
        std::string equal;
        for (size_t i = 0; i < kf.size(); ++i)
            equal += schema_.foldCols[static_cast<size_t>(kf[i])] + " = $" + std::to_string(i + 1) + " AND ";
        equalOther_.push_back(Query{"SELECT 1 FROM " + schema_.table + " WHERE " + equal + "\"id\" <> $" +
                                    std::to_string(kf.size() + 1) + " LIMIT 1"});
    }
    std::string names, marks, sets;
    int n = 0;
    auto column = [&](const std::string& c) {
        ++n;
        names += (n > 1 ? ", " : "") + c;
        marks += (n > 1 ? ", $" : "$") + std::to_string(n);
        sets += (n > 1 ? ", " : "") + c + " = $" + std::to_string(n);
    };
    for (const auto& c : schema_.fieldCols)
        column(c);
    if (!schema_.memoCol.empty())
        column(schema_.memoCol);
    for (const auto& c : schema_.foldCols)
        column(c);
    const std::string select = "SELECT " + schema_.selectList() + " FROM " + schema_.table;
    byId_ = Query{select + " WHERE \"id\" = $1"};
    // Inside a guarded write the re-read locks the row until the commit: no other station can change
    // it between the comparison and the write.
    byIdLocked_ = Query{select + " WHERE \"id\" = $1 FOR UPDATE"};
    // Each write also in the form that counts the change (see pg_changes.h).
    auto write = [&](Query& plain, Query& counted, const std::string& sql) {
        plain = Query{sql};
        counted = Query{countedWrite(sql, d.name)};
    };
    const std::string returning = " RETURNING \"id\"";
    write(insert_, insertCounted_,
          "INSERT INTO " + schema_.table + " (" + names + ") VALUES (" + marks + ")" + returning);
    write(update_, updateCounted_,
          "UPDATE " + schema_.table + " SET " + sets + " WHERE \"id\" = $" + std::to_string(n + 1) + returning);
    write(erase_, eraseCounted_, "DELETE FROM " + schema_.table + " WHERE \"id\" = $1" + returning);
}

const Query& PgTable::writeQuery(const Query& plain, const Query& counted)
{
    return db_.countsChange(def().name) ? counted : plain;
}

const Query& PgTable::pageQuery(const PageRequest& req)
{
    using Bound = PageRequest::Bound;
    auto& q = pages_[{req.key, req.forward, static_cast<int>(req.bound), req.limit}];
    if (!q.sql.empty())
        return q;
    // Row values over the key's folded columns (and the id, for a record's place) against the
    // parameters, in the order of the key's index.
    std::string row, params;
    const auto& kf = schema_.keyFold[static_cast<size_t>(req.key)];
    for (size_t i = 0; i < kf.size(); ++i) {
        row += (i ? ", " : "") + schema_.foldCols[static_cast<size_t>(kf[i])];
        params += (i ? ", $" : "$") + std::to_string(i + 1);
    }
    if (req.bound == Bound::Record || req.bound == Bound::PastRecord) {
        row += ", \"id\"";
        params += ", $" + std::to_string(kf.size() + 1);
    }
    const bool inclusive = req.bound == Bound::Values || req.bound == Bound::Record;
    const std::string op = std::string(req.forward ? ">" : "<") + (inclusive ? "=" : "");
    std::string order;
    for (const auto& c : schema_.orderColumns(req.key))
        order += (order.empty() ? "" : ", ") + c + (req.forward ? "" : " DESC");
    std::string sql = "SELECT " + schema_.selectList() + " FROM " + schema_.table;
    if (req.bound != Bound::None)
        sql += " WHERE (" + row + ") " + op + " (" + params + ")";
    q = Query{sql + " ORDER BY " + order + " LIMIT " + std::to_string(req.limit)};
    return q;
}

std::vector<PgTable::Read> PgTable::readQueries()
{
    using Bound = PageRequest::Bound;
    std::vector<Read> out;
    const TableDef& d = def();
    for (size_t k = 0; k < d.keys.size(); ++k) {
        const int key = static_cast<int>(k);
        const std::vector<std::string> values(d.keys[k].fields.size(), "M");
        std::vector<std::string> place = values;
        place.emplace_back("500");
        // The bounds the cursor asks of this key: a record's place only where values may repeat.
        std::vector<Bound> bounds{Bound::None, Bound::Values};
        if (d.keys[k].unique)
            bounds.push_back(Bound::PastValues);
        else
            bounds.insert(bounds.end(), {Bound::Record, Bound::PastRecord});
        auto params = [&](Bound b) {
            return b == Bound::None                               ? std::vector<std::string>{}
                   : b == Bound::Record || b == Bound::PastRecord ? place
                                                                  : values;
        };
        for (bool forward : {true, false})
            for (int limit : {1, ReadAheadRows})
                for (Bound b : bounds)
                    out.push_back({pageQuery(PageRequest{key, forward, b, nullptr, 0, limit}).sql, params(b)});
        out.push_back({equalOther_[k].sql, place});
    }
    out.push_back({byId_.sql, {"500"}});
    out.push_back({byIdLocked_.sql, {"500"}});
    return out;
}

// ---- reading ----

void PgTable::decodeRow(const PGresult* r, int row, int key, Cursor::Ahead& out) const
{
    auto text = [&](int col) { return std::string_view(PQgetvalue(r, row, col), size_t(PQgetlength(r, row, col))); };
    schema_.decodeRow(toInt(text(0)), text, key, out);
}

int PgTable::fetch(const Query& q, const Params& p, int key, std::vector<Cursor::Ahead>& pool, std::size_t& n,
                   TableError& err)
{
    // A plain read may run again on a new session; a locked one belongs to its transaction.
    const Result r = db_.connection().run(q, p, err, true);
    if (!r)
        return err.code;
    n = static_cast<std::size_t>(PQntuples(r.get()));
    if (pool.size() < n)
        pool.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        decodeRow(r.get(), static_cast<int>(i), key, pool[i]);
    return 0;
}

int PgTable::readPage(const PageRequest& req, std::vector<Cursor::Ahead>& rows, std::size_t& n, TableError& err)
{
    using Bound = PageRequest::Bound;
    Params p;
    if (req.bound != Bound::None)
        for (const auto& v : *req.values)
            p.text(v);
    if (req.bound == Bound::Record || req.bound == Bound::PastRecord)
        p.integer(req.id);
    return fetch(pageQuery(req), p, req.key, rows, n, err) == 0 ? 0 : lacking("SELECT", err);
}

int PgTable::readRecord(std::int64_t id, int key, bool lock, Cursor::Ahead& row, bool& found, TableError& err)
{
    Params p;
    p.integer(id);
    std::size_t n = 0;
    if (fetch(lock ? byIdLocked_ : byId_, p, key, scratch_, n, err) != 0)
        return lacking(lock ? "UPDATE" : "SELECT", err); // a row is locked by the right to change it
    found = n > 0;
    if (found)
        std::swap(row, scratch_[0]);
    return 0;
}

int PgTable::holdsOther(int key, const std::vector<std::string>& values, std::int64_t id, bool& found, TableError& err)
{
    Params p;
    for (const auto& v : values)
        p.text(v);
    p.integer(id);
    const Result r = db_.connection().run(equalOther_[static_cast<size_t>(key)], p, err, true);
    found = r && PQntuples(r.get()) > 0;
    return r ? 0 : lacking("SELECT", err);
}

// ---- writing ----

int PgTable::checkNul(const RecordBuffer& rec, TableError& err) const
{
    const TableDef& d = def();
    auto holdsNul = [](const Text& t) { return t.find(U'\0') != Text::npos; };
    for (size_t i = 0; i < rec.fields.size(); ++i)
        if (holdsNul(trimmed(rec.fields[i])))
            return refuse(err, "NUL character in field " + d.fields[i].name);
    if (!d.memoName.empty() && holdsNul(rec.memo))
        return refuse(err, "NUL character in memo " + d.memoName);
    return 0;
}

namespace {

// The record's columns as bound parameters: fields, memo, folded copies.
struct RecordParams {
    RecordParams(const Schema& schema, const TableDef& def, const RecordBuffer& rec)
    {
        for (const auto& f : rec.fields)
            values[n++] = toUtf8(trimmed(f));
        if (!def.memoName.empty())
            values[n++] = toUtf8(trimmed(rec.memo));
        for (int f : schema.foldFields)
            values[n++] = keyText(rec.fields[static_cast<size_t>(f)]);
        for (int i = 0; i < n; ++i)
            params.text(values[static_cast<size_t>(i)]);
    }
    std::array<std::string, Params::Max> values;
    int n = 0;
    Params params;
};

} // namespace

int PgTable::insertRecord(const RecordBuffer& rec, std::int64_t& id, TableError& err)
{
    if (checkNul(rec, err) != 0)
        return err.code;
    const RecordParams p(schema_, def(), rec);
    const Result r = db_.connection().run(writeQuery(insert_, insertCounted_), p.params, err);
    ++db_.writeStamp;
    if (!r)
        return lacking("INSERT", err);
    id = toInt(PQgetvalue(r.get(), 0, 0));
    return 0;
}

int PgTable::updateRecord(std::int64_t id, const RecordBuffer& rec, TableError& err)
{
    if (checkNul(rec, err) != 0)
        return err.code;
    RecordParams p(schema_, def(), rec);
    p.params.integer(id);
    const Result r = db_.connection().run(writeQuery(update_, updateCounted_), p.params, err);
    ++db_.writeStamp;
    if (!r)
        return lacking("UPDATE", err);
    // Another station deleted it first.
    return PQntuples(r.get()) != 1 ? notAvailable(err) : 0;
}

int PgTable::deleteRecord(std::int64_t id, TableError& err)
{
    Params p;
    p.integer(id);
    const Result r = db_.connection().run(writeQuery(erase_, eraseCounted_), p, err);
    ++db_.writeStamp;
    if (!r)
        return lacking("DELETE", err);
    // A record another station removed first was not deleted by us.
    return PQntuples(r.get()) != 1 ? notAvailable(err) : 0;
}

// ---- transactions ----

int PgTable::beginWrite(int timeoutSeconds, TableError& err)
{
    Connection& conn = db_.connection();
    if (conn.inTransaction())
        return refuse(err, "a transaction is already under way");
    // The wait is for the row a guarded write locks (and any other lock it meets).
    const int ms = std::max(0, timeoutSeconds) * 1000;
    db_.transactionEnded(); // nothing counted yet in this one
    return conn.beginTransaction(ms == 0 ? 1 : ms, db_.options().statementTimeoutMs, err);
}

int PgTable::commitWrite(TableError& err)
{
    Connection& conn = db_.connection();
    if (!conn.inTransaction())
        return refuse(err, "no transaction is under way");
    if (conn.beginPending()) { // nothing ran in it, nothing was written
        conn.ended();
        db_.transactionEnded();
        return 0;
    }
    // The changes of the tables written are counted as the transaction commits, in the same round
    // trip: the counter's rows stay locked for no longer than that.
    const std::string counting = countedCommit(db_.writtenInTransaction());
    const Result r = conn.command(counting + "COMMIT", err);
    conn.ended();
    db_.transactionEnded();
    ++db_.writeStamp;
    if (!r) {
        // A count refused leaves the commit undone and the transaction failed: it goes.
        if (!counting.empty() && conn.connected()) {
            TableError ignored;
            conn.command("ROLLBACK", ignored);
        }
        return err.code;
    }
    // A transaction that failed part-way answers COMMIT with a roll-back (the count before it
    // would have failed instead).
    if (counting.empty() && std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0) {
        err.set(DriverFailure);
        err.text = "the transaction failed and was rolled back";
        err.driverCode = "25P02";
        return err.code;
    }
    return 0;
}

int PgTable::rollbackWrite(TableError& err)
{
    Connection& conn = db_.connection();
    if (!conn.inTransaction() || conn.beginPending()) {
        conn.ended();
        db_.transactionEnded();
        return 0; // nothing began (a refused begin), or nothing ran in it: nothing to undo
    }
    ++db_.writeStamp;
    // A session lost meanwhile took its transaction with it.
    const bool live = conn.ensure(err) == 0;
    err.clear();
    Result r;
    if (live)
        r = conn.command("ROLLBACK", err);
    conn.ended();
    db_.transactionEnded();
    return live && !r ? err.code : 0;
}

} // namespace qb::pg
