// The SQLite engine's part in the layout (store/layout.h): where the file records its layout, the
// write lock every station takes for an upgrade, and the work of each kind of step.
#include "store/layout.h"
#include "store/sqlite/sqlite_database.h"
#include "store/sqlite/sqlite_statement.h"
#include "store/sqlite/sqlite_table.h"

namespace qb::sqlite {

namespace {

class SqliteLayout final : public LayoutEngine {
public:
    explicit SqliteLayout(SqliteDatabase& db) : db_(db) {}

    int recordedLayout(int& version, TableError& err) override
    {
        version = 0;
        Statement s;
        int rc = s.prepare(db_.handle(), "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
        if (rc == SQLITE_OK) {
            s.bindText(1, LayoutTableName);
            rc = s.step();
        }
        if (rc != SQLITE_ROW)
            return db_.fail(rc, err);
        if (s.columnInt(0) == 0)
            return 0;
        Statement v;
        rc = v.prepare(db_.handle(), recordedLayoutSql());
        if (rc == SQLITE_OK)
            rc = v.step();
        if (rc != SQLITE_ROW)
            return db_.fail(rc, err);
        version = static_cast<int>(v.columnInt(0));
        return 0;
    }

    int underLayoutLock(const std::function<int()>& work, TableError& err) override
    {
        // The file's own write lock: one station at a time changes anything in it.
        return db_.underWriteLock(work, err);
    }

    int recordLayout(int version, TableError& err) override { return db_.exec(recordLayoutSql(version), err); }

    void tell(const std::string& what) override { db_.tell(what); }

    int keepIds(TableError& err) override
    {
        int rc = 0;
        db_.forEachTable([&](SqliteTable& t) {
            if (rc == 0)
                rc = t.keepIds(err);
        });
        return rc;
    }

    int addTable(const LayoutTable& table, TableError& err) override
    {
        return table.sqliteSql.empty() ? 0 : db_.exec(table.sqliteSql, err);
    }

private:
    SqliteDatabase& db_;
};

} // namespace

int SqliteDatabase::checkLayout(TableError& err)
{
    if (layout_ < 0) {
        SqliteLayout layout(*this);
        int recorded = 0;
        if (layout.recordedLayout(recorded, err) != 0)
            return err.code;
        layout_ = recorded;
    }
    return knownLayout(layout_, err);
}

int SqliteDatabase::upgradeLayout(TableError& err)
{
    if (layout_ == CurrentLayout)
        return 0;
    SqliteLayout layout(*this);
    if (qb::upgradeLayout(layout, err) != 0)
        return err.code;
    layout_ = CurrentLayout;
    return 0;
}

} // namespace qb::sqlite
