// The browse engine through the real help-ID window, driven by keys and clicks: the typical
// request, the coupling of the two lists, the form calls and their refreshes, two windows at once.
#include "browse/browse_engine.h"
#include "browse/helpids_window.h"
#include "browse_fixture.h"
#include "data/globals.h"
#include "desktop/print_model.h"
#include "store/text_qstring.h"
#include "support/peer.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QTest>

using namespace qb;
using namespace browsetest;

namespace {

// Runs the real help-ID window and checks its lists, record buffers, globals and stored records.
// Highlighting a project puts its name in SelectedProject and reloads the record list; Insert and
// Change open a form, and once formOpen() is false again windowResponse() tells how it ended.
// Reloads and closing may finish after the key or click returns, so the tests wait with the QTRY
// macros before they compare. Tests declare the dialogs first, then the data, then Browse, so the
// window is destroyed while the other two still exist. The numbers here must match the window's
// own control numbers.
enum Controls {
    ProjectList = 1,
    NameDisplay = 2,
    RecordList = 3,
    InsertButton = 4,
    ChangeButton = 5,
    DeleteButton = 6,
    PrintButton = 7,
    CloseButton = 8,
    ProjectInsert = 10,
    ProjectChange = 11,
    ProjectDelete = 12,
    SelectButton = 13
};
// The form numbers its controls separately from the browse: 3 is OK here but the record list
// there, so a number means something only together with its window.
enum FormControls { FormHelpId = 1, FormProcedure = 2, FormOk = 3, FormCancel = 4, FormProject = 5 };

// Reads the rows the list holds at the moment, not the whole table, so a long project gives one
// page. Rows count from 1 and columns from 0; an empty list gives an empty result.
QStringList shown(PagedList* list, int column = 0)
{
    QStringList out;
    for (int r = 1; r <= list->rowCount(); ++r)
        out << list->cell(r, column);
    return out;
}

// highlighted() is a row number counted from 1, as cell() expects. Column 0 holds the project name
// in one list and the help ID in the other.
QString highlightedText(PagedList* list)
{
    return list->cell(list->highlighted(), 0);
}

// Looks through the visible top-level windows for a name ending in $FORMWINDOW, which leaves out
// the browse itself, named HELPIDS$BROWSEWINDOW. It does not check which browse owns the form, so
// a test should have one form open at a time.
Window* openForm()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* win = qobject_cast<Window*>(w);
            win && win->isVisible() && win->spec().name.endsWith(QLatin1String("$FORMWINDOW")))
            return win;
    return nullptr;
}

// Rows count from 1 here but from 0 in the model: row 2 is model index 1. The click goes to the
// middle of the cell in the viewport, so the row must be on the page shown.
void clickRow(PagedList* list, int row)
{
    QAbstractItemView* v = list->view();
    const QRect r = v->visualRect(v->model()->index(row - 1, 0));
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, r.center());
}

// The single click comes first so that the row is already highlighted when the double click
// arrives.
void doubleClickRow(PagedList* list, int row)
{
    QAbstractItemView* v = list->view();
    const QRect r = v->visualRect(v->model()->index(row - 1, 0));
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, r.center());
}

// Ctrl+A selects the old text so that typing replaces it. With an empty text nothing is typed and
// the old value stays, so this cannot be used to clear a field.
void typeInto(Window* form, int control, const QString& text)
{
    auto* e = form->controlAs<QLineEdit>(control);
    QVERIFY(e);
    e->setFocus();
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(e, text);
}

// Searches the browse window and not an open form, whose buttons have to be fetched from the form
// itself.
QAbstractButton* button(BrowseWindow* bw, int number)
{
    return bw->window()->controlAs<QAbstractButton>(number);
}

// One help-ID window, opened as the toolbar opens it and filled.
class Browse {
public:
    // The waits go in order: the window must be active before keys and focus work, then
    // windowReady() says it is filled, and a last turn of the event loop delivers what is still
    // queued before the test sends its first key.
    Browse()
    {
        bw_ = openBrowse(helpIdsSpec());
        // qFail() records the failure without leaving the constructor, so the wait for the filled
        // window still runs.
        if (!QTest::qWaitForWindowActive(bw_->window()))
            QTest::qFail("browse window not active", __FILE__, __LINE__);
        QTRY_VERIFY(bw_->windowReady());
        QTest::qWait(1);
    }
    // A test that stops halfway may leave its form open. An ordinary close keeps the browse while
    // a form is open, so that case takes closeNow(). The parent check keeps this from acting on a
    // form that belongs to another browse.
    ~Browse()
    {
        if (QWidget* f = openForm(); f && bw_ && f->parentWidget() == bw_->window())
            bw_->window()->closeNow();
        // Tested again because bw_ turns null as soon as the window is deleted.
        if (bw_)
            bw_->close();
        // Waits for the deletion itself, so the window is gone before the objects declared ahead
        // of this one are destroyed.
        QTRY_VERIFY(!bw_);
    }
    BrowseWindow* operator->() const { return bw_; }
    BrowseWindow* get() const { return bw_; }
    PagedList* projects() const { return bw_->projectListControl(); }
    PagedList* records() const { return bw_->recordListControl(); }
    // activateWindow() is only a request to the window system, so the answer is awaited; false
    // means the window did not become active in time.
    bool activate() const
    {
        bw_->window()->activateWindow();
        return QTest::qWaitForWindowActive(bw_->window());
    }

private:
    // Turns null when the window object is deleted, which is how the destructor sees that closing
    // has finished.
    QPointer<BrowseWindow> bw_;
};

// A window of another program part, to take the focus away from a browse.
bool focusElsewhere(QWidget& other)
{
    // Shown first, since a hidden window cannot become active. The caller owns the widget and must
    // keep it alive for as long as the focus is to stay away.
    other.show();
    other.activateWindow();
    return QTest::qWaitForWindowActive(&other);
}

