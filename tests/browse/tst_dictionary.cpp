// The projects browse: projects kept through the project form, and the dictionary file of the
// highlighted project in the viewer below the list.
#include "store/text_qstring.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"
#include "viewer/text_viewer.h"
#include "windows_fixture.h"

#include "desktop/print_model.h"
#include <QAbstractButton>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using namespace qb;
using namespace wintest;

namespace {

// Finds the form after Insert or Change and, once OK is pressed, shows that it has gone.
const QString FormTitle = QStringLiteral("Add/Edit Project & Dictionary");

// The lines the viewer holds, trimmed.
QStringList viewerText(BrowseWindow& w)
{
    // Leading blanks survive trimmedQ: the insert test expects "  Name STRING(20)" with its
    // indent.
    QStringList out;
    const ViewerLines& lines = viewerOf(w)->viewerLines();
    for (int64_t i = 0; i < lines.count(); ++i)
        out << trimmedQ(lines.entry(i));
    return out;
}

// The list control that shows the lines; viewerOf gives the TextViewer that loads them and reports
// its state.
ViewerList* viewerList(const Browse& b)
{
    return b.control<ViewerList>(DictionaryControls::Viewer);
}

bool enabled(const Browse& b, int control)
{
    return b.window()->control(control)->isEnabled();
}

} // namespace

class DictionaryBrowseTest : public QObject {
    Q_OBJECT
private slots:
    // The process-wide values as the next test expects them.
    void cleanup() { wintest::resetGlobals(); }
    // Qt Test calls init before each test function, and before each row of a data-driven one, so
    // the editor setting is in place before a window opens.
    void init() { qputenv("QUILLBOX_EDITOR", "true"); }
    void layout();
    void insertShowsItsDictionary();
    void changeReloadsOnlyForAnotherFile_data();
    void changeReloadsOnlyForAnotherFile();
    void deletingTheLastProjectEmptiesEverything();
    void blankDictionaryAfterAFileEmptiesTheViewer();
    void thumb_data();
    void thumb();
    void notesAndPrint();
};

void DictionaryBrowseTest::layout()
{
    Db db;
    db.addProject("Alpha");
    // No project has this name, so the last check would notice if opening the browse had put Alpha
    // in its place.
    globals().SelectedProject = fitted(T("chosen elsewhere"), 20);
    Browse b(dictionaryBrowse());
    QVERIFY(b.ready());
    QCOMPARE(b.window()->windowTitle(), QStringLiteral("View Dictionary"));
    // QCOMPARE wants the same type on both sides, hence size_t for the count.
    QCOMPARE(b.projects()->columns().size(), size_t(2));
    QCOMPARE(b.projects()->columns()[1].header, QStringLiteral("Dictionary Data File"));
    // Select is hidden; the project buttons are visible.
    QVERIFY(!b.window()->control(DictionaryControls::Select)->isVisible());
    for (int n : {DictionaryControls::Insert, DictionaryControls::Change, DictionaryControls::Delete})
        QVERIFY(b.window()->control(n)->isVisible());
    QVERIFY(enabled(b, DictionaryControls::Insert));
    QVERIFY(enabled(b, DictionaryControls::Change));
    QVERIFY(b.projects()->isEnabled());
    // The projects browse does not choose the project the reports print.
    QCOMPARE(globals().SelectedProject, fitted(T("chosen elsewhere"), 20));
}

// Goes the user's whole way: Insert, the form, the file dialog, OK. Then the stored record, the
// list, the highlight and the viewer must all agree on the new project.
void DictionaryBrowseTest::insertShowsItsDictionary()
{
    Db db;
    db.addProject("Beta");
    const QString dict = db.writeFile("alpha.txd", {"FILE Customers", "  Name STRING(20)"});
    qbtest::ScriptedDialogs dialogs;
    Browse b(dictionaryBrowse());
    QVERIFY(b.ready());
    // Beta has no dictionary, so text that appears later can only come from the inserted project.
    QVERIFY(viewerText(*b).isEmpty());

    press(b.window(), DictionaryControls::Insert);
    Window* form = waitForWindow(FormTitle);
    QVERIFY(form);
    auto* name = form->controlAs<QLineEdit>(1);
    QVERIFY(name->hasFocus());
    QVERIFY(name->text().isEmpty()); // the buffer was cleared for the insert
    QTest::keyClicks(name, "Alpha");
    // Announced before the Tab, since the dialog opens as a result of that key and an unexpected
    // one fails the test.
    dialogs.expectOpenFile(dict);
    QTest::keyClick(name, Qt::Key_Tab); // entering the dictionary field opens the file dialog
    QTRY_COMPARE(form->controlAs<QLineEdit>(2)->text(), dict);
    press(form, 3);

    QVERIFY(noWindowTitled(FormTitle));
    // The records come in key order, each as name, bar, dictionary; Beta's second part is empty.
    QCOMPARE(db.records(TableId::Projects, PRJ::PROJECTKEY), (QStringList{"Alpha|" + dict, "Beta|"}));
    QCOMPARE(rows(b.projects()).value(0), QStringLiteral("Alpha"));
    QCOMPARE(highlightedCell(b.projects()), QStringLiteral("Alpha"));
    QCOMPARE(highlightedCell(b.projects(), 1), dict);
    // The viewer loads in its own time, so its text is waited for while the list is compared at
    // once.
    QTRY_COMPARE(viewerText(*b), (QStringList{"FILE Customers", "  Name STRING(20)"}));
    QVERIFY(viewerList(b)->isEnabled());
    QVERIFY(enabled(b, DictionaryControls::Change));
}

