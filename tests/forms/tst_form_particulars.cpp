// What single forms do differently: the icon form's question and status line, the file form's
// notes, the project form's name rule, and the windows as laid out.
#include "form_fixture.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

#include "data/globals.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

using namespace qb;
using namespace formtest;

// Drives the update forms with simulated keys and clicks, then judges them by the response, the
// rows left in the tables and what the window shows. Every test builds its own Fixture, so no rows
// carry over from one data set to the next. The path is the same throughout: seed the tables,
// prime a record or an insert, open the form with fx.call, act on its controls, then read
// fx.response() or the stored rows. A message or file choice has to be scripted before the key or
// click that raises it, because the form asks while that event is still being handled.
Q_DECLARE_METATYPE(qb::FormId)

namespace {

// The notes tests append to the exact text "first notes" and look the row up by this path, so
// changing either string here changes what they must expect.
void seedFiles(Fixture& fx)
{
    fx.addProject("Alpha");
    fx.addItem(TableId::Ctext, "Alpha", "/src/main.clw", "first notes");
}

// The 4 is the number of the notes entry in the file form's window, so this is only for windows
// opened from FormId::UpdFiles.
QPlainTextEdit* notesOf(Window* w)
{
    return w->controlAs<QPlainTextEdit>(4);
}

QString storedNotes(Fixture& fx, const char* file)
{
    // The notes are read as the last value of the row, after its fields. A row that is not found
    // gives "<missing>", so a comparison fails with readable text instead of reading an empty
    // result.
    const auto r = fx.find(TableId::Ctext, "Alpha", QString::fromLatin1(file));
    return r ? r->last() : QStringLiteral("<missing>");
}

} // namespace

// Qt Test runs each private slot as a test and pairs a slot with the one of the same name plus
// "_data". Rename the two together, or the test loses its rows and its QFETCH calls find no
// columns.
class FormSpecificsTest : public QObject {
    Q_OBJECT
private slots:
    void iconCancelAsksAreYouSure_data();
    void iconCancelAsksAreYouSure();
    void statusLineShowsRequest_data();
    void statusLineShowsRequest();
    void notesOnlyEditAsksToSave_data();
    void notesOnlyEditAsksToSave();
    void notesHoldAThousandCharacters();
    void enterInNotesStartsANewLine();
    void notesBeingTypedSurviveARedisplay_data();
    void notesBeingTypedSurviveARedisplay();
    void projectNameRule_data();
    void projectNameRule();
    void renamedProjectLeavesItsRecords();
    void windowsAsLaidOut_data();
    void windowsAsLaidOut();
};

void FormSpecificsTest::iconCancelAsksAreYouSure_data()
{
    // QFETCH finds a column by this name and checks its type, so the enum answers are cast to int
    // to match the int fetched in the test.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("byEsc");
    QTest::newRow("No, Cancel button") << int(AnswerNo) << false;
    QTest::newRow("No, Esc") << int(AnswerNo) << true;
    QTest::newRow("Yes, Cancel button") << int(AnswerYes) << false;
    QTest::newRow("Yes, Esc") << int(AnswerYes) << true;
}