// The form window once it is open and active; nullptr when none opened.
Window* waitForForm()
{
    Window* f = nullptr;
    // The lambda stores what it finds in f, so the pointer returned is the one the last poll saw.
    if (!QTest::qWaitFor([&] { return (f = openForm()) != nullptr; }))
        return nullptr;
    f->activateWindow();
    // A form that opens but does not become active also gives nullptr, so one check by the caller
    // covers both cases.
    return QTest::qWaitForWindowActive(f) ? f : nullptr;
}

} // namespace

// A slot with a _data partner runs once for each row the partner adds, and init() and cleanup()
// run around every one of those runs.
class TestHelpIdsWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void windowStructure();
    void typicalInsert();
    void projectHighlightReloadsRecords();
    void insertHighlightsTheNewRecord();
    void changeFollowsTheRecord_data();
    void changeFollowsTheRecord();
    void deleteTopRow();
    void typeAheadInEachList();
    void projectListKeysRunProjectActions_data();
    void projectListKeysRunProjectActions();
    void insertWithFocusOnAButton();
    void comingBackAfterProjectDeleted();
    void noProjects();
    void cancelledFormLeavesListsAsTheyWere();
    void printsTheHighlightedProject();
    void printsItsOwnProjectWhenAnotherWindowHighlightedOneLater();
    void closeReleasesTablesAndLeavesResponse();
    void closeRequestKeepsAnOpenForm();
    void secondWindowWorksWhileFormOpen();
    void recordGoneAtAnotherStation_data();
    void recordGoneAtAnotherStation();
};

void TestHelpIdsWindow::init()
{
    // SelectedProject and CallResponse would otherwise still hold what an earlier test left, and a
    // check could pass on the old value.
    globals() = Globals();
}

// The process-wide values are left as a fresh program has them, for the tests that follow.
void TestHelpIdsWindow::cleanup()
{
    globals() = Globals();
}

