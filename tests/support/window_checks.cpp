/*
 * Reads a live window through its control table and reports what a user would meet: Tab order, the
 * help position, text collisions, spoken names and the contrast of drawn text. Most checks walk
 * `w->spec().controls` and fetch each widget by number; controlNumberOf goes the other way, from a
 * widget back to its number. accessibleNames builds on focusableControls, while measuredContrast
 * renders the window once and hands that image to measure and measureHeader. The palettes and
 * FusionStyle set up the looks under which such measurements can be taken. tabCycle sends real key
 * presses, so the window must hold the focus before it is called.
 */
#include "support/window_checks.h"

#include "support/pending_events.h"
#include "ui/help.h"
#include "ui/paged_list.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <optional>

namespace qbtest {

namespace {

// The table's kind decides, not the widget class, because a picture can be a QLabel too.
bool isText(const qb::ControlSpec& c)
{
    return c.kind == qb::ControlKind::Prompt || c.kind == qb::ControlKind::Display;
}

// Where a label draws its text, in window coordinates: its font's advance and height placed by its
// alignment, and clipped where the label clips it.
QRect drawnText(const QLabel* l)
{
    // The text is measured as a single line. With a contents area 100 wide and a right-aligned
    // text 40 wide, the rectangle starts at 60. A text wider than its label counts with the part
    // the label shows. The final shift uses the label's position in its parent, so the result is
    // in window coordinates for a label that is a direct child of the window.
    const QFontMetrics fm(l->font());
    const QSize size(fm.horizontalAdvance(l->text()), fm.height());
    const QRect inside = l->contentsRect();
    return (QStyle::alignedRect(l->layoutDirection(), l->alignment(), size, inside) & inside).translated(l->pos());
}

// The WCAG relative luminance of a colour.
double luminance(QRgb c)
{
    // Undoes the sRGB transfer curve for one channel: near black it is a straight line, above that
    // a power curve. The three weights below add up to 1, so black gives 0 and white 1.
    const auto lin = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
}

// The order of the arguments does not matter, since the lighter colour always goes on top. Equal
// colours give 1, black against white (1 + 0.05) / (0 + 0.05) = 21; the 0.05 also keeps the
// divisor above zero.
double ratio(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The text of an area of a rendering: the most common colour is the background; the pixels that
// differ most from it are the glyphs' cores.
Contrast measure(const QImage& img, const QRect& area, int control)
{
    std::map<QRgb, int> count;
    // Clipping to the image keeps the loops from asking for pixels outside it. An area wholly
    // outside leaves the map empty.
    const QRect r = area & img.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++count[img.pixel(x, y) | 0xff000000u];
    // A ratio of 0 cannot come from real pixels, whose lowest is 1, so it marks an area with
    // nothing to measure.
    if (count.empty())
        return {control, 0, 0};
    QRgb background = count.begin()->first;
    // On a tie the colour that comes first in the map stays, so the result is the same from run to
    // run.
    for (const auto& [c, n] : count)
        if (n > count[background])
            background = c;
    // A colour met once or twice is an edge, not a glyph.
    double best = 1;
    int ink = 0;
    for (const auto& [c, n] : count) {
        const double q = ratio(c, background);
        // Every pixel clearly apart from the background counts as ink, rare colours included,
        // while `best` takes a colour met at least three times. A colour with 2 pixels at ratio 12
        // adds 2 to the ink and leaves `best` alone.
        if (q > 1.5)
            ink += n;
        if (n >= 3)
            best = std::max(best, q);
    }
    return {control, best, ink};
}

// The header texts of a list, each against what the style draws behind it: the glyphs' cores
// (the text band's pixels farthest from the background) against every pixel of the section above
// and below the text band, its outer lines left out. The worst section counts.
std::optional<Contrast> measureHeader(const QImage& img, const qb::PagedList* list, qb::Window* w, int control)
{
    // Without a tree view or with its header hidden there is nothing to measure, and the caller
    // keeps what it found in the rows.
    const auto* view = qobject_cast<const QTreeView*>(list->view());
    const QHeaderView* header = view ? view->header() : nullptr;
    if (!header || header->isHidden())
        return std::nullopt;
    const QPoint at = header->mapTo(w, QPoint(0, 0));
    // The text is taken to be centred vertically. A header 24 high with a font 16 high gives top =
    // 4: rows 4 to 19 hold the text, rows 1 to 3 and 20 to 22 count as background, and rows 0 and
    // 23 are left out as border lines.
    const int band = QFontMetrics(header->font()).height();
    const int top = (header->height() - band) / 2;
    std::optional<Contrast> worst;
    for (int col = 0; col < header->count(); ++col) {
        if (view->model()->headerData(col, Qt::Horizontal).toString().trimmed().isEmpty())
            continue;
        const int x = header->sectionViewportPosition(col);
        // The position follows horizontal scrolling, and the cut to the header's rectangle drops
        // what is scrolled out of sight. The loops below leave out a few pixels at either side, so
        // a section 6 wide still yields two columns.
        const QRect section = QRect(x, 0, header->sectionSize(col), header->height()) & header->rect();
        if (section.width() < 6)
            continue;
        std::vector<QRgb> behind;
        for (int y = 1; y < header->height() - 1; ++y) {
            if (y >= top && y < top + band)
                continue;
            for (int px = section.left() + 2; px < section.right() - 1; ++px)
                behind.push_back(img.pixel(at + QPoint(px, y)) | 0xff000000u);
        }
        // A header hardly taller than its font has no rows outside the text band, so such a
        // section cannot be judged.
        if (behind.empty())
            continue;
        // The median by luminance stands for the background while the ink is being chosen; unlike
        // an average it is a colour really drawn, and a few odd pixels do not move it.
        std::sort(behind.begin(), behind.end(), [](QRgb a, QRgb b) { return luminance(a) < luminance(b); });
        const QRgb middle = behind[behind.size() / 2];
        std::map<QRgb, int> count;
        for (int y = top; y < top + band; ++y)
            for (int px = section.left() + 2; px < section.right() - 1; ++px)
                ++count[img.pixel(at + QPoint(px, y)) | 0xff000000u];
        // Starts at the background's own colour, so a section without a readable glyph ends with a
        // ratio near 1 instead of being passed over.
        QRgb ink = middle;
        int inkPixels = 0;
        for (const auto& [c, n] : count) {
            if (ratio(c, middle) > 1.5)
                inkPixels += n;
            if (n >= 3 && ratio(c, middle) > ratio(ink, middle))
                ink = c;
        }
        // 21 is the highest ratio there can be, so the first pixel replaces it or equals it.
        // Taking the lowest over all the pixels makes a gradient count at its worst place.
        double least = 21;
        for (QRgb b : behind)
            least = std::min(least, ratio(ink, b));
        if (!worst || least < worst->ratio)
            worst = Contrast{control, least, inkPixels};
    }
    return worst;
}

} // namespace

// The result lists the controls themselves, not their focus proxies, so that controlNumberOf and
// the table fit them. isVisibleTo asks whether a control would show with the window, which also
// works before the window is shown.
QList<QWidget*> focusableControls(const qb::Window* w)
{
    QList<QWidget*> out;
    for (const qb::ControlSpec& c : w->spec().controls) {
        QWidget* control = w->control(c.number);
        if (!control || !control->isVisibleTo(w))
            continue;
        // A compound control hands the focus to an inner widget; that widget's policy tells
        // whether Tab stops there.
        QWidget* taker = control->focusProxy() ? control->focusProxy() : control;
        if (taker->focusPolicy() & Qt::TabFocus)
            out << control;
    }
    return out;
}

// Climbs from the widget through its parents until one carries the number, and stops at the
// window. For a viewport inside a view inside list 7 it passes the first two and returns 7; a null
// widget gives 0.
int controlNumberOf(const QWidget* widget)
{
    for (const QWidget* w = widget; w && !w->isWindow(); w = w->parentWidget())
        if (const QVariant n = w->property("qbControl"); n.isValid())
            return n.toInt();
    return 0;
}

// Searches the document for the first piece of text that carries the anchor name and compares its
// height in the document with the scroll position. A section so near the end that the view cannot
// bring it to the top gives false.
bool helpShowsSection(const QString& keyword)
{
    QTextBrowser* b = qb::helpBrowser();
    if (!b || !b->isVisible())
        return false;
    QTextDocument* doc = b->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (!it.fragment().charFormat().anchorNames().contains(keyword))
                continue;
            // The line of the anchor at the top of the view.
            const QRectF r = doc->documentLayout()->blockBoundingRect(block);
            // The layout counts positions from the start of the block, the fragment from the start
            // of the document, hence the subtraction. An anchor on a later line of its block is
            // thereby measured at that line.
            const QTextLine line = block.layout()->lineForTextPosition(it.fragment().position() - block.position());
            const qreal y = r.top() + (line.isValid() ? line.y() : 0);
            // Two pixels of rounding are allowed: an anchor at 418 passes with the scroll bar at
            // 416 and fails at 415.
            return std::abs(y - b->verticalScrollBar()->value()) <= 2;
        }
    }
    return false;
}

