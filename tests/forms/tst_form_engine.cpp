// What all five forms share: the calling convention, cancelling, the save question, duplicate
// tests, the change-retry loop when the store is busy, deletes, entry widths and the project line.
#include "form_fixture.h"
#include "store/text_qstring.h"
#include "support/peer.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

#include "data/globals.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace qb;
using namespace formtest;

// QTest::addColumn() and QFETCH carry values through Qt's meta-type system, which has to know
// FormId.
Q_DECLARE_METATYPE(qb::FormId)

namespace {

// Alpha and Beta; under Alpha the items ITEM1 and ITEM2 of every child table.
void seed(Fixture& fx)
{
    fx.addProject("Alpha", "/work/alpha.dic");
    fx.addProject("Beta");
    for (TableId t : {TableId::Ctext, TableId::Icons, TableId::Procedures, TableId::Helpids}) {
        fx.addItem(t, "Alpha", "ITEM1", "first notes");
        fx.addItem(t, "Alpha", "ITEM2");
    }
}

// The record the change tests work on, and another one of the same project.
const char* firstItem(const FormTraits& t)
{
    return t.table == TableId::Projects ? "Alpha" : "ITEM1";
}
const char* secondItem(const FormTraits& t)
{
    return t.table == TableId::Projects ? "Beta" : "ITEM2";
}

// Every request other than an insert reads the first item, which serves a change as well as a
// delete. seed() must have run before, or primeRecord() fails the test.
void prime(Fixture& fx, const FormTraits& t, int request)
{
    if (request == InsertRecord)
        fx.primeInsert(t, "Alpha");
    else
        fx.primeRecord(t, "Alpha", firstItem(t));
}

QWidget* entryOf(Window* w, int control)
{
    return w->control(control);
}

void typeInto(Window* w, int control, const QString& text)
{
    QTest::keyClicks(entryOf(w, control), text);
}

void pressEsc(Window* w, int control)
{
    QTest::keyClick(entryOf(w, control), Qt::Key_Escape);
}

void pressOk(Window* w, const FormTraits& t)
{
    QTest::mouseClick(w->control(t.ok), Qt::LeftButton);
}

// Leaves a changed form without writing, by whichever question the form asks.
void abandon(qbtest::ScriptedDialogs& d, Window* w, const FormTraits& t)
{
    // Both questions have the same title, so the text tells them apart. The answers that leave are
    // opposite: No declines the save, Yes confirms the cancel.
    if (t.asksToSave)
        d.expectMessage(SaveTitle, AnswerNo, SaveText);
    else
        d.expectMessage(SaveTitle, AnswerYes, ConfirmCancelText);
    pressEsc(w, t.itemControl);
}

// A null `keep` takes all forms. Each row is filled with the id alone, so the caller must have
// added just the one FormId column.
void addFormRows(const char* suffix, bool (*keep)(const FormTraits&) = nullptr)
{
    for (FormId id : allForms()) {
        if (keep && !keep(traits(id)))
            continue;
        QTest::newRow(qPrintable(formName(id) + QLatin1String(suffix))) << id;
    }
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name with _data supplies. Every
// test builds its own Fixture, so records and use counts do not carry over. The script is declared
// after the fixture and is therefore gone before the fixture takes its tables and windows down.
class FormEngineTest : public QObject {
    Q_OBJECT
private slots:
    void leavingWithoutEditsAsksNothing_data();
    void leavingWithoutEditsAsksNothing();
    void saveQuestionAnswers_data();
    void saveQuestionAnswers();
    void saveQuestionYesRunsDuplicateTests_data();
    void saveQuestionYesRunsDuplicateTests();
    void duplicateInSameProjectRefused_data();
    void duplicateInSameProjectRefused();
    void sameItemUnderAnotherProjectAccepted_data();
    void sameItemUnderAnotherProjectAccepted();
    void failedInsertKeepsInput();
    void okWithoutEditsStillWrites_data();
    void okWithoutEditsStillWrites();
    void childRecordTakesProjectFromBuffer();
    void deleteAsksFirstAndOpensNoWindow_data();
    void deleteAsksFirstAndOpensNoWindow();
    void deleteOfRecordGoneElsewhereOffersRetry();
    void busySaveIsRetriedOnceTheLockIsFree_data();
    void busySaveIsRetriedOnceTheLockIsFree();
    void tablesReleasedOnEveryWayOut_data();
    void tablesReleasedOnEveryWayOut();
    void formGoesWithItsOwner();
    void entriesCutTypedInput_data();
    void entriesCutTypedInput();
    void projectLineFollowsProjectBuffer_data();
    void projectLineFollowsProjectBuffer();
};

// Five forms, two requests and three ways out make 30 rows.
void FormEngineTest::leavingWithoutEditsAsksNothing_data()
{
    QTest::addColumn<FormId>("form");
    QTest::addColumn<int>("request");
    QTest::addColumn<QString>("how");
    for (FormId id : allForms())
        for (int request : {int(InsertRecord), int(ChangeRecord)})
            for (const char* how : {"esc", "cancel button", "close box"})
                QTest::newRow(qPrintable(
                    QStringLiteral("%1 %2 %3").arg(formName(id), request == InsertRecord ? "insert" : "change", how)))
                    << id << request << QString::fromLatin1(how);
}

void FormEngineTest::leavingWithoutEditsAsksNothing()
{
    QFETCH(FormId, form);
    QFETCH(int, request);
    QFETCH(QString, how);
    const FormTraits& t = traits(form);
    Fixture fx;
    seed(fx);
    prime(fx, t, request);
    const auto before = fx.rows(t.table);
    // The fixture's own hold is part of these numbers, so an equal result at the end means that
    // the form gave back exactly what it took.
    const auto counts = fx.useCounts();
    // From here on the fixture's helpers use this script as well, since UnscriptedOpening steps
    // aside for it.
    qbtest::ScriptedDialogs dialogs; // nothing expected

    Window* w = fx.call(t, request);
    QVERIFY(w);
    QCOMPARE(fx.doneCalls(), 0); // the form runs on after the call returned
    QCOMPARE(w->windowModality(), Qt::WindowModal);
    QCOMPARE(w->parentWidget(), &fx.owner());
    // The form has taken the request and reset it by the time its window is up.
    QCOMPARE(globals().CallRequest, 0);

    if (how == QLatin1String("esc"))
        pressEsc(w, t.itemControl);
    else if (how == QLatin1String("cancel button"))
        QTest::mouseClick(w->control(t.cancel), Qt::LeftButton);
    else
        w->close();

    // There is no wait before this check: the finish must be reported before the key press, click
    // or close() returns.
    QCOMPARE(fx.doneCalls(), 1);
    QCOMPARE(fx.response(), int(RequestCancelled));
    QVERIFY(!Fixture::openForm());
    QVERIFY(dialogs.messages.empty());
    QCOMPARE(fx.rows(t.table), before);
    QCOMPARE(fx.useCounts(), counts);
}

// The icon form is left out because it asks another question. Four forms, two requests, three
// answers and two ways of leaving make 48 rows.
void FormEngineTest::saveQuestionAnswers_data()
{
    QTest::addColumn<FormId>("form");
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closeBox"); // else Esc
    for (FormId id : allForms()) {
        if (!traits(id).asksToSave)
            continue;
        for (int request : {int(InsertRecord), int(ChangeRecord)})
            for (auto [answer, name] :
                 {std::pair{int(AnswerYes), "Yes"}, {int(AnswerNo), "No"}, {int(AnswerCancel), "Cancel"}})
                for (bool closeBox : {false, true})
                    QTest::newRow(qPrintable(QStringLiteral("%1 %2 %3%4")
                                                 .arg(formName(id), request == InsertRecord ? "insert" : "change", name,
                                                      closeBox ? " close box" : "")))
                        << id << request << answer << closeBox;
    }
}

// Yes must write and finish, No must finish without writing, and Cancel must keep the form open
// with its input. The Cancel branch then has to leave by a second question, so that no row ends
// with an open form.
void FormEngineTest::saveQuestionAnswers()
{
    QFETCH(FormId, form);
    QFETCH(int, request);
    QFETCH(int, answer);
    QFETCH(bool, closeBox);
    const FormTraits& t = traits(form);
    Fixture fx;
    seed(fx);
    prime(fx, t, request);
    const auto before = fx.rows(t.table);
    qbtest::ScriptedDialogs dialogs;

    Window* w = fx.call(t, request);
    QVERIFY(w);
    // Neither name is among the seeded ones, so a Yes cannot run into the duplicate test.
    const QString typed = request == InsertRecord ? QStringLiteral("NEWONE") : QStringLiteral("RENAMED");
    retype(w, t.itemControl, typed);
    // Esc from elsewhere in the form, so that Cancel has to bring the focus back.
    QWidget* okButton = w->control(t.ok);
    okButton->setFocus(Qt::OtherFocusReason);
    dialogs.expectMessage(SaveTitle, answer, SaveText);
    // QWidget::close() returns whether the window was closed: true after Yes and No, false after
    // Cancel.
    if (closeBox)
        QVERIFY(w->close() == (answer != AnswerCancel));
    else
        QTest::keyClick(okButton, Qt::Key_Escape);

    if (answer == AnswerYes) {
        QCOMPARE(fx.doneCalls(), 1);
        QCOMPARE(fx.response(), int(RequestCompleted));
        QVERIFY(fx.find(t.table, "Alpha", typed));
        // An insert adds a row and a change rewrites one. The two seeded help ids, for example,
        // become three after an insert and stay two after a change.
        QCOMPARE(int(fx.rows(t.table).size()), int(before.size()) + (request == InsertRecord ? 1 : 0));
        if (request == ChangeRecord)
            QVERIFY(!fx.find(t.table, "Alpha", QLatin1String(firstItem(t))));
    } else if (answer == AnswerNo) {
        QCOMPARE(fx.doneCalls(), 1);
        QCOMPARE(fx.response(), int(RequestCancelled));
        QCOMPARE(fx.rows(t.table), before);
    } else {
        QCOMPARE(fx.doneCalls(), 0);
        QCOMPARE(Fixture::openForm(), w);
        QCOMPARE(QApplication::focusWidget(), w->control(t.itemControl));
        QCOMPARE(controlText(w, t.itemControl), typed);
        // The record buffer must hold the typed text as well as the entry, or going on after
        // Cancel would work with the old value.
        QCOMPARE(trimmedQ(fx.ctx().field(t.table, t.itemField)), typed);
        abandon(dialogs, w, t);
        QCOMPARE(fx.doneCalls(), 1);
        QCOMPARE(fx.rows(t.table), before);
    }
    QVERIFY(!Fixture::openForm());
}

void FormEngineTest::saveQuestionYesRunsDuplicateTests_data()
{
    QTest::addColumn<FormId>("form");
    // Leaves UpdHelpId, UpdProcedures and UpdFiles, the forms that ask to save and also file their
    // records under a project.
    addFormRows("", [](const FormTraits& t) { return t.asksToSave && t.projectField >= 0; });
}

void FormEngineTest::saveQuestionYesRunsDuplicateTests()
{
    QFETCH(FormId, form);
    const FormTraits& t = traits(form);
    Fixture fx;
    seed(fx);
    fx.primeInsert(t, "Alpha");
    const auto before = fx.rows(t.table);
    qbtest::ScriptedDialogs dialogs;

    Window* w = fx.call(t, InsertRecord);
    QVERIFY(w);
    typeInto(w, t.itemControl, QStringLiteral("ITEM1"));
    // Both messages are queued before the key press because both appear during it: the question
    // first, then the refusal that its Yes leads to.
    dialogs.expectMessage(SaveTitle, AnswerYes, SaveText)
        .expectMessage(DuplicateTitle, AnswerOk, duplicateText(QLatin1String(t.pairKey)));
    pressEsc(w, t.itemControl);

    QCOMPARE(Fixture::openForm(), w);
    QCOMPARE(fx.doneCalls(), 0);
    QCOMPARE(QApplication::focusWidget(), w->control(t.itemControl));
    QCOMPARE(fx.rows(t.table), before);
    // The refused save left the form changed, so leaving it raises the question again.
    abandon(dialogs, w, t);
    QCOMPARE(fx.response(), int(RequestCancelled));
}

void FormEngineTest::duplicateInSameProjectRefused_data()
{
    QTest::addColumn<FormId>("form");
    QTest::addColumn<int>("request");
    QTest::addColumn<QString>("typed");
    for (FormId id : allForms()) {
        if (traits(id).projectField < 0)
            continue; // the project form has its own rule
        QTest::newRow(qPrintable(formName(id) + " insert")) << id << int(InsertRecord) << QStringLiteral("ITEM1");
        // The duplicate test has to ignore case, while the entry must still show "item1" as it was
        // typed.
        QTest::newRow(qPrintable(formName(id) + " insert other case"))
            << id << int(InsertRecord) << QStringLiteral("item1");
        QTest::newRow(qPrintable(formName(id) + " change")) << id << int(ChangeRecord) << QStringLiteral("ITEM2");
        // The caller last read the very record that collides and did not let go of it.
        QTest::newRow(qPrintable(formName(id) + " insert after reading it"))
            << id << int(InsertRecord + 10) << QStringLiteral("ITEM1");
    }
}

void FormEngineTest::duplicateInSameProjectRefused()
{
    QFETCH(FormId, form);
    QFETCH(int, request);
    QFETCH(QString, typed);
    const FormTraits& t = traits(form);
    Fixture fx;
    seed(fx);
    // The added 10 is a marker between the data rows and this function. It is taken off here, so
    // the form sees an ordinary insert.
    if (request == InsertRecord + 10) {
        request = InsertRecord;
        // Reads the colliding record and then empties only the fields, without the forget() that
        // primeInsert() would call. The form must not take the record still remembered for the one
        // being edited and let the duplicate pass. The project is set again because item and
        // project collide only as a pair.
        fx.primeRecord(t, "Alpha", "ITEM1");
        fx.ctx().clear(t.table);
        fx.ctx().set({t.table, t.projectField}, T("Alpha"));
    } else {
        prime(fx, t, request); // change: ITEM1, renamed to the ITEM2 beside it
    }
    const auto before = fx.rows(t.table);
    qbtest::ScriptedDialogs dialogs;

    Window* w = fx.call(t, request);
    QVERIFY(w);
    retype(w, t.itemControl, typed);
    dialogs.expectMessage(DuplicateTitle, AnswerOk, duplicateText(QLatin1String(t.pairKey)));
    pressOk(w, t);

    // A refusal finishes nothing: the same window stays open, the focus returns to the item and
    // the typed text is kept for correction.
    QCOMPARE(Fixture::openForm(), w);
    QCOMPARE(fx.doneCalls(), 0);
    QCOMPARE(QApplication::focusWidget(), w->control(t.itemControl));
    QCOMPARE(controlText(w, t.itemControl), typed);
    QCOMPARE(fx.rows(t.table), before);
    abandon(dialogs, w, t);
    QCOMPARE(fx.rows(t.table), before);
}

void FormEngineTest::sameItemUnderAnotherProjectAccepted_data()
{
    QTest::addColumn<FormId>("form");
    QTest::addColumn<int>("request");
    for (FormId id : allForms()) {
        if (traits(id).projectField < 0)
            continue;
        QTest::newRow(qPrintable(formName(id) + " insert")) << id << int(InsertRecord);
        QTest::newRow(qPrintable(formName(id) + " change")) << id << int(ChangeRecord);
    }
}

void FormEngineTest::sameItemUnderAnotherProjectAccepted()
{
    QFETCH(FormId, form);
    QFETCH(int, request);
    const FormTraits& t = traits(form);
    Fixture fx;
    seed(fx);
    // seed() gives Beta no items, so the change row needs this one to rename.
    fx.addItem(t.table, "Beta", "ITEM9");
    if (request == InsertRecord)
        fx.primeInsert(t, "Beta");
    else
        fx.primeRecord(t, "Beta", "ITEM9");
    qbtest::ScriptedDialogs dialogs;

    Window* w = fx.call(t, request);
    QVERIFY(w);
    retype(w, t.itemControl, QStringLiteral("ITEM1"));
    pressOk(w, t);

    QCOMPARE(fx.doneCalls(), 1);
    QCOMPARE(fx.response(), int(RequestCompleted));
    QVERIFY(fx.find(t.table, "Beta", QStringLiteral("ITEM1")));
    // The record of the same name under Alpha must be left alone.
    QVERIFY(fx.find(t.table, "Alpha", QStringLiteral("ITEM1")));
    // An insert leaves ITEM9 beside the new record, while a change has turned it into ITEM1.
    QCOMPARE(bool(fx.find(t.table, "Beta", QStringLiteral("ITEM9"))), request == InsertRecord);
}

void FormEngineTest::failedInsertKeepsInput()
{
    const FormTraits& t = traits(FormId::UpdProcedures);
    // With 50 ms in place of the default 2000 the save gives up quickly on the held file.
    Fixture fx(true, 50);
    seed(fx);
    fx.primeInsert(t, "Alpha");
    qbtest::ScriptedDialogs dialogs;
    Window* w = fx.call(t, InsertRecord);
    QVERIFY(w);
    // Controls 1 and 2 are the item and the second entry in this form's traits.
    QTest::keyClicks(w->control(1), QStringLiteral("PostLedger"));
    QTest::keyClicks(w->control(2), QStringLiteral("/src/ledger.prc"));
    {
        // Another station holds the file for writing while this one saves.
        Station other(fx.path().toStdString());
        Context c(other);
        TableUse use(c, {t.table});
        // The click below must fall between this call and rollback(), so that the save meets the
        // held file and the error is shown while the click is handled.
        QCOMPARE(c.begin(t.table, 2), 0);
        dialogs.expectMessage(QStringLiteral("Record Insert Error"), AnswerOk);
        QTest::mouseClick(w->control(t.ok), Qt::LeftButton);
        QCOMPARE(c.rollback(t.table), 0);
    }
    QCOMPARE(Fixture::openForm(), w);
    QCOMPARE(fx.doneCalls(), 0);
    QCOMPARE(QApplication::focusWidget(), w->control(1));
    QCOMPARE(controlText(w, 1), QStringLiteral("PostLedger"));
    QCOMPARE(controlText(w, 2), QStringLiteral("/src/ledger.prc"));
    // The refused save must not have stored anything.
    QVERIFY(!fx.find(t.table, "Alpha", QStringLiteral("PostLedger")));

    // Nothing is typed again, so finding both values in the stored record proves that the failed
    // attempt lost no input.
    QTest::mouseClick(w->control(t.ok), Qt::LeftButton); // the file is free again
    QCOMPARE(fx.response(), int(RequestCompleted));
    const auto saved = fx.find(t.table, "Alpha", QStringLiteral("PostLedger"));
    QVERIFY(saved);
    QCOMPARE(saved->at(PRC::PROCEDUREDATA), QStringLiteral("/src/ledger.prc"));
}

void FormEngineTest::okWithoutEditsStillWrites_data()
{
    QTest::addColumn<FormId>("form");
    addFormRows("");
}

void FormEngineTest::okWithoutEditsStillWrites()
{
    QFETCH(FormId, form);
    const FormTraits& t = traits(form);
    Fixture fx;
    seed(fx);
    fx.primeRecord(t, "Alpha", firstItem(t));
    const auto before = fx.rows(t.table);
    qbtest::ScriptedDialogs dialogs;

    Window* w = fx.call(t, ChangeRecord);
    QVERIFY(w);
    QCOMPARE(controlText(w, t.itemControl), QString::fromLatin1(firstItem(t)));
    pressOk(w, t);
    QCOMPARE(fx.doneCalls(), 1);
    // The response shows that OK took the save path even without edits. The rows cannot show it,
    // since writing the same values leaves them as they were.
    QCOMPARE(fx.response(), int(RequestCompleted));
    QCOMPARE(fx.rows(t.table), before);
}

void FormEngineTest::childRecordTakesProjectFromBuffer()
{
    // The browse has Beta highlighted while the record it re-read still names Alpha. Saving files
    // it under Beta; the guard against other stations must not take that for their change.
    const FormTraits& t = traits(FormId::UpdHelpId);
    Fixture fx;
    seed(fx);
    fx.primeRecord(t, "Alpha", "ITEM1");
    {
        // primeRecord() left both buffers at Alpha. This block moves only the project buffer to
        // Beta and keeps the table in use just for the read.
        TableUse use(fx.ctx(), {TableId::Projects});
        fx.ctx().set({TableId::Projects, PRJ::PROJECTNAME}, T("Beta"));
        QCOMPARE(fx.ctx().getByKey(TableId::Projects, PRJ::PROJECTKEY), 0);
    }
    qbtest::ScriptedDialogs dialogs; // taking the project over is no edit: nothing is asked

    Window* w = fx.call(t, ChangeRecord);
    QVERIFY(w);
    QCOMPARE(w->controlAs<QLabel>(t.projectLine)->text(), QStringLiteral("Beta"));
    pressEsc(w, t.itemControl);
    QCOMPARE(fx.response(), int(RequestCancelled));
    // Showing Beta in the window must not have moved the stored record.
    QVERIFY(fx.find(t.table, "Alpha", QStringLiteral("ITEM1")));

    // The first run of the form has used the buffers, so the starting position is set up once
    // more.
    fx.primeRecord(t, "Alpha", "ITEM1");
    {
        TableUse use(fx.ctx(), {TableId::Projects});
        // This time only the name is set and no project is read, which is enough for the form to
        // file the record under Beta.
        fx.ctx().set({TableId::Projects, PRJ::PROJECTNAME}, T("Beta"));
    }
    w = fx.call(t, ChangeRecord);
    QVERIFY(w);
    pressOk(w, t);
    QCOMPARE(fx.response(), int(RequestCompleted));
    QVERIFY(fx.find(t.table, "Beta", QStringLiteral("ITEM1")));
    // The record was moved, not copied: nothing of that item remains under Alpha.
    QVERIFY(!fx.find(t.table, "Alpha", QStringLiteral("ITEM1")));
}

void FormEngineTest::deleteAsksFirstAndOpensNoWindow_data()
{
    QTest::addColumn<FormId>("form");
    QTest::addColumn<int>("answer");
    for (FormId id : allForms()) {
        QTest::newRow(qPrintable(formName(id) + " OK")) << id << int(AnswerOk);
        QTest::newRow(qPrintable(formName(id) + " Cancel")) << id << int(AnswerCancel);
    }
}

void FormEngineTest::deleteAsksFirstAndOpensNoWindow()
{
    QFETCH(FormId, form);
    QFETCH(int, answer);
    const FormTraits& t = traits(form);
    Fixture fx;
    seed(fx);
    fx.primeRecord(t, "Alpha", firstItem(t));
    const auto before = fx.rows(t.table);
    // Taken before the call, as the form must also give its tables back when it never opens a
    // window.
    const auto counts = fx.useCounts();
    qbtest::ScriptedDialogs dialogs;
    dialogs.expectMessage(DeleteTitle, answer);

    QVERIFY(!fx.call(t, DeleteRecord));
    QCOMPARE(fx.doneCalls(), 1); // before runForm returned: no window, no wait
    QCOMPARE(fx.useCounts(), counts);
    // With no form window the question opens over the browse.
    QCOMPARE(dialogs.owners.size(), size_t(1));
    QCOMPARE(dialogs.owners.front().data(), &fx.owner());
    // find() ignores the project for the projects table, so the value chosen for that form has no
    // effect.
    const char* project = t.table == TableId::Projects ? "" : "Alpha";
    if (answer == AnswerOk) {
        QCOMPARE(fx.response(), int(RequestCompleted));
        // Exactly one record may go; the two checks after this make sure that it was the primed
        // one and not its neighbour.
        QCOMPARE(fx.rows(t.table).size(), before.size() - 1);
        QVERIFY(!fx.find(t.table, project, QLatin1String(firstItem(t))));
        QVERIFY(fx.find(t.table, project, QLatin1String(secondItem(t))));
    } else {
        QCOMPARE(fx.response(), int(RequestCancelled));
        QCOMPARE(fx.rows(t.table), before);
    }
}

// Once another station has erased the record, each attempt fails. The form must go on offering a
// retry until the user gives up, and then report the delete as cancelled.
void FormEngineTest::deleteOfRecordGoneElsewhereOffersRetry()
{
    const FormTraits& t = traits(FormId::UpdHelpId);
    Fixture fx;
    seed(fx);
    fx.primeRecord(t, "Alpha", "ITEM1");
    {
        // This has to follow primeRecord(): the form's context must already have read the record
        // before it disappears.
        Station other(fx.path().toStdString());
        Context c(other);
        TableUse use(c, {t.table});
        QCOMPARE(c.setStart(t.table, 0), 0);
        QCOMPARE(c.next(t.table), 0);
        // Makes sure that the first record in the order is the primed one before it is erased.
        QCOMPARE(trimmedQ(c.field(t.table, t.itemField)), QStringLiteral("ITEM1"));
        QCOMPARE(c.erase(t.table), 0);
    }
    qbtest::ScriptedDialogs dialogs;
    // One round is an error followed by the retry question. The first Yes starts a second round
    // that fails in the same way, and No ends the call.
    dialogs.expectMessage(DeleteTitle, AnswerOk)
        .expectMessage(QStringLiteral("Delete Operation Error"), AnswerOk)
        .expectMessage(RetryTitle, AnswerYes)
        .expectMessage(QStringLiteral("Delete Operation Error"), AnswerOk)
        .expectMessage(RetryTitle, AnswerNo);
    QVERIFY(!fx.call(t, DeleteRecord));
    QCOMPARE(fx.doneCalls(), 1);
    QCOMPARE(fx.response(), int(RequestCancelled));
    // A delete that misses its record must not fall on the next one.
    QVERIFY(fx.find(t.table, "Alpha", QStringLiteral("ITEM2")));
}

void FormEngineTest::busySaveIsRetriedOnceTheLockIsFree_data()
{
    QTest::addColumn<int>("request");
    QTest::newRow("change") << int(ChangeRecord);
    QTest::newRow("delete") << int(DeleteRecord);
}

// Another program holds the write lock for longer than a save waits: the save is refused as busy,
// nothing is written meanwhile, and the retry the form offers goes through once the lock is free.
void FormEngineTest::busySaveIsRetriedOnceTheLockIsFree()
{
    QFETCH(int, request);
    const FormTraits& t = traits(FormId::UpdHelpId);
    Fixture fx;
    seed(fx);
    fx.primeRecord(t, "Alpha", "ITEM1");
    qbtest::ScriptedDialogs dialogs;
    QProcess holder;
    QVERIFY(qbtest::startPeer(holder, {"hold", fx.path(), "SELECT 1"}));
    // The save may start only after the other process reports that it has the lock; otherwise the
    // two would race and the save might succeed at once.
    QCOMPARE(qbtest::waitForLine(holder, "held"), QStringLiteral("held"));
    const bool change = request == ChangeRecord;
    // A delete asks for confirmation before its first attempt, whereas a change goes straight to
    // the write.
    if (!change)
        dialogs.expectMessage(DeleteTitle, AnswerOk);
    const QString error = QStringLiteral("An error (database is locked (5)) was experienced when attempting to ");
    dialogs
        .expectMessage(change ? "Update Operation Error" : "Delete Operation Error", AnswerOk,
                       change ? error + "update a record from the file.  Probable Cause: Database Busy."
                              : error + "delete a record from the file HelpIds.  Probable Cause: Database Busy.")
        .expectMessage(RetryTitle, AnswerYes, {}, [&] {
            // Runs while the retry question is up. ITEM1 is still stored, so the refused attempt
            // wrote nothing. The holder is then told to finish, and its commit is awaited before
            // the Yes takes effect, so the retry finds the lock free.
            QVERIFY(fx.find(t.table, "Alpha", QStringLiteral("ITEM1")));
            holder.write("go\n");
            QCOMPARE(qbtest::waitForLine(holder, "committed", 20000), QStringLiteral("committed"));
        });
    // For a delete the refusal and the retry both take place inside this call; for a change they
    // take place inside pressOk() below.
    Window* w = fx.call(t, request);
    if (change) {
        QVERIFY(w);
        retype(w, t.itemControl, QStringLiteral("MINE"));
        pressOk(w, t);
    }
    // Zero means that each queued message was really shown, the retry question included.
    QCOMPARE(dialogs.pending(), 0);
    QVERIFY(holder.waitForFinished());
    QCOMPARE(fx.response(), int(RequestCompleted));
    QVERIFY(!Fixture::openForm());
    // ITEM1 must be gone either way: renamed to MINE by the change or removed by the delete.
    QVERIFY(!fx.find(t.table, "Alpha", QStringLiteral("ITEM1")));
    QCOMPARE(bool(fx.find(t.table, "Alpha", QStringLiteral("MINE"))), change);
}

// Five forms with four ways out make 20 rows.
void FormEngineTest::tablesReleasedOnEveryWayOut_data()
{
    QTest::addColumn<FormId>("form");
    QTest::addColumn<QString>("way");
    for (FormId id : allForms())
        for (const char* way : {"insert saved", "insert cancelled", "delete", "delete cancelled"})
            QTest::newRow(qPrintable(formName(id) + " " + way)) << id << QString::fromLatin1(way);
}

void FormEngineTest::tablesReleasedOnEveryWayOut()
{
    QFETCH(FormId, form);
    QFETCH(QString, way);
    const FormTraits& t = traits(form);
    Fixture fx(false); // no browse holds a table
    seed(fx);
    const std::vector<int> none(5, 0);
    // Also shows that seed() released the tables it used, so any count seen later comes from the
    // form.
    QCOMPARE(fx.useCounts(), none);
    qbtest::ScriptedDialogs dialogs;

    // The prefix catches both delete rows, and the exact comparison below decides which of them
    // confirms.
    if (way.startsWith(QLatin1String("delete"))) {
        fx.primeRecord(t, "Alpha", firstItem(t));
        dialogs.expectMessage(DeleteTitle, way == QLatin1String("delete") ? AnswerOk : AnswerCancel);
        fx.call(t, DeleteRecord);
    } else {
        fx.primeInsert(t, "Alpha");
        Window* w = fx.call(t, InsertRecord);
        QVERIFY(w);
        // Open for the form alone while it runs: its own table, and the projects where it reads them.
        const bool readsProjects = form == FormId::UpdHelpId || form == FormId::UpdProcedures ||
                                   form == FormId::UpdFiles || form == FormId::UpdProject;
        // For the project form this line and the next look at the same table. That is why
        // readsProjects is true for it: the single use must show as 1 in both.
        QCOMPARE(fx.station().useCount(t.table), 1);
        QCOMPARE(fx.station().useCount(TableId::Projects), readsProjects ? 1 : 0);
        QVERIFY(fx.station().table(t.table).isOpen());
        if (way == QLatin1String("insert saved")) {
            typeInto(w, t.itemControl, QStringLiteral("NEWONE"));
            pressOk(w, t);
        } else {
            // Nothing was typed, so Esc leaves without a question and the script needs no entry.
            pressEsc(w, t.itemControl);
        }
    }
    QCOMPARE(fx.doneCalls(), 1);
    QCOMPARE(fx.useCounts(), none);
    // Beyond the counter, the last release has to close the table itself.
    QVERIFY(!fx.station().table(t.table).isOpen());
    QVERIFY(!fx.station().table(TableId::Projects).isOpen());
}

void FormEngineTest::formGoesWithItsOwner()
{
    const FormTraits& t = traits(FormId::UpdHelpId);
    Fixture fx;
    seed(fx);
    fx.primeInsert(t, "Alpha");
    qbtest::ScriptedDialogs dialogs;
    // The owner is destroyed in the middle of the test, so it cannot be the fixture's. For the
    // same reason runForm() is called directly, as call() passes the fixture's owner and its own
    // callback.
    auto owner = std::make_unique<QWidget>();
    owner->show();
    const auto counts = fx.useCounts();
    globals().CallRequest = InsertRecord;
    bool done = false;
    runForm(t.id, fx.ctx(), owner.get(), [&done] { done = true; });
    Window* w = Fixture::openForm();
    QVERIFY(w);
    // Typing makes this a changed form, which would ask when left in the usual way. With no
    // message expected, going down with the owner has to happen without a question.
    QTest::keyClicks(w->control(1), QStringLiteral("TYPED"));
    owner.reset(); // say the program ends with the form open
    QVERIFY(!Fixture::openForm());
    // The response is set although the callback is not run.
    QCOMPARE(fx.response(), int(RequestCancelled));
    QVERIFY(!done); // the browse it would report to is gone
    QVERIFY(!fx.find(t.table, "Alpha", QStringLiteral("TYPED")));
    QCoreApplication::processEvents(); // the call's own clean-up runs without touching the context
    QCOMPARE(fx.useCounts(), counts);  // and gives its tables back
}

// Each form has a row for its item, and UpdProject, UpdHelpId and UpdProcedures have another for
// their second entry: eight rows in all. The widths come from the field definitions, so the
// expected cut follows the table's layout.
void FormEngineTest::entriesCutTypedInput_data()
{
    QTest::addColumn<FormId>("form");
    QTest::addColumn<int>("control");
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("width");
    for (FormId id : allForms()) {
        const FormTraits& t = traits(id);
        const int itemWidth = fieldWidth({t.table, t.itemField});
        QTest::newRow(qPrintable(formName(id) + " item")) << id << t.itemControl << t.itemField << itemWidth;
        if (t.secondEntry)
            QTest::newRow(qPrintable(formName(id) + " second"))
                << id << t.secondEntry << t.secondField << fieldWidth({t.table, t.secondField});
    }
}

void FormEngineTest::entriesCutTypedInput()
{
    QFETCH(FormId, form);
    QFETCH(int, control);
    QFETCH(int, field);
    QFETCH(int, width);
    const FormTraits& t = traits(form);
    Fixture fx;
    seed(fx);
    fx.primeInsert(t, "Alpha");
    qbtest::ScriptedDialogs dialogs;

    Window* w = fx.call(t, InsertRecord);
    QVERIFY(w);
    // When the second entry is under test, the item gets a name first, so that the record saved
    // has one.
    if (control != t.itemControl)
        typeInto(w, t.itemControl, QStringLiteral("NEWONE"));
    // Makes 70 characters. An entry 20 wide would keep the ten digits twice; for a width of 70 or
    // more left() returns the whole text and nothing is cut.
    const QString typed = QStringLiteral("0123456789").repeated(7);
    typeInto(w, control, typed);
    QCOMPARE(controlText(w, control), typed.left(width));
    pressOk(w, t);
    QCOMPARE(fx.response(), int(RequestCompleted));
    // The new record can be anywhere in the order, so the field is looked for in every row.
    bool stored = false;
    for (const QStringList& r : fx.rows(t.table))
        stored = stored || r[field] == typed.left(width);
    QVERIFY(stored);
}

// The project form has no project line and is skipped, which leaves four forms with three rows
// each. Forms that read the project are expected to show an empty line when it does not exist.
void FormEngineTest::projectLineFollowsProjectBuffer_data()
{
    QTest::addColumn<FormId>("form");
    QTest::addColumn<int>("request");
    QTest::addColumn<QString>("project");
    QTest::addColumn<QString>("line");
    for (FormId id : allForms()) {
        const FormTraits& t = traits(id);
        if (!t.projectLine)
            continue;
        // Only the icon form shows the buffer without reading the project.
        const QString ghostLine = id == FormId::UpdIcons ? QStringLiteral("Ghost") : QString();
        QTest::newRow(qPrintable(formName(id) + " existing")) << id << int(InsertRecord) << "Alpha"
                                                              << "Alpha";
        QTest::newRow(qPrintable(formName(id) + " missing insert")) << id << int(InsertRecord) << "Ghost" << ghostLine;
        QTest::newRow(qPrintable(formName(id) + " missing change")) << id << int(ChangeRecord) << "Ghost" << ghostLine;
    }
}

void FormEngineTest::projectLineFollowsProjectBuffer()
{
    QFETCH(FormId, form);
    QFETCH(int, request);
    QFETCH(QString, project);
    QFETCH(QString, line);
    const FormTraits& t = traits(form);
    Fixture fx;
    seed(fx);
    fx.addItem(t.table, "Ghost", "ITEM7"); // its project is gone
    // Kept in a variable because constData() points into it, and the pointer is needed again in
    // the last check.
    const QByteArray name = project.toLatin1();
    if (request == InsertRecord)
        fx.primeInsert(t, name.constData());
    else
        fx.primeRecord(t, name.constData(), "ITEM7");
    qbtest::ScriptedDialogs dialogs;

    Window* w = fx.call(t, request);
    QVERIFY(w);
    auto* display = w->controlAs<QLabel>(t.projectLine);
    QVERIFY(display);
    QCOMPARE(display->text(), line);
    retype(w, t.itemControl, QStringLiteral("SAVED"));
    // Coming back to the form re-reads the project again.
    QVERIFY(Fixture::awayAndBack(w));
    // The re-read on activation must come to the same result as the one at opening, for a missing
    // project as well.
    QCOMPARE(display->text(), line);
    pressOk(w, t);
    QCOMPARE(fx.response(), int(RequestCompleted));
    // A missing project does not stop the save: the record goes under "Ghost" even where the line
    // shown was empty.
    QVERIFY(fx.find(t.table, name.constData(), QStringLiteral("SAVED")));
}

QB_TEST(FormEngineTest)
#include "tst_form_engine.moc"