// Crosses both ways of cancelling with both answers: No must lead back to a form that can still
// save, Yes must close it and leave the table empty.
void FormSpecificsTest::iconCancelAsksAreYouSure()
{
    QFETCH(int, answer);
    QFETCH(bool, byEsc);
    const FormTraits& t = traits(FormId::UpdIcons);
    Fixture fx;
    fx.addProject("Alpha");
    fx.primeInsert(t, "Alpha");
    qbtest::ScriptedDialogs dialogs;
    Window* w = fx.call(t, InsertRecord);
    // QVERIFY returns from the test when it fails, so the lines below never use a null window.
    QVERIFY(w);
    QTest::keyClicks(w->control(1), QStringLiteral("/icons/app.ico"));

    dialogs.expectMessage(QStringLiteral("Update Cancelled"), answer, ConfirmCancelText);
    if (byEsc) {
        // Focus is moved off the icon entry before Esc. The later check that control 1 has the
        // focus after No therefore shows that the form put it back, not that it never left.
        w->control(2)->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(w->control(2), Qt::Key_Escape);
    } else {
        QTest::mouseClick(w->control(t.cancel), Qt::LeftButton);
    }
    // The question offers exactly Yes and No, with No as the default, so an Enter pressed by
    // reflex keeps the form and its typing.
    QCOMPARE(dialogs.messages.front().buttons, int(AnswerYes | AnswerNo));
    QCOMPARE(dialogs.messages.front().defaultButton, int(AnswerNo));

    if (answer == AnswerNo) {
        QCOMPARE(Fixture::openForm(), w);
        QCOMPARE(controlText(w, 1), QStringLiteral("/icons/app.ico"));
        QCOMPARE(QApplication::focusWidget(), w->control(1));
        // Answering No must not leave the form half cancelled: pressing OK afterwards still
        // completes the insert and stores the row.
        QTest::mouseClick(w->control(t.ok), Qt::LeftButton);
        QCOMPARE(fx.response(), int(RequestCompleted));
        QVERIFY(fx.find(TableId::Icons, "Alpha", QStringLiteral("/icons/app.ico")));
    } else {
        QVERIFY(!Fixture::openForm());
        QCOMPARE(fx.response(), int(RequestCancelled));
        // No icon row was seeded, so an empty table is enough to show that the cancelled insert
        // wrote nothing.
        QVERIFY(fx.rows(TableId::Icons).empty());
    }
}

void FormSpecificsTest::statusLineShowsRequest_data()
{
    QTest::addColumn<FormId>("form");
    QTest::addColumn<int>("request");
    QTest::addColumn<QString>("status");
    QTest::newRow("icons insert") << FormId::UpdIcons << int(InsertRecord) << QStringLiteral("Icon will be Added");
    QTest::newRow("icons change") << FormId::UpdIcons << int(ChangeRecord) << QStringLiteral("Icon will be Changed");
    // The other forms keep their captions to themselves.
    QTest::newRow("help id insert") << FormId::UpdHelpId << int(InsertRecord) << QString();
    QTest::newRow("files change") << FormId::UpdFiles << int(ChangeRecord) << QString();
}

// An empty expected text stands for a form without a status bar, so one column drives two checks:
// whether the window has the bar at all, and what it says.
void FormSpecificsTest::statusLineShowsRequest()
{
    QFETCH(FormId, form);
    QFETCH(int, request);
    QFETCH(QString, status);
    const FormTraits& t = traits(form);
    Fixture fx;
    fx.addProject("Alpha");
    fx.addItem(t.table, "Alpha", "ITEM1");
    if (request == InsertRecord)
        fx.primeInsert(t, "Alpha");
    else
        fx.primeRecord(t, "Alpha", "ITEM1");
    qbtest::ScriptedDialogs dialogs;
    Window* w = fx.call(t, request);
    QVERIFY(w);
    QCOMPARE(w->spec().statusBar, !status.isEmpty());
    QCOMPARE(w->statusText(), status);
    // Nothing was typed, so Cancel closes the form without a question and no answer is scripted.
    // This holds for the icon form too, which does ask once there is an entry to lose.
    QTest::mouseClick(w->control(t.cancel), Qt::LeftButton);
    QCOMPARE(fx.response(), int(RequestCancelled));
}

void FormSpecificsTest::notesOnlyEditAsksToSave_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("Yes") << int(AnswerYes);
    QTest::newRow("No") << int(AnswerNo);
}