void TestHelpIdsWindow::windowStructure()
{
    qbtest::ScriptedDialogs dialogs; // any question not expected fails the test
    Db db;
    db.addProject(QStringLiteral("ALPHA"));
    Browse b;
    Window* w = b->window();
    QCOMPARE(w->windowTitle(), QStringLiteral("Help ID List"));
    QCOMPARE(w->objectName(), QStringLiteral("HELPIDS$BROWSEWINDOW"));
    QVERIFY(b.projects() && b.records());
    QCOMPARE(b.projects()->view()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Project Name"));
    QCOMPARE(b.records()->view()->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Procedure Name"));
    // Columns count from 0, so this is the help ID column, with its line on the side of the
    // procedure name.
    QCOMPARE(b.records()->columns().at(0).rightBorder, true);
    // These buttons exist but stay out of sight. The control number is the failure message, so a
    // failing pass through the loop names its button.
    for (int hidden : {ProjectInsert, ProjectChange, ProjectDelete, SelectButton})
        QVERIFY2(!w->control(hidden)->isVisible(), qPrintable(QString::number(hidden)));
    for (int visible : {InsertButton, ChangeButton, DeleteButton, PrintButton, CloseButton})
        QVERIFY2(w->control(visible)->isVisible(), qPrintable(QString::number(visible)));
    // The project list has the focus once filled.
    QTRY_VERIFY(b.projects()->view()->hasFocus());
    QCOMPARE(b.projects()->statusTip(), QStringLiteral("Browsing Records"));
}

// Follows one insert from start to end: highlight a project without records, fill in the form, and
// find the new record in the list, in the table and under the highlight.
void TestHelpIdsWindow::typicalInsert()
{
    qbtest::ScriptedDialogs dialogs;
    Db db;
    db.addProject(QStringLiteral("ALPHA"));
    db.addProject(QStringLiteral("BETA"));
    db.addHelpId(QStringLiteral("ALPHA"), QStringLiteral("A1"));
    Browse b;
    QCOMPARE(shown(b.projects()), (QStringList{"ALPHA", "BETA"}));
    QCOMPARE(shown(b.records()), QStringList{"A1"});

    // Highlight BETA: its (no) help IDs, its name in the display and as the selected project.
    clickRow(b.projects(), 2);
    // This is the one wait for the new highlight. The checks after it compare at once, so the name
    // display, the record list and the buttons must be up to date by the time the global names
    // BETA.
    QTRY_COMPARE(trimmedQ(globals().SelectedProject), QStringLiteral("BETA"));
    QCOMPARE(b->window()->controlAs<QLabel>(NameDisplay)->text(), QStringLiteral("BETA"));
    QVERIFY(shown(b.records()).isEmpty());
    QVERIFY(!b.records()->isEnabled());
    QVERIFY(!button(b.get(), ChangeButton)->isEnabled());
    QVERIFY(!button(b.get(), DeleteButton)->isEnabled());
    QVERIFY(button(b.get(), InsertButton)->isEnabled());

    QTest::mouseClick(button(b.get(), InsertButton), Qt::LeftButton);
    Window* form = waitForForm();
    QVERIFY(form);
    // The browse counts the form as open until it has dealt with the result, so the same flag is
    // awaited after OK.
    QVERIFY(b->formOpen());
    typeInto(form, FormHelpId, QStringLiteral("IDH_MAIN"));
    typeInto(form, FormProcedure, QStringLiteral("Main"));
    QTest::mouseClick(form->controlAs<QAbstractButton>(FormOk), Qt::LeftButton);

    QTRY_VERIFY(!b->formOpen());
    QTRY_COMPARE(shown(b.records()), QStringList{"IDH_MAIN"});
    QCOMPARE(shown(b.records(), 1), QStringList{"Main"});
    QCOMPARE(highlightedText(b.records()), QStringLiteral("IDH_MAIN"));
    QVERIFY(b.records()->isEnabled());
    QVERIFY(button(b.get(), ChangeButton)->isEnabled());
    // The test never types a project name; the record lands under BETA because BETA was
    // highlighted when the form opened.
    QCOMPARE(db.helpIds(QStringLiteral("BETA")), QStringList{"IDH_MAIN"});
    QCOMPARE(highlightedText(b.projects()), QStringLiteral("BETA"));
    QCOMPARE(b->windowResponse(), int(RequestCompleted));
}

void TestHelpIdsWindow::projectHighlightReloadsRecords()
{
    qbtest::ScriptedDialogs dialogs; // any question not expected fails the test
    Db db;
    db.addProject(QStringLiteral("ALPHA"));
    db.addProject(QStringLiteral("BETA"));
    db.addProject(QStringLiteral("GAMMA"));
    for (const QString& id : numbered(QStringLiteral("A"), 5))
        db.addHelpId(QStringLiteral("ALPHA"), id);
    db.addHelpId(QStringLiteral("BETA"), QStringLiteral("B01"));
    db.addHelpId(QStringLiteral("BETA"), QStringLiteral("B02"));
    Browse b;
    QCOMPARE(shown(b.records()), numbered(QStringLiteral("A"), 5));

    // Row 4 of the record list stays the highlighted number; BETA has two, so its last is taken.
    clickRow(b.records(), 4);
    // The buffer follows the highlight. Waiting for A04 makes sure the click has been handled
    // before the project changes.
    QTRY_COMPARE(trimmedQ(b->context().field(TableId::Helpids, HEL::HELPIDS)), QStringLiteral("A04"));
    b.projects()->setFocus();
    QTest::keyClick(b.projects()->view(), Qt::Key_Down);
    QTRY_COMPARE(shown(b.records()), (QStringList{"B01", "B02"}));
    QCOMPARE(highlightedText(b.records()), QStringLiteral("B02"));
    // The buffer has to move along with the list. Left at A04, it would name a record of a project
    // that is no longer highlighted.
    QCOMPARE(trimmedQ(b->context().field(TableId::Helpids, HEL::HELPIDS)), QStringLiteral("B02"));
    QCOMPARE(b->window()->controlAs<QLabel>(NameDisplay)->text(), QStringLiteral("BETA"));
    QCOMPARE(trimmedQ(globals().SelectedProject), QStringLiteral("BETA"));

    // A project with no records: empty and disabled, with Change and Delete.
    QTest::keyClick(b.projects()->view(), Qt::Key_Down);
    QTRY_VERIFY(shown(b.records()).isEmpty());
    QVERIFY(!b.records()->isEnabled());
    QVERIFY(!button(b.get(), ChangeButton)->isEnabled());
    QVERIFY(!button(b.get(), DeleteButton)->isEnabled());
    // With no record to highlight, the help ID is blanked and does not keep B02 from the project
    // before.
    QVERIFY(isBlank(b->context().field(TableId::Helpids, HEL::HELPIDS)));

    // And back to the first project by its key.
    QTest::keyClick(b.projects()->view(), Qt::Key_Home);
    // Home goes from GAMMA to ALPHA without stopping at BETA, so the list has to fill again from
    // empty.
    QTRY_COMPARE(shown(b.records()), numbered(QStringLiteral("A"), 5));
    QVERIFY(b.records()->isEnabled());
    QVERIFY(button(b.get(), ChangeButton)->isEnabled());
}

void TestHelpIdsWindow::insertHighlightsTheNewRecord()
{
    qbtest::ScriptedDialogs dialogs; // any question not expected fails the test
    Db db;
    db.addProject(QStringLiteral("BETA"));
    for (const QString& id : numbered(QStringLiteral("B"), 20))
        db.addHelpId(QStringLiteral("BETA"), id);
    Browse b;
    b.records()->setFocus();
    QTest::keyClick(b.records()->view(), Qt::Key_Insert);
    Window* form = waitForForm();
    QVERIFY(form);
    // B15a sorts between B15 and B16, in the middle of the twenty records, so a highlight that
    // merely went to the first or last row would not pass.
    typeInto(form, FormHelpId, QStringLiteral("B15a"));
    QTest::mouseClick(form->controlAs<QAbstractButton>(FormOk), Qt::LeftButton);
    QTRY_VERIFY(!b->formOpen());
    QTRY_COMPARE(highlightedText(b.records()), QStringLiteral("B15a"));
    QCOMPARE(trimmedQ(b->context().field(TableId::Helpids, HEL::HELPIDS)), QStringLiteral("B15a"));
    // The focus goes back to the list that had it when Insert was pressed.
    QTRY_VERIFY(b.records()->view()->hasFocus());
}

void TestHelpIdsWindow::changeFollowsTheRecord_data()
{
    QTest::addColumn<QString>("newId");
    QTest::addColumn<QString>("newProcedure");
    QTest::addColumn<int>("highlight");
    QTest::addColumn<QString>("top");
    // B02 renamed to B10a now sorts between B10 and B11. The list is filled again from the changed
    // record, so it stands at the top, highlighted as row 1.
    QTest::newRow("key value moves it") << "B10a"
                                        << "" << 1 << "B10a";
    // The help ID stays B02, so the order does not change: the page still starts at B01 and the
    // highlight stays on row 2.
    QTest::newRow("other field reloads in place") << ""
                                                  << "Renamed" << 2 << "B01";
}

void TestHelpIdsWindow::changeFollowsTheRecord()
{
    qbtest::ScriptedDialogs dialogs; // any question not expected fails the test
    QFETCH(QString, newId);
    QFETCH(QString, newProcedure);
    QFETCH(int, highlight);
    QFETCH(QString, top);

    Db db;
    db.addProject(QStringLiteral("BETA"));
    // With 30 records there are plenty after B10a to fill the page once it has moved to the top.
    for (const QString& id : numbered(QStringLiteral("B"), 30))
        db.addHelpId(QStringLiteral("BETA"), id, QStringLiteral("P"));
    Browse b;
    clickRow(b.records(), 2);
    QTRY_COMPARE(trimmedQ(b->context().field(TableId::Helpids, HEL::HELPIDS)), QStringLiteral("B02"));
    QTest::keyClick(b.records()->view(), Qt::Key_Return, Qt::ControlModifier);
    Window* form = waitForForm();
    QVERIFY(form);
    // Shows that the form was opened on the highlighted record before anything is typed into it.
    QCOMPARE(form->controlAs<QLineEdit>(FormHelpId)->text(), QStringLiteral("B02"));
    // A field for which the row gives no value is not touched, so each row changes one field only.
    if (!newId.isEmpty())
        typeInto(form, FormHelpId, newId);
    if (!newProcedure.isEmpty())
        typeInto(form, FormProcedure, newProcedure);
    QTest::mouseClick(form->controlAs<QAbstractButton>(FormOk), Qt::LeftButton);
    QTRY_VERIFY(!b->formOpen());

    const QString expected = newId.isEmpty() ? QStringLiteral("B02") : newId;
    QTRY_COMPARE(highlightedText(b.records()), expected);
    QCOMPARE(b.records()->highlighted(), highlight);
    QCOMPARE(b.records()->cell(1, 0), top);
    // Column 1 is the procedure name, read in the highlighted row to show that the list displays
    // the new value.
    if (!newProcedure.isEmpty())
        QCOMPARE(b.records()->cell(highlight, 1), newProcedure);
}

// The highlight starts on B01, so Delete needs no click first. The record after it must take both
// the top row and the highlight.
void TestHelpIdsWindow::deleteTopRow()
{
    qbtest::ScriptedDialogs dialogs;
    Db db;
    db.addProject(QStringLiteral("BETA"));
    for (const QString& id : numbered(QStringLiteral("B"), 12))
        db.addHelpId(QStringLiteral("BETA"), id);
    Browse b;
    const int rows = b.records()->rowCount();
    QVERIFY(rows >= 3);
    b.records()->setFocus();
    // Expected before the key is sent, since the question comes up while the key is being handled.
    // OK lets the delete go ahead.
    dialogs.expectMessage(QStringLiteral("Confirm Delete"), AnswerOk);
    QTest::keyClick(b.records()->view(), Qt::Key_Delete);
    QTRY_COMPARE(dialogs.pending(), 0);
    QTRY_COMPARE(b.records()->cell(1, 0), QStringLiteral("B02"));
    // The page is filled up again from below. This relies on twelve records being more than one
    // page shows; otherwise the count would drop by one.
    QCOMPARE(b.records()->rowCount(), rows);
    QCOMPARE(highlightedText(b.records()), QStringLiteral("B02"));
    QVERIFY(!db.helpIds(QStringLiteral("BETA")).contains(QStringLiteral("B01")));
    QCOMPARE(db.helpIds(QStringLiteral("BETA")).size(), 11);
}

void TestHelpIdsWindow::typeAheadInEachList()
{
    qbtest::ScriptedDialogs dialogs; // any question not expected fails the test
    Db db;
    for (const char* p : {"Apple", "Banana", "Cherry", "Damson", "Elder", "Fig", "Grape", "Kiwi"})
        db.addProject(QString::fromLatin1(p));
    for (const QString& id : numbered(QStringLiteral("A"), 3) + numbered(QStringLiteral("M"), 3))
        db.addHelpId(QStringLiteral("Apple"), id);
    Browse b;
    // M goes past the three A records to M01, the first of the three that start with that letter.
    QTest::keyClick(b.records()->view(), Qt::Key_M);
    QTRY_COMPARE(highlightedText(b.records()), QStringLiteral("M01"));
    QTest::keyClick(b.records()->view(), Qt::Key_Space);
    // Nothing is meant to happen, so there is no condition to wait for: QTRY would pass at once.
    // The fixed 20 ms give a wrong move time to show.
    QTest::qWait(20);
    QCOMPARE(highlightedText(b.records()), QStringLiteral("M01"));

    QTest::keyClick(b.projects()->view(), Qt::Key_G);
    QTRY_COMPARE(highlightedText(b.projects()), QStringLiteral("Grape"));
    // The help IDs were filed under Apple alone, so an empty list shows that the records followed
    // the project highlight.
    QTRY_VERIFY(shown(b.records()).isEmpty());
    QCOMPARE(trimmedQ(globals().SelectedProject), QStringLiteral("Grape"));
}

void TestHelpIdsWindow::projectListKeysRunProjectActions_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("newRecord"); // the form sees a cleared help ID of the highlighted project
    // True stands for a blank help ID in the form. For Ctrl+Enter it is false, since the form then
    // gets the existing record A1.
    QTest::newRow("Insert") << int(Qt::Key_Insert) << true;
    QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << false;
}

void TestHelpIdsWindow::projectListKeysRunProjectActions()
{
    qbtest::ScriptedDialogs dialogs; // any question not expected fails the test
    QFETCH(int, key);
    QFETCH(bool, newRecord);
    Db db;
    db.addProject(QStringLiteral("ALPHA"));
    db.addHelpId(QStringLiteral("ALPHA"), QStringLiteral("A1"));
    Browse b;
    QTRY_VERIFY(b.projects()->view()->hasFocus());
    // Enter needs Ctrl to ask for a change, while Insert is sent without a modifier.
    QTest::keyClick(b.projects()->view(), Qt::Key(key), key == Qt::Key_Return ? Qt::ControlModifier : Qt::NoModifier);
    Window* form = waitForForm();
    QVERIFY(form);
    // Read while the form is open; after a cancelled form the request is back to NoRequest.
    QCOMPARE(b->windowRequest(), key == Qt::Key_Insert ? int(InsertRecord) : int(ChangeRecord));
    // Both file the record under the highlighted project; Insert starts from a blank help ID.
    QCOMPARE(trimmedQ(b->context().field(TableId::Projects, PRJ::PROJECTNAME)), QStringLiteral("ALPHA"));
    QCOMPARE(trimmedQ(b->context().field(TableId::Helpids, HEL::PROJECTNAME)), QStringLiteral("ALPHA"));
    QCOMPARE(isBlank(b->context().field(TableId::Helpids, HEL::HELPIDS)), newRecord);
    // The form was not touched, so Cancel must end it without a question; any question here would
    // fail the test.
    QTest::mouseClick(form->controlAs<QAbstractButton>(FormCancel), Qt::LeftButton);
    QTRY_VERIFY(!b->formOpen());
    QTRY_VERIFY(b.projects()->view()->hasFocus());
    QCOMPARE(shown(b.projects()), QStringList{"ALPHA"});
    QCOMPARE(db.helpIds(QStringLiteral("ALPHA")), QStringList{"A1"});
}

void TestHelpIdsWindow::insertWithFocusOnAButton()
{
    qbtest::ScriptedDialogs dialogs; // any question not expected fails the test
    Db db;
    db.addProject(QStringLiteral("ALPHA"));
    Browse b;
    button(b.get(), PrintButton)->setFocus();
    // The key goes to a button and not to a list, so the window itself has to turn it into a
    // record insert.
    QTest::keyClick(button(b.get(), PrintButton), Qt::Key_Insert);
    Window* form = waitForForm();
    QVERIFY(form);
    // Button 4's record insert: the project buffer still names the highlighted project.
    QCOMPARE(b->windowRequest(), int(InsertRecord));
    QCOMPARE(trimmedQ(b->context().field(TableId::Projects, PRJ::PROJECTNAME)), QStringLiteral("ALPHA"));
    QCOMPARE(trimmedQ(b->context().field(TableId::Helpids, HEL::PROJECTNAME)), QStringLiteral("ALPHA"));
    QTest::mouseClick(form->controlAs<QAbstractButton>(FormCancel), Qt::LeftButton);
    QTRY_VERIFY(!b->formOpen());
}

void TestHelpIdsWindow::comingBackAfterProjectDeleted()
{
    qbtest::ScriptedDialogs dialogs; // any question not expected fails the test
    Db db;
    for (const char* p : {"ALPHA", "BETA", "GAMMA"})
        db.addProject(QString::fromLatin1(p));
    db.addHelpId(QStringLiteral("ALPHA"), QStringLiteral("A1"));
    db.addHelpId(QStringLiteral("BETA"), QStringLiteral("B1"));
    db.addHelpId(QStringLiteral("GAMMA"), QStringLiteral("G1"));
    db.addHelpId(QStringLiteral("GAMMA"), QStringLiteral("G2"));
    Browse b;
    clickRow(b.projects(), 2);
    QTRY_COMPARE(shown(b.records()), QStringList{"B1"});

    QWidget other;
    // The lists are read again when the window becomes active, so it has to lose the focus before
    // the project is deleted.
    QVERIFY(focusElsewhere(other));
    // Another window deletes the highlighted project; its help IDs stay under its name.
    QVERIFY(db.removeProject(QStringLiteral("BETA")));
    QVERIFY(b.activate());
    QTRY_COMPARE(shown(b.projects()), (QStringList{"ALPHA", "GAMMA"}));
    // The highlight keeps its row number: row 2 was BETA, and with BETA gone row 2 is GAMMA.
    QCOMPARE(highlightedText(b.projects()), QStringLiteral("GAMMA"));
    // B1 is still stored under BETA, so the records must be read for the newly highlighted project
    // and not for the name held before.
    QTRY_COMPARE(shown(b.records()), (QStringList{"G1", "G2"}));
    QCOMPARE(b->window()->controlAs<QLabel>(NameDisplay)->text(), QStringLiteral("GAMMA"));
}

void TestHelpIdsWindow::noProjects()
{
    qbtest::ScriptedDialogs dialogs;
    Db db;
    Browse b;
    // With no project to highlight both lists are disabled, and a disabled list must not take the
    // focus that the project list normally gets.
    QVERIFY(!b.projects()->isEnabled());
    QVERIFY(!b.records()->isEnabled());
    QVERIFY(!b.projects()->view()->hasFocus());
    QVERIFY(button(b.get(), InsertButton)->isEnabled());
    // Covers the hidden project buttons too. Change and Delete need a highlighted row in either
    // list; Insert does not.
    for (int n : {ChangeButton, DeleteButton, ProjectChange, ProjectDelete})
        QVERIFY2(!button(b.get(), n)->isEnabled(), qPrintable(QString::number(n)));

    // Insert still opens the form, for a blank project name.
    QTest::mouseClick(button(b.get(), InsertButton), Qt::LeftButton);
    Window* form = waitForForm();
    QVERIFY(form);
    QVERIFY(isBlank(b->context().field(TableId::Helpids, HEL::PROJECTNAME)));
    QTest::mouseClick(form->controlAs<QAbstractButton>(FormCancel), Qt::LeftButton);
    QTRY_VERIFY(!b->formOpen());
    QVERIFY(!b.projects()->isEnabled());
}

void TestHelpIdsWindow::cancelledFormLeavesListsAsTheyWere()
{
    qbtest::ScriptedDialogs dialogs; // any question not expected fails the test
    Db db;
    db.addProject(QStringLiteral("BETA"));
    for (const QString& id : numbered(QStringLiteral("B"), 12))
        db.addHelpId(QStringLiteral("BETA"), id);
    Browse b;
    b.records()->setFocus();
    // Moves the page away from the start, so a reload from the first record after Cancel would be
    // noticed.
    QTest::keyClick(b.records()->view(), Qt::Key_PageDown);
    QTRY_VERIFY(b.records()->cell(1, 0) != QStringLiteral("B01"));
    const QStringList before = shown(b.records());
    doubleClickRow(b.records(), 2);
    Window* form = waitForForm();
    QVERIFY(form);
    QCOMPARE(b->windowRequest(), int(ChangeRecord));
    // Row 2 on screen is index 1 in the saved list.
    QCOMPARE(form->controlAs<QLineEdit>(FormHelpId)->text(), before.at(1));
    QTest::mouseClick(form->controlAs<QAbstractButton>(FormCancel), Qt::LeftButton);
    QTRY_VERIFY(!b->formOpen());
    QCOMPARE(b->windowResponse(), int(RequestCancelled));
    // Cancelling leaves the response behind but clears the request, so no later step takes the
    // window to be still busy with a change.
    QCOMPARE(b->windowRequest(), int(NoRequest));
    // The whole page is compared, so the lists must neither scroll nor reload from another record.
    QCOMPARE(shown(b.records()), before);
    QCOMPARE(highlightedText(b.records()), before.at(1));
}

void TestHelpIdsWindow::printsTheHighlightedProject()
{
    qbtest::ScriptedDialogs dialogs;
    Db db;
    db.addProject(QStringLiteral("ALPHA"));
    db.addProject(QStringLiteral("BETA"));
    db.addHelpId(QStringLiteral("ALPHA"), QStringLiteral("ALPHA_ONLY"), QStringLiteral("AlphaProc"));
    db.addHelpId(QStringLiteral("BETA"), QStringLiteral("BETA_ONE"), QStringLiteral("BetaProc"));
    const QString pdf = QFileInfo(db.path()).absolutePath() + QStringLiteral("/report.pdf");
    // Set before printing, so the report goes to a file the test can read.
    setPrintPdfOverride(pdf);
    // The destructor takes the override back on every way out, including the early return of a
    // failed check. Otherwise later prints would go to this file.
    struct Restore {
        ~Restore() { setPrintPdfOverride(QString()); }
    } restore;

    Browse b;
    clickRow(b.projects(), 2);
    QTRY_COMPARE(shown(b.records()), QStringList{"BETA_ONE"});
    QTest::keyClick(b.records()->view(), Qt::Key_P, Qt::ControlModifier);
    // A size above zero may be seen while pages are still being written; the notice tells that the
    // report has ended, so both are needed before the file is read.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pdf).size() > 0 && !dialogs.notices.isEmpty(), 20000);
    QProcess text;
    // The final "-" sends the text to standard output, where it is read back. pdftotext has to be
    // installed: when it cannot start, waitForFinished() gives false and the test fails.
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(20000));
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    QVERIFY2(printed.contains(QStringLiteral("BETA_ONE")), qPrintable(printed));
    // Shows that the report is limited to the project; finding BETA_ONE alone would also hold for
    // a report of every help ID.
    QVERIFY(!printed.contains(QStringLiteral("ALPHA_ONLY")));
    // Print changes nothing in the window.
    QCOMPARE(trimmedQ(globals().SelectedProject), QStringLiteral("BETA"));
    QCOMPARE(b->windowRequest(), int(NoRequest));
    QCOMPARE(highlightedText(b.projects()), QStringLiteral("BETA"));
}

