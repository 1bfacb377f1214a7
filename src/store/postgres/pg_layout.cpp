// The PostgreSQL engine's part in the layout (store/layout.h) and the schema locks: where the
// database records its layout, the advisory lock every station takes for an upgrade, and the work
// of each kind of step.
#include "store/driver_support.h"
#include "store/layout.h"
#include "store/postgres/pg_database.h"
#include "store/postgres/pg_schema.h"
#include "store/table_columns.h"

#include <cstring>

namespace qb::pg {

using driver::refuse;

namespace {

// First half of the two-part advisory lock key; the second half, from schemaLockId, tells the
// tables apart.
constexpr std::int32_t SchemaLockClass = 0x51426f78; // "QBox"

// The steps qb::upgradeLayout works through, run on the database's own session. checkLayout uses
// recordedLayout alone.
class PgLayout final : public LayoutEngine {
public:
    explicit PgLayout(PgDatabase& db) : db_(db) {}

    int recordedLayout(int& version, TableError& err) override
    {
        // Version 0 with a return of 0 means that no layout is recorded; a failed query returns
        // the error instead.
        version = 0;
        // Who the session is, where it makes tables, and whether the layout is recorded there.
        static const Query present{std::string("SELECT current_user, coalesce(current_schema(), ''), EXISTS (") +
                                   relationByName("1") + ")"};
        Params p;
        p.text(LayoutTableName);
        const Result r = db_.connection().run(present, p, err, true);
        if (!r)
            return err.code;
        // Role and schema are stored before the second query, because a refusal of that one
        // already names the role.
        db_.role = PQgetvalue(r.get(), 0, 0);
        db_.schema = PQgetvalue(r.get(), 0, 1);
        // A boolean arrives as the text "t" or "f". The layout table is read only once it is known
        // to exist, since selecting from a missing table is an error.
        if (std::strcmp(PQgetvalue(r.get(), 0, 2), "t") != 0)
            return 0;
        const Query read{recordedLayoutSql()};
        const Result v = db_.connection().run(read, Params(), err, true);
        if (!v)
            return err.code == DriverFailure && err.driverCode == "42501"
                       ? lackingRights(db_.role, {"SELECT"}, std::string("table ") + LayoutTableName, err)
                       : err.code;
        version = static_cast<int>(toInt(PQgetvalue(v.get(), 0, 0)));
        return 0;
    }

    int underLayoutLock(const std::function<int()>& work, TableError& err) override
    {
        return db_.underAdvisoryLock(PgDatabase::schemaLockId(LayoutTableName), work, err);
    }

    int recordLayout(int version, TableError& err) override
    {
        return db_.connection().command(recordLayoutSql(version), err) ? 0 : upgradeRefused(err);
    }

    void tell(const std::string& what) override { db_.tell(what); }

    // Identity columns never give an id twice: layout 1 and 2 are alike here.
    int keepIds(TableError&) override { return 0; }

    int addTable(const LayoutTable& table, TableError& err) override
    {
        // A table without PostgreSQL SQL has nothing to create here and counts as done.
        if (table.postgresSql.empty())
            return 0;
        return db_.connection().command(table.postgresSql, err) ? 0 : upgradeRefused(err);
    }

private:
    int upgradeRefused(TableError& err) const
    {
        std::string what = "bring the database to layout ";
        what += std::to_string(CurrentLayout);
        return db_.ownersWork(what, err);
    }

    PgDatabase& db_;
};

} // namespace

std::int32_t PgDatabase::schemaLockId(const std::string& name)
{
    // Unsigned arithmetic wraps at 32 bits, where signed overflow would be undefined. An empty
    // name gives 2166136261, returned as -2128831035. Two names with the same hash merely wait for
    // each other, but stations that computed different numbers for one name would no longer
    // exclude each other.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
    return static_cast<std::int32_t>(h);
}

int PgDatabase::underAdvisoryLock(std::int32_t lockId, const std::function<int()>& work, TableError& err)
{
    Connection& conn = conn_;
    // The COMMIT or ROLLBACK below would otherwise end the caller's transaction as well.
    if (conn.inTransaction())
        return refuse(err, "a transaction is under way");
    const int wait = options_.schemaWaitMs;
    // The client waits two seconds longer than the limits given to the transaction, so the
    // server's own timeout error can still arrive: a wait of 5000 gives 7000 here.
    conn.setWaitMs(wait + 2000);
    int rc = conn.beginTransaction(wait, wait, err);
    if (rc == 0) {
        static const Query lock{"SELECT pg_advisory_xact_lock($1::int4, $2::int4)"};
        Params p;
        p.integer(SchemaLockClass);
        p.integer(lockId);
        rc = conn.run(lock, p, err) ? work() : err.code;
        if (rc == 0) {
            const Result r = conn.command("COMMIT", err);
            if (!r)
                rc = err.code;
            else if (std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0)
                rc = refuse(err, "the change of the table was rolled back");
        }
        // The roll-back's own error goes to a separate object so that err keeps the first cause.
        // On a lost connection the server rolls back by itself.
        if (rc != 0 && conn.connected()) {
            TableError ignored;
            conn.command("ROLLBACK", ignored);
        }
        conn.ended();
    }
    conn.resetWait();
    ++writeStamp;
    return rc;
}

int PgDatabase::checkLayout(TableError& err)
{
    // A layout found in session 3 is read again once the session is 4. An unknown layout is
    // remembered too, so knownLayout refuses it on later calls without another query.
    if (layout_ < 0 || layoutSession_ != conn_.session()) {
        PgLayout layout(*this);
        int recorded = 0;
        if (layout.recordedLayout(recorded, err) != 0)
            return err.code;
        layout_ = recorded;
        layoutSession_ = conn_.session();
    }
    return knownLayout(layout_, err);
}

int PgDatabase::upgradeLayout(TableError& err)
{
    if (layout_ == CurrentLayout && layoutSession_ == conn_.session())
        return 0;
    PgLayout layout(*this);
    if (qb::upgradeLayout(layout, err) != 0)
        return err.code;
    // Remembered only after success. The session number is read now, as the upgrade may have had
    // to open a new session.
    layout_ = CurrentLayout;
    layoutSession_ = conn_.session();
    return 0;
}

} // namespace qb::pg