QStringList textOverlaps(const qb::Window* w)
{
    QStringList out;
    std::map<int, QList<qreal>> groupSizes;
    for (const qb::ControlSpec& t : w->spec().controls) {
        auto* label = isText(t) ? qobject_cast<QLabel*>(w->control(t.number)) : nullptr;
        if (!label || !label->isVisibleTo(w) || label->text().isEmpty())
            continue;
        // Group 0 means no group. Sizes are collected here and compared after the loop, when all
        // members are known.
        if (t.fitGroup)
            groupSizes[t.fitGroup] << label->font().pointSizeF();
        const QRect drawn = drawnText(label);
        if (!w->rect().contains(drawn))
            out << QStringLiteral("text %1 \"%2\" runs past the window's edge").arg(t.number).arg(label->text());
        // Compares the drawn text with the other control's whole geometry, not with what that
        // control draws. Two texts that run into each other can therefore be reported twice, once
        // from each side.
        for (const qb::ControlSpec& c : w->spec().controls) {
            QWidget* other = w->control(c.number);
            if (c.number == t.number || !other || !other->isVisibleTo(w))
                continue;
            if (isText(c) && t.fitGroup && c.fitGroup == t.fitGroup)
                continue;
            if (drawn.intersects(other->geometry()))
                out << QStringLiteral("text %1 \"%2\" runs into control %3")
                           .arg(t.number)
                           .arg(label->text())
                           .arg(c.number);
        }
    }
    // Each size is held against the group's first: 10, 10, 9 gives one message, 9, 10, 10 gives
    // two.
    for (const auto& [group, sizes] : groupSizes)
        for (qreal s : sizes)
            if (s != sizes.first())
                out << QStringLiteral("the texts of group %1 have different sizes").arg(group);
    return out;
}

