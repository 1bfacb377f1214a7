// The "..." file dialog of four forms, its key, and the data-file fields that open it on entry.
#include "form_fixture.h"
#include "store/text_qstring.h"
#include "support/pending_events.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

#include "data/globals.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

using namespace qb;
using namespace formtest;

// Lets a FormId travel inside a QVariant, which is how addColumn<FormId>(), the row data and
// QFETCH pass the form to each test. It stands outside the unnamed namespace because the macro
// specialises a Qt template.
Q_DECLARE_METATYPE(qb::FormId)

namespace {

// The path has 71 characters, well over the 48 that the file field keeps. Its first 48 are
// "/home/developer/projects/accounting/source/dicti", so a cut falls in the middle of a folder
// name.
const char* const LongPath = "/home/developer/projects/accounting/source/dictionaries/main-ledger.dic";

// Pairs a form with the filters its dialog must ask for. Each filter is a description followed by
// its pattern, and their order counts, since the tests compare the whole list.
struct DialogCase {
    FormId id;
    FileFilters filters;
};

// The table is built on the first call and shared by reference afterwards. Both the rows and the
// expected filters of the tests come from it, so an entry added here adds rows to five tests.
const std::vector<DialogCase>& dialogForms()
{
    static const std::vector<DialogCase> cases = {
        {FormId::UpdProject, {{"Quillbox", "*.dic"}, {"Dictionary Text", "*.txd"}, {"Clarion Source", "*.clw"}}},
        {FormId::UpdIcons,
         {{"Icon Files (*.ico)", "*.ico"}, {"Bit Map Images (*.bmp)", "*.bmp"}, {"All Files (*.*)", "*.*"}}},
        {FormId::UpdProcedures, {{"Larkspur (*.prc)", "*.prc"}, {"Clarion (*.clw)", "*.clw"}}},
        {FormId::UpdFiles,
         {{"Clarion (*.clw)", "*.clw"},
          {"ASCII Text (*.txt)", "*.txt"},
          {"ASCII Text (*.doc)", "*.doc"},
          {"All files (*.*)", "*.*"}}},
    };
    return cases;
}

// Adds one row per form in the table. The caller must have added the "form" column first, and no
// other column, because each row is given just that one value.
void addDialogRows(const char* suffix)
{
    for (const DialogCase& c : dialogForms())
        QTest::newRow(qPrintable(formName(c.id) + QLatin1String(suffix))) << c.id;
}

// The two forms whose data-file field opens the dialog on entry, each with every way of `ways`.
void addEntryRows(std::initializer_list<const char*> ways)
{
    // The columns are added here, so a _data method that calls this must not add its own. Two
    // forms with three ways each give six rows, named after the form and the way.
    QTest::addColumn<FormId>("form");
    QTest::addColumn<QString>("how");
    for (FormId id : {FormId::UpdProject, FormId::UpdProcedures})
        for (const char* how : ways)
            QTest::newRow(qPrintable(formName(id) + " " + how)) << id << QString::fromLatin1(how);
}

// A form with a field for the dialog; `start` fills that field before the window opens.
Window* openWith(Fixture& fx, const FormTraits& t, const char* start)
{
    fx.addProject("Alpha");
    fx.primeInsert(t, "Alpha");
    // The start name goes in after the record is primed and before the form is called, so the
    // window comes up already showing it and the dialog can offer it.
    fx.ctx().set({t.table, t.fileField}, T(start));
    return fx.call(t, InsertRecord);
}

// Closes a form whose record was changed. Escape then brings up a question, and its answer has to
// be queued before the key is sent. Forms that ask to save get No, and the others get Yes to
// confirm the cancel; either way the change is dropped.
void leave(qbtest::ScriptedDialogs& d, Window* w, const FormTraits& t)
{
    if (t.asksToSave)
        d.expectMessage(SaveTitle, AnswerNo, SaveText);
    else
        d.expectMessage(SaveTitle, AnswerYes, ConfirmCancelText);
    QTest::keyClick(w->control(t.itemControl), Qt::Key_Escape);
}

// Leaves by the cancel button without queueing any answer, so it fits only a form where nothing
// was changed and no question is expected.
void leaveUnchanged(Window* w, const FormTraits& t)
{
    QTest::mouseClick(w->control(t.cancel), Qt::LeftButton);
}

} // namespace

