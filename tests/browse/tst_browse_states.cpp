// The browse window's life as a state: what arrives while the window fills its lists for the first
// time (a new selection, the window activated again, a close request) waits until the fill is done
// and is handled then, never inside the fill.
#include "browse/browse_engine.h"
#include "browse/helpids_window.h"
#include "browse_fixture.h"
#include "data/globals.h"
#include "store/text_qstring.h"
#include "support/pending_events.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTest>

using namespace qb;
using namespace browsetest;

namespace {

enum class Arrival { ProjectSelection, RecordSelection, Activation, CloseRequest };

// Acts at once: sendEvent and close run the window's handlers before they return, so the caller
// can look straight afterwards for anything done inside the fill.
void deliver(BrowseWindow& w, Arrival arrival)
{
    switch (arrival) {
    case Arrival::ProjectSelection:
        // The user highlights the second project.
        w.projectListControl()->highlight(2);
        emit w.projectListControl()->newSelection();
        break;
    case Arrival::RecordSelection: emit w.recordListControl()->newSelection(); break;
    case Arrival::Activation: {
        // sendEvent does not take ownership, so the event can live on the stack.
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(w.window(), &activate);
        break;
    }
    case Arrival::CloseRequest: w.window()->close(); break;
    }
}

QStringList shown(PagedList* list)
{
    QStringList out;
    for (int r = 1; r <= list->rowCount(); ++r)
        out << list->cell(r, 0);
    return out;
}

} // namespace

class BrowseStatesTest : public QObject {
    Q_OBJECT
private slots:
    void arrivalWhileFilling_data();
    void arrivalWhileFilling();
};

void BrowseStatesTest::arrivalWhileFilling_data()
{
    QTest::addColumn<Arrival>("arrival");
    QTest::addColumn<bool>("ends");
    QTest::newRow("project selection") << Arrival::ProjectSelection << false;
    QTest::newRow("record selection") << Arrival::RecordSelection << false;
    QTest::newRow("activation") << Arrival::Activation << false;
    QTest::newRow("close request") << Arrival::CloseRequest << true;
}

// The afterLists hook delivers the arrival from inside the first fill and notes in Seen what it
// finds. The checks stand in the test body, because a failing QVERIFY only returns from the
// function it is written in.
void BrowseStatesTest::arrivalWhileFilling()
{
    QFETCH(Arrival, arrival);
    QFETCH(bool, ends);
    qbtest::ScriptedDialogs dialogs; // any question not expected fails the test
    Db db;
    db.addProject(QStringLiteral("ALPHA"));
    db.addProject(QStringLiteral("BETA"));
    db.addHelpId(QStringLiteral("ALPHA"), QStringLiteral("A1"));
    db.addHelpId(QStringLiteral("BETA"), QStringLiteral("B1"));
    // Taken before the window opens, to show after a close request that its use of the table has
    // been given back.
    const int helpids = db.station().useCount(TableId::Helpids);
    // No project has this name, so a change of SelectedProject betrays a selection that was
    // handled.
    const Text unset = fitted(T("UNSET"), 20);
    globals().SelectedProject = unset;

    struct Seen {
        int fills = 0;          // refreshes while the window was filling
        int depth = 0;          // refreshes under way
        bool nested = false;    // a refresh ran inside another
        bool delivered = false; // the arrival came
        bool handledInside = false;
        bool stillFilling = false;
        bool stillOpen = false;
        int recordSelections = 0;
    };
    auto seen = std::make_shared<Seen>();
    BrowseSpec spec = helpIdsSpec();
    spec.onRecordSelection = [seen](BrowseWindow&) { ++seen->recordSelections; };
    // deliver runs with depth at 1, so a refresh it sets off directly re-enters this hook and sets
    // nested. That check comes before the state test, so a nested refresh counts in whatever state
    // the window is.
    spec.afterLists = [seen, arrival, unset](BrowseWindow& w) {
        seen->nested = seen->nested || seen->depth > 0;
        if (w.state() != BrowseState::Filling)
            return;
        ++seen->fills;
        // A second fill would still be counted, but the arrival is delivered once.
        if (seen->delivered)
            return;
        seen->delivered = true;
        ++seen->depth;
        deliver(w, arrival);
        --seen->depth;
        seen->handledInside = globals().SelectedProject != unset || seen->recordSelections > 0;
        seen->stillFilling = w.state() == BrowseState::Filling;
        seen->stillOpen = w.window()->isVisible();
    };

    // Goes null when the window is deleted; the checks below tell its end by that.
    QPointer<BrowseWindow> bw = openBrowse(spec);
    QTRY_VERIFY(seen->delivered);
    QVERIFY(!seen->nested);
    QVERIFY(!seen->handledInside);
    QVERIFY(seen->stillFilling);
    QVERIFY(seen->stillOpen);

    if (ends) {
        QTRY_VERIFY(!bw);
        QCOMPARE(globals().CallResponse, int(RequestCancelled));
        QCOMPARE(db.station().useCount(TableId::Helpids), helpids);
    } else {
        // Once the window is ready, the events still queued are run, so that the postponed arrival
        // has been handled before the results are read.
        QTRY_VERIFY(bw->windowReady());
        qbtest::handlePendingEvents();
        QVERIFY(bw);
        // The project selection moves to BETA, whose one row is B1; the other arrivals leave ALPHA
        // with A1.
        const QString project = arrival == Arrival::ProjectSelection ? QStringLiteral("BETA") : QStringLiteral("ALPHA");
        QCOMPARE(trimmedQ(globals().SelectedProject), project);
        QCOMPARE(shown(bw->recordListControl()), QStringList{project.left(1) + QStringLiteral("1")});
        QVERIFY(seen->recordSelections > 0);
        bw->close();
        QTRY_VERIFY(!bw);
    }
    // The arrival must not start the fill over, in the closing case either.
    QCOMPARE(seen->fills, 1);
    QVERIFY(!seen->nested);
}

QB_TEST(BrowseStatesTest)
#include "tst_browse_states.moc"