// The file name stays untouched, so the question can only come from the form noticing the change
// in the notes.
void FormSpecificsTest::notesOnlyEditAsksToSave()
{
    QFETCH(int, answer);
    const FormTraits& t = traits(FormId::UpdFiles);
    Fixture fx;
    seedFiles(fx);
    fx.primeRecord(t, "Alpha", "/src/main.clw");
    qbtest::ScriptedDialogs dialogs;
    Window* w = fx.call(t, ChangeRecord);
    QVERIFY(w);
    QCOMPARE(notesOf(w)->toPlainText(), QStringLiteral("first notes"));
    notesOf(w)->setFocus(Qt::OtherFocusReason);
    // Without this move the typing would go in at the caret's opening position rather than after
    // "first notes", and the expected text would not match.
    notesOf(w)->moveCursor(QTextCursor::End);
    QTest::keyClicks(notesOf(w), QStringLiteral(", and more"));

    dialogs.expectMessage(SaveTitle, answer, SaveText);
    QTest::keyClick(notesOf(w), Qt::Key_Escape);
    QVERIFY(!Fixture::openForm());
    // Both answers close the form; only Yes writes. The row therefore ends as "first notes, and
    // more" or stays "first notes".
    QCOMPARE(storedNotes(fx, "/src/main.clw"),
             answer == AnswerYes ? QStringLiteral("first notes, and more") : QStringLiteral("first notes"));
}

void FormSpecificsTest::notesHoldAThousandCharacters()
{
    const FormTraits& t = traits(FormId::UpdFiles);
    Fixture fx;
    seedFiles(fx);
    fx.primeInsert(t, "Alpha");
    qbtest::ScriptedDialogs dialogs;
    Window* w = fx.call(t, InsertRecord);
    QVERIFY(w);
    QTest::keyClicks(w->control(2), QStringLiteral("/src/long.txt"));
    QString note;
    // Each pass adds one digit, 0 to 9 over and over, so the loop stops at exactly 1000
    // characters.
    for (int i = 0; note.size() < 1000; ++i)
        note += QString::number(i % 10);
    // Sends 1008 characters: the entry must keep the first 1000 and drop the eight of "overflow".
    // Comparing the stored row later shows that saving does not shorten the text either.
    QTest::keyClicks(notesOf(w), note + QStringLiteral("overflow"));
    QCOMPARE(notesOf(w)->toPlainText(), note);
    QTest::mouseClick(w->control(t.ok), Qt::LeftButton);
    QCOMPARE(fx.response(), int(RequestCompleted));
    QCOMPARE(storedNotes(fx, "/src/long.txt"), note);
}

// Enter is also the key of the OK button, so the notes entry has to take it first while it has the
// focus. The test presses it once in the notes and once in the file entry to show both meanings.
void FormSpecificsTest::enterInNotesStartsANewLine()
{
    const FormTraits& t = traits(FormId::UpdFiles);
    Fixture fx;
    seedFiles(fx);
    fx.primeRecord(t, "Alpha", "/src/main.clw");
    qbtest::ScriptedDialogs dialogs;
    Window* w = fx.call(t, ChangeRecord);
    QVERIFY(w);
    QPlainTextEdit* notes = notesOf(w);
    notes->setFocus(Qt::OtherFocusReason);
    notes->moveCursor(QTextCursor::End);
    QTest::keyClick(notes, Qt::Key_Return);
    QTest::keyClicks(notes, QStringLiteral("second line"));
    QCOMPARE(Fixture::openForm(), w); // Enter wrote a line break, it did not press OK
    QCOMPARE(notes->toPlainText(), QStringLiteral("first notes\nsecond line"));
    QTest::keyClick(w->control(2), Qt::Key_Return); // in the file entry it does
    QCOMPARE(fx.response(), int(RequestCompleted));
    QCOMPARE(storedNotes(fx, "/src/main.clw"), QStringLiteral("first notes\nsecond line"));
}

void FormSpecificsTest::notesBeingTypedSurviveARedisplay_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("another window and back") << QStringLiteral("away");
    QTest::newRow("file chosen by Ctrl+L") << QStringLiteral("dialog");
}