// Qt Test runs the slot ending in _data first and then calls its partner once per row. The two are
// matched by name alone, so they must be renamed together.
class FormFileDialogTest : public QObject {
    Q_OBJECT
private slots:
    void dialogOffersTitleFiltersAndStartName_data();
    void dialogOffersTitleFiltersAndStartName();
    void qtDialogShowsEachFilterOnce_data();
    void qtDialogShowsEachFilterOnce();
    void chosenPathIsCutToField_data();
    void chosenPathIsCutToField();
    void cancelledDialogChangesNothing_data();
    void cancelledDialogChangesNothing();
    void ctrlLOpensDialog_data();
    void ctrlLOpensDialog();
    void enteringDataFileFieldOpensDialogOnce_data();
    void enteringDataFileFieldOpensDialogOnce();
    void enteringOtherFieldsOpensNothing_data();
    void enteringOtherFieldsOpensNothing();
    void oneDialogAtATime_data();
    void oneDialogAtATime();
};

void FormFileDialogTest::dialogOffersTitleFiltersAndStartName_data()
{
    QTest::addColumn<FormId>("form");
    QTest::addColumn<QString>("start");
    for (const DialogCase& c : dialogForms()) {
        QTest::newRow(qPrintable(formName(c.id) + " blank")) << c.id << QString();
        QTest::newRow(qPrintable(formName(c.id) + " named")) << c.id << QStringLiteral("/data/old.file");
    }
}

void FormFileDialogTest::dialogOffersTitleFiltersAndStartName()
{
    QFETCH(FormId, form);
    QFETCH(QString, start);
    const FormTraits& t = traits(form);
    Fixture fx;
    // The bytes need a name of their own: openWith() takes a plain pointer, which must stay valid
    // for the whole call. A blank row gives an empty string here, not a null pointer.
    const QByteArray startName = start.toUtf8();
    qbtest::ScriptedDialogs dialogs;
    Window* w = openWith(fx, t, startName.constData());
    QVERIFY(w);
    // An empty optional plays the user cancelling. It is queued before the click because the
    // request is counted straight after it, with no waiting.
    dialogs.expectOpenFile(std::nullopt);
    QTest::mouseClick(w->control(t.fileButton), Qt::LeftButton);

    QCOMPARE(int(dialogs.fileRequests.size()), 1);
    const auto& r = dialogs.fileRequests.front();
    QCOMPARE(r.title, QStringLiteral("Choose a File"));
    // The expected filters are looked up by form id. A form absent from the table would leave this
    // list empty, and the comparison would then fail for any dialog that offers filters.
    FileFilters expected;
    for (const DialogCase& c : dialogForms())
        if (c.id == form)
            expected = c.filters;
    QCOMPARE(r.filters, expected);
    QCOMPARE(r.initialName, start);
    leaveUnchanged(w, t);
    QCOMPARE(fx.response(), int(RequestCancelled));
}

void FormFileDialogTest::qtDialogShowsEachFilterOnce_data()
{
    QTest::addColumn<FormId>("form");
    addDialogRows("");
}

// The program's own dialog lists the form's descriptions as written, in order, each once, and
// "*.*" means every file, also one without a dot.
void FormFileDialogTest::qtDialogShowsEachFilterOnce()
{
    QFETCH(FormId, form);
    FileFilters filters;
    for (const DialogCase& c : dialogForms())
        if (c.id == form)
            filters = c.filters;
    // With no scripted dialogs set, dialogs() gives the program's own, so this test drives a real
    // QFileDialog and needs neither a fixture nor a window.
    setDialogs(nullptr);
    QStringList shown, given;
    bool seen = false;
    // openFile() blocks until the dialog closes, so the inspection is queued beforehand. The timer
    // fires inside the dialog's own event loop, reads the filters while it is up, and then rejects
    // it so that the call can return.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!d)
            return;
        seen = true;
        given = d->nameFilters();
        // "fileTypeCombo" is the object name Qt gives the filter box in its widget-based dialog. A
        // native dialog has no such child; `shown` would stay empty and the comparison with the
        // descriptions would fail.
        if (auto* combo = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
            for (int i = 0; i < combo->count(); ++i)
                shown << combo->itemText(i);
        d->reject();
    });
    // A dialog that did not come up is closed by a later timer, so the test cannot hang.
    QTimer::singleShot(5000, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            d->reject();
    });
    QCOMPARE(dialogs().openFile(QStringLiteral("Choose a File"), filters, QString()), std::nullopt);
    // An empty result alone proves little, since the later timer also ends in a rejected dialog.
    // This makes sure the file dialog was really found and read.
    QVERIFY(seen);
    QStringList descriptions;
    for (const auto& [desc, pattern] : filters)
        descriptions << desc;
    QCOMPARE(shown, descriptions);
    QCOMPARE(given.size(), int(filters.size()));
    for (int i = 0; i < given.size(); ++i) {
        const QString pattern = filters[size_t(i)].second;
        // The pattern is expected in brackets at the end of each name filter. For example,
        // "Quillbox" with "*.dic" must end in "(*.dic)", while "All Files (*.*)" with "*.*" must
        // end in "(*)", which also matches a name without a dot.
        QVERIFY2(given[i].endsWith(QStringLiteral("(%1)").arg(pattern == QLatin1String("*.*") ? "*" : pattern)),
                 qPrintable(given[i]));
    }
}

