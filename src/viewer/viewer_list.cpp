#include "viewer/viewer_list.h"

#include "viewer/viewer_list_accessible.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <climits>
#include <cmath>

namespace qb {

namespace {

constexpr int Margin = 3; // pixels left of a row's text
// A thumb counts rows one for one up to here; past it, the bar's range stands for all the rows.
constexpr int64_t BarRows = int64_t(1) << 30;

// Tells screen readers of a change of the list, or of its row `row` (a child of the list there).
void tellReaders(ViewerList* list, QAccessible::Event what, int64_t row = -1)
{
    if (!QAccessible::isActive() || row > INT_MAX)
        return;
    QAccessibleEvent event(list, what);
    if (row >= 0)
        event.setChild(static_cast<int>(row));
    QAccessible::updateAccessibility(&event);
}

} // namespace

ViewerList::ViewerList(QWidget* parent) : QAbstractScrollArea(parent)
{
    addViewerListAccessible();
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setBackgroundRole(QPalette::Base);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    horizontalScrollBar()->setSingleStep(20);
    updateBars();
}

void ViewerList::setRows(int64_t count, RowText text, RowsGuard guard)
{
    text_ = std::move(text);
    guard_ = std::move(guard);
    count_ = std::max<int64_t>(count, 0);
    top_ = 0;
    current_ = -1;
    widest_ = 0;
    rows_.clear();
    horizontalScrollBar()->setValue(0);
    fetchRows();
    updateBars();
    viewport()->update();
    tellReaders(this, QAccessible::ObjectReorder);
}

void ViewerList::setRowCount(int64_t count)
{
    count = std::max<int64_t>(count, 0);
    if (count == count_)
        return;
    const bool inView = count < count_ || top_ + visibleRows() > count_;
    count_ = count;
    if (current_ >= count_)
        current_ = count_ - 1;
    if (top_ > maxTop())
        top_ = maxTop();
    if (inView) {
        rows_.clear();
        fetchRows();
        viewport()->update();
        // Only when the rows in view change: a long load adds rows at every step.
        tellReaders(this, QAccessible::ObjectReorder);
    }
    updateBars();
}

QString ViewerList::rowText(int64_t row) const
{
    return text_ && row >= 0 && row < count_ ? text_(row) : QString();
}

int ViewerList::rowHeight() const
{
    return fontMetrics().height() + 2;
}

int ViewerList::wholeRows() const
{
    return std::max(1, viewport()->height() / rowHeight());
}

int ViewerList::visibleRows() const
{
    const int h = rowHeight();
    return std::max(1, (viewport()->height() + h - 1) / h);
}

int64_t ViewerList::maxTop() const
{
    return std::max<int64_t>(0, count_ - wholeRows());
}

void ViewerList::setCurrentRow(int64_t row)
{
    if (count_ == 0)
        return;
    row = std::clamp<int64_t>(row, 0, count_ - 1);
    const bool moved = row != current_;
    current_ = row;
    scrollToRow(row);
    viewport()->update();
    if (moved) {
        announceCurrent();
        emit currentRowChanged(row);
    }
}

// The current row as a screen reader announces it: selected, and focused when the list is.
void ViewerList::announceCurrent()
{
    if (current_ < 0)
        return;
    if (hasFocus())
        tellReaders(this, QAccessible::Focus, current_);
    tellReaders(this, QAccessible::Selection, current_);
}

void ViewerList::scrollToRow(int64_t row)
{
    if (row < top_)
        setTop(row);
    else if (row >= top_ + wholeRows())
        setTop(row - wholeRows() + 1);
}

void ViewerList::setTop(int64_t top)
{
    top = std::clamp<int64_t>(top, 0, maxTop());
    if (top == top_)
        return;
    top_ = top;
    fetchRows();
    updateBars();
    viewport()->update();
}

void ViewerList::fetchRows()
{
    // Rows still in view are kept, so that scrolling by a row reads one row.
    const int64_t last = std::min<int64_t>(count_, top_ + visibleRows());
    auto kept = [this](int64_t r) {
        return std::find_if(rows_.begin(), rows_.end(), [r](const Row& x) { return x.row == r; });
    };
    bool reads = false;
    for (int64_t r = top_; r < last && !reads; ++r)
        reads = kept(r) == rows_.end();
    // The file is asked first whether its rows are still what it holds, and again after: rows read
    // while it was being changed are not shown. (Asking may give the list other rows.)
    if (reads && guard_ && !guard_())
        return;
    std::vector<Row> rows;
    rows.reserve(static_cast<size_t>(std::max<int64_t>(0, last - top_)));
    int widest = widest_;
    for (int64_t r = top_; r < last; ++r) {
        if (const auto k = kept(r); k != rows_.end()) {
            rows.push_back(*k);
            continue;
        }
        rows.push_back(makeRow(r, rowText(r)));
        widest = std::max(widest, rows.back().width);
    }
    if (reads && guard_ && !guard_())
        return;
    rows_ = std::move(rows);
    if (widest != widest_) {
        widest_ = widest;
        updateBars();
    }
}

ViewerList::Row ViewerList::makeRow(int64_t row, const QString& text) const
{
    Row out;
    out.row = row;
    out.text.setText(text);
    out.text.setTextFormat(Qt::PlainText);
    out.text.setPerformanceHint(QStaticText::AggressiveCaching);
    out.text.prepare(QTransform(), font());
    out.width = static_cast<int>(std::ceil(out.text.size().width()));
    return out;
}

void ViewerList::updateBars()
{
    settingBars_ = true;
    QScrollBar* v = verticalScrollBar();
    const int64_t top = maxTop();
    if (top <= BarRows) {
        v->setRange(0, static_cast<int>(top));
        v->setPageStep(wholeRows());
        v->setSingleStep(1);
        v->setValue(static_cast<int>(top_));
    } else {
        v->setRange(0, static_cast<int>(BarRows));
        v->setPageStep(std::max(1, static_cast<int>(static_cast<long double>(wholeRows()) * BarRows / top)));
        v->setSingleStep(1);
        v->setValue(static_cast<int>(static_cast<long double>(top_) * BarRows / top));
    }
    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, std::max(0, widest_ + 2 * Margin - viewport()->width()));
    h->setPageStep(std::max(1, viewport()->width()));
    settingBars_ = false;
}

