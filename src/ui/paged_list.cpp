/*
 * Shows one page of rows and turns the user's input into signals, leaving it to the listener to
 * supply other rows. The format string is parsed into columns, which give the model its headers,
 * widths and cell roles, and the delegate paints from those roles. The inner view hands keys,
 * clicks and wheel steps to PagedList: a move within the page shifts the highlight and emits
 * newSelection(), while a move past its edge only emits a request. The scroll bar works likewise,
 * its thumb resting where setThumb() last put it. Callers count rows from 1, with 0 for no row;
 * the model counts from 0.
 */
#include "ui/paged_list.h"

#include "dialogs/waiting.h"
#include "ui/window_layout.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QTreeView>
#include <QWheelEvent>

#include <algorithm>

namespace qb {

namespace {

// Moves `i` past the digits it reads. Without a digit `i` stays and the fallback is returned; a
// number too large for an int gives 0, as toInt() does.
int readNumber(const QString& f, qsizetype& i, int fallback)
{
    const qsizetype start = i;
    while (i < f.size() && f.at(i).isDigit())
        ++i;
    return i > start ? f.mid(start, i - start).toInt() : fallback;
}

bool isAlign(QChar c)
{
    return c == u'L' || c == u'R' || c == u'C' || c == u'D';
}

// An alignment letter with its optional "(indent)".
void readAlign(const QString& f, qsizetype& i, char& align, int& indent)
{
    // Without an alignment letter nothing is touched, so the caller's values stand. That is how a
    // header keeps the alignment copied from its column.
    if (i < f.size() && isAlign(f.at(i).toUpper())) {
        const char a = static_cast<char>(f.at(i).toUpper().unicode());
        align = a == 'D' ? 'R' : a; // decimal columns align right
        ++i;
        if (i < f.size() && f.at(i) == u'(') {
            ++i;
            indent = readNumber(f, i, 0);
            // Whatever follows the number is skipped up to the closing bracket; if that is
            // missing, the rest of the format is used up.
            while (i < f.size() && f.at(i) != u')')
                ++i;
            if (i < f.size())
                ++i;
        }
    }
}

Qt::Alignment qtAlign(char a)
{
    switch (a) {
    case 'R': return Qt::AlignRight | Qt::AlignVCenter;
    case 'C': return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// Characters, not UTF-16 units, as the pictures count them.
QString firstChars(const QString& s, int chars)
{
    // Zero stands for no limit; it is what a picture without a length yields.
    if (chars <= 0)
        return s;
    // A surrogate pair moves two units but counts once: for a letter, a pair and two more letters
    // with a limit of 3, `i` goes 1, 3, 4.
    qsizetype i = 0;
    for (int n = 0; i < s.size() && n < chars; ++n)
        i += (s.at(i).isHighSurrogate() && i + 1 < s.size()) ? 2 : 1;
    return s.left(i);
}

// The shades the style paints a header section in, for one colour group of the header's palette:
// the gradient behind the header's text, its outer lines left out.
std::vector<QColor> headerShades(const QHeaderView* header, QPalette::ColorGroup group)
{
    QStyleOptionHeader o;
    o.initFrom(header);
    // initFrom() copied the header's present state; it is cleared so that the result depends on
    // the group asked for, not on focus or mouse at this moment.
    o.state &= ~(QStyle::State_Active | QStyle::State_Enabled | QStyle::State_HasFocus | QStyle::State_MouseOver);
    if (group != QPalette::Disabled)
        o.state |= QStyle::State_Enabled;
    if (group == QPalette::Active)
        o.state |= QStyle::State_Active;
    o.palette.setCurrentColorGroup(group);
    o.orientation = Qt::Horizontal;
    o.position = QStyleOptionHeader::Middle;
    o.rect = QRect(0, 0, 24, std::max(header->height(), 8));
    QImage img(o.rect.size(), QImage::Format_ARGB32_Premultiplied);
    // A ground for pixels that the style leaves unpainted or paints half transparent.
    img.fill(o.palette.color(group, QPalette::Button));
    {
        // The inner block ends the painter before the pixels are read.
        QPainter p(&img);
        header->style()->drawControl(QStyle::CE_HeaderSection, &o, &p, header);
    }
    std::vector<QColor> shades;
    for (int y = 1; y < img.height() - 1; ++y)
        for (int x = 2; x < img.width() - 2; ++x) {
            const QColor c = QColor::fromRgb(img.pixel(x, y));
            if (std::find(shades.begin(), shades.end(), c) == shades.end())
                shades.push_back(c);
        }
    return shades;
}

// setRows() stores the column's settings in each cell under these roles, the indent already in
// pixels, so the delegate needs no access to the column list.
constexpr int IndentRole = Qt::UserRole + 1;
constexpr int BorderRole = Qt::UserRole + 2;

// Paints the column's indent and its right border.
class ColumnDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Replaced by applyColumns() with the height fitting the font; pageSize() divides by the same
    // number, so painting and paging agree.
    int rowHeight = 16;

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The style draws the cell without its text (background, highlight, focus); the text goes
        // in after the column's indent, cut at the cell's edge.
        QStyleOptionViewItem o = option;
        // Fills in text, font and alignment from the model; the text has to be saved before it is
        // cleared for the style's pass.
        initStyleOption(&o, index);
        const QString text = o.text;
        o.text.clear();
        const QWidget* w = o.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &o, p, w);

        const int indent = index.data(IndentRole).toInt();
        // Two pixels of air on each side besides the indent: with an indent of 10, a cell 100 wide
        // leaves 86 for the text.
        const QRect textRect = o.rect.adjusted(indent + 2, 0, -2, 0);
        const bool selected = o.state & QStyle::State_Selected;
        const QPalette::ColorGroup group = !(o.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (o.state & QStyle::State_Active) ? QPalette::Active
                                                                              : QPalette::Inactive;
        p->save();
        // A single line of text is not cut by drawText() itself, so without the clip a long one
        // would run into the next cell.
        p->setClipRect(o.rect);
        p->setFont(o.font);
        p->setPen(o.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        p->drawText(textRect, int(o.displayAlignment) | Qt::TextSingleLine, text);
        if (index.data(BorderRole).toBool()) {
            p->setPen(o.palette.color(QPalette::Mid));
            p->drawLine(o.rect.topRight(), o.rect.bottomRight());
        }
        p->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), rowHeight);
    }

