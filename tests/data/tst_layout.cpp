// The database's layout on both engines: a database of each earlier layout is brought to the
// program's own on first use, every record and id kept; a later layout is refused with both
// numbers named and nothing written; an upgrade killed half-way leaves the earlier layout whole for
// the next start to complete; of two stations starting together on an earlier layout, one upgrades.
#include "data/context.h"
#include "data_fixture.h"
#include "messages/messages.h"
#include "store/driver_support.h"
#include "store/layout.h"
#include "store/sqlite/sqlite_schema.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

using namespace qb;
using namespace datatest;

Q_DECLARE_METATYPE(qb::Engine)

namespace {

// A few records in every table, the tables made by the program (of its own layout).
void seed(const TempStore& store, int helpIds = 6)
{
    auto st = store.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs quiet;
    TableUse use(ctx, {TableId::Projects, TableId::Ctext, TableId::Icons, TableId::Procedures, TableId::Helpids});
    QCOMPARE(addRecord(ctx, TableId::Projects, {"Ledger", "ledger.dct"}), 0);
    QCOMPARE(addRecord(ctx, TableId::Ctext, {"main.cpp", "Ledger"}, "Its notes."), 0);
    QCOMPARE(addRecord(ctx, TableId::Icons, {"app.ico", "Ledger"}), 0);
    QCOMPARE(addRecord(ctx, TableId::Procedures, {"Main", "Ledger", "main.dat"}), 0);
    for (int i = 0; i < helpIds; ++i)
        QCOMPARE(addRecord(ctx, TableId::Helpids, {QStringLiteral("H%1").arg(i), "Ledger", "proc"}), 0);
    // The newest help ID goes: layout 1 would give its id to the next one added.
    QVERIFY(find(ctx, TableId::Helpids, HEL::HELPIDS, QStringLiteral("H%1").arg(helpIds - 1)));
    QCOMPARE(ctx.erase(TableId::Helpids), 0);
}

QString tableName(int i)
{
    return QString::fromStdString(tableDef(static_cast<TableId>(i)).name);
}

// Every record of every table with its id, as stored; a table that is missing, none.
QStringList contents(const TempStore& store)
{
    QStringList out;
    for (int i = 0; i < TableCount; ++i) {
        const TableDef& def = tableDef(static_cast<TableId>(i));
        QString cols = QStringLiteral("id");
        for (const auto& f : def.fields)
            cols += " || '|' || " + QString::fromStdString(driver::columnName(f.name));
        for (const QString& row : store.queryTexts("SELECT " + cols + " FROM " + tableName(i) + " ORDER BY id"))
            out << tableName(i) + ": " + row;
    }
    return out;
}

// The layout the database records; -1 where it records none.
qint64 recorded(const TempStore& store)
{
    return store.queryInt(QStringLiteral("SELECT version FROM quillbox_layout"));
}

// The five tables of a file as layout 1 made them: ids the engine gives again, no layout recorded.
QString toLayoutOne(const TempStore& store)
{
    std::string sql = "BEGIN; DROP TABLE quillbox_layout; DELETE FROM sqlite_sequence; ";
    for (int i = 0; i < TableCount; ++i) {
        const sqlite::Schema schema(tableDef(static_cast<TableId>(i)));
        const std::string name = tableName(i).toStdString();
        std::string created = schema.createTable("\"earlier\"");
        created.erase(created.find(" AUTOINCREMENT"), 14);
        sql += created + "; INSERT INTO earlier SELECT * FROM " + name + "; DROP TABLE " + name +
               "; ALTER TABLE earlier RENAME TO " + name + "; ";
        for (const auto& ix : schema.indexes())
            sql += ix.sql + "; ";
    }
    return store.exec(QString::fromStdString(sql + "COMMIT"));
}

// The database as an earlier layout left it: 1 (a file whose ids are given again), 2 (as it was
// before layouts were recorded; on a server 1 and 2 are the same), or 2 recorded (a server without
// the stations' change counter of layout 3).
void toEarlierLayout(const TempStore& store, int layout, bool recordedEarlier = false)
{
    if (store.engine() == Engine::Postgres)
        QCOMPARE(store.exec(QStringLiteral("DROP TABLE quillbox_changes")), QString());
    if (recordedEarlier) {
        QCOMPARE(store.exec(QStringLiteral("UPDATE quillbox_layout SET version = %1").arg(layout)), QString());
        QCOMPARE(recorded(store), qint64(layout));
        return;
    }
    if (store.engine() == Engine::Sqlite && layout == 1)
        QCOMPARE(toLayoutOne(store), QString());
    else
        QCOMPARE(store.exec(QStringLiteral("DROP TABLE quillbox_layout")), QString());
    QCOMPARE(recorded(store), qint64(-1));
}

// Tables of the file whose ids are never given twice (of the five).
qint64 tablesKeepingIds(const TempStore& store)
{
    return store.queryInt(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                                         "('projects', 'ctext', 'icons', 'procedures', 'helpids') AND sql LIKE "
                                         "'%AUTOINCREMENT%'"));
}