void FormFileDialogTest::chosenPathIsCutToField_data()
{
    QTest::addColumn<FormId>("form");
    QTest::addColumn<QString>("chosen");
    for (const DialogCase& c : dialogForms()) {
        // The three rows surround the limit: 71 characters must be cut, exactly 48 must survive
        // whole, and the 10 of "/tmp/a.clw" must come through untouched.
        QTest::newRow(qPrintable(formName(c.id) + " long")) << c.id << QString::fromLatin1(LongPath);
        QTest::newRow(qPrintable(formName(c.id) + " exactly 48")) << c.id << QString::fromLatin1(LongPath).left(48);
        QTest::newRow(qPrintable(formName(c.id) + " short")) << c.id << QStringLiteral("/tmp/a.clw");
    }
}

void FormFileDialogTest::chosenPathIsCutToField()
{
    QFETCH(FormId, form);
    QFETCH(QString, chosen);
    const FormTraits& t = traits(form);
    Fixture fx;
    qbtest::ScriptedDialogs dialogs;
    Window* w = openWith(fx, t, "/data/old.file");
    QVERIFY(w);
    // Where the item control is the file field itself, typing would only alter the text that the
    // dialog is about to replace, so those forms skip it.
    if (t.itemControl != t.fileControl)
        QTest::keyClicks(w->control(t.itemControl), QStringLiteral("NEWONE"));
    dialogs.expectOpenFile(chosen);
    QTest::mouseClick(w->control(t.fileButton), Qt::LeftButton);

    // For the rows of 48 characters or fewer left() returns the whole path, so one expected value
    // serves all three.
    const QString stored = chosen.left(48);
    // The cut path is checked in three places: in the control and in the record's field right
    // after the dialog, and then in the table's rows once OK has saved the record.
    QCOMPARE(controlText(w, t.fileControl), stored);
    QCOMPARE(trimmedQ(fx.ctx().field(t.table, t.fileField)), stored);
    QTest::mouseClick(w->control(t.ok), Qt::LeftButton);
    QCOMPARE(fx.response(), int(RequestCompleted));
    bool found = false;
    for (const QStringList& r : fx.rows(t.table))
        found = found || r[t.fileField] == stored;
    QVERIFY(found);
}

void FormFileDialogTest::cancelledDialogChangesNothing_data()
{
    QTest::addColumn<FormId>("form");
    QTest::addColumn<QString>("start");
    for (const DialogCase& c : dialogForms()) {
        QTest::newRow(qPrintable(formName(c.id) + " blank")) << c.id << QString();
        QTest::newRow(qPrintable(formName(c.id) + " named")) << c.id << QStringLiteral("/data/old.file");
    }
}

void FormFileDialogTest::cancelledDialogChangesNothing()
{
    QFETCH(FormId, form);
    QFETCH(QString, start);
    const FormTraits& t = traits(form);
    Fixture fx;
    const QByteArray startName = start.toUtf8();
    qbtest::ScriptedDialogs dialogs;
    Window* w = openWith(fx, t, startName.constData());
    QVERIFY(w);
    // The field is kept as it stands, without trimming, so the later comparison would also notice
    // a change in the field that trimming hides.
    const Text before = fx.ctx().field(t.table, t.fileField);
    dialogs.expectOpenFile(std::nullopt);
    QTest::mouseClick(w->control(t.fileButton), Qt::LeftButton);

    QCOMPARE(controlText(w, t.fileControl), start);
    QVERIFY(fx.ctx().field(t.table, t.fileField) == before);
    // Nothing changed, so leaving asks nothing.
    leaveUnchanged(w, t);
    QCOMPARE(fx.doneCalls(), 1);
    QCOMPARE(fx.response(), int(RequestCancelled));
}

void FormFileDialogTest::ctrlLOpensDialog_data()
{
    QTest::addColumn<FormId>("form");
    addDialogRows("");
}