    // The whole text of a cell that shows only part of it, else empty.
    QString cutText(const QAbstractItemView* view, const QModelIndex& index) const
    {
        const QString text = index.data().toString();
        if (text.isEmpty())
            return {};
        QStyleOptionViewItem o;
        o.initFrom(view);
        o.font = view->font();
        o.rect = view->visualRect(index);
        // The text goes in after the column's indent and ends at the cell's or the list's edge.
        const QRect room = o.rect.adjusted(index.data(IndentRole).toInt() + 2, 0, -2, 0) & view->viewport()->rect();
        // With 86 pixels of room, a text 120 wide is returned for the tooltip and one 80 wide
        // gives an empty string.
        return QFontMetrics(o.font).horizontalAdvance(text) > room.width() ? text : QString();
    }

    bool helpEvent(QHelpEvent* e, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override
    {
        // Only tooltips are handled here. For a cell shown whole, a tip left from another cell is
        // hidden instead.
        if (e->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(e, view, option, index);
        if (const QString tip = cutText(view, index); !tip.isEmpty())
            QToolTip::showText(e->globalPos(), tip, view->viewport(), view->visualRect(index));
        else
            QToolTip::hideText();
        return true;
    }
};

bool isCtrlEnter(const QKeyEvent* k)
{
    return (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && (k->modifiers() & Qt::ControlModifier);
}

// Shift is allowed, as it makes capitals; Ctrl, Alt and Meta mark a command rather than typed
// text.
bool isPrintable(const QKeyEvent* k)
{
    if (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString t = k->text();
    return !t.isEmpty() && t.at(0).isPrint();
}

} // namespace

// For example "40L(2)|~Name~@s20@" gives one column: width 40, left, indent 2, a right border, the
// header "Name" and the picture "@s20@" with 20 characters. Anything before the first digit is
// skipped, and an empty format gives no columns.
std::vector<ListFormatColumn> parseListFormat(const QString& f)
{
    std::vector<ListFormatColumn> out;
    qsizetype i = 0;
    while (i < f.size()) {
        if (!f.at(i).isDigit()) {
            ++i;
            continue;
        }
        ListFormatColumn c;
        c.width = readNumber(f, i, 0);
        readAlign(f, i, c.align, c.indent);
        // Copied before the header's own modifiers are read, so a header without any follows its
        // column.
        c.headerAlign = c.align;
        c.headerIndent = c.indent;
        // A digit outside the header and picture begins the next column: "40L20R" is two columns,
        // 40 left and 20 right.
        while (i < f.size() && !f.at(i).isDigit()) {
            const QChar ch = f.at(i);
            if (ch == u'|') {
                c.rightBorder = true;
                ++i;
            } else if (ch == u'~') {
                const qsizetype end = f.indexOf(u'~', i + 1);
                // An unclosed header drops the rest of the format, but the column read so far is
                // still kept.
                if (end < 0) {
                    i = f.size();
                    break;
                }
                c.header = f.mid(i + 1, end - i - 1);
                i = end + 1;
                readAlign(f, i, c.headerAlign, c.headerIndent);
            } else if (ch == u'@') {
                const qsizetype end = f.indexOf(u'@', i + 1);
                c.picture = f.mid(i, (end < 0 ? f.size() : end + 1) - i);
                // Starts after the "@" and passes the type letters, so "@n10.2@" gives 10. Where
                // something else precedes the digits, as in "@n-10.2@", the result is 0 and the
                // text is not cut.
                qsizetype k = 1;
                while (k < c.picture.size() && c.picture.at(k).isLetter())
                    ++k;
                c.chars = readNumber(c.picture, k, 0);
                i = end < 0 ? f.size() : end + 1;
                break; // the picture ends the column
            } else {
                ++i; // modifiers this control does not use
            }
        }
        out.push_back(c);
    }
    return out;
}

// The view inside the list: it shows the rows and turns the user's keys and mouse into the list's
// signals instead of moving or scrolling by itself.
class PagedView : public QTreeView {
public:
    PagedView(PagedList* list) : QTreeView(list), list_(list) {}

    // The view calls this when the current row changes. Doing nothing keeps the page still, since
    // moving to other rows is the listener's part.
    void scrollTo(const QModelIndex&, ScrollHint) override {}

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::ShortcutOverride) {
            // Keys the list handles itself win over the window's button keys.
            auto* k = static_cast<QKeyEvent*>(e);
            // Accepting the override makes Qt deliver the key as an ordinary key press, so it
            // reaches keyPressEvent() instead of firing a shortcut.
            if (handles(k)) {
                e->accept();
                return true;
            }
        }
        return QTreeView::event(e);
    }

    void keyPressEvent(QKeyEvent* k) override
    {
        const bool ctrl = k->modifiers() & Qt::ControlModifier;
        const int rows = list_->rowCount();
        const int h = list_->highlighted();
        switch (k->key()) {
        case Qt::Key_Up:
            // Within the page the highlight moves; on the first row, or with no rows, the list is
            // asked for the line above.
            if (h > 1)
                list_->userHighlighted(h - 1);
            else
                emit list_->lineUp();
            return;
        case Qt::Key_Down:
            // An empty list has highlight 0, which fails the first test, so it too asks for a
            // line.
            if (h >= 1 && h < rows)
                list_->userHighlighted(h + 1);
            else
                emit list_->lineDown();
            return;
        case Qt::Key_PageUp: emit list_->pageUp(); return;
        case Qt::Key_PageDown: emit list_->pageDown(); return;
        case Qt::Key_Home: emit list_->toTop(); return;
        case Qt::Key_End: emit list_->toBottom(); return;
        case Qt::Key_Insert: emit list_->alertedKey(AlertedKey::Insert); return;
        case Qt::Key_Delete: emit list_->alertedKey(AlertedKey::Delete); return;
        default: break;
        }
        if (isCtrlEnter(k)) {
            emit list_->alertedKey(AlertedKey::CtrlEnter);
            return;
        }
        if (!ctrl && isPrintable(k)) {
            emit list_->typed(k->text().left(k->text().at(0).isHighSurrogate() ? 2 : 1));
            return;
        }
        // QTreeView's handler is bypassed on purpose: it would move the current row or search by
        // itself. QWidget's leaves the event ignored, and so it passes to the parent.
        QWidget::keyPressEvent(k); // not ours: let the window have it
    }

    void mousePressEvent(QMouseEvent* m) override
    {
        setFocus(Qt::MouseFocusReason);
        if (m->button() != Qt::LeftButton)
            return;
        const QModelIndex index = indexAt(m->position().toPoint());
        // A click on the row already highlighted reports a selection as well; a click below the
        // rows only takes the focus.
        if (index.isValid())
            list_->userHighlighted(index.row() + 1);
    }

    void mouseDoubleClickEvent(QMouseEvent* m) override
    {
        if (m->button() != Qt::LeftButton)
            return;
        // The row needs no highlighting here, because the first press of the double click has
        // already done that.
        if (indexAt(m->position().toPoint()).isValid())
            emit list_->alertedKey(AlertedKey::DoubleClick);
    }

    // The base class would select rows while the mouse is dragged or released, without
    // newSelection() being emitted.
    void mouseMoveEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}

