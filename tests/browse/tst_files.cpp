// The files browse: the notes box, the Clipboard button, the project list's keys and Print.
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"
#include "windows_fixture.h"

#include "desktop/print_model.h"
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

using namespace qb;
using namespace wintest;
namespace Ctl = FilesControls;

namespace {

// Drives the files browse with key presses, clicks and button presses, then checks what the lists
// and notes box show, what the tables hold, and what was launched or printed. The tests fill the
// tables before they open the browse, so it comes up with the first project highlighted, along
// with that project's first file if there is one. The highlighted project and the last response
// live in globals that outlast a window, which is why cleanup resets them between tests. Where a
// question may come up, ScriptedDialogs must know the answer before the key that raises it.
const QString FormTitle = QStringLiteral("Add/Edit Files");

// The notes travel as a separate argument, not as a field, and default to none. Callers drop the
// result, so a failed add shows up in the comparisons that follow.
bool addFile(Db& db, const QString& project, const QString& file, const QString& notes = {})
{
    return db.add(TableId::Ctext, {{TEX::PROJECTNAME, project}, {TEX::TEXTFILE, file}}, notes);
}

// Plain text gives the line breaks back as "\n", so notes of several lines compare directly with
// the stored string.
QString notesBox(const Browse& b)
{
    return b.control<QPlainTextEdit>(Ctl::NotesBox)->toPlainText();
}

} // namespace

class FilesBrowseTest : public QObject {
    Q_OBJECT
private slots:
    // The process-wide values as the next test expects them.
    void cleanup() { wintest::resetGlobals(); }
    // The clipboard test expects this same word as the name of the started program.
    void init() { qputenv("QUILLBOX_EDITOR", "true"); }
    void notesFollowTheHighlight();
    void notesBoxWritesNothing();
    void editingOnlyTheNotesAsksBeforeCancelling();
    void clipboard_data();
    void clipboard();
    void projectListKeysChangeNothing_data();
    void projectListKeysChangeNothing();
    void printWritesTheFilesReport();
};

// The three projects cover the three cases for the box: files with notes, a file without notes,
// and no file at all.
void FilesBrowseTest::notesFollowTheHighlight()
{
    Db db;
    db.addProject("First");
    db.addProject("Second");
    db.addProject("Third");
    addFile(db, "First", "/src/a.clw", "notes of a\nsecond line");
    addFile(db, "First", "/src/b.clw", "notes of b");
    addFile(db, "Second", "/src/c.clw");
    Browse b(filesBrowse());
    QVERIFY(b.ready());
    QCOMPARE(rows(b.records()), (QStringList{"/src/a.clw", "/src/b.clw"}));
    QCOMPARE(notesBox(b), QStringLiteral("notes of a\nsecond line"));

    key(b.records(), Qt::Key_Down);
    QCOMPARE(notesBox(b), QStringLiteral("notes of b"));
    // Rows count from 1, so this goes back from /src/b.clw to /src/a.clw, by mouse where the step
    // before used a key.
    clickRow(b.records(), 1);
    QCOMPARE(notesBox(b), QStringLiteral("notes of a\nsecond line"));

    key(b.projects(), Qt::Key_Down); // a file without notes
    QCOMPARE(highlightedCell(b.projects()), QStringLiteral("Second"));
    QCOMPARE(rows(b.records()), QStringList{"/src/c.clw"});
    QCOMPARE(notesBox(b), QString());
    key(b.projects(), Qt::Key_Up);
    QCOMPARE(notesBox(b), QStringLiteral("notes of a\nsecond line"));
    // End goes from First straight to the last project. With no record to show, the box must be
    // emptied and not keep the notes of /src/a.clw.
    key(b.projects(), Qt::Key_End); // no files at all
    QCOMPARE(highlightedCell(b.projects()), QStringLiteral("Third"));
    QVERIFY(rows(b.records()).isEmpty());
    QCOMPARE(notesBox(b), QString());
}

// Text typed into the box never reaches the table; the next refresh shows the stored notes.
void FilesBrowseTest::notesBoxWritesNothing()
{
    Db db;
    db.addProject("First");
    addFile(db, "First", "/src/a.clw", "stored");
    addFile(db, "First", "/src/b.clw", "other");
    Browse b(filesBrowse());
    QVERIFY(b.ready());
    auto* box = b.control<QPlainTextEdit>(Ctl::NotesBox);
    box->setFocus();
    QTest::keyClicks(box, "typed");
    // Down and Up leave the record and return to it, which refills the box; read without moving,
    // it could still show the typed text.
    key(b.records(), Qt::Key_Down);
    key(b.records(), Qt::Key_Up);
    QCOMPARE(notesBox(b), QStringLiteral("stored"));
    // Rows read as file|project|notes. Both are compared, so typed text that landed in /src/b.clw
    // while the highlight moved would be noticed too.
    QCOMPARE(db.records(TableId::Ctext, TEX::TEXTPROJECTKEY),
             (QStringList{"/src/a.clw|First|stored", "/src/b.clw|First|other"}));
}