void FormFileDialogTest::ctrlLOpensDialog()
{
    QFETCH(FormId, form);
    const FormTraits& t = traits(form);
    Fixture fx;
    qbtest::ScriptedDialogs dialogs;
    Window* w = openWith(fx, t, "");
    QVERIFY(w);
    dialogs.expectOpenFile(QStringLiteral("/picked/by/key.ico"));
    // The key goes to whichever widget has the focus when the form opens, not to the file field by
    // number, so the shortcut has to work from there.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(int(dialogs.fileRequests.size()), 1);
    QCOMPARE(controlText(w, t.fileControl), QStringLiteral("/picked/by/key.ico"));
    // The picked path has changed the record, so leaving brings up a question and leaveUnchanged()
    // would not do.
    leave(dialogs, w, t);
}

void FormFileDialogTest::enteringDataFileFieldOpensDialogOnce_data()
{
    addEntryRows({"tab", "backtab", "click"});
}

void FormFileDialogTest::enteringDataFileFieldOpensDialogOnce()
{
    QFETCH(FormId, form);
    QFETCH(QString, how);
    const FormTraits& t = traits(form);
    Fixture fx;
    qbtest::ScriptedDialogs dialogs;
    Window* w = openWith(fx, t, "");
    QVERIFY(w);
    // On both forms of this test control 1 is the field that has the focus at the start, and
    // control 2 is the data-file field next to it in tab order.
    QWidget* first = w->control(1);
    QWidget* field = w->control(2);
    QCOMPARE(QApplication::focusWidget(), first);
    QTest::keyClicks(first, QStringLiteral("NEWONE"));

    dialogs.expectOpenFile(std::nullopt);
    if (how == QLatin1String("tab")) {
        QTest::keyClick(first, Qt::Key_Tab);
    } else if (how == QLatin1String("backtab")) {
        w->control(t.ok)->setFocus(Qt::OtherFocusReason); // the button after the field
        QTest::keyClick(w->control(t.ok), Qt::Key_Backtab, Qt::ShiftModifier);
    } else {
        QTest::mouseClick(field, Qt::LeftButton);
    }
    QCOMPARE(QApplication::focusWidget(), field);
    // The dialog may open only after the key or click has been handled, so the count is polled
    // instead of read once.
    QTRY_COMPARE(int(dialogs.fileRequests.size()), 1);
    QCOMPARE(controlText(w, 2), QString()); // cancelled: as it was, ready for typing by hand

    // The focus coming back to the field (from the dialog or another window) opens nothing.
    QVERIFY(Fixture::awayAndBack(w));
    QCOMPARE(QApplication::focusWidget(), field);
    // Whatever the returning focus might have queued gets its chance to run first. Without this,
    // the count could still read 1 while a second dialog was waiting.
    qbtest::handlePendingEvents();
    QCOMPARE(int(dialogs.fileRequests.size()), 1);
    QTest::keyClicks(field, QStringLiteral("/typed/by/hand.dic"));
    QCOMPARE(int(dialogs.fileRequests.size()), 1);

    // A new entry into the field opens it again.
    QTest::keyClick(field, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), first);
    dialogs.expectOpenFile(QStringLiteral("/chosen/second.clw"));
    QTest::keyClick(first, Qt::Key_Tab);
    QTRY_COMPARE(int(dialogs.fileRequests.size()), 2);
    // The second request starts from the text typed by hand, which shows that typing reached the
    // field and is offered as the start name. The chosen path then replaces it.
    QCOMPARE(dialogs.fileRequests.back().initialName, QStringLiteral("/typed/by/hand.dic"));
    QCOMPARE(controlText(w, 2), QStringLiteral("/chosen/second.clw"));
    QTest::mouseClick(w->control(t.ok), Qt::LeftButton);
    QCOMPARE(fx.response(), int(RequestCompleted));
}

void FormFileDialogTest::enteringOtherFieldsOpensNothing_data()
{
    QTest::addColumn<FormId>("form");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    // The numbers are the controls the focus leaves and enters. A lower target is reached by
    // Shift+Tab, a higher one by Tab, so only the last row moves forward.
    QTest::newRow("UPDICONS icon file") << FormId::UpdIcons << 2 << 1; // backtab from OK
    QTest::newRow("UPDFILES text file") << FormId::UpdFiles << 4 << 2; // backtab from the notes
    QTest::newRow("UPDPROCEDURES name") << FormId::UpdProcedures << 2 << 1;
    QTest::newRow("UPDHELPID procedure") << FormId::UpdHelpId << 1 << 2;
}