// Whether the database is whole and of the program's layout, with `before` in it as it was.
void upgradedWith(const TempStore& store, const QStringList& before)
{
    QCOMPARE(recorded(store), qint64(CurrentLayout));
    QCOMPARE(contents(store), before);
    if (store.engine() == Engine::Sqlite) {
        QCOMPARE(tablesKeepingIds(store), qint64(TableCount));
        QCOMPARE(store.queryInt(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name LIKE 'qb_upgrade%'")),
                 qint64(0));
        QCOMPARE(store.queryTexts(QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
    } else {
        // The stations' change counter, which layout 3 adds.
        QCOMPARE(store.queryTexts(QStringLiteral("SELECT to_regclass('quillbox_changes') IS NOT NULL")),
                 QStringList{"t"});
    }
}

// What a peer printed until it ended, with whether it ended well.
QStringList linesOf(QProcess& p)
{
    if (!p.waitForFinished(60000))
        return {QStringLiteral("<still running>")};
    QStringList out = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(u'\n');
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        out << QStringLiteral("<exit %1>").arg(p.exitCode());
    return out;
}

const QString stepTwo = QStringLiteral("upgrading layout 2: ids that are never given twice");

} // namespace

class LayoutTest : public QObject {
    Q_OBJECT
private slots:
    void upgradesFromEachEarlierLayout_data();
    void upgradesFromEachEarlierLayout();
    void laterLayoutIsRefusedWithBothNamed_data();
    void laterLayoutIsRefusedWithBothNamed();
    void upgradeKilledHalfWayIsCompletedByTheNextStart_data();
    void upgradeKilledHalfWayIsCompletedByTheNextStart();
    void twoStationsStartingTogetherUpgradeOnce_data();
    void twoStationsStartingTogetherUpgradeOnce();
};

void LayoutTest::upgradesFromEachEarlierLayout_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<int>("layout");
    QTest::addColumn<bool>("recordedEarlier");
    QTest::newRow("sqlite, layout 1") << Engine::Sqlite << 1 << false;
    QTest::newRow("sqlite, layout 2 not recorded") << Engine::Sqlite << 2 << false;
    QTest::newRow("sqlite, layout 2 recorded") << Engine::Sqlite << 2 << true;
    QTest::newRow("postgres, layout 1 or 2 not recorded") << Engine::Postgres << 2 << false;
    QTest::newRow("postgres, layout 2 recorded") << Engine::Postgres << 2 << true;
}

// Opening one table brings the whole database to the layout, the tables not opened too, without a
// word to the user; from then on the id of a help ID deleted is not given to the next one added.
void LayoutTest::upgradesFromEachEarlierLayout()
{
    QFETCH(Engine, engine);
    QFETCH(int, layout);
    QFETCH(bool, recordedEarlier);
    TempStore store(engine);
    QB_READY(store);
    seed(store);
    const QStringList before = contents(store);
    QCOMPARE(before.size(), 9);
    toEarlierLayout(store, layout, recordedEarlier);
    if (engine == Engine::Sqlite)
        QCOMPARE(tablesKeepingIds(store), qint64(layout == 1 ? 0 : TableCount));
    {
        auto st = store.station();
        Context ctx(*st);
        qbtest::ScriptedDialogs dialogs; // asks nothing
        TableUse use(ctx, {TableId::Projects});
        QVERIFY(dialogs.messages.empty());
    }
    upgradedWith(store, before);
    auto st = store.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs quiet;
    TableUse use(ctx, {TableId::Helpids});
    QCOMPARE(addRecord(ctx, TableId::Helpids, {"Later", "Ledger", "proc"}), 0);
    const std::int64_t later = ctx.cursor(TableId::Helpids).current;
    QCOMPARE(ctx.erase(TableId::Helpids), 0);
    QCOMPARE(addRecord(ctx, TableId::Helpids, {"Again", "Ledger", "proc"}), 0);
    QCOMPARE(ctx.cursor(TableId::Helpids).current, later + 1);
}

void LayoutTest::laterLayoutIsRefusedWithBothNamed_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<int>("table"); // opened; icons is missing from the database
    QTest::newRow("sqlite, a table there") << Engine::Sqlite << int(TableId::Helpids);
    QTest::newRow("sqlite, a table missing") << Engine::Sqlite << int(TableId::Icons);
    QTest::newRow("postgres, a table there") << Engine::Postgres << int(TableId::Helpids);
    QTest::newRow("postgres, a table missing") << Engine::Postgres << int(TableId::Icons);
}

