/*
 * Turns a WindowSpec into a live fixed-size window and supplies the helpers that build such specs.
 * The constructor converts dialog units to pixels with the window font, makes each control, and
 * files the numbered ones in controls_, through which control() finds them later. The window keeps
 * its copy of the spec, which is read again for lookups, help and recolouring. Closing is a
 * request: closeEvent() emits closeRequested() and refuses unless closeNow() has set closing_.
 */
#include "ui/window_layout.h"

#include "ui/help.h"
#include "ui/window_arrangement.h"
#include "ui/window_controls.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>

#include <cmath>
#include <set>
#include <stdexcept>

namespace qb {

namespace {

int toPixels(int units, double unitPixels)
{
    return static_cast<int>(std::lround(units * unitPixels));
}
// A horizontal unit is a quarter of the average character width, a vertical one an eighth of the
// font height: a font 6 wide and 16 high gives 1.5 and 2 pixels.
double horizontalUnit(const QFont& font)
{
    return QFontMetrics(font).averageCharWidth() / 4.0;
}
double verticalUnit(const QFont& font)
{
    return QFontMetrics(font).height() / 8.0;
}

} // namespace

// Position and size are rounded separately, so edges can differ by a pixel from a converted sum:
// at 1.5 pixels a unit, x 1 and width 1 end at 2 + 2 = 4, while 2 units alone make 3.
QRect dluToPixels(const QFont& font, const QRect& dlu)
{
    const double hu = horizontalUnit(font), vu = verticalUnit(font);
    return QRect(toPixels(dlu.x(), hu), toPixels(dlu.y(), vu), toPixels(dlu.width(), hu), toPixels(dlu.height(), vu));
}

QSize dluToPixels(const QFont& font, const QSize& dlu)
{
    return QSize(toPixels(dlu.width(), horizontalUnit(font)), toPixels(dlu.height(), verticalUnit(font)));
}

Window::Window(const WindowSpec& spec, QWidget* parent) : QWidget(parent, Qt::Window), spec_(spec)
{
    // Code and tests find a control by its number; a second one would silently hide the first.
    std::set<int> numbers;
    for (const ControlSpec& c : spec_.controls) {
        // Number 0 marks a control nobody looks up, so it may repeat.
        if (c.number != 0 && !numbers.insert(c.number).second)
            throw std::invalid_argument(
                QStringLiteral("window %1: two controls numbered %2").arg(spec_.name).arg(c.number).toStdString());
    }
    setObjectName(spec_.name);
    const QFont font = makeFont(spec_.font.value_or(FontSpec{}));
    setFont(font);
    setWindowTitle(spec_.title);
    if (!spec_.icon.isEmpty())
        setWindowIcon(namedIcon(spec_.icon));

    for (const ControlSpec& c : spec_.controls) {
        QWidget* w = makeControl(c, this);
        if (!w)
            continue;
        // Set before naturalSize() below, which depends on the control's content and so on its
        // font.
        if (c.font)
            w->setFont(makeFont(*c.font));
        if (!c.tip.isEmpty() && c.kind != ControlKind::Button)
            w->setToolTip(c.tip);
        if (!c.status.isEmpty())
            w->setStatusTip(c.status);
        applyColours(w, c);
        if (c.kind == ControlKind::Image && !c.icon.isEmpty()) {
            const QSize size = (c.w > 0 && c.h > 0) ? dluToPixels(font, QSize(c.w, c.h)) : QSize();
            // The cast is unchecked: makeControl() must return a QLabel for an Image. The size
            // stays invalid unless the spec gives both width and height.
            setImage(static_cast<QLabel*>(w), c.icon, size);
        }
        // Positions are in the window font's units; a natural size follows the control's own content.
        QRect r = dluToPixels(font, QRect(c.x, c.y, c.w, c.h));
        if (c.w <= 0 || c.h <= 0) {
            // The last argument is the width left up to the window's right edge: at 1.5 pixels a
            // unit, a window of 200 units and x 20 leave 300 - 30 = 270 pixels. Only the missing
            // dimension is replaced; a given one stays.
            const QSize natural = naturalSize(w, c, dluToPixels(font, QSize(spec_.w, 0)).width() - r.x());
            if (c.w <= 0)
                r.setWidth(natural.width());
            if (c.h <= 0)
                r.setHeight(natural.height());
        }
        w->setGeometry(r);
        if (auto* b = qobject_cast<QToolButton*>(w); b && c.kind == ControlKind::Button) {
            // The icon fills the button, leaving room for its frame.
            const int side = std::max(12, std::min(r.width(), r.height()) - 8);
            b->setIconSize(QSize(side, side));
        }
        w->setHidden(c.hidden);
        w->setProperty("qbControl", c.number);
        if (c.number != 0)
            controls_[c.number] = w;
    }

    // Comes after the loop because it takes the finished controls_ map.
    arrangeControls(spec_, controls_, font);

    QSize inside = dluToPixels(font, QSize(spec_.w, spec_.h));
    if (spec_.statusBar) {
        auto* status = new QLabel(this);
        status->setObjectName(QStringLiteral("statusLine"));
        status->setTextFormat(Qt::PlainText);
        status->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        status->setContentsMargins(2, 0, 2, 0);
        // The status line lies below the area the spec describes, so the window grows by its
        // height and no control has to move. The fixed size must therefore be set after this
        // block.
        const int h = QFontMetrics(font).height() + 6;
        status->setGeometry(0, inside.height(), inside.width(), h);
        inside.rheight() += h;
        status_ = status;
    }
    setFixedSize(inside);
    if (spec_.pos)
        move(dluToPixels(font, QRect(*spec_.pos, QSize())).topLeft());
}

QWidget* Window::control(int number) const
{
    const auto it = controls_.find(number);
    return it == controls_.end() ? nullptr : it->second;
}

// Returns null for 0, which several controls may share. The pointer leads into spec_, so it must
// not outlive the window.
const ControlSpec* Window::controlSpec(int number) const
{
    for (const ControlSpec& c : spec_.controls) {
        if (c.number == number && number != 0)
            return &c;
    }
    return nullptr;
}

void Window::setStatusText(const QString& text)
{
    if (auto* l = qobject_cast<QLabel*>(status_))
        l->setText(text);
}

QString Window::statusText() const
{
    auto* l = qobject_cast<QLabel*>(status_);
    return l ? l->text() : QString();
}

void Window::closeEvent(QCloseEvent* e)
{
    // Set when closeNow() started this close: the decision is made, so closeRequested() is not
    // emitted again.
    if (closing_) {
        e->accept();
        return;
    }
    // The window's procedure decides whether and how it closes. A closeNow() from inside this
    // request cannot close again (Qt is already closing), so it is honoured here.
    emit closeRequested();
    if (closing_)
        e->accept();
    else
        e->ignore();
}

bool Window::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::WindowActivate: emit activated(); break;
    case QEvent::ApplicationPaletteChange:
        // The desktop switched between light and dark: the fixed colours follow the new palette.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Runs from the event loop once the palette event is done; Qt drops the call if
                // the window is destroyed first. Controls without a valid colour of their own are
                // left alone.
                for (const ControlSpec& c : spec_.controls)
                    if (QWidget* w = control(c.number); w && c.color.isValid())
                        applyColours(w, c);
            },
            Qt::QueuedConnection);
        break;
    case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(e);
        // A key press gets here when the focused control did not use it. Without a help keyword,
        // or with a modifier held, F1 goes on to QWidget like other keys.
        if (k->key() == Qt::Key_F1 && k->modifiers() == Qt::NoModifier && !spec_.helpKeyword.isEmpty()) {
            showHelp(spec_.helpKeyword);
            return true;
        }
        break;
    }
    default: break;
    }
    return QWidget::event(e);
}