void ViewerList::onBarMoved(int value)
{
    const int64_t top = maxTop();
    if (top <= BarRows)
        setTop(value);
    else
        setTop(static_cast<int64_t>(static_cast<long double>(value) * top / BarRows));
}

void ViewerList::scrollContentsBy(int, int dy)
{
    if (dy != 0 && !settingBars_)
        onBarMoved(verticalScrollBar()->value());
    viewport()->update();
}

int64_t ViewerList::rowAt(int y) const
{
    const int64_t row = top_ + y / rowHeight();
    return y >= 0 && row < count_ ? row : -1;
}

void ViewerList::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    const int h = rowHeight();
    const int x = Margin - horizontalScrollBar()->value();
    const QPalette::ColorGroup group =
        !isEnabled() ? QPalette::Disabled : (hasFocus() ? QPalette::Active : QPalette::Inactive);
    const QPalette& pal = palette();
    p.setFont(font());
    for (const Row& row : rows_) {
        const int y = static_cast<int>(row.row - top_) * h;
        if (row.row == current_) {
            p.fillRect(QRect(0, y, viewport()->width(), h), pal.brush(group, QPalette::Highlight));
            p.setPen(pal.color(group, QPalette::HighlightedText));
        } else {
            p.setPen(pal.color(group, QPalette::Text));
        }
        p.drawStaticText(x, y + 1, row.text);
    }
}