    void wheelEvent(QWheelEvent* w) override
    {
        // A notch of a common wheel is 120, while finer devices send less, so the remainder is
        // kept between events: three deltas of 50 make 150, which scrolls one step and leaves 30.
        accumulated_ += w->angleDelta().y();
        // At least one line, so that a system setting of zero does not leave the wheel dead.
        const int lines = std::max(1, QApplication::wheelScrollLines());
        while (std::abs(accumulated_) >= 120) {
            const bool up = accumulated_ > 0;
            accumulated_ += up ? -120 : 120;
            for (int i = 0; i < lines; ++i)
                emit(up ? list_->lineUp() : list_->lineDown());
        }
        w->accept();
    }

private:
    // Has to name the same keys as keyPressEvent(). A key handled there but missing here could be
    // taken by a shortcut of the window first.
    static bool handles(const QKeyEvent* k)
    {
        switch (k->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Insert:
        case Qt::Key_Delete: return true;
        default: break;
        }
        return isCtrlEnter(k) || isPrintable(k);
    }

    PagedList* list_;
    int accumulated_ = 0;
};

PagedList::PagedList(const QString& format, QWidget* parent) : QFrame(parent), columns_(parseListFormat(format))
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(frameWidth(), frameWidth(), frameWidth(), frameWidth());
    layout->setSpacing(0);