// Two windows share the last highlighted project; Print prints the one its own list highlights.
void TestHelpIdsWindow::printsItsOwnProjectWhenAnotherWindowHighlightedOneLater()
{
    qbtest::ScriptedDialogs dialogs;
    Db db;
    db.addProject(QStringLiteral("ALPHA"));
    db.addProject(QStringLiteral("BETA"));
    db.addHelpId(QStringLiteral("ALPHA"), QStringLiteral("ALPHA_ONLY"), QStringLiteral("AlphaProc"));
    db.addHelpId(QStringLiteral("BETA"), QStringLiteral("BETA_ONE"), QStringLiteral("BetaProc"));
    const QString pdf = QFileInfo(db.path()).absolutePath() + QStringLiteral("/report.pdf");
    setPrintPdfOverride(pdf);
    struct Restore {
        ~Restore() { setPrintPdfOverride(QString()); }
    } restore;

    // Opened and moved to BETA before the second window exists, so the second one is the last to
    // set the shared global.
    Browse first;
    clickRow(first.projects(), 2);
    QTRY_COMPARE(shown(first.records()), QStringList{"BETA_ONE"});
    Browse second; // highlights its first project, ALPHA
    // Makes sure the global has been overwritten before the first window prints; without this the
    // test could pass with the global still at BETA.
    QTRY_COMPARE(trimmedQ(globals().SelectedProject), QStringLiteral("ALPHA"));

    QVERIFY(first.activate());
    // Coming back to the front must not move the first window's highlight to the project the other
    // window chose.
    QCOMPARE(highlightedText(first.projects()), QStringLiteral("BETA"));
    QTest::mouseClick(button(first.get(), PrintButton), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pdf).size() > 0 && !dialogs.notices.isEmpty(), 20000);
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(20000));
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    QVERIFY2(printed.contains(QStringLiteral("BETA_ONE")), qPrintable(printed));
    // ALPHA_ONLY would be in the text if the report had taken its project from the global.
    QVERIFY(!printed.contains(QStringLiteral("ALPHA_ONLY")));
}