std::map<int, QString> accessibleNames(const qb::Window* w)
{
    std::map<int, QString> out;
    for (QWidget* control : focusableControls(w)) {
        // The interface is asked of the widget that really receives the focus, as a screen reader
        // would. Where there is none, an empty name still enters the map, so the caller can see
        // the gap.
        QWidget* taker = control->focusProxy() ? control->focusProxy() : control;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(taker);
        out[controlNumberOf(control)] = a ? a->text(QAccessible::Name) : QString();
    }
    return out;
}

QList<int> tabCycle(qb::Window* w)
{
    QList<int> out;
    QWidget* start = QApplication::focusWidget();
    if (!start || start->window() != w)
        return out;
    out << controlNumberOf(start);
    // The bound ends the walk when Tab never comes back to the start, for instance when some later
    // control keeps the key for itself; the list then has 41 entries.
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The focus has to settle before it is read, or the old widget could be recorded again.
        qbtest::handlePendingEvents();
        QWidget* now = QApplication::focusWidget();
        if (!now || now->window() != w || now == start)
            break;
        out << controlNumberOf(now);
    }
    return out;
}

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2d, 0x2d, 0x2d), base(0x1e, 0x1e, 0x1e), text(0xe6, 0xe6, 0xe6);
    // Active and inactive get the same colours, so a rendering does not depend on whether the
    // window is the active one.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, window);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::ToolTipBase, base);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0x9a));
        p.setColor(group, QPalette::Light, QColor(0x50, 0x50, 0x50));
        p.setColor(group, QPalette::Midlight, QColor(0x45, 0x45, 0x45));
        p.setColor(group, QPalette::Mid, QColor(0x30, 0x30, 0x30));
        p.setColor(group, QPalette::Dark, QColor(0x20, 0x20, 0x20));
        p.setColor(group, QPalette::Shadow, Qt::black);
    }
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    return p;
}

