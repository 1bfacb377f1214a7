// The procedures browse: each project's procedures, and the data file of the highlighted
// procedure in the viewer below them.
#include "store/text_qstring.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"
#include "viewer/text_viewer.h"
#include "windows_fixture.h"

#include "desktop/print_model.h"
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using namespace qb;
using namespace wintest;
namespace Ctl = ProceduresControls;

namespace {

const QString FormTitle = QStringLiteral("Add/Edit Procedure Data");

// Reads the lines the viewer holds at this moment. Files load in the background, so a caller that
// expects a new text has to poll, as the tests do with QTRY_COMPARE. Entries are trimmed, and a
// viewer without lines gives an empty list.
QStringList viewerText(BrowseWindow& w)
{
    QStringList out;
    const ViewerLines& lines = viewerOf(w)->viewerLines();
    for (int64_t i = 0; i < lines.count(); ++i)
        out << trimmedQ(lines.entry(i));
    return out;
}

// Without a data argument the procedure gets a blank data file name, which is how the tests reach
// an empty viewer. The tests drop the result, so a failed add shows up only in their later list
// comparisons.
bool addProcedure(Db& db, const QString& project, const QString& name, const QString& data = {})
{
    return db.add(TableId::Procedures,
                  {{PRC::PROJECTNAME, project}, {PRC::PROCEDURENAME, name}, {PRC::PROCEDUREDATA, data}});
}

} // namespace

// Each test declares its Db before its Browse. Destructors run in reverse order, so the window
// closes while the station and the files it reads still exist; keep that order in new tests.
class ProceduresBrowseTest : public QObject {
    Q_OBJECT
private slots:
    // The process-wide values as the next test expects them.
    void cleanup() { wintest::resetGlobals(); }
    void init() { qputenv("QUILLBOX_EDITOR", "true"); }
    void anotherProjectShowsItsProcedureFile_data();
    void anotherProjectShowsItsProcedureFile();
    void blankDataFileAfterAFileEmptiesTheViewer();
    void typing_data();
    void typing();
    void changingTheDataFileReloadsTheViewer();
    void print_data();
    void print();
    void procedureNamesPerProject();
    void projectListKeysOpenTheProcedureForm();
};

// The first procedure of the other project names the same file, or another one.
void ProceduresBrowseTest::anotherProjectShowsItsProcedureFile_data()
{
    QTest::addColumn<bool>("sameFile");
    QTest::newRow("same file name: not reloaded") << true;
    QTest::newRow("another file: reloaded") << false;
}

void ProceduresBrowseTest::anotherProjectShowsItsProcedureFile()
{
    QFETCH(bool, sameFile);
    Db db;
    const QString shared = db.writeFile("shared.prc", {"shared data"});
    const QString own = db.writeFile("own.prc", {"own data"});
    db.addProject("First");
    db.addProject("Second");
    // Browse sorts before Update, so it is highlighted when the window opens and shared.prc is the
    // first file shown. Of Second's procedures Main comes first, which makes its file the one that
    // decides between the two cases.
    addProcedure(db, "First", "Browse", shared);
    addProcedure(db, "First", "Update", own);
    addProcedure(db, "Second", "Main", sameFile ? shared : own);
    addProcedure(db, "Second", "Report");
    qbtest::ScriptedDialogs dialogs;
    // A value that matches neither project, so the comparison at the end would notice the browse
    // writing either name here.
    globals().SelectedProject = fitted(T("chosen elsewhere"), 20);
    Browse b(proceduresBrowse());
    QVERIFY(b.ready());
    QCOMPARE(rows(b.records()), (QStringList{"Browse", "Update"}));
    QTRY_COMPARE(viewerText(*b), QStringList{"shared data"});
    // Created only after the first file is shown, so the count covers just the loads that the move
    // to Second causes.
    QSignalSpy loads(viewerOf(*b), &TextViewer::loadFinished);

    key(b.projects(), Qt::Key_Down);
    QCOMPARE(highlightedCell(b.projects()), QStringLiteral("Second"));
    QCOMPARE(rows(b.records()), (QStringList{"Main", "Report"}));
    QCOMPARE(highlightedCell(b.records()), QStringLiteral("Main"));
    QCOMPARE(b.control<QLabel>(Ctl::ProjectName)->text(), QStringLiteral("Second"));
    // A load that is skipped sends no signal to wait for, so this case lets pending work run
    // before it expects a count of 0. The other case can poll for the new text, and the count of 1
    // then rules out a second load of the same file.
    if (sameFile) {
        settle(100);
        QCOMPARE(loads.count(), 0);
        QCOMPARE(viewerText(*b), QStringList{"shared data"});
    } else {
        QTRY_COMPARE(viewerText(*b), QStringList{"own data"});
        QCOMPARE(loads.count(), 1);
    }
    // This browse does not choose the project the reports print.
    QCOMPARE(globals().SelectedProject, fitted(T("chosen elsewhere"), 20));
}