    view_ = new PagedView(this);
    // One column at least, so that a format without columns still shows the first cell of each
    // row.
    model_ = new QStandardItemModel(0, static_cast<int>(std::max<size_t>(columns_.size(), 1)), this);
    view_->setModel(model_);
    view_->setFrameStyle(QFrame::NoFrame);
    view_->setUniformRowHeights(true);
    view_->setRootIsDecorated(false);
    view_->setItemsExpandable(false);
    view_->setAllColumnsShowFocus(true);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Columns wider than the list are cut, as the last column is stretched: no sideways scrolling.
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setAutoScroll(false);
    view_->setTabKeyNavigation(false);
    view_->setItemDelegate(new ColumnDelegate(view_));
    view_->header()->setSectionsMovable(false);
    view_->header()->setSectionsClickable(false);
    view_->header()->setStretchLastSection(true);
    view_->installEventFilter(this);
    // Focus given to the list lands on the view, which is why eventFilter() watches the view to
    // report it.
    setFocusProxy(view_);
    setFocusPolicy(Qt::StrongFocus);

    bar_ = new QScrollBar(Qt::Vertical, this);
    bar_->setRange(0, 100);
    bar_->setSingleStep(1);
    bar_->setPageStep(10);
    bar_->setFocusPolicy(Qt::NoFocus);
    // Without tracking the value stays put during a drag, and the new position is reported once,
    // on release.
    bar_->setTracking(false);
    bar_->installEventFilter(this);
    connect(bar_, &QAbstractSlider::actionTriggered, this, &PagedList::onBarAction);
    connect(bar_, &QAbstractSlider::sliderReleased, this, [this] {
        // The position is read before setValue() resets it. The thumb then returns to its old
        // place until setThumb() moves it, and as position and value are equal again, Qt triggers
        // no further move. The clamp means that 0 is never reported.
        const int pos = std::clamp(bar_->sliderPosition(), 1, 100);
        bar_->setValue(thumb_);
        emit thumbReleased(pos);
    });

