/*
 * Presents a ViewerList to screen readers through Qt's accessibility interfaces, with row objects
 * made only when asked for. The factory builds a ListAccessible for the widget; its child, childAt
 * and focusChild go through row(), which finds a kept RowAccessible or makes and registers one.
 * The list interface keeps the ids, while Qt's accessibility cache owns the row objects, so they
 * are destroyed by id. A row holds only a guarded list pointer and its number, and therefore
 * answers from the list as it stands at that moment.
 */
#include "viewer/viewer_list_accessible.h"

#include "ui/accessibility.h"
#include "viewer/viewer_list.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <map>

namespace qb {

namespace {

// Row interfaces kept before those out of view are let go: a reader walking the rows keeps a few.
constexpr size_t KeptRows = 256;

bool inView(const ViewerList& list, int64_t row)
{
    // The test against rowCount holds even where visibleRows counts space below the last row: with
    // top 0, 20 visible and 5 rows, row 7 is not in view.
    return row >= list.topRow() && row < list.topRow() + list.visibleRows() && row < list.rowCount();
}

QString withoutTrailingSpaces(QString text)
{
    // Leading blanks stay, so indentation remains part of the text; a row of nothing but blanks
    // becomes an empty string.
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    text.truncate(end);
    return text;
}

// One row: read from the list each time it is asked, so that it follows the file the list shows.
class RowAccessible final : public QAccessibleInterface {
public:
    RowAccessible(ViewerList* list, int64_t row) : list_(list), row_(row) {}

    // The guarded pointer turns null when the list is destroyed, and another set of rows may be
    // shorter: either makes a row kept from before invalid.
    bool isValid() const override { return list_ && row_ < list_->rowCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        return list_ ? QAccessible::queryAccessibleInterface(list_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Value))
            return {};
        return withoutTrailingSpaces(list_->rowText(row_));
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        if (!isValid() || !inView(*list_, row_))
            return {};
        const QWidget* port = list_->viewport();
        // The distance from the top row is below visibleRows here, so the cast to int loses
        // nothing. With top 1000, height 20 and a viewport 70 high, row 1003 starts at y 60 and is
        // cut to 10 pixels.
        const int h = list_->rowHeight();
        // The part on screen: the last row in view may be cut by the list's bottom.
        const QRect shown = QRect(0, static_cast<int>(row_ - list_->topRow()) * h, port->width(), h) & port->rect();
        return {port->mapToGlobal(shown.topLeft()), shown.size()};
    }

    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.focusable = true;
        // The current row stays selected when the keyboard focus is elsewhere; it counts as
        // focused only while the list has the focus too.
        const bool current = row_ == list_->currentRow();
        s.selected = current;
        s.focused = current && list_->hasFocus();
        s.offscreen = !inView(*list_, row_);
        s.invisible = !list_->isVisible();
        s.disabled = !list_->isEnabled();
        return s;
    }

    int64_t row() const { return row_; }

private:
    QPointer<ViewerList> list_;
    int64_t row_;
};

// The list: its rows are its children, child i the file's line i + 1.
class ListAccessible final : public QAccessibleWidget {
public:
    explicit ListAccessible(ViewerList* list) : QAccessibleWidget(list, QAccessible::List) {}
    ~ListAccessible() override
    {
        // The row interfaces belong to Qt's cache and would outlive the list's interface if their
        // ids were not deleted here.
        for (const auto& [row, id] : rows_)
            QAccessible::deleteAccessibleInterface(id);
    }
    // A copy would hold the same ids and delete them a second time.
    ListAccessible(const ListAccessible&) = delete;
    ListAccessible& operator=(const ListAccessible&) = delete;

    ViewerList* list() const { return static_cast<ViewerList*>(widget()); }

    // Qt counts children in int, so a longer list offers its first INT_MAX rows; the other lookups
    // test against this count before they narrow or hand out a row.
    int childCount() const override { return static_cast<int>(std::min<int64_t>(list()->rowCount(), INT_MAX)); }

    QAccessibleInterface* child(int index) const override
    {
        return index >= 0 && index < childCount() ? row(index) : nullptr;
    }

    // Searches the kept rows only, so the work grows with them and not with the file. An interface
    // that is not among them gives -1.
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (const auto& [row, id] : rows_)
            if (QAccessible::accessibleInterface(id) == child)
                return row < childCount() ? static_cast<int>(row) : -1;
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QWidget* port = list()->viewport();
        const QPoint at = port->mapFromGlobal(QPoint(x, y));
        if (!port->rect().contains(at))
            return nullptr;
        // With top 1000, height 20 and y 65 this is row 1003. A point below the last row gives a
        // number past the count, and so null.
        const int64_t r = list()->topRow() + at.y() / list()->rowHeight();
        return r < childCount() ? row(r) : nullptr;
    }

    QAccessibleInterface* focusChild() const override
    {
        const int64_t current = list()->currentRow();
        if (!list()->hasFocus() || current < 0 || current >= childCount())
            return nullptr;
        return row(current);
    }

private:
    QAccessibleInterface* row(int64_t r) const
    {
        if (const auto it = rows_.find(r); it != rows_.end())
            return QAccessible::accessibleInterface(it->second);
        // Room is made before the new row is added, so the sweep cannot delete the row about to be
        // returned. The limit is a soft one, since rows in view and the current row stay. Rows let
        // go are destroyed: a child pointer must not be held across a call that may make another.
        if (rows_.size() >= KeptRows)
            letGoOutOfView();
        auto* made = new RowAccessible(list(), r); // the accessibility cache owns it
        rows_.emplace(r, QAccessible::registerAccessibleInterface(made));
        return made;
    }

    // Rows a reader no longer sees, the current one kept.
    void letGoOutOfView() const
    {
        for (auto it = rows_.begin(); it != rows_.end();) {
            if (inView(*list(), it->first) || it->first == list()->currentRow()) {
                ++it;
                continue;
            }
            // The id is read from the entry before erase removes it and hands back the next one.
            QAccessible::deleteAccessibleInterface(it->second);
            it = rows_.erase(it);
        }
    }

    // Mutable because Qt's const queries fill and trim it.
    mutable std::map<int64_t, QAccessible::Id> rows_;
};

QAccessibleInterface* makeListAccessible(QObject* object)
{
    auto* list = qobject_cast<ViewerList*>(object);
    return list ? new ListAccessible(list) : nullptr;
}

} // namespace

void addViewerListAccessible()
{
    // A static local is initialised once, even with several threads calling, which makes repeated
    // calls harmless.
    static const bool added = [] {
        addAccessibleInterface("qb::ViewerList", &makeListAccessible);
        return true;
    }();
    (void)added;
}

} // namespace qb
