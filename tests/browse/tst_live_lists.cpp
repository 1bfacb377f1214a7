// Lists that follow other stations: a record inserted, changed or deleted by a station in another
// process reaches the open help-ID window by itself, the highlighted record kept where it still
// exists; other windows of the same station follow too; a window in a form follows once the form
// has closed; and a delete of a record another station changed is refused through the real form.
#include "browse/browse_engine.h"
#include "browse/helpids_window.h"
#include "data/globals.h"
#include "store/text_qstring.h"
#include "support/peer.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"
#include "support/test_store.h"
#include "windows_fixture.h"

#include <QApplication>
#include <QProcess>
#include <QTest>

using namespace qb;
using namespace wintest;

namespace {

constexpr auto H = TableId::Helpids;
enum Controls { ProjectList = 1, RecordList = 3, DeleteButton = 6 };
// Long enough for any machine: what is tested is that it comes without the user doing anything.
constexpr int Generous = 10000;

// A database of its own on one engine, the program's station on it while this lives.
struct LiveStore {
    explicit LiveStore(Engine engine) : store(engine)
    {
        if (!store.ready())
            return;
        station = std::make_unique<Station>(store.location());
        Station::setMain(station.get());
    }
    ~LiveStore() { Station::setMain(nullptr); }
    bool add(TableId table, const QStringList& fields)
    {
        Context ctx(*station);
        TableUse use(ctx, {table});
        ctx.clear(table);
        for (int i = 0; i < fields.size(); ++i)
            ctx.set({table, i}, fromQString(fields[i]));
        return ctx.add(table) == 0;
    }
    // Alpha, with the help IDs H01 to H06 (procedure P1 to P6); Beta with none.
    bool seed()
    {
        bool ok = add(TableId::Projects, {"Alpha"}) && add(TableId::Projects, {"Beta"});
        for (int i = 1; i <= 6; ++i)
            ok = ok && add(H, {QStringLiteral("H0%1").arg(i), "Alpha", QStringLiteral("P%1").arg(i)});
        return ok;
    }
    qbtest::TestStore store;
    std::unique_ptr<Station> station;
};

#define LIVE_STORE(db)                                                                                                 \
    LiveStore db(engine_);                                                                                             \
    QVERIFY2(db.store.ready(), qPrintable(db.store.problem()));                                                        \
    QVERIFY(db.seed())

// Another station in a process of its own, saving what it is told (the peer's edit).
class OtherStation {
public:
    OtherStation(const qbtest::TestStore& store, const char* table)
    {
        started_ = qbtest::startPeer(p_, {QStringLiteral("edit"), QString::fromStdString(store.location().name),
                                          QString::fromLatin1(table)}) &&
                   qbtest::waitForLine(p_, QStringLiteral("ready")) == QLatin1String("ready");
    }
    ~OtherStation()
    {
        p_.closeWriteChannel();
        if (!p_.waitForFinished(5000))
            p_.kill();
    }
    bool started() const { return started_; }
    // Saves, and answers once the save is committed.
    bool save(const QStringList& words)
    {
        p_.write((words.join(QLatin1Char('\t')) + QLatin1Char('\n')).toUtf8());
        for (;;) {
            const QString line = qbtest::waitForLine(p_, QString(), 10000);
            if (line == QLatin1String("done"))
                return true;
            if (line.isEmpty() || line == QLatin1String("failed"))
                return false;
        }
    }

private:
    QProcess p_;
    bool started_ = false;
};

// The row (from 1) showing `item` in the first column, 0 when none does.
int rowShowing(const PagedList* list, const QString& item)
{
    return int(rows(list).indexOf(item)) + 1;
}

} // namespace

class LiveListsTest : public QObject {
    Q_OBJECT
public:
    explicit LiveListsTest(Engine engine) : engine_(engine) {}

private slots:
    void init() { resetGlobals(); }
    void otherStationsSavesArrive();
    void otherWindowsOfTheStationFollow();
    void windowInAFormFollowsWhenItCloses();
    void deleteOfARecordChangedElsewhereIsRefused();

protected:
    const Engine engine_;
};

void LiveListsTest::otherStationsSavesArrive()
{
    LIVE_STORE(db);
    Browse w(helpIdsSpec());
    QVERIFY(w.ready());
    PagedList* records = w.records();
    PagedList* projects = w.projects();
    clickRow(records, 3);
    QCOMPARE(highlightedCell(records), QStringLiteral("H03"));
    OtherStation other(db.store, "helpids");
    OtherStation otherProjects(db.store, "projects");
    QVERIFY(other.started() && otherProjects.started());

    // Inserted above the highlighted record: the record stays highlighted, one row lower.
    QVERIFY(other.save({"add", "H025", "Alpha", "New"}));
    QVERIFY(QTest::qWaitFor([&] { return rowShowing(records, "H025") > 0; }, Generous));
    QCOMPARE(rowShowing(records, "H025"), 3);
    QCOMPARE(highlightedCell(records), QStringLiteral("H03"));
    QCOMPARE(records->highlighted(), 4);
    // Changed: the row shows the stored values in place.
    QVERIFY(other.save({"change", "H04", QString::number(HEL::PROCEDURENAME), "Changed"}));
    QVERIFY(QTest::qWaitFor([&] { return records->cell(rowShowing(records, "H04"), 1) == "Changed"; }, Generous));
    QCOMPARE(highlightedCell(records), QStringLiteral("H03"));
    QCOMPARE(rows(records).first(), QStringLiteral("H01")); // the page did not move
    // The highlighted record deleted: the one that took its place is highlighted.
    QVERIFY(other.save({"delete", "H03"}));
    QVERIFY(QTest::qWaitFor([&] { return rowShowing(records, "H03") == 0; }, Generous));
    QCOMPARE(highlightedCell(records), QStringLiteral("H04"));
    QCOMPARE(trimmedQ(w->context().field(H, HEL::HELPIDS)), QStringLiteral("H04"));
    // A project that sorts first: the project list shows it, Alpha stays highlighted, and the
    // record list stays Alpha's.
    QVERIFY(otherProjects.save({"add", "Aardvark"}));
    QVERIFY(QTest::qWaitFor([&] { return rowShowing(projects, "Aardvark") == 1; }, Generous));
    QCOMPARE(highlightedCell(projects), QStringLiteral("Alpha"));
    QCOMPARE(highlightedCell(records), QStringLiteral("H04"));
    QCOMPARE(trimmedQ(globals().SelectedProject), QStringLiteral("Alpha"));
}