    layout->addWidget(view_, 1);
    layout->addWidget(bar_);
    // The order matters: applyColumns() fixes the header's height, and fitHeaderText() samples the
    // header's shades at that height.
    applyColumns();
    fitHeaderText();
}

PagedList::~PagedList()
{
    // The override cursor belongs to the whole application, so a list destroyed while waiting has
    // to take its own back.
    setWaitCursor(false);
}

QAbstractItemView* PagedList::view() const
{
    return view_;
}

void PagedList::applyColumns()
{
    // Column widths and indents are dialog units of the parent's font, whereas row heights follow
    // the view's own font. A text height of 16 gives rows of 18 and a header of 22.
    const QFont unitFont = parentWidget() ? parentWidget()->font() : font();
    auto* delegate = static_cast<ColumnDelegate*>(view_->itemDelegate());
    const int textHeight = QFontMetrics(view_->font()).height();
    delegate->rowHeight = textHeight + 2;
    // A compact header leaves the rows as much of the height as it can.
    view_->header()->setFixedHeight(textHeight + 6);
    for (size_t i = 0; i < columns_.size(); ++i) {
        const ListFormatColumn& c = columns_[i];
        const int col = static_cast<int>(i);
        model_->setHeaderData(col, Qt::Horizontal, c.header);
        model_->setHeaderData(col, Qt::Horizontal, QVariant::fromValue(qtAlign(c.headerAlign)), Qt::TextAlignmentRole);
        view_->setColumnWidth(col, dluToPixels(unitFont, QSize(c.width, 0)).width());
    }
    if (columns_.empty())
        view_->header()->hide();
}

void PagedList::changeEvent(QEvent* e)
{
    // Sizes depend on the font and the header's text colour on palette and style, so each change
    // redoes only its own part.
    if (e->type() == QEvent::FontChange)
        applyColumns();
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange)
        fitHeaderText();
    QFrame::changeEvent(e);
}

void PagedList::fitHeaderText()
{
    // The list's text colour (a fixed one fitted to the rows' base) stays readable on the header,
    // which the style paints in shades of its own, lighter or darker than the base.
    QHeaderView* header = view_->header();
    QPalette pal;
    // With the mask cleared, only the colours set below count as chosen; the header goes on
    // inheriting all others.
    pal.setResolveMask(0);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::ButtonText,
                     readableOnAll(palette().color(group, QPalette::ButtonText), headerShades(header, group)));
    // Set on the header alone, so this list gets no palette change in return that would call this
    // method again.
    header->setPalette(pal);
}

int PagedList::rowHeight() const
{
    return static_cast<ColumnDelegate*>(view_->itemDelegate())->rowHeight;
}

int PagedList::pageSize() const
{
    int h = 0;
    if (view_->isVisible()) {
        h = view_->viewport()->height();
    } else {
        // Not laid out yet: the frame's height less the frame and the header.
        h = height() - 2 * frameWidth();
        if (!view_->header()->isHidden())
            h -= view_->header()->height();
    }
    // Counts whole rows only: 200 pixels at 18 a row make 11. The result is at least 1, even for a
    // list with no height.
    return std::max(1, h / std::max(1, rowHeight()));
}