void ViewerList::focusInEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusInEvent(e);
    if (current_ >= 0)
        tellReaders(this, QAccessible::Focus, current_);
}

void ViewerList::showEvent(QShowEvent* e)
{
    QAbstractScrollArea::showEvent(e);
    if (!warmed_)
        warm();
}

// The first rows drawn in a process pay for the font's glyphs, and the first scroll bar for its
// pieces: drawn once when the list first comes on screen, not while the user waits for a file.
void ViewerList::warm()
{
    warmed_ = true;
    QString sample;
    for (char16_t c = 0x21; c < 0x7F; ++c)
        sample += QChar(c);
    QImage image(QSize(std::max(1, viewport()->width()), rowHeight() * 4), QImage::Format_RGB32);
    {
        // A glyph is kept for each quarter of a pixel it may start at.
        QPainter p(&image);
        p.setFont(font());
        for (int quarter = 0; quarter < 4; ++quarter)
            p.drawText(QPointF(Margin + quarter / 4.0, fontMetrics().ascent() + 1 + quarter * rowHeight()), sample);
    }
    (void)makeRow(0, sample); // and its layout once
    QScrollBar* bar = verticalScrollBar();
    QImage barImage(QSize(bar->sizeHint().width(), std::max(64, viewport()->height())),
                    QImage::Format_ARGB32_Premultiplied);
    bar->render(&barImage, {}, QRegion(), QWidget::DrawChildren);
}

void ViewerList::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    // The highlighted row stays in view (a horizontal scroll bar appearing takes a row's height).
    const int wasWhole = std::max(1, e->oldSize().height() / rowHeight());
    const bool currentShown = current_ >= top_ && current_ < top_ + wasWhole;
    if (top_ > maxTop())
        top_ = maxTop();
    if (currentShown && current_ >= top_ + wholeRows())
        top_ = current_ - wholeRows() + 1;
    fetchRows();
    updateBars();
}

void ViewerList::changeEvent(QEvent* e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        rows_.clear();
        widest_ = 0;
        fetchRows();
        updateBars();
    }
    if (e->type() == QEvent::FontChange || e->type() == QEvent::EnabledChange || e->type() == QEvent::PaletteChange)
        viewport()->update();
}

void ViewerList::keyPressEvent(QKeyEvent* e)
{
    // Ctrl+Home and Ctrl+End go to the ends as Home and End do.
    const int64_t page = wholeRows();
    const int64_t at = current_;
    switch (e->key()) {
    case Qt::Key_Up: setCurrentRow(at < 0 ? 0 : at - 1); break;
    case Qt::Key_Down: setCurrentRow(at + 1); break;
    case Qt::Key_PageUp: setCurrentRow(at < 0 ? 0 : at - page); break;
    case Qt::Key_PageDown: setCurrentRow(at < 0 ? page - 1 : at + page); break;
    case Qt::Key_Home: setCurrentRow(0); break;
    case Qt::Key_End: setCurrentRow(count_ - 1); break;
    case Qt::Key_Left: horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_Right: horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    default: QAbstractScrollArea::keyPressEvent(e); return;
    }
    e->accept();
}

void ViewerList::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        const int64_t row = rowAt(e->position().toPoint().y());
        if (row >= 0)
            setCurrentRow(row);
    }
    QAbstractScrollArea::mousePressEvent(e);
}

void ViewerList::wheelEvent(QWheelEvent* e)
{
    const QPoint delta = e->angleDelta();
    const bool sideways = delta.x() != 0 || (e->modifiers() & Qt::AltModifier);
    if (sideways) {
        const int d = delta.x() != 0 ? delta.x() : delta.y();
        QScrollBar* h = horizontalScrollBar();
        h->setValue(h->value() - d * h->singleStep() / 40);
    } else {
        setTop(top_ - static_cast<int64_t>(delta.y()) * QApplication::wheelScrollLines() / 120);
    }
    e->accept();
}

} // namespace qb