void TestHelpIdsWindow::closeReleasesTablesAndLeavesResponse()
{
    qbtest::ScriptedDialogs dialogs; // any question not expected fails the test
    Db db;
    db.addProject(QStringLiteral("BETA"));
    db.addHelpId(QStringLiteral("BETA"), QStringLiteral("B1"));
    // The tables may already be in use before the window opens, so later counts are compared with
    // these and not with zero.
    const int projects = db.station().useCount(TableId::Projects);
    const int helpids = db.station().useCount(TableId::Helpids);
    {
        // Held without the Browse helper, because the test closes the window itself and checks the
        // moment it is gone.
        QPointer<BrowseWindow> bw = openBrowse(helpIdsSpec());
        QVERIFY(QTest::qWaitForWindowActive(bw->window()));
        // The open window holds one use of each of the two tables, and must give both back when it
        // ends.
        QCOMPARE(db.station().useCount(TableId::Projects), projects + 1);
        QCOMPARE(db.station().useCount(TableId::Helpids), helpids + 1);
        // The form completes a change; the close box then leaves that response.
        QTRY_VERIFY(bw->windowReady());
        QTest::keyClick(bw->recordListControl()->view(), Qt::Key_Return, Qt::ControlModifier);
        Window* form = waitForForm();
        QVERIFY(form);
        typeInto(form, FormProcedure, QStringLiteral("x"));
        QTest::mouseClick(form->controlAs<QAbstractButton>(FormOk), Qt::LeftButton);
        QTRY_VERIFY(!bw->formOpen());
        // Closing the window itself does not set a response, so the one from the completed form is
        // still there afterwards.
        bw->window()->close();
        // Waits until the window is deleted, so the use counts below are read after it has ended.
        QTRY_VERIFY(!bw);
        QCOMPARE(globals().CallResponse, int(RequestCompleted));
    }
    QCOMPARE(db.station().useCount(TableId::Projects), projects);
    QCOMPARE(db.station().useCount(TableId::Helpids), helpids);

    // Close always leaves the response cancelled.
    QPointer<BrowseWindow> bw = openBrowse(helpIdsSpec());
    QVERIFY(QTest::qWaitForWindowActive(bw->window()));
    QTRY_VERIFY(bw->windowReady());
    // Escape stands for the Close button. The global still holds RequestCompleted from the first
    // half, so finding RequestCancelled shows that Close set it.
    QTest::keyClick(bw->window(), Qt::Key_Escape);
    QTRY_VERIFY(!bw);
    QCOMPARE(globals().CallResponse, int(RequestCancelled));
    QCOMPARE(db.station().useCount(TableId::Helpids), helpids);
}