void PagedList::setRows(const std::vector<QStringList>& rows)
{
    // Surplus rows are dropped here and items still present are reused below. Missing cells become
    // empty text, and cells beyond the model's columns are ignored.
    model_->setRowCount(static_cast<int>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < model_->columnCount(); ++c) {
            const ListFormatColumn* col =
                c < static_cast<int>(columns_.size()) ? &columns_[static_cast<size_t>(c)] : nullptr;
            QString text = c < rows[r].size() ? rows[r].at(c) : QString();
            if (col)
                text = firstChars(text, col->chars);
            auto* item = model_->item(static_cast<int>(r), c);
            if (!item) {
                item = new QStandardItem;
                model_->setItem(static_cast<int>(r), c, item);
            }
            item->setText(text);
            if (col) {
                item->setTextAlignment(qtAlign(col->align));
                const QFont unitFont = parentWidget() ? parentWidget()->font() : font();
                item->setData(dluToPixels(unitFont, QSize(col->indent, 0)).width(), IndentRole);
                item->setData(col->rightBorder, BorderRole);
            }
        }
    }
    // The number of rows may have changed, so the highlight is fitted again; no newSelection() is
    // emitted for it.
    showHighlight();
}

int PagedList::rowCount() const
{
    return model_->rowCount();
}

QString PagedList::cell(int row, int column) const
{
    // The model has no item for a row or column out of range, so such a request gives empty text.
    const QStandardItem* item = model_->item(row - 1, column);
    return item ? item->text() : QString();
}

QString PagedList::cellToolTip(int row, int column) const
{
    return static_cast<ColumnDelegate*>(view_->itemDelegate())->cutText(view_, model_->index(row - 1, column));
}

int PagedList::highlighted() const
{
    const int rows = rowCount();
    // The wanted row is kept and only clamped when read: with 8 wanted and 5 rows the answer is 5,
    // and once 10 rows are there it is 8 again.
    return rows == 0 ? 0 : std::clamp(highlight_, 1, rows);
}

void PagedList::highlight(int row)
{
    highlight_ = std::max(1, row);
    showHighlight();
}

void PagedList::showHighlight()
{
    const int row = highlighted();
    if (row == 0) {
        // Removes the current index along with the selection, so no focus frame is left behind.
        view_->selectionModel()->clear();
        return;
    }
    const QModelIndex index = model_->index(row - 1, 0);
    view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void PagedList::userHighlighted(int row)
{
    // The highlight moves first, so that whoever receives the signal already reads the new row
    // from highlighted().
    highlight(row);
    emit newSelection();
}

void PagedList::setThumb(int pos)
{
    thumb_ = std::clamp(pos, 0, 100);
    // While the user holds the thumb only the number is stored; the release handler then puts the
    // bar there.
    if (!bar_->isSliderDown())
        bar_->setValue(thumb_);
}

void PagedList::setWaitCursor(bool on)
{
    // Override cursors stack up, so repeated calls with the same value must not push or pop twice.
    if (on == waiting_)
        return;
    waiting_ = on;
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void PagedList::postNewSelection()
{
    later(this, [this] { emit newSelection(); });
}

void PagedList::onBarAction(int action)
{
    // The bar signals an action after working out the new slider position but before taking it as
    // its value. Resetting the position after the switch therefore cancels the bar's own step, and
    // uses a thumb_ that a receiver of the signal may just have set.
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: emit lineUp(); break;
    case QAbstractSlider::SliderSingleStepAdd: emit lineDown(); break;
    case QAbstractSlider::SliderPageStepSub: emit pageUp(); break;
    case QAbstractSlider::SliderPageStepAdd: emit pageDown(); break;
    case QAbstractSlider::SliderToMinimum: emit toTop(); break;
    case QAbstractSlider::SliderToMaximum: emit toBottom(); break;
    default: return; // a drag: reported when released
    }
    // The thumb stays where the engine put it.
    bar_->setSliderPosition(thumb_);
}

bool PagedList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_ && event->type() == QEvent::FocusIn)
        emit focusReceived();
    // The wheel over the thumb's bar scrolls lines, as over the rows; it never drags the thumb.
    if (watched == bar_ && event->type() == QEvent::Wheel) {
        // The event goes to the viewport, from where it reaches the view's wheelEvent(); returning
        // true keeps it from the bar.
        QApplication::sendEvent(view_->viewport(), event);
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace qb
