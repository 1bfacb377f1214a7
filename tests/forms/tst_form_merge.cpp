// A save refused because another station saved the record meanwhile: the three versions side by
// side, each field taking the side that changed it, the user's choice where both did, the next save
// guarded against the version stored now, and Cancel back to the user's own edits.
#include "data/globals.h"
#include "form_fixture.h"
#include "forms/merge_view.h"
#include "store/text_qstring.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"
#include "support/window_checks.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

using namespace qb;
using namespace formtest;

Q_DECLARE_METATYPE(qb::FormId)

namespace {

void seed(Fixture& fx)
{
    fx.addProject("Alpha", "/work/alpha.dic");
    for (TableId t : {TableId::Ctext, TableId::Icons, TableId::Procedures, TableId::Helpids})
        fx.addItem(t, "Alpha", "ITEM1", "first notes");
}

QString firstItem(const FormTraits& t)
{
    return QString::fromLatin1(t.table == TableId::Projects ? "Alpha" : "ITEM1");
}

// The row of the view that shows a field (or, NotesField, the notes): the fields in their order,
// then the notes.
int rowOf(const FormTraits& t, int field)
{
    return field == Fixture::NotesField ? int(tableDef(t.table).fields.size()) : field;
}

QPlainTextEdit* notesOf(Window* w)
{
    return w->controlAs<QPlainTextEdit>(4);
}

// The view once it is up, active (nullptr when none came).
Window* waitForMergeView()
{
    Window* view = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* win = qobject_cast<Window*>(top);
                    win && win->isVisible() && win->spec().name == QLatin1String("MERGE$CHANGEDWINDOW"))
                    view = win;
            return view != nullptr;
        },
        2000);
    // The view activates itself; the window system may take a moment.
    if (view && QTest::qWaitFor([&] { return QApplication::activeWindow() == view; }, 2000))
        return view;
    return nullptr;
}

QString shown(Window* view, int row, MergeView::RowControl which)
{
    return controlText(view, MergeView::control(size_t(row), which));
}

QCheckBox* useStored(Window* view, int row)
{
    return view->controlAs<QCheckBox>(MergeView::control(size_t(row), MergeView::UseStored));
}

// The form's OK pressed with another station's save in between: the refusal, then the view.
Window* saveIntoConflict(qbtest::ScriptedDialogs& dialogs, Window* form, const FormTraits& t)
{
    dialogs.expectMessage(ChangedTitle, AnswerOk, ChangedText);
    QTest::mouseClick(form->control(t.ok), Qt::LeftButton);
    return waitForMergeView();
}

// A form changing the first record while another station sets `theirField` to `theirs`; the user
// retypes the item as MINE.
struct Conflict {
    Conflict(FormId id, int theirField, const QString& theirs) : t(traits(id))
    {
        seed(fx);
        fx.primeRecord(t, "Alpha", qPrintable(firstItem(t)));
        form = fx.call(t, ChangeRecord);
        if (!form)
            return;
        fx.changeElsewhere(t, firstItem(t), theirField, theirs);
        retype(form, t.itemControl, QStringLiteral("MINE"));
    }
    const char* project() const { return t.table == TableId::Projects ? "" : "Alpha"; }
    const FormTraits& t;
    Fixture fx;
    qbtest::ScriptedDialogs dialogs;
    Window* form = nullptr;
};

} // namespace

class FormMergeTest : public QObject {
    Q_OBJECT
private slots:
    void bothChangedOneField_data();
    void bothChangedOneField();
    void oneSidedChangesTakeTheirSide_data();
    void oneSidedChangesTakeTheirSide();
    void thirdStationIsStillRefused();
    void viewIsNamedAndKeyboardComplete();
};

void FormMergeTest::bothChangedOneField_data()
{
    QTest::addColumn<FormId>("form");
    QTest::addColumn<QString>("choice"); // mine, stored (by the keyboard), cancel
    for (FormId id : allForms())
        for (const char* choice : {"mine", "stored", "cancel"})
            QTest::newRow(qPrintable(formName(id) + " " + choice)) << id << QString::fromLatin1(choice);
}

