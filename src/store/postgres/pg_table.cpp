#include "store/postgres/pg_table.h"

#include "store/driver_support.h"

#include <array>
#include <charconv>
#include <cstring>
#include <functional>

namespace qb {

std::unique_ptr<Database> openPostgresDatabase(const std::string& conninfo, DatabaseOptions options)
{
    return std::make_unique<pg::PgDatabase>(conninfo, options);
}

namespace pg {

using driver::dropAhead;
using driver::notAvailable;
using driver::refuse;
using driver::validKey;

namespace {

std::int64_t toInt(std::string_view text)
{
    std::int64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// An array literal of text values, bound as one parameter.
std::string arrayLiteral(const std::vector<std::string>& values)
{
    std::string out = "{";
    for (size_t i = 0; i < values.size(); ++i) {
        out += i ? ",\"" : "\"";
        for (char c : values[i]) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

// The schema lock of a table: an advisory lock of the program's own class, per table name.
std::int32_t tableLockId(const std::string& name)
{
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
    return static_cast<std::int32_t>(h);
}
constexpr std::int32_t SchemaLockClass = 0x51426f78; // "QBox"

} // namespace

// ---- the database ----

PgDatabase::PgDatabase(std::string conninfo, DatabaseOptions options)
    : conninfo_(std::move(conninfo)), options_(options), conn_(conninfo_, options)
{
}

PgDatabase::~PgDatabase()
{
    tables_.clear();
}

std::string PgDatabase::shownName() const
{
    return shownConnectionString(conninfo_);
}

KeyedTable& PgDatabase::table(const TableDef& def)
{
    auto& t = tables_[def.name];
    if (!t)
        t = std::make_unique<PgTable>(*this, def);
    return *t;
}

void PgDatabase::disconnectIfIdle()
{
    if (openTables == 0 && !conn_.inTransaction()) {
        conn_.disconnect();
        ++writeStamp;
    }
}

// ---- a table ----

PgTable::PgTable(PgDatabase& db, const TableDef& def) : db_(db), def_(def), schema_(def_)
{
    makeQueries();
}

void PgTable::makeQueries()
{
    int serial = 0;
    auto query = [&](const std::string& sql) { return Query{"qb_" + def_.name + "_" + std::to_string(++serial), sql}; };
    const std::string select = "SELECT " + schema_.selectList() + " FROM " + schema_.table;
    keys_.assign(def_.keys.size(), {});
    for (size_t k = 0; k < def_.keys.size(); ++k) {
        const int key = static_cast<int>(k);
        auto& ks = keys_[k];
        const auto cols = schema_.orderColumns(key);
        std::string row, asc, desc, params, keyRow, keyParams, equal;
        for (size_t i = 0; i < cols.size(); ++i) {
            row += (i ? ", " : "") + cols[i];
            asc += (i ? ", " : "") + cols[i];
            desc += (i ? ", " : "") + cols[i] + " DESC";
            params += (i ? ", $" : "$") + std::to_string(i + 1);
        }
        const auto& kf = schema_.keyFold[k];
        for (size_t i = 0; i < kf.size(); ++i) {
            const auto& c = schema_.foldCols[static_cast<size_t>(kf[i])];
            keyRow += (i ? ", " : "") + c;
            keyParams += (i ? ", $" : "$") + std::to_string(i + 1);
            equal += c + " = $" + std::to_string(i + 1) + " AND ";
        }
        for (int lim = 0; lim < 2; ++lim) {
            const std::string limit = " LIMIT " + std::to_string(lim ? ReadAheadRows : 1);
            const std::string up = " ORDER BY " + asc + limit, down = " ORDER BY " + desc + limit;
            ks.first[0][lim] = query(select + up);
            ks.first[1][lim] = query(select + down);
            ks.beyond[0][lim] = query(select + " WHERE (" + row + ") > (" + params + ")" + up);
            ks.beyond[1][lim] = query(select + " WHERE (" + row + ") < (" + params + ")" + down);
            ks.from[0][lim] = query(select + " WHERE (" + row + ") >= (" + params + ")" + up);
            ks.from[1][lim] = query(select + " WHERE (" + row + ") <= (" + params + ")" + down);
            ks.atKey[0][lim] = query(select + " WHERE (" + keyRow + ") >= (" + keyParams + ")" + up);
            ks.atKey[1][lim] = query(select + " WHERE (" + keyRow + ") <= (" + keyParams + ")" + down);
        }
        ks.equalOther = query("SELECT 1 FROM " + schema_.table + " WHERE " + equal + "\"id\" <> $" +
                              std::to_string(kf.size() + 1) + " LIMIT 1");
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
    byId_ = query(select + " WHERE \"id\" = $1");
    // Inside a guarded write the re-read locks the row until the commit: no other station can change
    // it between the comparison and the write.
    byIdLocked_ = query(select + " WHERE \"id\" = $1 FOR UPDATE");
    insert_ = query("INSERT INTO " + schema_.table + " (" + names + ") VALUES (" + marks + ") RETURNING \"id\"");
    update_ = query("UPDATE " + schema_.table + " SET " + sets + " WHERE \"id\" = $" + std::to_string(n + 1));
    erase_ = query("DELETE FROM " + schema_.table + " WHERE \"id\" = $1");
}

std::vector<PgTable::Read> PgTable::readQueries() const
{
    std::vector<Read> out;
    for (size_t k = 0; k < keys_.size(); ++k) {
        const auto& ks = keys_[k];
        const size_t nk = def_.keys[k].fields.size();
        std::vector<std::string> keyParams(nk, "M");
        std::vector<std::string> orderParams = keyParams;
        if (schema_.orderHasId(static_cast<int>(k)))
            orderParams.emplace_back("500");
        for (int d = 0; d < 2; ++d)
            for (int lim = 0; lim < 2; ++lim) {
                out.push_back({ks.first[d][lim].sql, {}});
                out.push_back({ks.beyond[d][lim].sql, orderParams});
                out.push_back({ks.from[d][lim].sql, orderParams});
                out.push_back({ks.atKey[d][lim].sql, keyParams});
            }
        auto other = keyParams;
        other.emplace_back("500");
        out.push_back({ks.equalOther.sql, other});
    }
    out.push_back({byId_.sql, {"500"}});
    out.push_back({byIdLocked_.sql, {"500"}});
    return out;
}

// ---- opening, creating, repairing ----

int PgTable::tableOid(std::string& oid, TableError& err)
{
    static const Query q{"", "SELECT c.oid, c.relkind FROM pg_class c WHERE c.oid = to_regclass($1)"};
    Params p;
    p.text(schema_.table);
    const Result r = db_.connection().run(q, p, err, true);
    if (!r)
        return err.code;
    if (PQntuples(r.get()) == 0) {
        err.set(FileNotFound);
        return FileNotFound;
    }
    const std::string kind = PQgetvalue(r.get(), 0, 1);
    if (kind != "r" && kind != "p") { // a view or another kind of relation of that name
        err.set(InvalidFile);
        return InvalidFile;
    }
    oid = PQgetvalue(r.get(), 0, 0);
    return 0;
}

int PgTable::checkColumns(const std::string& oid, TableError& err)
{
    static const Query q{"", "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, "
                             "a.attidentity IN ('a', 'd'), coalesce(co.collname, '') FROM pg_attribute a "
                             "LEFT JOIN pg_collation co ON co.oid = a.attcollation "
                             "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum"};
    Params p;
    p.text(oid);
    const Result r = db_.connection().run(q, p, err, true);
    if (!r)
        return err.code;
    const auto want = schema_.columns();
    bool same = PQntuples(r.get()) == static_cast<int>(want.size());
    for (int i = 0; same && i < PQntuples(r.get()); ++i) {
        const auto& w = want[static_cast<size_t>(i)];
        same = w.name == PQgetvalue(r.get(), i, 0) && w.type == PQgetvalue(r.get(), i, 1) &&
               std::strcmp(PQgetvalue(r.get(), i, 2), "t") == 0 &&
               (std::strcmp(PQgetvalue(r.get(), i, 3), "t") == 0) == w.identity &&
               (!w.folded || std::strcmp(PQgetvalue(r.get(), i, 4), "C") == 0);
    }
    if (!same) {
        err.set(InvalidFile);
        return InvalidFile;
    }
    return 0;
}

int PgTable::checkIndexes(const std::string& oid, TableError& err)
{
    static const Query q{
        "", "SELECT c.relname, x.indisunique, x.indisvalid AND x.indisready AND x.indislive, "
            "x.indpred IS NULL AND x.indexprs IS NULL AND am.amname = 'btree' AND x.indnkeyatts = x.indnatts, "
            "coalesce((SELECT string_agg(a.attname || ':' || coalesce(co.collname, ''), ',' ORDER BY u.o) "
            "FROM unnest(x.indkey) WITH ORDINALITY AS u(n, o) "
            "JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = u.n "
            "LEFT JOIN pg_collation co ON co.oid = x.indcollation[u.o - 1]), ''), "
            "coalesce((SELECT bool_or(x.indoption[u.o - 1] & 1 = 1) FROM unnest(x.indkey) WITH ORDINALITY AS u(n, o)), "
            "false) "
            "FROM pg_index x JOIN pg_class c ON c.oid = x.indexrelid JOIN pg_am am ON am.oid = c.relam "
            "WHERE x.indrelid = $1::oid"};
    Params p;
    p.text(oid);
    const Result r = db_.connection().run(q, p, err, true);
    if (!r)
        return err.code;
    for (const auto& ix : schema_.indexes()) {
        bool found = false;
        for (int i = 0; !found && i < PQntuples(r.get()); ++i)
            found = ix.name == PQgetvalue(r.get(), i, 0) &&
                    (std::strcmp(PQgetvalue(r.get(), i, 1), "t") == 0) == ix.unique &&
                    std::strcmp(PQgetvalue(r.get(), i, 2), "t") == 0 &&
                    std::strcmp(PQgetvalue(r.get(), i, 3), "t") == 0 && ix.signature == PQgetvalue(r.get(), i, 4) &&
                    std::strcmp(PQgetvalue(r.get(), i, 5), "f") == 0;
        if (!found) {
            err.set(KeysMustBeRebuilt);
            return KeysMustBeRebuilt;
        }
    }
    return 0;
}

int PgTable::validate(TableError& err)
{
    std::string oid;
    if (tableOid(oid, err) != 0 || checkColumns(oid, err) != 0)
        return err.code;
    return checkIndexes(oid, err);
}

int PgTable::underSchemaLock(const std::function<int()>& work, TableError& err)
{
    Connection& conn = db_.connection();
    if (conn.inTransaction())
        return refuse(err, "a transaction is under way");
    const int wait = db_.options().schemaWaitMs;
    conn.setWaitMs(wait + 2000);
    int rc = 0;
    if (!conn.command("BEGIN; SET LOCAL lock_timeout = " + std::to_string(wait) +
                          "; SET LOCAL statement_timeout = " + std::to_string(wait),
                      err, true))
        rc = err.code;
    if (rc == 0) {
        conn.began();
        static const Query lock{"", "SELECT pg_advisory_xact_lock($1::int4, $2::int4)"};
        Params p;
        p.integer(SchemaLockClass);
        p.integer(tableLockId(def_.name));
        rc = conn.run(lock, p, err) ? work() : err.code;
        if (rc == 0) {
            const Result r = conn.command("COMMIT", err);
            if (!r)
                rc = err.code;
            else if (std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0)
                rc = refuse(err, "the change of the table was rolled back");
        }
        if (rc != 0 && conn.connected()) {
            TableError ignored;
            conn.command("ROLLBACK", ignored);
        }
        conn.ended();
    }
    conn.resetWait();
    ++db_.writeStamp;
    return rc;
}

int PgTable::open(TableError& err)
{
    err.clear();
    if (open_) {
        err.set(AlreadyOpen);
        return AlreadyOpen;
    }
    if (validate(err) != 0) {
        db_.disconnectIfIdle();
        return err.code;
    }
    open_ = true;
    ++db_.openTables;
    ++db_.writeStamp;
    return 0;
}

int PgTable::create(TableError& err)
{
    err.clear();
    if (open_) {
        err.set(AlreadyOpen);
        return AlreadyOpen;
    }
    // Another station may be creating the same table at this moment: the table is looked for again
    // under the schema lock, and one that the other station made meanwhile is simply taken.
    underSchemaLock(
        [&]() -> int {
            std::string oid;
            const int found = tableOid(oid, err);
            if (found == 0)
                return 0;
            if (found != FileNotFound)
                return err.code;
            err.clear();
            std::string sql = schema_.createTable();
            for (const auto& ix : schema_.indexes())
                sql += "; " + ix.sql;
            return db_.connection().command(sql, err) ? 0 : err.code;
        },
        err);
    db_.disconnectIfIdle();
    return err.code;
}

int PgTable::recomputeFolds(TableError& err)
{
    Connection& conn = db_.connection();
    std::string cols = "\"id\"";
    for (int f : schema_.foldFields)
        cols += ", " + schema_.fieldCols[static_cast<size_t>(f)];
    for (const auto& c : schema_.foldCols)
        cols += ", " + c;
    const Query batch{"",
                      "SELECT " + cols + " FROM " + schema_.table + " WHERE \"id\" > $1 ORDER BY \"id\" LIMIT 10000"};
    std::string sets, names = "id", types = "$1::bigint[]";
    for (size_t i = 0; i < schema_.foldCols.size(); ++i) {
        const std::string v = "v" + std::to_string(i);
        sets += (i ? ", " : "") + schema_.foldCols[i] + " = u." + v;
        names += ", " + v;
        types += ", $" + std::to_string(i + 2) + "::text[]";
    }
    const Query update{"", "UPDATE " + schema_.table + " AS t SET " + sets + " FROM unnest(" + types + ") AS u(" +
                               names + ") WHERE t.\"id\" = u.id"};
    const size_t nf = schema_.foldFields.size();
    std::int64_t last = 0;
    for (;;) {
        Params p;
        p.integer(last);
        const Result r = conn.run(batch, p, err);
        if (!r)
            return err.code;
        const int rows = PQntuples(r.get());
        std::vector<std::string> ids;
        std::vector<std::vector<std::string>> folds(nf);
        for (int i = 0; i < rows; ++i) {
            last = toInt(PQgetvalue(r.get(), i, 0));
            bool differs = false;
            std::vector<std::string> now(nf);
            for (size_t f = 0; f < nf; ++f) {
                now[f] = keyText(fromUtf8(PQgetvalue(r.get(), i, static_cast<int>(1 + f))));
                differs = differs || now[f] != PQgetvalue(r.get(), i, static_cast<int>(1 + nf + f));
            }
            if (!differs)
                continue;
            ids.push_back(std::to_string(last));
            for (size_t f = 0; f < nf; ++f)
                folds[f].push_back(std::move(now[f]));
        }
        if (!ids.empty()) {
            std::string idList = "{";
            for (size_t i = 0; i < ids.size(); ++i)
                idList += (i ? "," : "") + ids[i];
            idList += "}";
            std::vector<std::string> arrays;
            for (const auto& f : folds)
                arrays.push_back(arrayLiteral(f));
            Params u;
            u.text(idList);
            for (const auto& a : arrays)
                u.text(a);
            if (!conn.run(update, u, err))
                return err.code;
        }
        if (rows < 10000)
            return 0;
    }
}

int PgTable::rebuildKeys(TableError& err)
{
    err.clear();
    if (open_) {
        err.set(AlreadyOpen);
        return AlreadyOpen;
    }
    Connection& conn = db_.connection();
    underSchemaLock(
        [&]() -> int {
            // Readers go on meanwhile; writers wait for the repair.
            if (!conn.command("SET LOCAL statement_timeout = 0; LOCK TABLE " + schema_.table +
                                  " IN SHARE ROW EXCLUSIVE MODE",
                              err))
                return err.code;
            conn.setWaitMs(24 * 3600 * 1000);
            // Only the layout's columns are trusted; a table that lacks them cannot be repaired here.
            std::string oid;
            if (tableOid(oid, err) != 0 || checkColumns(oid, err) != 0)
                return err.code;
            static const Query ours{"", "SELECT c.relname FROM pg_index x JOIN pg_class c ON c.oid = x.indexrelid "
                                        "WHERE x.indrelid = $1::oid AND NOT EXISTS "
                                        "(SELECT 1 FROM pg_constraint k WHERE k.conindid = x.indexrelid)"};
            Params p;
            p.text(oid);
            const Result r = conn.run(ours, p, err);
            if (!r)
                return err.code;
            std::string drop;
            for (int i = 0; i < PQntuples(r.get()); ++i)
                drop += "DROP INDEX " + quotedName(PQgetvalue(r.get(), i, 0)) + "; ";
            const auto indexes = schema_.indexes();
            // The id's index first: recomputing the folded copies walks the table by id.
            if (!conn.command(drop + indexes.front().sql, err) || recomputeFolds(err) != 0)
                return err.code;
            std::string create;
            for (size_t i = 1; i < indexes.size(); ++i)
                create += (i > 1 ? "; " : "") + indexes[i].sql;
            return conn.command(create, err) ? 0 : err.code;
        },
        err);
    db_.disconnectIfIdle();
    return err.code;
}

void PgTable::close()
{
    if (!open_)
        return;
    open_ = false;
    --db_.openTables;
    ++db_.writeStamp;
    db_.disconnectIfIdle();
}

bool PgTable::checkOpen(TableError& err)
{
    err.clear();
    if (open_)
        return true;
    refuse(err, "table " + def_.name + " is not open");
    return false;
}

// ---- reading ----

int PgTable::setStart(Cursor& c, int key, TableError& err)
{
    if (!checkOpen(err))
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

int PgTable::setAtKey(Cursor& c, int key, const RecordBuffer& rec, TableError& err)
{
    if (!checkOpen(err))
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

int PgTable::setAtPosition(Cursor& c, int key, const Position& pos, TableError& err)
{
    if (!checkOpen(err))
        return err.code;
    if (!validKey(def_, key))
        return refuse(err, "no such key");
    const auto p = decodePosition(pos);
    if (!p || p->values.size() != def_.keys[static_cast<size_t>(key)].fields.size())
        return notAvailable(err);
    dropAhead(c);
    c.mode = Cursor::Mode::AtPosition;
    c.key = key;
    c.keyValues = p->values;
    c.id = p->id;
    return 0;
}

void PgTable::decodeRow(const PGresult* r, int row, int key, Cursor::Ahead& out) const
{
    auto text = [&](int col) { return std::string_view(PQgetvalue(r, row, col), size_t(PQgetlength(r, row, col))); };
    out.id = toInt(text(0));
    out.record.fields.resize(def_.fields.size());
    for (size_t i = 0; i < def_.fields.size(); ++i)
        driver::assignPadded(out.record.fields[i], text(static_cast<int>(i) + 1), def_.fields[i].width);
    if (!schema_.memoCol.empty())
        driver::assignPadded(out.record.memo, text(static_cast<int>(def_.fields.size()) + 1), def_.memoWidth);
    else
        out.record.memo.clear();
    const auto& kf = schema_.keyFold[static_cast<size_t>(key)];
    out.keyValues.resize(kf.size());
    const int first = schema_.firstFoldColumn();
    for (size_t i = 0; i < kf.size(); ++i)
        out.keyValues[i].assign(text(first + kf[i]));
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

int PgTable::read(Cursor& c, RecordBuffer& rec, bool forward, TableError& err)
{
    if (!checkOpen(err))
        return err.code;
    if (driver::takeAhead(c, rec, forward, db_.writeStamp))
        return 0;
    dropAhead(c);
    if (!validKey(def_, c.key) || c.mode == Cursor::Mode::None)
        return notAvailable(err);
    const auto& ks = keys_[static_cast<size_t>(c.key)];
    const int dir = forward ? 0 : 1;
    const int lim = c.quickScan ? 1 : 0;
    if (c.mode != Cursor::Mode::Start && c.keyValues.size() != def_.keys[static_cast<size_t>(c.key)].fields.size())
        return notAvailable(err);
    Params p;
    for (const auto& v : c.keyValues)
        p.text(v);
    const Query* q = nullptr;
    switch (c.mode) {
    case Cursor::Mode::None:
    case Cursor::Mode::Start: q = &ks.first[dir][lim]; break;
    case Cursor::Mode::AtKey: q = &ks.atKey[dir][lim]; break;
    case Cursor::Mode::AtPosition:
    case Cursor::Mode::OnRecord:
        // A stored position includes its own record; standing on a record excludes it. Where the
        // key holds no duplicates the key values alone order the records.
        q = c.mode == Cursor::Mode::AtPosition ? &ks.from[dir][lim] : &ks.beyond[dir][lim];
        if (schema_.orderHasId(c.key))
            p.integer(c.id);
        break;
    }
    std::size_t n = 0;
    if (fetch(*q, p, c.key, c.ahead, n, err) != 0)
        return err.code;
    if (n == 0)
        return notAvailable(err);
    driver::take(c.ahead[0], c, c.key, rec);
    driver::keepAhead(c, n, forward, db_.writeStamp);
    return 0;
}

int PgTable::next(Cursor& c, RecordBuffer& rec, TableError& err)
{
    return read(c, rec, true, err);
}

int PgTable::previous(Cursor& c, RecordBuffer& rec, TableError& err)
{
    return read(c, rec, false, err);
}

int PgTable::getByKey(Cursor& c, int key, RecordBuffer& rec, TableError& err)
{
    if (!checkOpen(err))
        return err.code;
    if (!validKey(def_, key) || rec.fields.size() != def_.fields.size())
        return refuse(err, "no such key");
    const auto wanted = driver::keyValues(def_, key, rec);
    Params p;
    for (const auto& v : wanted)
        p.text(v);
    std::size_t n = 0;
    if (fetch(keys_[static_cast<size_t>(key)].atKey[0][0], p, key, scratch_, n, err) != 0)
        return err.code;
    if (n == 0 || scratch_[0].keyValues != wanted)
        return notAvailable(err);
    dropAhead(c);
    driver::take(scratch_[0], c, key, rec);
    return 0;
}

Position PgTable::position(const Cursor& c, int key, const RecordBuffer& rec) const
{
    return driver::position(def_, c, key, rec);
}

int PgTable::regetPosition(Cursor& c, const Position& pos, RecordBuffer& rec, bool sameKey, TableError& err)
{
    if (!checkOpen(err))
        return err.code;
    c.current = 0; // until the record is read again
    const auto p = isBlankPosition(pos) ? std::nullopt : decodePosition(pos);
    if (!p || !validKey(def_, p->key))
        return notAvailable(err);
    Params params;
    params.integer(p->id);
    std::size_t n = 0;
    const Query& q = db_.connection().inTransaction() ? byIdLocked_ : byId_;
    if (fetch(q, params, p->key, scratch_, n, err) != 0)
        return err.code;
    if (n == 0 || (sameKey && p->values != scratch_[0].keyValues))
        return notAvailable(err);
    dropAhead(c);
    driver::take(scratch_[0], c, p->key, rec);
    return 0;
}

int PgTable::reget(Cursor& c, const Position& pos, RecordBuffer& rec, TableError& err)
{
    return regetPosition(c, pos, rec, false, err);
}

int PgTable::regetExact(Cursor& c, const Position& pos, RecordBuffer& rec, TableError& err)
{
    return regetPosition(c, pos, rec, true, err);
}

void PgTable::forget(Cursor& c)
{
    c.current = 0;
}

// ---- writing ----

int PgTable::checkRecord(const RecordBuffer& rec, TableError& err) const
{
    if (driver::checkRecord(def_, rec, err) != 0)
        return err.code;
    // The server keeps no NUL in a text; the record is refused rather than cut at it.
    auto holdsNul = [](const Text& t) { return t.find(U'\0') != Text::npos; };
    for (size_t i = 0; i < rec.fields.size(); ++i)
        if (holdsNul(trimmed(rec.fields[i])))
            return refuse(err, "NUL character in field " + def_.fields[i].name);
    if (!def_.memoName.empty() && holdsNul(rec.memo))
        return refuse(err, "NUL character in memo " + def_.memoName);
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

void PgTable::wrote(Cursor& c)
{
    ++db_.writeStamp;
    dropAhead(c);
}

int PgTable::add(Cursor& c, const RecordBuffer& rec, TableError& err)
{
    if (!checkOpen(err) || checkRecord(rec, err) != 0)
        return err.code;
    const RecordParams p(schema_, def_, rec);
    const Result r = db_.connection().run(insert_, p.params, err);
    wrote(c);
    if (!r)
        return err.code;
    c.current = c.id = toInt(PQgetvalue(r.get(), 0, 0));
    if (!validKey(def_, c.key))
        c.key = 0;
    c.mode = Cursor::Mode::OnRecord;
    c.keyValues = driver::keyValues(def_, c.key, rec);
    return 0;
}

int PgTable::put(Cursor& c, const RecordBuffer& rec, TableError& err)
{
    if (!checkOpen(err) || checkRecord(rec, err) != 0)
        return err.code;
    if (c.current == 0)
        return notAvailable(err);
    RecordParams p(schema_, def_, rec);
    p.params.integer(c.current);
    const Result r = db_.connection().run(update_, p.params, err);
    wrote(c);
    if (!r)
        return err.code;
    if (std::strcmp(PQcmdTuples(r.get()), "1") != 0) // another station deleted it first
        return notAvailable(err);
    if (!validKey(def_, c.key))
        c.key = 0;
    c.mode = Cursor::Mode::OnRecord;
    c.id = c.current;
    c.keyValues = driver::keyValues(def_, c.key, rec);
    return 0;
}

int PgTable::erase(Cursor& c, TableError& err)
{
    if (!checkOpen(err))
        return err.code;
    if (c.current == 0)
        return notAvailable(err);
    Params p;
    p.integer(c.current);
    const Result r = db_.connection().run(erase_, p, err);
    wrote(c);
    if (!r)
        return err.code;
    // A record another station removed first was not deleted by us.
    if (std::strcmp(PQcmdTuples(r.get()), "1") != 0)
        return notAvailable(err);
    c.current = 0; // reading on continues from where the record stood
    return 0;
}

bool PgTable::isDuplicate(const Cursor& c, int key, const RecordBuffer& rec, TableError& err)
{
    if (!checkOpen(err))
        return false;
    if (!validKey(def_, key) || rec.fields.size() != def_.fields.size()) {
        refuse(err, "no such key");
        return false;
    }
    const auto values = driver::keyValues(def_, key, rec);
    Params p;
    for (const auto& v : values)
        p.text(v);
    p.integer(c.current);
    const Result r = db_.connection().run(keys_[static_cast<size_t>(key)].equalOther, p, err, true);
    return r && PQntuples(r.get()) > 0;
}

// ---- transactions ----

int PgTable::begin(int timeoutSeconds, TableError& err)
{
    if (!checkOpen(err))
        return err.code;
    Connection& conn = db_.connection();
    if (conn.inTransaction())
        return refuse(err, "a transaction is already under way");
    // The wait is for the row a guarded write locks (and any other lock it meets).
    const int ms = std::max(0, timeoutSeconds) * 1000;
    std::string sql = "BEGIN";
    if (ms != db_.options().busyTimeoutMs)
        sql += "; SET LOCAL lock_timeout = " + std::to_string(ms == 0 ? 1 : ms);
    if (!conn.command(sql, err, true))
        return err.code;
    conn.began();
    return 0;
}

int PgTable::commit(TableError& err)
{
    if (!checkOpen(err))
        return err.code;
    Connection& conn = db_.connection();
    if (!conn.inTransaction())
        return refuse(err, "no transaction is under way");
    const Result r = conn.command("COMMIT", err);
    conn.ended();
    ++db_.writeStamp;
    if (!r)
        return err.code;
    // A transaction that failed part-way answers COMMIT with a roll-back.
    if (std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0) {
        err.set(DriverFailure);
        err.text = "the transaction failed and was rolled back";
        err.driverCode = "25P02";
        return err.code;
    }
    return 0;
}

int PgTable::rollback(TableError& err)
{
    if (!checkOpen(err))
        return err.code;
    Connection& conn = db_.connection();
    if (!conn.inTransaction())
        return 0; // nothing began (a refused begin): nothing to undo
    ++db_.writeStamp;
    // A session lost meanwhile took its transaction with it.
    const bool live = conn.ensure(err) == 0;
    err.clear();
    Result r;
    if (live)
        r = conn.command("ROLLBACK", err);
    conn.ended();
    return live && !r ? err.code : 0;
}

void PgTable::option(Cursor& c, const std::string& text)
{
    driver::option(c, text);
}

} // namespace pg
} // namespace qb