void FormFileDialogTest::enteringOtherFieldsOpensNothing()
{
    QFETCH(FormId, form);
    QFETCH(int, from);
    QFETCH(int, to);
    const FormTraits& t = traits(form);
    Fixture fx;
    // The steps of openWith() are repeated without its write to the file field, as these rows are
    // about entering a field and need no start name.
    fx.addProject("Alpha");
    fx.primeInsert(t, "Alpha");
    qbtest::ScriptedDialogs dialogs; // no dialog expected
    Window* w = fx.call(t, InsertRecord);
    QVERIFY(w);
    w->control(from)->setFocus(Qt::OtherFocusReason);
    if (to < from)
        QTest::keyClick(w->control(from), Qt::Key_Backtab, Qt::ShiftModifier);
    else
        QTest::keyClick(w->control(from), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w->control(to));
    // The field already has the focus here, so the click adds the mouse to the ways tried. Pending
    // events are then run, so that a dialog opened late would still be counted.
    QTest::mouseClick(w->control(to), Qt::LeftButton);
    qbtest::handlePendingEvents();
    QVERIFY(dialogs.fileRequests.empty());
    leaveUnchanged(w, t);
}

void FormFileDialogTest::oneDialogAtATime_data()
{
    addEntryRows({"entered twice", "ctrl+l after entering", "button while open"});
}

// Keys typed faster than the form handles them: the field entered twice before its dialog opens,
// Ctrl+L pressed while the entry's dialog is still to come, the button pressed while the dialog
// is open (its event loop runs what was queued). One dialog opens, once.
void FormFileDialogTest::oneDialogAtATime()
{
    QFETCH(FormId, form);
    QFETCH(QString, how);
    const FormTraits& t = traits(form);
    Fixture fx;
    qbtest::ScriptedDialogs dialogs;
    Window* w = openWith(fx, t, "");
    QVERIFY(w);
    QWidget* first = w->control(1);
    QWidget* field = w->control(2);
    // The callback below runs later, from within the dialog. A QPointer turns null if the button
    // is destroyed in the meantime, and the callback tests it before clicking.
    QPointer<QAbstractButton> button = w->controlAs<QAbstractButton>(t.fileButton);
    // The callback acts while the dialog is open: it may press the button, and then it runs
    // everything queued. A second dialog let through at that moment would raise both the request
    // count and mostFileDialogsAtOnce.
    dialogs.expectOpenFile(QStringLiteral("/chosen/once.dic"), [&] {
        if (how == QLatin1String("button while open") && button)
            button->click();
        qbtest::handlePendingEvents();
    });
    // No event is handled between these keys: they come in one batch.
    QTest::keyClick(first, Qt::Key_Tab);
    if (how == QLatin1String("entered twice")) {
        QTest::keyClick(field, Qt::Key_Backtab, Qt::ShiftModifier);
        QTest::keyClick(first, Qt::Key_Tab);
    } else if (how == QLatin1String("ctrl+l after entering")) {
        QTest::keyClick(field, Qt::Key_L, Qt::ControlModifier);
    }
    // The first wait lets the one dialog arrive. The events are then run and the count is read
    // again, because the wait ends as soon as it sees 1 and would miss a second dialog following
    // it.
    QTRY_COMPARE(int(dialogs.fileRequests.size()), 1);
    qbtest::handlePendingEvents();
    QCOMPARE(int(dialogs.fileRequests.size()), 1);
    QCOMPARE(dialogs.mostFileDialogsAtOnce, 1);
    QCOMPARE(controlText(w, 2), QStringLiteral("/chosen/once.dic"));
    QCOMPARE(QApplication::focusWidget(), field);
    // Done with: the next entry into the field opens it again.
    QTest::keyClick(field, Qt::Key_Backtab, Qt::ShiftModifier);
    // This entry must open a dialog again, which shows that whatever holds back a second dialog is
    // released once the first is finished. Cancelling keeps the earlier path, so the record is
    // still changed and leave() has its question to answer.
    dialogs.expectOpenFile(std::nullopt);
    QTest::keyClick(first, Qt::Key_Tab);
    QTRY_COMPARE(int(dialogs.fileRequests.size()), 2);
    leave(dialogs, w, t);
}

// The moc file is included below because a class with Q_OBJECT is defined in this .cpp, and its
// generated code needs to see that definition.
QB_TEST(FormFileDialogTest)
#include "tst_form_file_dialog.moc"