void ProceduresBrowseTest::blankDataFileAfterAFileEmptiesTheViewer()
{
    Db db;
    db.addProject("First");
    addProcedure(db, "First", "Alpha", db.writeFile("a.prc", {"alpha data"}));
    addProcedure(db, "First", "Beta");
    db.addProject("Second");
    qbtest::ScriptedDialogs dialogs; // any message fails the test
    Browse b(proceduresBrowse());
    QVERIFY(b.ready());
    QTRY_COMPARE(viewerText(*b), QStringList{"alpha data"});

    clickRow(b.records(), 2);
    QCOMPARE(highlightedCell(b.records()), QStringLiteral("Beta"));
    // Beta names no file, so the old text has to go and the viewer list is disabled with it.
    QTRY_VERIFY(viewerText(*b).isEmpty());
    QVERIFY(!b.control<ViewerList>(Ctl::Viewer)->isEnabled());

    // Alpha names the same file as before Beta was highlighted. Emptying the viewer must also
    // forget that name, or the rule that an unchanged file is not reloaded would leave the viewer
    // empty here.
    clickRow(b.records(), 1);
    QTRY_COMPARE(viewerText(*b), QStringList{"alpha data"});
    // A project without procedures: empty lists, disabled buttons, empty viewer.
    key(b.projects(), Qt::Key_Down);
    QVERIFY(rows(b.records()).isEmpty());
    QVERIFY(!b.records()->isEnabled());
    QVERIFY(!b.window()->control(Ctl::Change)->isEnabled());
    QVERIFY(!b.window()->control(Ctl::Delete)->isEnabled());
    // Insert stays enabled because it is the way to add the first procedure of an empty project.
    QVERIFY(b.window()->control(Ctl::Insert)->isEnabled());
    QTRY_VERIFY(viewerText(*b).isEmpty());
    QVERIFY(!b.control<ViewerList>(Ctl::Viewer)->isEnabled());
}

// A typed letter seeks in the project list and does nothing in the procedure list.
void ProceduresBrowseTest::typing_data()
{
    QTest::addColumn<bool>("inProjects");
    QTest::addColumn<QString>("letter");
    QTest::addColumn<QString>("project");
    QTest::addColumn<QString>("procedure");
    // The lower-case letter finds Second, so the seek ignores case. Its procedure list has to
    // follow, which is why Main is expected.
    QTest::newRow("project list, s") << true << "s"
                                     << "Second"
                                     << "Main";
    // No project begins with T and both sort before it, so the highlight ends on the last one,
    // Second.
    QTest::newRow("project list, T after the last") << true << "T"
                                                    << "Second"
                                                    << "Main";
    // Update begins with this letter, so a seek in the procedure list would move the highlight off
    // Browse and fail the row.
    QTest::newRow("procedure list, u") << false << "u"
                                       << "First"
                                       << "Browse";
    QTest::newRow("procedure list, U") << false << "U"
                                       << "First"
                                       << "Browse";
}