// Changing the highlighted project through the form reloads the viewer when the dictionary file
// changed, and leaves it alone when only the name did.
void DictionaryBrowseTest::changeReloadsOnlyForAnotherFile_data()
{
    QTest::addColumn<bool>("changeFile");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<bool>("reloads");
    // An empty newName means that the name stays as it is; the test then expects Alpha.
    QTest::newRow("only the dictionary file") << true << QString() << true;
    QTest::newRow("only the project name") << false << QString("Gamma") << false;
}

void DictionaryBrowseTest::changeReloadsOnlyForAnotherFile()
{
    QFETCH(bool, changeFile);
    QFETCH(QString, newName);
    QFETCH(bool, reloads);
    Db db;
    const QString first = db.writeFile("first.txd", {"first dictionary"});
    const QString second = db.writeFile("second.txd", {"second dictionary", "line 2"});
    db.addProject("Alpha", first);
    qbtest::ScriptedDialogs dialogs;
    Browse b(dictionaryBrowse());
    QVERIFY(b.ready());
    QTRY_COMPARE(viewerText(*b), QStringList{"first dictionary"});
    // Attached after the first text has arrived, so that the counts below speak of the change
    // alone.
    QSignalSpy loads(viewerOf(*b), &TextViewer::loadFinished);

    key(b.projects(), Qt::Key_Return, Qt::ControlModifier); // Change from the list
    Window* form = waitForWindow(FormTitle);
    QVERIFY(form);
    auto* name = form->controlAs<QLineEdit>(1);
    QCOMPARE(name->text(), QStringLiteral("Alpha"));
    if (changeFile) {
        dialogs.expectOpenFile(second);
        QTest::keyClick(name, Qt::Key_Tab);
        QTRY_COMPARE(form->controlAs<QLineEdit>(2)->text(), second);
    } else {
        // Selecting first makes the typing replace the old name; otherwise the two would run
        // together. No Tab follows, as entering the dictionary field would open a file dialog that
        // is not expected.
        name->selectAll();
        QTest::keyClicks(name, newName);
    }
    press(form, 3);
    QVERIFY(noWindowTitled(FormTitle));

    const QString shownName = newName.isEmpty() ? QStringLiteral("Alpha") : newName;
    QCOMPARE(highlightedCell(b.projects()), shownName);
    QCOMPARE(highlightedCell(b.projects(), 1), changeFile ? second : first);
    if (reloads) {
        QTRY_COMPARE(viewerText(*b), (QStringList{"second dictionary", "line 2"}));
        // The new text alone would not show a file loaded twice; the count does.
        QCOMPARE(loads.count(), 1);
    } else {
        // A reload would start or finish late, so pending work is run before the absence of one is
        // checked.
        settle();
        QVERIFY(!viewerOf(*b)->isLoading());
        QCOMPARE(loads.count(), 0);
        QCOMPARE(viewerText(*b), QStringList{"first dictionary"});
    }
}

// With no project left, the list, Change, Delete and the viewer must all be disabled, while Insert
// stays enabled as the way to begin again.
void DictionaryBrowseTest::deletingTheLastProjectEmptiesEverything()
{
    Db db;
    db.addProject("Alone", db.writeFile("alone.txd", {"some text"}));
    qbtest::ScriptedDialogs dialogs;
    Browse b(dictionaryBrowse());
    QVERIFY(b.ready());
    QTRY_COMPARE(viewerText(*b), QStringList{"some text"});

    dialogs.expectMessage("Confirm Delete", AnswerOk);
    key(b.projects(), Qt::Key_Delete);
    // Nothing pending means that the confirmation really came and was answered; only then is the
    // empty list waited for.
    QTRY_COMPARE(dialogs.pending(), 0);
    QTRY_VERIFY(rows(b.projects()).isEmpty());
    QVERIFY(db.records(TableId::Projects, PRJ::PROJECTKEY).isEmpty());
    QVERIFY(!b.projects()->isEnabled());
    QVERIFY(!enabled(b, DictionaryControls::Change));
    QVERIFY(!enabled(b, DictionaryControls::Delete));
    QVERIFY(enabled(b, DictionaryControls::Insert));
    QTRY_VERIFY(viewerText(*b).isEmpty());
    QVERIFY(!viewerList(b)->isEnabled());
}