void FormMergeTest::bothChangedOneField()
{
    QFETCH(FormId, form);
    QFETCH(QString, choice);
    Conflict c(form, traits(form).itemField, QStringLiteral("OTHER"));
    const FormTraits& t = c.t;
    Fixture& fx = c.fx;
    auto& dialogs = c.dialogs;
    Window* w = c.form;
    QVERIFY(w);

    Window* view = saveIntoConflict(dialogs, w, t);
    QVERIFY(view);
    const int row = rowOf(t, t.itemField);
    QCOMPARE(shown(view, row, MergeView::Started), firstItem(t));
    QCOMPARE(shown(view, row, MergeView::Stored), QStringLiteral("OTHER"));
    QCOMPARE(shown(view, row, MergeView::Mine), QStringLiteral("MINE"));
    // Both changed it: the user's own unless the user takes the stored one.
    QVERIFY(useStored(view, row)->isEnabled());
    QVERIFY(!useStored(view, row)->isChecked());
    // Nothing is written while the user decides; the form beneath keeps the user's typing.
    QVERIFY(fx.find(t.table, c.project(), QStringLiteral("OTHER")));
    QCOMPARE(controlText(w, t.itemControl), QStringLiteral("MINE"));

    const char* project = c.project();
    if (choice == QLatin1String("cancel")) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return !view->isVisible(); }, 2000));
        QCOMPARE(Fixture::openForm(), w);
        QVERIFY(Fixture::activate(w));
        QCOMPARE(QApplication::focusWidget(), w->control(t.itemControl));
        QCOMPARE(controlText(w, t.itemControl), QStringLiteral("MINE"));
        QVERIFY(fx.find(t.table, project, QStringLiteral("OTHER")));
        // Still a change of the user's: leaving asks, and writes nothing.
        if (t.asksToSave)
            dialogs.expectMessage(SaveTitle, AnswerNo, SaveText);
        else
            dialogs.expectMessage(SaveTitle, AnswerYes, ConfirmCancelText);
        QTest::keyClick(w->control(t.itemControl), Qt::Key_Escape);
        QCOMPARE(fx.response(), int(RequestCancelled));
        QVERIFY(fx.find(t.table, project, QStringLiteral("OTHER")));
        return;
    }
    if (choice == QLatin1String("stored")) {
        useStored(view, row)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(useStored(view, row), Qt::Key_Space);
        QVERIFY(useStored(view, row)->isChecked());
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(dialogs.pending(), 0);
    QCOMPARE(fx.response(), int(RequestCompleted));
    QVERIFY(!Fixture::openForm());
    const QString kept = choice == QLatin1String("mine") ? QStringLiteral("MINE") : QStringLiteral("OTHER");
    QVERIFY(fx.find(t.table, project, kept));
    QCOMPARE(fx.rows(t.table).size(), size_t(1));
}

void FormMergeTest::oneSidedChangesTakeTheirSide_data()
{
    QTest::addColumn<FormId>("form");
    QTest::addColumn<int>("theirField"); // what the other station changed
    for (FormId id : allForms())
        if (traits(id).secondEntry)
            QTest::newRow(qPrintable(formName(id))) << id << traits(id).secondField;
    QTest::newRow("UPDFILES notes") << FormId::UpdFiles << int(Fixture::NotesField);
}

// The other station changed one field, the user another: each keeps its side by itself.
void FormMergeTest::oneSidedChangesTakeTheirSide()
{
    QFETCH(FormId, form);
    QFETCH(int, theirField);
    Conflict c(form, theirField, QStringLiteral("theirs"));
    const FormTraits& t = c.t;
    QVERIFY(c.form);
    Window* view = saveIntoConflict(c.dialogs, c.form, t);
    QVERIFY(view);
    const int mineRow = rowOf(t, t.itemField);
    const int theirRow = rowOf(t, theirField);
    QVERIFY(!useStored(view, mineRow)->isChecked());
    QVERIFY(useStored(view, theirRow)->isChecked());
    QCOMPARE(shown(view, theirRow, MergeView::Stored), QStringLiteral("theirs"));
    QTest::mouseClick(view->control(MergeView::Save), Qt::LeftButton);

    QCOMPARE(c.fx.response(), int(RequestCompleted));
    const auto stored = c.fx.find(t.table, c.project(), QStringLiteral("MINE"));
    QVERIFY(stored);
    QCOMPARE(theirField == Fixture::NotesField ? stored->last() : stored->at(theirField), QStringLiteral("theirs"));
}