void ProceduresBrowseTest::typing()
{
    QFETCH(bool, inProjects);
    QFETCH(QString, letter);
    QFETCH(QString, project);
    QFETCH(QString, procedure);
    Db db;
    db.addProject("First");
    db.addProject("Second");
    addProcedure(db, "First", "Browse");
    addProcedure(db, "First", "Update");
    addProcedure(db, "Second", "Main");
    Browse b(proceduresBrowse());
    QVERIFY(b.ready());
    typeIn(inProjects ? b.projects() : b.records(), letter);
    QCOMPARE(highlightedCell(b.projects()), project);
    QCOMPARE(highlightedCell(b.records()), procedure);
}

void ProceduresBrowseTest::changingTheDataFileReloadsTheViewer()
{
    Db db;
    const QString before = db.writeFile("before.prc", {"before"});
    const QString after = db.writeFile("after.prc", {"after", "and more"});
    db.addProject("First");
    addProcedure(db, "First", "Browse", before);
    qbtest::ScriptedDialogs dialogs;
    Browse b(proceduresBrowse());
    QVERIFY(b.ready());
    QTRY_COMPARE(viewerText(*b), QStringList{"before"});

    // Ctrl+Enter opens the form for the highlighted record. In this form control 1 is the
    // procedure name, 2 the data file, 3 saves and 4 cancels.
    key(b.records(), Qt::Key_Return, Qt::ControlModifier);
    Window* form = waitForWindow(FormTitle);
    QVERIFY(form);
    auto* name = form->controlAs<QLineEdit>(1);
    QCOMPARE(name->text(), QStringLiteral("Browse"));
    // The answer has to be queued before the Tab key is sent, because the dialog opens as soon as
    // the focus reaches the data file field.
    dialogs.expectOpenFile(after);
    QTest::keyClick(name, Qt::Key_Tab); // the data file field opens the file dialog
    QTRY_COMPARE(form->controlAs<QLineEdit>(2)->text(), after);
    // While the form is open the viewer stays as it was.
    QCOMPARE(viewerText(*b), QStringList{"before"});
    press(form, 3);
    QVERIFY(noWindowTitled(FormTitle));
    // Column 1 of the procedure list holds the data file name. The row shows the saved value
    // first, and the viewer's text may arrive later, so only the text is polled.
    QCOMPARE(highlightedCell(b.records(), 1), after);
    QTRY_COMPARE(viewerText(*b), (QStringList{"after", "and more"}));
}

// Print prints the viewer's text, and nothing at all when the viewer is empty.
void ProceduresBrowseTest::print_data()
{
    QTest::addColumn<bool>("withFile");
    QTest::newRow("empty viewer") << false;
    QTest::newRow("a file shown") << true;
}

void ProceduresBrowseTest::print()
{
    QFETCH(bool, withFile);
    Db db;
    db.addProject("First");
    addProcedure(db, "First", "Browse", withFile ? db.writeFile("p.prc", {"printed line"}) : QString());
    qbtest::ScriptedDialogs dialogs;
    Browse b(proceduresBrowse());
    QVERIFY(b.ready());
    // With a file this waits for its text, since printing before the load would meet an empty
    // viewer. Without one the condition holds as long as the viewer stays empty.
    QTRY_COMPARE(viewerText(*b).isEmpty(), !withFile);
    const QString pdf = db.filePath("out.pdf");
    setPrintPdfOverride(pdf);
    // The spy exists before the key is sent, so a print that finishes quickly is not missed.
    QSignalSpy printed(viewerOf(*b), &TextViewer::printFinished);
    QTest::keyClick(b.window(), Qt::Key_P, Qt::ControlModifier);
    if (withFile)
        QVERIFY(printed.wait(20000));
    else
        settle(300);
    // The override outlives this window, so it is cleared before a later test can print into this
    // test's file.
    setPrintPdfOverride({});
    QCOMPARE(QFile::exists(pdf), withFile);
}