// Both cases stop typing after " and ", force the redisplay, then type "more" without touching
// focus or caret. The result is right only if text, trailing space, caret and focus all survive: a
// caret sent to the start would give "morefirst notes and ".
void FormSpecificsTest::notesBeingTypedSurviveARedisplay()
{
    // The form redisplays its fields while the user is in the middle of a word in the notes.
    QFETCH(QString, how);
    const FormTraits& t = traits(FormId::UpdFiles);
    Fixture fx;
    seedFiles(fx);
    fx.primeRecord(t, "Alpha", "/src/main.clw");
    qbtest::ScriptedDialogs dialogs;
    Window* w = fx.call(t, ChangeRecord);
    QVERIFY(w);
    QPlainTextEdit* notes = notesOf(w);
    notes->setFocus(Qt::OtherFocusReason);
    notes->moveCursor(QTextCursor::End);
    QTest::keyClicks(notes, QStringLiteral(" and "));
    if (how == QLatin1String("away")) {
        QVERIFY(Fixture::awayAndBack(w));
    } else {
        dialogs.expectOpenFile(QStringLiteral("/src/other.clw"));
        // The file dialog is opened by its key rather than by clicking the button, so the focus is
        // in the notes at the moment the chosen file is displayed.
        QTest::keyClick(notes, Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(controlText(w, 2), QStringLiteral("/src/other.clw"));
    }
    QCOMPARE(QApplication::focusWidget(), notes);
    QTest::keyClicks(notes, QStringLiteral("more"));
    QCOMPARE(notes->toPlainText(), QStringLiteral("first notes and more"));
    QTest::mouseClick(w->control(t.ok), Qt::LeftButton);
    QCOMPARE(fx.response(), int(RequestCompleted));
    // The dialog case changes the file name of the record itself, so after saving its notes are
    // found under the new path.
    const QString file =
        how == QLatin1String("away") ? QStringLiteral("/src/main.clw") : QStringLiteral("/src/other.clw");
    QCOMPARE(storedNotes(fx, file.toLatin1().constData()), QStringLiteral("first notes and more"));
}

void FormSpecificsTest::projectNameRule_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("blank"); // refused as having no name, not as a duplicate
    // The rows pin down three points: spaces alone count as no name, names are compared without
    // regard to case ("BETA" clashes with "Beta"), and a record does not clash with itself, so
    // "Alpha" may become "ALPHA".
    QTest::newRow("insert blank") << int(InsertRecord) << QString() << false << true;
    QTest::newRow("insert spaces") << int(InsertRecord) << QStringLiteral("   ") << false << true;
    QTest::newRow("insert same name") << int(InsertRecord) << QStringLiteral("Beta") << false << false;
    QTest::newRow("insert other case") << int(InsertRecord) << QStringLiteral("BETA") << false << false;
    QTest::newRow("insert new") << int(InsertRecord) << QStringLiteral("Gamma") << true << false;
    QTest::newRow("change blank") << int(ChangeRecord) << QString() << false << true;
    QTest::newRow("change to other's name") << int(ChangeRecord) << QStringLiteral("beta") << false << false;
    QTest::newRow("change own name's case") << int(ChangeRecord) << QStringLiteral("ALPHA") << true << false;
}