// A copy of the program that knows layouts up to its own never writes into a later one: not a
// record, not a missing table, not the layout's record.
void LayoutTest::laterLayoutIsRefusedWithBothNamed()
{
    QFETCH(Engine, engine);
    QFETCH(int, table);
    const auto id = static_cast<TableId>(table);
    TempStore store(engine);
    QB_READY(store);
    seed(store);
    const int later = CurrentLayout + 1;
    QCOMPARE(store.exec(QStringLiteral("DROP TABLE icons; UPDATE quillbox_layout SET version = %1").arg(later)),
             QString());
    const QStringList before = contents(store);
    const QByteArray bytes = engine == Engine::Sqlite ? fileBytes(store.path()) : QByteArray();
    {
        auto st = store.station();
        Context ctx(*st);
        qbtest::ScriptedDialogs dialogs;
        const QString name = QString::fromStdString(tableDef(id).declaredName);
        dialogs.expectMessage("File Access Error", AnswerOk,
                              QStringLiteral("File (%1) could not be opened.  Error: the database has layout %2; "
                                             "this Quillbox knows layouts up to %3: start a later Quillbox on it (0).")
                                  .arg(name)
                                  .arg(later)
                                  .arg(CurrentLayout));
        try {
            TableUse use(ctx, {id});
            QFAIL("a table of a later layout was opened");
        } catch (const qbtest::Halted& h) {
            QCOMPARE(h.haltText, QStringLiteral("Disk Error"));
        }
        QVERIFY(!st->table(id).isOpen());
    }
    QCOMPARE(recorded(store), qint64(later));
    QCOMPARE(contents(store), before);
    QVERIFY(!contents(store).join(u'\n').contains(QStringLiteral("icons:")));
    if (engine == Engine::Sqlite)
        QCOMPARE(fileBytes(store.path()), bytes);
    else
        QCOMPARE(store.queryInt(QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema() "
                                               "AND tablename = 'icons'")),
                 qint64(0));
}

void LayoutTest::upgradeKilledHalfWayIsCompletedByTheNextStart_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("at"); // where the upgrade is killed
    // The ids of ctext are copied by then, not yet committed.
    QTest::newRow("sqlite") << Engine::Sqlite << "ids of helpids";
    // The upgrade holds the layout's lock in its transaction.
    QTest::newRow("postgres") << Engine::Postgres << "layout 2: ids that are never given twice";
}

void LayoutTest::upgradeKilledHalfWayIsCompletedByTheNextStart()
{
    QFETCH(Engine, engine);
    QFETCH(QString, at);
    TempStore store(engine);
    QB_READY(store);
    seed(store, 200);
    const QStringList before = contents(store);
    toEarlierLayout(store, 1);
    const QString database = QString::fromStdString(store.location().name);

    std::vector<std::unique_ptr<QProcess>> killed(1);
    QVERIFY(openTogether(database, killed, {"--hold=" + at, "projects"}));
    QCOMPARE(qbtest::waitForLine(*killed[0], "upgrading " + at, 30000), "upgrading " + at);
    killed[0]->kill();
    QVERIFY(killed[0]->waitForFinished());
    // Nothing of the half-made upgrade is in the database.
    QCOMPARE(recorded(store), qint64(-1));
    QCOMPARE(contents(store), before);
    if (engine == Engine::Sqlite) {
        QCOMPARE(tablesKeepingIds(store), qint64(0));
        QCOMPARE(store.queryTexts(QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
    }

    std::vector<std::unique_ptr<QProcess>> next(1);
    QVERIFY(openTogether(database, next, {"projects"}));
    const QStringList lines = linesOf(*next[0]);
    QVERIFY2(lines.contains(stepTwo) && lines.endsWith(QStringLiteral("opened")), qPrintable(lines.join(u'\n')));
    upgradedWith(store, before);
}

void LayoutTest::twoStationsStartingTogetherUpgradeOnce_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::newRow("sqlite") << Engine::Sqlite;
    QTest::newRow("postgres") << Engine::Postgres;
}

// Whichever takes the layout's lock first upgrades; the other finds the work done, and both work.
void LayoutTest::twoStationsStartingTogetherUpgradeOnce()
{
    QFETCH(Engine, engine);
    for (int run = 0; run < 3; ++run) {
        TempStore store(engine);
        QB_READY(store);
        seed(store, 300);
        const QStringList before = contents(store);
        toEarlierLayout(store, 1);
        std::vector<std::unique_ptr<QProcess>> peers(2);
        QVERIFY(openTogether(QString::fromStdString(store.location().name), peers, {"helpids", "projects"}));
        int upgraded = 0;
        for (auto& p : peers) {
            const QStringList lines = linesOf(*p);
            QVERIFY2(lines.endsWith(QStringLiteral("opened")), qPrintable(lines.join(u'\n')));
            upgraded += lines.count(stepTwo);
        }
        QCOMPARE(upgraded, 1);
        upgradedWith(store, before);
    }
}

QB_TEST(LayoutTest)
#include "tst_layout.moc"
