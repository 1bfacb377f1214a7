/*
 * Lets the user settle, field by field, which of two conflicting edits of a record is kept. open()
 * builds a window from the control table that layout() makes out of the rows, presets each row's
 * check box from the three versions and returns while the window stays up. Save, Cancel and
 * closing the window all lead to end(), which hands the callback either merged() or nothing. Rows
 * and check boxes are tied only by position, through control(), so rows_ must keep its order while
 * the window is open.
 */
#include "forms/merge_view.h"

#include "store/text_qstring.h"

#include <QAbstractButton>
#include <QCheckBox>

namespace qb {

namespace {

// Dialog units of the view: a label column, the three values, the choice.
constexpr int LabelX = 3, LabelW = 54;
constexpr int ValueX = 60, ValueW = 84, ValueStep = 88;
// 60 + 3 * 88 = 324, to the right of the value columns at 60, 148 and 236; the window is then 324
// + 46 = 370 wide.
constexpr int ChoiceX = ValueX + 3 * ValueStep;
constexpr int WindowW = ChoiceX + 46;
constexpr int RowsY = 32, RowH = 14, NotesH = 40;

// Compares trimmed values, so a difference that trimming removes counts as no change.
bool same(const Text& a, const Text& b)
{
    return trimmed(a) == trimmed(b);
}

} // namespace

// Started "A", stored "B", mine "A" gives true; with mine "C" both sides changed and it gives
// false, so the user's value stands. The same edit made on both sides also gives false, and open()
// then disables the box.
bool takesStoredByItself(const Text& started, const Text& stored, const Text& mine)
{
    return same(mine, started) && !same(stored, started);
}

MergeView::MergeView(std::vector<MergeRow> rows, RecordVersions versions,
                     std::function<void(std::optional<RecordBuffer>)> done)
    : rows_(std::move(rows)), versions_(std::move(versions)), done_(std::move(done))
{
}

MergeView* MergeView::open(std::vector<MergeRow> rows, RecordVersions versions, const QString& helpKeyword,
                           QWidget* owner, std::function<void(std::optional<RecordBuffer>)> done)
{
    auto* view = new MergeView(std::move(rows), std::move(versions), std::move(done));
    Window* w = new Window(view->layout(helpKeyword), owner);
    view->setParent(w); // goes with its window, also when the form's owner takes it along
    // A QPointer: it turns null when the window is destroyed, which merged() and end() test for.
    view->window_ = w;
    w->setWindowFlags(Qt::Dialog);
    if (owner)
        w->setWindowModality(Qt::WindowModal);
    for (size_t i = 0; i < view->rows_.size(); ++i)
        if (auto* use = w->controlAs<QCheckBox>(control(i, UseStored))) {
            const MergeRow& row = view->rows_[i];
            const Text& stored = view->value(view->versions_.stored, row);
            const Text& mine = view->value(view->versions_.mine, row);
            use->setChecked(takesStoredByItself(view->value(view->versions_.started, row), stored, mine));
            use->setEnabled(!same(stored, mine)); // nothing to choose between
        }
    // With `view` as the context object these connections end when the view does, so the captured
    // pointer is not used after it.
    connect(w->controlAs<QAbstractButton>(Save), &QAbstractButton::clicked, view, [view] { view->end(true); });
    connect(w->controlAs<QAbstractButton>(Cancel), &QAbstractButton::clicked, view, [view] { view->end(false); });
    connect(w, &Window::closeRequested, view, [view] { view->end(false); });
    if (owner) {
        QRect r = w->frameGeometry();
        r.moveCenter(owner->frameGeometry().center());
        w->move(r.topLeft());
    }
    w->show();
    // The first choice there is, else Save.
    QWidget* first = w->control(Save);
    // Stops as soon as `first` is no longer Save; disabled boxes, where the stored and own values
    // agree, are passed over.
    for (size_t i = 0; i < view->rows_.size() && first == w->control(Save); ++i)
        if (QWidget* use = w->control(control(i, UseStored)); use && use->isEnabled())
            first = use;
    first->setFocus(Qt::OtherFocusReason);
    return view;
}

// For a notes row `field` is ignored; otherwise it must be a valid index into `fields`. The
// reference points into `r` and lasts no longer than that record.
const Text& MergeView::value(const RecordBuffer& r, const MergeRow& row) const
{
    return row.notes ? r.memo : r.fields[static_cast<size_t>(row.field)];
}

WindowSpec MergeView::layout(const QString& helpKeyword) const
{
    WindowSpec s;
    s.name = QStringLiteral("MERGE$CHANGEDWINDOW");
    s.title = QStringLiteral("Record Changed by Another Station");
    s.helpKeyword = helpKeyword;
    s.font = layout::font("MS Sans Serif", 8);
    auto display = [](int number, int x, int y, const QString& text) {
        return layout::text(number, ControlKind::Display, x, y, text, std::nullopt);
    };
    s.controls = {
        display(Heading, LabelX, 3, QStringLiteral("Another station saved this record while you were editing it.")),
        display(Heading + 1, LabelX, 11,
                QStringLiteral("Each field keeps the side that changed it; where both did, choose the value to save.")),
        display(Heading + 2, ValueX, 22, QStringLiteral("You started from")),
        display(Heading + 3, ValueX + ValueStep, 22, QStringLiteral("Stored now")),
        display(Heading + 4, ValueX + 2 * ValueStep, 22, QStringLiteral("Yours")),
        display(Heading + 5, ChoiceX, 22, QStringLiteral("Use stored")),
    };
    // `y` is the top of the next row: two fields and then notes start at 32, 46 and 60 and leave
    // it at 104, which puts the buttons at 106 and makes the window 128 high.
    int y = RowsY;
    for (size_t i = 0; i < rows_.size(); ++i) {
        const MergeRow& row = rows_[i];
        const int h = row.notes ? NotesH : 0;
        ControlSpec label =
            layout::text(control(i, Label), ControlKind::Prompt, LabelX, y + 2, row.label + QLatin1Char(':'), {});
        label.w = LabelW;
        s.controls.push_back(label);
        // The order here must match `heading` and the column headings above, since `v` picks the
        // value, its name and its column alike.
        const std::pair<RowControl, const RecordBuffer*> values[] = {
            {Started, &versions_.started}, {Stored, &versions_.stored}, {Mine, &versions_.mine}};
        const QString heading[] = {QStringLiteral("you started from"), QStringLiteral("stored now"),
                                   QStringLiteral("yours")};
        for (int v = 0; v < 3; ++v) {
            ControlSpec c =
                layout::control(control(i, values[v].first), row.notes ? ControlKind::Memo : ControlKind::Entry,
                                ValueX + v * ValueStep, y, ValueW, h);
            c.text = trimmedQ(value(*values[v].second, row));
            c.readOnly = true;
            // Tells the three otherwise alike controls of a row apart by name, such as "Title,
            // stored now".
            c.accessibleName = row.label + QStringLiteral(", ") + heading[v];
            s.controls.push_back(c);
        }
        ControlSpec use = layout::control(control(i, UseStored), ControlKind::Check, ChoiceX, y + 1);
        use.text = QStringLiteral("Stored");
        use.accessibleName = QStringLiteral("Use the stored ") + row.label;
        s.controls.push_back(use);
        y += row.notes ? NotesH + 4 : RowH;
    }
    ControlSpec save = layout::button(Save, WindowW - 44, y + 2, 18, 18, QStringLiteral("&Save"),
                                      QStringLiteral("OK.ICO"), QKeySequence(Qt::Key_Return));
    save.tip = QStringLiteral("Save the values chosen");
    ControlSpec cancel = layout::button(Cancel, WindowW - 22, y + 2, 18, 18, QStringLiteral("Cancel"),
                                        QStringLiteral("CANCEL.ICO"), QKeySequence(Qt::Key_Escape));
    cancel.tip = QStringLiteral("Back to the form, your edits as they were");
    s.controls.push_back(save);
    s.controls.push_back(cancel);
    s.w = WindowW;
    s.h = y + 24;
    return s;
}

RecordBuffer MergeView::merged() const
{
    // Starting from the user's record keeps their value in unticked rows and in whatever has no
    // row.
    RecordBuffer out = versions_.mine;
    for (size_t i = 0; i < rows_.size(); ++i) {
        auto* use = window_ ? window_->controlAs<QCheckBox>(control(i, UseStored)) : nullptr;
        if (!use || !use->isChecked())
            continue;
        const MergeRow& row = rows_[i];
        (row.notes ? out.memo : out.fields[static_cast<size_t>(row.field)]) = value(versions_.stored, row);
    }
    return out;
}

// An empty done_ marks a view that has already ended, so a second click or close request does
// nothing.
void MergeView::end(bool save)
{
    if (!done_)
        return;
    std::optional<RecordBuffer> result;
    // Must come before the window closes, because merged() reads the check boxes.
    if (save)
        result = merged();
    // Emptied before the window is closed, so a close request raised on the way finds nothing left
    // to run; a moved-from std::function is not sure to be empty, hence the explicit null.
    auto done = std::move(done_);
    done_ = nullptr;
    if (window_) {
        window_->closeNow();
        // Deferred because this runs inside a signal of the window or one of its buttons.
        window_->deleteLater(); // and this view with it
    }
    done(std::move(result));
}

} // namespace qb