void FormSpecificsTest::projectNameRule()
{
    QFETCH(int, request);
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    QFETCH(bool, blank);
    const FormTraits& t = traits(FormId::UpdProject);
    Fixture fx;
    fx.addProject("Alpha", "/dict/alpha.dic");
    fx.addProject("Beta");
    if (request == InsertRecord)
        fx.primeInsert(t, "");
    else
        fx.primeRecord(t, "Alpha", "Alpha");
    // Taken before the form opens, so a refused save can be compared with the whole table and not
    // just with its row count.
    const auto before = fx.rows(TableId::Projects);
    qbtest::ScriptedDialogs dialogs;
    Window* w = fx.call(t, request);
    QVERIFY(w);
    // The old name is selected and deleted first because typing an empty name sends no keys;
    // without this, "change blank" would still hold "Alpha".
    QTest::keyClick(w->control(1), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w->control(1), Qt::Key_Delete);
    QTest::keyClicks(w->control(1), name);
    // Gives the form something to lose even when the name is blank, so that Esc after a refusal
    // does raise the save question.
    QTest::keyClicks(w->control(2), QStringLiteral("/dict/new.dic"));
    if (blank)
        dialogs.expectMessage(QStringLiteral("Project Name Required"), AnswerOk,
                              QStringLiteral("A project needs a name.  Type the project's name, then press OK."));
    else if (!accepted)
        dialogs.expectMessage(DuplicateTitle, AnswerOk, duplicateText(QStringLiteral("PRj:ProjectKey")));
    QTest::mouseClick(w->control(t.ok), Qt::LeftButton);

    if (accepted) {
        QCOMPARE(fx.response(), int(RequestCompleted));
        QVERIFY(fx.find(TableId::Projects, "", name));
        // Two projects are seeded, so an accepted insert leaves three rows and an accepted change
        // still two.
        QCOMPARE(int(fx.rows(TableId::Projects).size()), int(before.size()) + (request == InsertRecord ? 1 : 0));
        return;
    }
    // A refusal keeps the form open with the focus on the name, ready to be corrected, and leaves
    // every row as it was.
    QCOMPARE(Fixture::openForm(), w);
    QCOMPARE(QApplication::focusWidget(), w->control(1));
    QCOMPARE(fx.rows(TableId::Projects), before);
    dialogs.expectMessage(SaveTitle, AnswerNo, SaveText);
    QTest::keyClick(w->control(1), Qt::Key_Escape);
    QCOMPARE(fx.response(), int(RequestCancelled));
    QCOMPARE(fx.rows(TableId::Projects), before);
}

// Renaming does not cascade: the help id stays filed under "Alpha" although no project of that
// name is left. A change that moved the records along would fail here.
void FormSpecificsTest::renamedProjectLeavesItsRecords()
{
    const FormTraits& t = traits(FormId::UpdProject);
    Fixture fx;
    fx.addProject("Alpha");
    fx.addItem(TableId::Helpids, "Alpha", "HLP_MAIN");
    fx.primeRecord(t, "Alpha", "Alpha");
    qbtest::ScriptedDialogs dialogs;
    Window* w = fx.call(t, ChangeRecord);
    QVERIFY(w);
    QTest::keyClick(w->control(1), Qt::Key_A, Qt::ControlModifier);
    // The old name is still selected from Ctrl+A, so the first key typed replaces it.
    QTest::keyClicks(w->control(1), QStringLiteral("Gamma"));
    QTest::keyClick(w->control(1), Qt::Key_Return);
    QCOMPARE(fx.response(), int(RequestCompleted));
    QVERIFY(fx.find(TableId::Projects, "", QStringLiteral("Gamma")));
    QVERIFY(!fx.find(TableId::Projects, "", QStringLiteral("Alpha")));
    QVERIFY(fx.find(TableId::Helpids, "Alpha", QStringLiteral("HLP_MAIN")));
}

void FormSpecificsTest::windowsAsLaidOut_data()
{
    QTest::addColumn<FormId>("form");
    QTest::addColumn<QString>("title");
    // Sizes are in dialog units, which the test turns into pixels with the window's own font, so
    // they do not depend on the font in use.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QStringList>("prompts"); // in control order
    QTest::addColumn<QStringList>("tips");    // OK, Cancel, "..."
    QTest::newRow("UPDPROJECT") << FormId::UpdProject << "Add/Edit Project & Dictionary" << QSize(156, 60)
                                << QStringList{"Project Name:", "Dictionary File:"}
                                << QStringList{"OK", "Cancel", "..."};
    QTest::newRow("UPDHELPID") << FormId::UpdHelpId << "Add/Edit help ID" << QSize(109, 69)
                               << QStringList{"Help Id:", "Procedure or Control:"} << QStringList{"OK", "Cancel"};
    QTest::newRow("UPDICONS") << FormId::UpdIcons << "Add/Edit Icons" << QSize(155, 59) << QStringList{"Icon File:"}
                              << QStringList{"Accept Icon", "Cancel Icon", "Search for Icon File"};
    QTest::newRow("UPDPROCEDURES") << FormId::UpdProcedures << "Add/Edit Procedure Data" << QSize(158, 67)
                                   << QStringList{"Procedure Name:", "Procedure Data File:"}
                                   << QStringList{"OK", "Cancel", "..."};
    QTest::newRow("UPDFILES") << FormId::UpdFiles << "Add/Edit Files" << QSize(157, 94)
                              << QStringList{"Text File:", "File Notes:"} << QStringList{"OK", "Cancel", "..."};
}