void TestHelpIdsWindow::closeRequestKeepsAnOpenForm()
{
    // Closing every window at once (the toolbar closing) must not take a form and its edits along.
    qbtest::ScriptedDialogs dialogs;
    Db db;
    db.addProject(QStringLiteral("BETA"));
    const int helpids = db.station().useCount(TableId::Helpids);
    QPointer<BrowseWindow> bw = openBrowse(helpIdsSpec());
    QVERIFY(QTest::qWaitForWindowActive(bw->window()));
    QTRY_VERIFY(bw->windowReady());
    QTest::mouseClick(button(bw, 4), Qt::LeftButton); // Insert
    Window* form = waitForForm();
    QVERIFY(form);
    // Gives the form something to lose, and makes the later Cancel ask its question.
    typeInto(form, FormHelpId, QStringLiteral("KEPT"));
    bw->window()->close();
    // Lets the event loop run, so a close that went through by mistake would have happened before
    // the checks.
    QTest::qWait(20);
    QVERIFY(bw);
    QVERIFY(bw->formOpen());
    // The same window as before, and not a new form opened in its place.
    QCOMPARE(openForm(), form);
    QCOMPARE(form->controlAs<QLineEdit>(FormHelpId)->text(), QStringLiteral("KEPT"));

    // Once the form has gone, the browse ends as it was asked to, on its own.
    dialogs.expectMessage(QStringLiteral("Update Cancelled"), AnswerNo);
    // The test does not close the browse a second time; the earlier request is carried out when
    // the form ends. Answering No drops the edit, so BETA has no records in the end.
    QTest::mouseClick(form->controlAs<QAbstractButton>(FormCancel), Qt::LeftButton);
    QTRY_VERIFY(!bw);
    QCOMPARE(globals().CallResponse, int(RequestCancelled));
    QCOMPARE(db.station().useCount(TableId::Helpids), helpids);
    QCOMPARE(db.helpIds(QStringLiteral("BETA")), QStringList());
}