// The same procedure name may be filed under two projects, but only once under one.
void ProceduresBrowseTest::procedureNamesPerProject()
{
    Db db;
    db.addProject("First");
    db.addProject("Second");
    addProcedure(db, "First", "Main");
    qbtest::ScriptedDialogs dialogs;
    Browse b(proceduresBrowse());
    QVERIFY(b.ready());
    key(b.projects(), Qt::Key_Down);
    QCOMPARE(highlightedCell(b.projects()), QStringLiteral("Second"));

    // Returns the form so that the caller can check it opened. After a successful save the form
    // closes, so the first caller uses the pointer only as a yes or no; the second one goes on
    // using it because the refused form stays open.
    auto insertMain = [&] {
        press(b.window(), Ctl::Insert);
        Window* form = waitForWindow(FormTitle);
        // The cast gives both return statements the type Window*, which a lambda with a deduced
        // return type requires.
        if (!form)
            return static_cast<Window*>(nullptr);
        auto* name = form->controlAs<QLineEdit>(1);
        QTest::keyClicks(name, "Main");
        QTest::keyClick(name, Qt::Key_Return); // OK
        return form;
    };
    QVERIFY(insertMain());
    QVERIFY(noWindowTitled(FormTitle));
    QCOMPARE(rows(b.records()), QStringList{"Main"});

    // Second already holds Main from the first insert. The message appears while insertMain is
    // still sending Return, so it has to be expected before that call.
    dialogs.expectMessage("Duplicate Key Error", AnswerOk,
                          "Adding this record creates a duplicate entry for the key:PRc:ProcedureProjectKey");
    Window* form = insertMain();
    QVERIFY(form);
    QTRY_COMPARE(dialogs.pending(), 0);
    QVERIFY(form->isVisible()); // refused: the form stays for another try
    // The form holds typed text, so cancelling asks a question first; answering No closes the form
    // and stores nothing.
    dialogs.expectMessage("Update Cancelled", AnswerNo);
    press(form, 4);
    QVERIFY(noWindowTitled(FormTitle));
    // One Main for each project remains. The empty part after the last bar is the data file name,
    // which neither record has.
    QCOMPARE(db.records(TableId::Procedures, PRC::PROCEDUREPROJECTKEY), (QStringList{"Main|First|", "Main|Second|"}));
}

// In this window the project list's keys reach the procedure form too; Insert adds a procedure of
// the highlighted project.
void ProceduresBrowseTest::projectListKeysOpenTheProcedureForm()
{
    Db db;
    db.addProject("First");
    addProcedure(db, "First", "Main");
    qbtest::ScriptedDialogs dialogs;
    Browse b(proceduresBrowse());
    QVERIFY(b.ready());
    key(b.projects(), Qt::Key_Insert);
    Window* form = waitForWindow(FormTitle);
    QVERIFY(form);
    // Control 6 is the label with the project's name. The empty name field below it tells a new
    // record from the Main that the list has highlighted.
    QCOMPARE(form->controlAs<QLabel>(6)->text().trimmed(), QStringLiteral("First"));
    QCOMPARE(form->controlAs<QLineEdit>(1)->text(), QString());
    QTest::keyClick(form->controlAs<QLineEdit>(1), Qt::Key_Escape);
    QVERIFY(noWindowTitled(FormTitle));
    // Closing the form does not ensure that the browse is the active window again, and the next
    // key needs it to be.
    QVERIFY(b.activate());

    // From the project list this key changes the highlighted procedure, not the project, so the
    // form opens with Main filled in.
    key(b.projects(), Qt::Key_Return, Qt::ControlModifier);
    form = waitForWindow(FormTitle);
    QVERIFY(form);
    QCOMPARE(form->controlAs<QLabel>(6)->text().trimmed(), QStringLiteral("First"));
    QCOMPARE(form->controlAs<QLineEdit>(1)->text(), QStringLiteral("Main"));
    QTest::keyClick(form->controlAs<QLineEdit>(1), Qt::Key_Escape);
    QVERIFY(noWindowTitled(FormTitle));
}

QB_TEST(ProceduresBrowseTest)
#include "tst_procedures.moc"