QPalette darkWindowLightBasePalette()
{
    QPalette p = darkPalette();
    // Base and Text change together to keep entries readable. The disabled group keeps the dark
    // colours, and WindowText stays light for the dark window.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Base, Qt::white);
        p.setColor(group, QPalette::Text, Qt::black);
    }
    return p;
}

QPalette fusionDarkPalette()
{
    // As Fusion derives it from its dark window colour.
    const QColor window(50, 50, 50), text(240, 240, 240);
    const QColor mid = window.darker(130);
    // The arguments are window text, button, light, dark, mid, text, bright text, base and window.
    // The base is 50 / 1.4, about 36, and so darker than buttons at 50.
    QPalette p(text, window, window.lighter(150), window.darker(150), mid, text, Qt::white, window.darker(140), window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Midlight, mid.lighter(110));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(48, 140, 198));
    p.setColor(QPalette::HighlightedText, text);
    p.setColor(QPalette::AlternateBase, window.darker(110));
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(130, 130, 130));
    // Must follow the calls above: setColor without a group writes to all groups and would
    // overwrite these disabled colours.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(130, 130, 130));
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    return p;
}

// Keeps the name and not the pointer, because QApplication::setStyle deletes the style it
// replaces.
FusionStyle::FusionStyle() : before_(QApplication::style()->name())
{
    if (before_.compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

FusionStyle::~FusionStyle()
{
    // When the style was Fusion already, nothing was replaced and nothing is put back; one of
    // these nested in another therefore leaves the outer one's style in place.
    if (QApplication::style()->name() != before_)
        QApplication::setStyle(QStyleFactory::create(before_));
}

std::vector<Contrast> measuredContrast(qb::Window* w)
{
    // One rendering serves all controls. Widget coordinates are used directly as pixel positions,
    // which agree at a device pixel ratio of 1.
    const QImage img = w->grab().toImage();
    std::vector<Contrast> out;
    for (const qb::ControlSpec& c : w->spec().controls) {
        QWidget* control = w->control(c.number);
        if (!c.color.isValid() || !control || !control->isVisibleTo(w))
            continue;
        const QPoint at = control->mapTo(w, QPoint(0, 0));
        QRect area;
        auto* l = qobject_cast<QLabel*>(control);
        if (l && c.kind != qb::ControlKind::Image) {
            if (!l->text().isEmpty())
                area = drawnText(l);
        } else if (auto* image = qobject_cast<QLabel*>(control); image && c.kind == qb::ControlKind::Image) {
            area = image->rect().translated(at);
        } else if (auto* list = qobject_cast<qb::PagedList*>(control)) {
            // A row that is not highlighted: the highlight draws in the palette's own colours.
            QAbstractItemView* v = list->view();
            // Model rows count from 0, the list's own rows from 1. With list row 1 highlighted,
            // model row 0 is passed over and model row 1 is measured if its first cell has text;
            // the loop ends at the first usable row.
            for (int row = 0; row < v->model()->rowCount() && area.isEmpty(); ++row)
                if (row + 1 != list->highlighted() && !list->cell(row + 1, 0).isEmpty())
                    area = v->visualRect(v->model()->index(row, 0))
                               .adjusted(2, 1, -3, -1) // not the column's border line
                               .translated(v->viewport()->mapTo(w, QPoint(0, 0)));
        } else if (auto* e = qobject_cast<QLineEdit*>(control)) {
            // Three pixels at each side leave the entry's frame out, which would otherwise count
            // as ink.
            if (!e->text().isEmpty())
                area = e->rect().adjusted(3, 3, -3, -3).translated(at);
        } else if (auto* m = qobject_cast<QPlainTextEdit*>(control)) {
            if (!m->toPlainText().isEmpty())
                area = m->viewport()->rect().translated(m->viewport()->mapTo(w, QPoint(0, 0)));
        }
        std::optional<Contrast> found;
        if (!area.isEmpty())
            found = measure(img, area, c.number);
        // The header can stand alone: a list with no measurable row is still reported by its
        // header.
        if (auto* list = qobject_cast<qb::PagedList*>(control))
            if (const auto header = measureHeader(img, list, w, c.number))
                if (!found || header->ratio < found->ratio)
                    found = header;
        if (found)
            out.push_back(*found);
    }
    return out;
}

} // namespace qbtest