// A third station saves while the user decides: the merged save is refused in turn, and the view
// comes again with that version; the save after it goes through.
void FormMergeTest::thirdStationIsStillRefused()
{
    Conflict c(FormId::UpdHelpId, traits(FormId::UpdHelpId).secondField, QStringLiteral("second"));
    const FormTraits& t = c.t;
    Fixture& fx = c.fx;
    auto& dialogs = c.dialogs;
    Window* w = c.form;
    QVERIFY(w);
    Window* view = saveIntoConflict(dialogs, w, t);
    QVERIFY(view);

    fx.changeElsewhere(t, QStringLiteral("ITEM1"), t.secondField, QStringLiteral("third"));
    dialogs.expectMessage(ChangedTitle, AnswerOk, ChangedText);
    QTest::mouseClick(view->control(MergeView::Save), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !view->isVisible(); }, 2000));
    Window* again = waitForMergeView();
    QVERIFY(again);
    const int row = rowOf(t, t.secondField);
    QCOMPARE(shown(again, row, MergeView::Started), QStringLiteral("second"));
    QCOMPARE(shown(again, row, MergeView::Stored), QStringLiteral("third"));
    QCOMPARE(shown(again, row, MergeView::Mine), QStringLiteral("second"));
    QVERIFY(useStored(again, row)->isChecked());
    QVERIFY(fx.find(t.table, "Alpha", QStringLiteral("ITEM1")));

    QTest::mouseClick(again->control(MergeView::Save), Qt::LeftButton);
    QCOMPARE(dialogs.pending(), 0);
    QCOMPARE(fx.response(), int(RequestCompleted));
    const auto stored = fx.find(t.table, "Alpha", QStringLiteral("MINE"));
    QVERIFY(stored);
    QCOMPARE(stored->at(t.secondField), QStringLiteral("third"));
}

void FormMergeTest::viewIsNamedAndKeyboardComplete()
{
    const FormTraits& t = traits(FormId::UpdFiles);
    Fixture fx;
    seed(fx);
    fx.primeRecord(t, "Alpha", "ITEM1");
    qbtest::ScriptedDialogs dialogs;
    Window* w = fx.call(t, ChangeRecord);
    QVERIFY(w);
    fx.changeElsewhere(t, QStringLiteral("ITEM1"), Fixture::NotesField, QStringLiteral("their notes"));
    notesOf(w)->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(notesOf(w), QStringLiteral("my "));
    Window* view = saveIntoConflict(dialogs, w, t);
    QVERIFY(view);
    QCOMPARE(view->windowModality(), Qt::WindowModal);
    QCOMPARE(view->parentWidget(), static_cast<QWidget*>(w));
    QVERIFY2(qbtest::textOverlaps(view).isEmpty(), qPrintable(qbtest::textOverlaps(view).join('\n')));
    const auto names = qbtest::accessibleNames(view);
    for (const auto& [number, name] : names)
        QVERIFY2(!name.isEmpty(), qPrintable(QString::number(number)));
    const int notes = rowOf(t, Fixture::NotesField);
    QCOMPARE(names.at(MergeView::control(size_t(notes), MergeView::Stored)), QStringLiteral("File Notes, stored now"));
    QCOMPARE(names.at(MergeView::control(size_t(notes), MergeView::UseStored)),
             QStringLiteral("Use the stored File Notes"));
    QCOMPARE(shown(view, notes, MergeView::Mine), QStringLiteral("my first notes"));
    // Tab reaches the choice, the three values of each row and both buttons.
    const QList<int> cycle = qbtest::tabCycle(view);
    for (int c : {MergeView::control(size_t(notes), MergeView::UseStored),
                  MergeView::control(size_t(notes), MergeView::Started), int(MergeView::Save), int(MergeView::Cancel)})
        QVERIFY2(cycle.contains(c), qPrintable(QString::number(c)));
    // The only choice to make has the focus; Space takes theirs, Enter saves.
    QCOMPARE(qbtest::controlNumberOf(QApplication::focusWidget()),
             MergeView::control(size_t(notes), MergeView::UseStored));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(fx.response(), int(RequestCompleted));
    QCOMPARE(fx.find(t.table, "Alpha", QStringLiteral("ITEM1"))->last(), QStringLiteral("their notes"));
}

QB_TEST(FormMergeTest)
#include "tst_form_merge.moc"