// Two windows work on the same table, each through its own context. While a form in the first
// holds an edit of B02, the second moves around, and neither may disturb the other's record.
void TestHelpIdsWindow::secondWindowWorksWhileFormOpen()
{
    qbtest::ScriptedDialogs dialogs; // any question not expected fails the test
    Db db;
    db.addProject(QStringLiteral("BETA"));
    for (const QString& id : numbered(QStringLiteral("B"), 30))
        db.addHelpId(QStringLiteral("BETA"), id, QStringLiteral("P"));
    Browse first;
    Browse second;

    // The first window changes B02 in its form.
    QVERIFY(first.activate());
    clickRow(first.records(), 2);
    QTRY_COMPARE(trimmedQ(first->context().field(TableId::Helpids, HEL::HELPIDS)), QStringLiteral("B02"));
    QTest::mouseClick(button(first.get(), ChangeButton), Qt::LeftButton);
    Window* form = waitForForm();
    QVERIFY(form);
    // Typed but not saved yet, so the edit has to survive everything the second window does.
    typeInto(form, FormProcedure, QStringLiteral("Changed"));

    // Meanwhile the second scrolls, highlights other records and regains the focus.
    QVERIFY(second.activate());
    second.records()->setFocus();
    // Two pages down takes the second window well away from B02, so its current record differs
    // from the one in the form.
    QTest::keyClick(second.records()->view(), Qt::Key_PageDown);
    QTest::keyClick(second.records()->view(), Qt::Key_PageDown);
    QTRY_VERIFY(second.records()->cell(1, 0) != QStringLiteral("B01"));
    const QString secondHighlight = highlightedText(second.records());
    // The second window's buffer follows its own highlight although the first window has a form
    // open.
    QTRY_COMPARE(trimmedQ(second->context().field(TableId::Helpids, HEL::HELPIDS)), secondHighlight);
    QWidget other;
    // Losing and regaining the focus makes the second window refresh its lists; it must come back
    // to the same record.
    QVERIFY(focusElsewhere(other));
    QVERIFY(second.activate());
    QTRY_COMPARE(highlightedText(second.records()), secondHighlight);
    QVERIFY(first->formOpen());

    // The first form's save writes its own record, and only that.
    form->activateWindow();
    // The form has to be in front again before it is clicked, since the second window was active
    // last.
    QVERIFY(QTest::qWaitForWindowActive(form));
    QTest::mouseClick(form->controlAs<QAbstractButton>(FormOk), Qt::LeftButton);
    QTRY_VERIFY(!first->formOpen());
    // Row 2, column 1: the procedure name of B02 in the first window.
    QCOMPARE(first.records()->cell(2, 1), QStringLiteral("Changed"));
    // A context of its own reads the stored records, so the checks do not depend on what either
    // window has in its buffers.
    Context reader(db.station());
    // The key is made of project name and help ID. The project stays the same for all reads, and
    // the loop sets the help ID.
    reader.set({TableId::Helpids, HEL::PROJECTNAME}, T("BETA"));
    for (const QString& id : numbered(QStringLiteral("B"), 30)) {
        reader.set({TableId::Helpids, HEL::HELPIDS}, fromQString(id));
        // 0 means that the record was found. All 30 are read: B02 must hold "Changed" and the
        // other 29 still "P", so a save to a wrong record would be noticed.
        QCOMPARE(reader.getByKey(TableId::Helpids, HEL::HELPPROJECTKEY), 0);
        QCOMPARE(trimmedQ(reader.field(TableId::Helpids, HEL::PROCEDURENAME)),
                 id == QStringLiteral("B02") ? QStringLiteral("Changed") : QStringLiteral("P"));
    }
    // The second shows the change once it is back in front.
    QVERIFY(second.activate());
    QTRY_COMPARE(highlightedText(second.records()), secondHighlight);
}