// The notes are part of what the form compares: a change to them alone is a change.
void FilesBrowseTest::editingOnlyTheNotesAsksBeforeCancelling()
{
    Db db;
    db.addProject("First");
    addFile(db, "First", "/src/a.clw", "old notes");
    qbtest::ScriptedDialogs dialogs;
    Browse b(filesBrowse());
    QVERIFY(b.ready());
    key(b.records(), Qt::Key_Return, Qt::ControlModifier);
    Window* form = waitForWindow(FormTitle);
    QVERIFY(form);
    auto* notes = form->controlAs<QPlainTextEdit>(4);
    QCOMPARE(notes->toPlainText(), QStringLiteral("old notes"));
    // Only the notes are touched; file and project stay as loaded, so the question on Escape can
    // come from nothing but the notes.
    notes->setFocus();
    notes->moveCursor(QTextCursor::End);
    QTest::keyClicks(notes, " and new");

    dialogs.expectMessage("Update Cancelled", AnswerNo, "Do you want to save the changes to this record?");
    QTest::keyClick(notes, Qt::Key_Escape);
    // Waits until the question has been asked and answered; the form must be gone after that.
    QTRY_COMPARE(dialogs.pending(), 0);
    QVERIFY(noWindowTitled(FormTitle));
    QCOMPARE(db.records(TableId::Ctext, TEX::TEXTPROJECTKEY), QStringList{"/src/a.clw|First|old notes"});
    QCOMPARE(notesBox(b), QStringLiteral("old notes"));
}

// "Clipboard" opens the highlighted file in the text editor, its whole name as one argument.
void FilesBrowseTest::clipboard_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("plain name") << "/src/a.clw" << QStringList{"/src/a.clw"};
    QTest::newRow("spaces and shell characters")
        << "/my files/a b; rm -rf x $(y).txt" << QStringList{"/my files/a b; rm -rf x $(y).txt"};
    // 1 + 46 + 1 = 48 characters. The closing "z" differs from the filler, so a name cut by one
    // character would not compare equal.
    const QString full48 = "/" + QString(46, 'n') + "z";
    QTest::newRow("48 characters, all of them") << full48 << QStringList{full48};
    // The empty name makes clipboard() skip addFile. The expected list has no entries, which is
    // not the same as one empty argument.
    QTest::newRow("empty list: the editor with no file") << QString() << QStringList{};
}

void FilesBrowseTest::clipboard()
{
    QFETCH(QString, file);
    QFETCH(QStringList, arguments);
    Db db;
    db.addProject("First");
    if (!file.isEmpty())
        addFile(db, "First", file);
    RecordingLauncher launcher;
    Browse b(filesBrowse());
    QVERIFY(b.ready());
    press(b.window(), Ctl::Clipboard);
    // Checked before first() is used, since first() needs a list with at least one entry.
    QCOMPARE(launcher.starts.size(), 1);
    QCOMPARE(launcher.starts.first().program, QStringLiteral("true")); // QUILLBOX_EDITOR
    QCOMPARE(launcher.starts.first().arguments, arguments);
}

// This window never adds, changes or deletes a project: the project list's keys open no form and
// leave the page as it was, even with a completed response left over from an earlier form.
void FilesBrowseTest::projectListKeysChangeNothing_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Insert") << int(Qt::Key_Insert) << int(Qt::NoModifier);
    QTest::newRow("Delete") << int(Qt::Key_Delete) << int(Qt::NoModifier);
    QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << int(Qt::ControlModifier);
}

void FilesBrowseTest::projectListKeysChangeNothing()
{
    // This local hides the fixture's key() function, so the call below has to be written
    // wintest::key.
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Db db;
    db.addProject("First");
    db.addProject("Second");
    addFile(db, "First", "/src/a.clw");
    qbtest::ScriptedDialogs dialogs; // no confirmation, no form question
    Browse b(filesBrowse());
    QVERIFY(b.ready());
    // Set once the browse is ready, so nothing done while it opens can replace the value before
    // the key arrives.
    globals().CallResponse = RequestCompleted;
    wintest::key(b.projects(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(noWindowTitled(FormTitle));
    QCOMPARE(rows(b.projects()), (QStringList{"First", "Second"}));
    QCOMPARE(highlightedCell(b.projects()), QStringLiteral("First"));
    QCOMPARE(rows(b.records()), QStringList{"/src/a.clw"});
    // The table is checked as well as the list, because a list that was not reloaded would hide a
    // deleted project.
    QCOMPARE(db.records(TableId::Projects, PRJ::PROJECTKEY), (QStringList{"First|", "Second|"}));
}

void FilesBrowseTest::printWritesTheFilesReport()
{
    Db db;
    db.addProject("First");
    db.addProject("Second");
    // The file is filed under Second, so the highlight has to move there before printing.
    addFile(db, "Second", "/src/printed.clw", "printed notes");
    qbtest::ScriptedDialogs dialogs;
    Browse b(filesBrowse());
    QVERIFY(b.ready());
    key(b.projects(), Qt::Key_Down);
    // The global holds the name fitted to 20 characters, so the expected value is fitted the same
    // way.
    QCOMPARE(globals().SelectedProject, fitted(T("Second"), 20));
    const QString pdf = db.filePath("files.pdf");
    setPrintPdfOverride(pdf);
    press(b.window(), Ctl::Print);
    // Written and ended: the notice says where the pages went.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pdf).size() > 0 && !dialogs.notices.isEmpty(), 10000);
    setPrintPdfOverride({});
}

QB_TEST(FilesBrowseTest)
#include "tst_files.moc"