void FormSpecificsTest::windowsAsLaidOut()
{
    QFETCH(FormId, form);
    QFETCH(QString, title);
    QFETCH(QSize, size);
    QFETCH(QStringList, prompts);
    QFETCH(QStringList, tips);
    const FormTraits& t = traits(form);
    Fixture fx;
    fx.addProject("Alpha");
    fx.primeInsert(t, "Alpha");
    qbtest::ScriptedDialogs dialogs;
    Window* w = fx.call(t, InsertRecord);
    QVERIFY(w);
    QCOMPARE(w->windowTitle(), title);
    QCOMPARE(w->spec().name, formName(form) + QStringLiteral("$FORMWINDOW"));
    const QSize inside = dluToPixels(w->font(), size);
    QCOMPARE(w->width(), inside.width());
    // The width must match exactly, while the laid-out height is only a minimum.
    QVERIFY(w->height() >= inside.height());

    QStringList shownPrompts;
    for (const ControlSpec& c : w->spec().controls)
        if (c.kind == ControlKind::Prompt)
            shownPrompts << w->controlAs<QLabel>(c.number)->text();
    QCOMPARE(shownPrompts, prompts);

    // OK on Enter, Cancel on Esc, "..." on Ctrl+L, each with its tip.
    const std::vector<std::pair<int, QKeySequence>> buttons = {{t.ok, QKeySequence(Qt::Key_Return)},
                                                               {t.cancel, QKeySequence(Qt::Key_Escape)},
                                                               {t.fileButton, QKeySequence(Qt::CTRL | Qt::Key_L)}};
    // Runs over the tips, not the buttons. The help id form lists two tips, so the third entry,
    // for a "..." button it does not have, is never looked up.
    for (int i = 0; i < tips.size(); ++i) {
        auto* b = w->controlAs<QAbstractButton>(buttons[size_t(i)].first);
        QVERIFY(b);
        QCOMPARE(w->controlSpec(buttons[size_t(i)].first)->key, buttons[size_t(i)].second);
        QCOMPARE(b->toolTip(), tips[i]);
    }
    // A zero here means the form has no line naming the project, and these checks are skipped.
    if (t.projectLine) {
        auto* line = w->controlAs<QLabel>(t.projectLine);
        QCOMPARE(line->text(), QStringLiteral("Alpha"));
        QCOMPARE(line->font().pointSize(), 10);
        QVERIFY(line->font().bold());
        QCOMPARE(line->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    }
    // The form opens on its first field.
    QCOMPARE(QApplication::focusWidget(), w->control(t.itemControl));
    // The file form opens at a fixed place, also given in dialog units. The others are checked by
    // comparing frame centres, with up to 3 pixels allowed on each axis.
    if (form == FormId::UpdFiles) {
        QCOMPARE(w->pos(), dluToPixels(w->font(), QRect(-1, 0, 0, 0)).topLeft());
    } else {
        // The others appear over the browse that called them.
        const QPoint offset = w->frameGeometry().center() - fx.owner().frameGeometry().center();
        QVERIFY2(qAbs(offset.x()) <= 3 && qAbs(offset.y()) <= 3,
                 qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
    }
    QTest::mouseClick(w->control(t.cancel), Qt::LeftButton);
    QCOMPARE(fx.response(), int(RequestCancelled));
}

QB_TEST(FormSpecificsTest)
#include "tst_form_particulars.moc"