void TestHelpIdsWindow::recordGoneAtAnotherStation_data()
{
    QTest::addColumn<bool>("change");
    QTest::newRow("delete") << false;
    QTest::newRow("change") << true;
}

// Another copy of the program deletes the highlighted record; this window's delete or change of it
// is refused, touches no other record, and the list shows what is stored.
void TestHelpIdsWindow::recordGoneAtAnotherStation()
{
    QFETCH(bool, change);
    qbtest::ScriptedDialogs dialogs;
    Db db;
    db.addProject(QStringLiteral("ALPHA"));
    db.addProject(QStringLiteral("BETA"));
    for (const QString& id : numbered(QStringLiteral("A"), 3))
        db.addHelpId(QStringLiteral("ALPHA"), id, QStringLiteral("AlphaProc"));
    db.addHelpId(QStringLiteral("BETA"), QStringLiteral("B01"), QStringLiteral("BetaProc"));
    Browse b;
    QTRY_COMPARE(shown(b.records()), QStringList({"A01", "A02", "A03"}));
    // The fill read on past A03 into BETA's records before it stopped.
    clickRow(b.records(), 3);
    QTRY_COMPARE(highlightedText(b.records()), QStringLiteral("A03"));
    // Deletes the record behind the window's back, so the list still shows A03. A DELETE returns
    // no rows, hence the empty list.
    QCOMPARE(qbtest::peerSql(db.path(), QStringLiteral("DELETE FROM helpids WHERE helpids = 'A03'")), QStringList());

    if (change) {
        doubleClickRow(b.records(), 3);
        Window* form = waitForForm();
        QVERIFY(form);
        // Gives OK a change to write; the missing record is noticed when the form tries to save
        // it.
        typeInto(form, FormProcedure, QStringLiteral("Edited"));
        // The messages come in this order: first the error with its cause, then a question that is
        // answered No, which ends the update as cancelled.
        dialogs
            .expectMessage(QStringLiteral("Update Operation Error"), AnswerOk,
                           QStringLiteral("An error (Record Not Available (33)) was experienced when attempting to "
                                          "update a record from the file.  Probable Cause: Record Changed/Deleted by "
                                          "Another Station."))
            .expectMessage(QStringLiteral("Record Update Error"), AnswerNo);
        QTest::mouseClick(form->controlAs<QAbstractButton>(FormOk), Qt::LeftButton);
    } else {
        b.records()->setFocus();
        // Deleting asks for confirmation first, so this branch has one message more than the
        // change does.
        dialogs.expectMessage(QStringLiteral("Confirm Delete"), AnswerOk)
            .expectMessage(QStringLiteral("Delete Operation Error"), AnswerOk,
                           QStringLiteral("An error (Record Not Available (33)) was experienced when attempting to "
                                          "delete a record from the file HelpIds.  Probable Cause: Record Deleted by "
                                          "Another Station."))
            .expectMessage(QStringLiteral("Record Update Error"), AnswerNo);
        QTest::keyClick(b.records()->view(), Qt::Key_Delete);
    }
    // Zero pending means that every expected message has come up.
    QTRY_COMPARE(dialogs.pending(), 0);
    QTRY_VERIFY(!b->formOpen());
    QCOMPARE(b->windowResponse(), int(RequestCancelled));
    // B01 is the record that followed A03 in the table. It must still be there with its own
    // procedure name, since a delete or update by position could have hit it.
    QCOMPARE(qbtest::peerSql(db.path(), QStringLiteral("SELECT helpids, procedurename FROM helpids ORDER BY id")),
             QStringList({"A01|AlphaProc", "A02|AlphaProc", "B01|BetaProc"}));
    // The list is filled again after the refusal, which removes the row of the missing record.
    QTRY_COMPARE(shown(b.records()), QStringList({"A01", "A02"}));
}

QB_TEST(TestHelpIdsWindow)
#include "tst_helpids_window.moc"