void LiveListsTest::otherWindowsOfTheStationFollow()
{
    LIVE_STORE(db);
    Browse first(helpIdsSpec());
    Browse second(helpIdsSpec());
    QVERIFY(first.ready() && second.ready());
    // This station's own saves are not counted by the store: it tells its windows itself.
    QVERIFY(db.add(H, {"H015", "Alpha", "Mine"}));
    db.station->watcher().step();
    QCOMPARE(rowShowing(first.records(), "H015"), 2);
    QCOMPARE(rowShowing(second.records(), "H015"), 2);
    QVERIFY(db.station->watcher().running());
}

void LiveListsTest::windowInAFormFollowsWhenItCloses()
{
    LIVE_STORE(db);
    Browse w(helpIdsSpec());
    QVERIFY(w.ready());
    qbtest::ScriptedDialogs dialogs;
    key(w.records(), Qt::Key_Insert);
    Window* form = waitForWindow(QStringLiteral("Add/Edit help ID"));
    QVERIFY(form);
    QVERIFY(w->formOpen());
    OtherStation other(db.store, "helpids");
    QVERIFY(other.started());
    QVERIFY(other.save({"add", "H015", "Alpha", "Theirs"}));
    // The buffers are the form's while it is open: the list waits.
    QTest::qWait(3 * ChangeWatcher::IntervalMs);
    db.station->watcher().step();
    QCOMPARE(rowShowing(w.records(), "H015"), 0);
    QTest::mouseClick(form->control(4), Qt::LeftButton); // Cancel, nothing typed
    QVERIFY(QTest::qWaitFor([&] { return !w->formOpen(); }, Generous));
    QCOMPARE(rowShowing(w.records(), "H015"), 2);
}

void LiveListsTest::deleteOfARecordChangedElsewhereIsRefused()
{
    LIVE_STORE(db);
    Browse w(helpIdsSpec());
    QVERIFY(w.ready());
    PagedList* records = w.records();
    clickRow(records, 2);
    QCOMPARE(highlightedCell(records), QStringLiteral("H02"));
    // The list has not followed yet (an operation of the station's keeps its watcher waiting) when
    // the user deletes the record as shown.
    Station::Operation elsewhere(*db.station);
    OtherStation other(db.store, "helpids");
    QVERIFY(other.started());
    QVERIFY(other.save({"change", "H02", QString::number(HEL::PROCEDURENAME), "Theirs"}));
    QTest::qWait(3 * ChangeWatcher::IntervalMs);
    QCOMPARE(records->cell(2, 1), QStringLiteral("P2"));

    qbtest::ScriptedDialogs dialogs;
    dialogs.expectMessage(QStringLiteral("Confirm Delete"), AnswerOk)
        .expectMessage(QStringLiteral("Delete Operation Error"), AnswerOk,
                       QStringLiteral("An error (Record Not Available (33)) was experienced when attempting to delete "
                                      "a record from the file HelpIds.  Probable Cause: Record Changed by Another "
                                      "Station."))
        .expectMessage(QStringLiteral("Record Update Error"), AnswerNo);
    press(w.window(), DeleteButton);
    QVERIFY(QTest::qWaitFor([&] { return dialogs.pending() == 0 && !w->formOpen(); }, Generous));
    // Kept, and shown as stored now.
    QCOMPARE(records->cell(rowShowing(records, "H02"), 1), QStringLiteral("Theirs"));
    QCOMPARE(highlightedCell(records), QStringLiteral("H02"));
    QVERIFY(db.store.queryInt("SELECT count(*) FROM helpids WHERE helpids = 'H02'") == 1);
}

class SqliteLiveListsTest : public LiveListsTest {
    Q_OBJECT
public:
    SqliteLiveListsTest() : LiveListsTest(Engine::Sqlite) {}
};
class PostgresLiveListsTest : public LiveListsTest {
    Q_OBJECT
public:
    PostgresLiveListsTest() : LiveListsTest(Engine::Postgres) {}
};

QB_TEST(SqliteLiveListsTest)
QB_TEST(PostgresLiveListsTest)
#include "tst_live_lists.moc"