// The flag must come first: close() runs closeEvent() before it returns, and without the flag that
// would only ask again and could be refused.
void Window::closeNow()
{
    closing_ = true;
    close();
}

namespace layout {

// The face name is read as Latin-1, so other characters in it would come out wrong.
FontSpec font(const char* face, int points, bool bold)
{
    FontSpec f;
    f.face = QString::fromLatin1(face);
    f.points = points;
    f.bold = bold;
    return f;
}

ControlSpec control(int number, ControlKind kind, int x, int y, int w, int h)
{
    ControlSpec c;
    c.number = number;
    c.kind = kind;
    c.x = x, c.y = y, c.w = w, c.h = h;
    return c;
}

// A hidden button is still created and numbered, so control() finds it and it can be shown later.
ControlSpec button(int number, int x, int y, int w, int h, const QString& text, const QString& icon, QKeySequence key,
                   bool hidden)
{
    ControlSpec c = control(number, ControlKind::Button, x, y, w, h);
    c.text = text;
    c.icon = icon;
    c.key = key;
    c.hidden = hidden;
    return c;
}

ControlSpec image(int number, int x, int y, const QString& icon)
{
    ControlSpec c = control(number, ControlKind::Image, x, y);
    c.icon = icon;
    return c;
}

// Without a font the control keeps the window's, since the constructor sets one only when the spec
// has it.
ControlSpec text(int number, ControlKind kind, int x, int y, const QString& text, std::optional<FontSpec> font,
                 QColor color)
{
    ControlSpec c = control(number, kind, x, y);
    c.text = text;
    c.font = std::move(font);
    c.color = color;
    return c;
}

} // namespace layout

} // namespace qb