// No message comes: the scripted dialogs fail the test on any.
void DictionaryBrowseTest::blankDictionaryAfterAFileEmptiesTheViewer()
{
    Db db;
    db.addProject("Alpha", db.writeFile("a.txd", {"alpha text"}));
    db.addProject("Beta");
    qbtest::ScriptedDialogs dialogs;
    Browse b(dictionaryBrowse());
    QVERIFY(b.ready());
    QTRY_COMPARE(viewerText(*b), QStringList{"alpha text"});
    QVERIFY(viewerList(b)->isEnabled());

    // Beta sorts after Alpha and has no dictionary, so one step down goes from a loaded file to
    // none.
    key(b.projects(), Qt::Key_Down);
    QCOMPARE(highlightedCell(b.projects()), QStringLiteral("Beta"));
    QTRY_VERIFY(viewerText(*b).isEmpty());
    QVERIFY(!viewerList(b)->isEnabled());
    // An empty list could also belong to a file without lines; the state tells that no file is
    // shown.
    QCOMPARE(viewerOf(*b)->state(), TextViewer::State::EmptyDisabled);

    key(b.projects(), Qt::Key_Up); // and back: the file loads again
    QTRY_COMPARE(viewerText(*b), QStringList{"alpha text"});
}

// The fixed thumb: released in the middle it does nothing; at either end it goes there.
void DictionaryBrowseTest::thumb_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("expected"); // "same", or the row then highlighted
    QTest::newRow("middle") << 50 << "same";
    QTest::newRow("a quarter") << 25 << "same";
    // The ends are exact: 99 still counts as the middle, and only 100 goes to the last row.
    QTest::newRow("just short of the end") << 99 << "same";
    QTest::newRow("end") << 100 << "ZZ";
    QTest::newRow("start") << 1 << "P00";
}

void DictionaryBrowseTest::thumb()
{
    QFETCH(int, position);
    QFETCH(QString, expected);
    Db db;
    // Two digits with a leading zero keep the names in number order, P00 to P39; without it P10
    // would sort before P2. ZZ then comes last, making 41 rows.
    for (int i = 0; i < 40; ++i)
        db.addProject(QString("P%1").arg(i, 2, 10, QChar('0')));
    db.addProject("ZZ");
    Browse b(dictionaryBrowse());
    QVERIFY(b.ready());
    // Two pages down take the list away from its start but not as far as its end.
    key(b.projects(), Qt::Key_PageDown);
    key(b.projects(), Qt::Key_PageDown);
    const QStringList before = rows(b.projects());
    const QString highlightedBefore = highlightedCell(b.projects());
    // Were either end already in view, the rows for start and end would prove little.
    QVERIFY(!before.contains("P00") && !before.contains("ZZ"));

    releaseThumb(b.projects(), position);
    if (expected == "same") {
        QCOMPARE(rows(b.projects()), before);
        QCOMPARE(highlightedCell(b.projects()), highlightedBefore);
    } else {
        QTRY_COMPARE(highlightedCell(b.projects()), expected);
    }
}

// Notes starts the editor on the highlighted project's file; Print prints the viewer's lines.
void DictionaryBrowseTest::notesAndPrint()
{
    Db db;
    const QString dict = db.writeFile("n.txd", {"one", "two"});
    db.addProject("Alpha", dict);
    // Takes the place of a real editor start and keeps the arguments for the check below.
    RecordingLauncher launcher;
    qbtest::ScriptedDialogs dialogs;
    Browse b(dictionaryBrowse());
    QVERIFY(b.ready());
    QTRY_COMPARE(viewerText(*b), (QStringList{"one", "two"}));
    // The shortcuts are sent to the window itself, which has to be active for them to work.
    QVERIFY(b.activate());

    QTest::keyClick(b.window(), Qt::Key_N, Qt::ControlModifier);
    QTRY_COMPARE(launcher.starts.size(), 1);
    QCOMPARE(launcher.starts.first().arguments.value(0), dict);

    const QString pdf = db.filePath("printed.pdf");
    setPrintPdfOverride(pdf);
    // The spy is in place before the key is pressed. Its wait counts only signals that come after
    // the call, so the print has to finish from the event loop and not within the key click.
    QSignalSpy printed(viewerOf(*b), &TextViewer::printFinished);
    QTest::keyClick(b.window(), Qt::Key_P, Qt::ControlModifier);
    QVERIFY(printed.wait(20000));
    QVERIFY(QFile::exists(pdf));
    // Cleared so that a later print does not go to this file.
    setPrintPdfOverride({});
    // Neither reloads the viewer.
    QCOMPARE(viewerText(*b), (QStringList{"one", "two"}));
}

QB_TEST(DictionaryBrowseTest)
#include "tst_dictionary.moc"
