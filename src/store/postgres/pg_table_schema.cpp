// The PostgreSQL engine's work on the stored table: checking it against the layout in the
// server's catalogue, making it, repairing its keys; each under the table's schema lock, so that two
// stations doing the same at once meet no half-made table.
#include "store/postgres/pg_table.h"

#include "store/driver_support.h"

#include <cstring>

namespace qb::pg {

using driver::refuse;

namespace {

// An array literal of text values, bound as one parameter.
std::string arrayLiteral(const std::vector<std::string>& values)
{
    // Each value is quoted, so commas, braces, blanks, an empty text and the word NULL all reach
    // the server as plain text. The values a"b and an empty one give {"a\"b",""}; no values at all
    // give {}.
    std::string out = "{";
    for (size_t i = 0; i < values.size(); ++i) {
        out += i ? ",\"" : "\"";
        for (char c : values[i]) {
            // Inside the quotes only these two characters have a meaning of their own, and a
            // backslash before them takes it away.
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

} // namespace

// Looks the table up by its name and tells three outcomes apart: nothing of that name gives
// FileNotFound, which createTable takes as leave to go on; a relation of another kind gives
// InvalidFile; a table gives 0 and its oid. Lacked rights are no error here, only a list for the
// caller to judge.
int PgTable::tableOid(std::string& oid, TableError& err, std::vector<std::string>* lacked)
{
    // In the order of the has_table_privilege columns below: the right at position i is answered
    // in result column 2 + i.
    static const char* const rights[] = {"SELECT", "INSERT", "UPDATE", "DELETE"};
    static const Query q{relationByName("c.oid, c.relkind, has_table_privilege(c.oid, 'SELECT'), "
                                        "has_table_privilege(c.oid, 'INSERT'), has_table_privilege(c.oid, "
                                        "'UPDATE'), has_table_privilege(c.oid, 'DELETE')")};
    Params p;
    p.text(def().name);
    const Result r = db_.connection().run(q, p, err, true);
    if (!r)
        return err.code;
    if (PQntuples(r.get()) == 0) {
        err.set(FileNotFound);
        return FileNotFound;
    }
    const std::string kind = PQgetvalue(r.get(), 0, 1);
    // 'r' is an ordinary table, 'p' a partitioned one.
    if (kind != "r" && kind != "p") { // a view or another kind of relation of that name
        err.set(InvalidFile);
        return InvalidFile;
    }
    oid = PQgetvalue(r.get(), 0, 0);
    if (lacked) {
        lacked->clear();
        for (int i = 0; i < 4; ++i)
            if (std::strcmp(PQgetvalue(r.get(), 0, 2 + i), "t") != 0)
                lacked->push_back(rights[i]);
    }
    return 0;
}

Result PgTable::catalogue(const Query& q, const std::string& oid, TableError& err)
{
    Params p;
    p.text(oid);
    return db_.connection().run(q, p, err, true);
}

// Compares the columns one by one in their stored order, so a missing, an extra or a moved column
// makes the table InvalidFile. Dropped columns stay in the catalogue and are filtered out by the
// query.
int PgTable::checkColumns(const std::string& oid, TableError& err)
{
    static const Query q{"SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, "
                         "a.attidentity IN ('a', 'd'), coalesce(co.collname, '') FROM pg_attribute a "
                         "LEFT JOIN pg_collation co ON co.oid = a.attcollation "
                         "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum"};
    const Result r = catalogue(q, oid, err);
    if (!r)
        return err.code;
    const auto want = schema_.columns();
    // The counts are compared first: when they differ the loop does not run, and so never reads
    // past the end of `want`.
    bool same = PQntuples(r.get()) == static_cast<int>(want.size());
    for (int i = 0; same && i < PQntuples(r.get()); ++i) {
        const auto& w = want[static_cast<size_t>(i)];
        // Every column must be NOT NULL. The collation counts for folded columns alone, which must
        // have "C", where texts sort by their bytes and not by a locale's rules.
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

// Looks for each index of the layout among the table's own, by name and by build. Indexes the
// layout does not name are passed over. A missing or differing one gives KeysMustBeRebuilt, which
// rebuildTable can put right, unlike wrong columns.
int PgTable::checkIndexes(const std::string& oid, TableError& err)
{
    // The fifth column is a signature of the key columns in order, each as name:collation: a under
    // "C" followed by b without a collation reads "a:C,b:". The ordinality counts from 1 and the
    // catalogue's vectors from 0, hence u.o - 1. Bit 1 of indoption marks a descending column. An
    // index that is partial, on expressions, not a btree or with INCLUDE columns fails the fourth
    // column.
    static const Query q{
        "SELECT c.relname, x.indisunique, x.indisvalid AND x.indisready AND x.indislive, "
        "x.indpred IS NULL AND x.indexprs IS NULL AND am.amname = 'btree' AND x.indnkeyatts = x.indnatts, "
        "coalesce((SELECT string_agg(a.attname || ':' || coalesce(co.collname, ''), ',' ORDER BY u.o) "
        "FROM unnest(x.indkey) WITH ORDINALITY AS u(n, o) "
        "JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = u.n "
        "LEFT JOIN pg_collation co ON co.oid = x.indcollation[u.o - 1]), ''), "
        "coalesce((SELECT bool_or(x.indoption[u.o - 1] & 1 = 1) FROM unnest(x.indkey) WITH ORDINALITY AS u(n, o)), "
        "false) "
        "FROM pg_index x JOIN pg_class c ON c.oid = x.indexrelid JOIN pg_am am ON am.oid = c.relam "
        "WHERE x.indrelid = $1::oid"};
    const Result r = catalogue(q, oid, err);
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
    std::vector<std::string> lacked;
    // The order decides which error is reported: a table with foreign columns is InvalidFile
    // before its rights matter, and keys are looked at only on a table that passed both.
    if (tableOid(oid, err, &lacked) != 0 || checkColumns(oid, err) != 0 || checkRights(lacked, err) != 0)
        return err.code;
    return checkIndexes(oid, err);
}

int PgTable::underSchemaLock(const std::function<int()>& work, TableError& err)
{
    // The lock's id comes from the table's name, so creating and rebuilding the same table wait
    // for each other.
    return db_.underAdvisoryLock(PgDatabase::schemaLockId(def().name), work, err);
}

int PgTable::openTable(TableError& err)
{
    // The database is upgraded only once the table proves to be one of ours; the stations' change
    // counter comes with the layout.
    if (db_.checkLayout(err) != 0 || validate(err) != 0 || db_.upgradeLayout(err) != 0) {
        db_.disconnectIfIdle();
        return err.code;
    }
    // Counted only after every check has passed; closeTable takes it back. The stamp moves as
    // well, so a value of writeStamp() kept from before no longer matches.
    ++db_.openTables;
    ++db_.writeStamp;
    return 0;
}

int PgTable::createTable(TableError& err)
{
    // Another station may be creating the same table at this moment: the table is looked for again
    // under the schema lock, and one that the other station made meanwhile is simply taken.
    if (db_.checkLayout(err) == 0 && db_.upgradeLayout(err) == 0)
        underSchemaLock(
            [&]() -> int {
                std::string oid;
                const int found = tableOid(oid, err);
                if (found == 0)
                    return 0;
                // Only FileNotFound leads on to creating. A view of that name, or a failed query,
                // ends here with its own error.
                if (found != FileNotFound)
                    return err.code;
                // tableOid left FileNotFound in `err`, and createTable returns err.code at its
                // end: uncleared, a successful creation would be reported as a failure.
                err.clear();
                std::string sql = schema_.createTable();
                for (const auto& ix : schema_.indexes())
                    sql += "; " + ix.sql;
                return db_.connection().command(sql, err) ? 0 : err.code;
            },
            err);
    std::string what = "make tables in schema ";
    what += db_.schema;
    db_.ownersWork(what, err);
    db_.disconnectIfIdle();
    return err.code;
}

// Walks the table by id in batches, computes each folded copy anew from its field and writes back
// only the rows where a copy differs. It runs inside rebuildTable's transaction, once the id's
// index exists.
int PgTable::recomputeFolds(TableError& err)
{
    Connection& conn = db_.connection();
    // The result's columns are the id, then the nf source fields, then their nf folded copies.
    // With two folds: 0 is the id, 1 and 2 the fields, 3 and 4 the copies.
    std::string cols = "\"id\"";
    for (int f : schema_.foldFields)
        cols += ", " + schema_.fieldCols[static_cast<size_t>(f)];
    for (const auto& c : schema_.foldCols)
        cols += ", " + c;
    const Query batch{"SELECT " + cols + " FROM " + schema_.table + " WHERE \"id\" > $1 ORDER BY \"id\" LIMIT 10000"};
    // One statement updates a whole batch from parallel arrays. For folded columns a and b it sets
    // a = u.v0, b = u.v1 from unnest($1::bigint[], $2::text[], $3::text[]) AS u(id, v0, v1); $1
    // holds the ids, so the folds start at $2.
    std::string sets, names = "id", types = "$1::bigint[]";
    for (size_t i = 0; i < schema_.foldCols.size(); ++i) {
        const std::string v = "v" + std::to_string(i);
        sets += (i ? ", " : "") + schema_.foldCols[i] + " = u." + v;
        names += ", " + v;
        types += ", $" + std::to_string(i + 2) + "::text[]";
    }
    const Query update{"UPDATE " + schema_.table + " AS t SET " + sets + " FROM unnest(" + types + ") AS u(" + names +
                       ") WHERE t.\"id\" = u.id"};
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
            // Moved on for unchanged rows too: after the loop it is the batch's highest id, where
            // the next batch goes on.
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
            // ids and each folds[f] grow together, since unnest pairs the arrays by position.
            for (size_t f = 0; f < nf; ++f)
                folds[f].push_back(std::move(now[f]));
        }
        // A batch without changes sends nothing. Without folded columns no row ever differs, so
        // the UPDATE with its empty SET list is never run.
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
        // Must equal the LIMIT of the batch query: a short batch is the last. A table of exactly
        // 20000 rows takes three reads, the third one empty.
        if (rows < 10000)
            return 0;
    }
}

int PgTable::rebuildTable(TableError& err)
{
    Connection& conn = db_.connection();
    if (db_.checkLayout(err) != 0) {
        db_.disconnectIfIdle();
        return err.code;
    }
    underSchemaLock(
        [&]() -> int {
            // Readers go on meanwhile; writers wait for the repair.
            if (!conn.command("SET LOCAL statement_timeout = 0; LOCK TABLE " + schema_.table +
                                  " IN SHARE ROW EXCLUSIVE MODE",
                              err))
                return err.code;
            // 24 hours in milliseconds: building indexes on a large table may far outlast an
            // ordinary statement.
            conn.setWaitMs(24 * 3600 * 1000);
            // Only the layout's columns are trusted; a table that lacks them cannot be repaired here.
            std::string oid;
            if (tableOid(oid, err) != 0 || checkColumns(oid, err) != 0)
                return err.code;
            // Indexes behind a constraint, such as a primary key's, are left out, because the
            // server refuses to drop them on their own. All others go, also those the layout does
            // not name.
            static const Query ours{"SELECT c.relname FROM pg_index x JOIN pg_class c ON c.oid = x.indexrelid "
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
            // Starts at 1, as the first index was made above.
            for (size_t i = 1; i < indexes.size(); ++i)
                create += (i > 1 ? "; " : "") + indexes[i].sql;
            return conn.command(create, err) ? 0 : err.code;
        },
        err);
    std::string what = "rebuild the keys of table ";
    what += def().name;
    db_.ownersWork(what, err);
    db_.disconnectIfIdle();
    return err.code;
}

void PgTable::closeTable()
{
    // Lowered before disconnectIfIdle, so that this table no longer counts as open there.
    --db_.openTables;
    ++db_.writeStamp;
    db_.disconnectIfIdle();
}

} // namespace qb::pg
