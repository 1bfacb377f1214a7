/*
 * Builds a fixed-size window from a WindowSpec, turning its control specs into Qt widgets placed
 * in units derived from the window's font. The constructor works in one pass: makeControl()
 * creates a widget, its font, colours and image are applied, then naturalSize() supplies whichever
 * dimension the spec leaves at zero. Widgets are kept by number in controls_, while spec_ stays
 * the source for controlSpec() and the F1 keyword. Closing takes two steps: an ordinary close only
 * emits closeRequested(), and closeNow() sets closing_ so that the close goes through. The layout
 * functions at the end build the specs that the constructor consumes.
 */
#include "platform/window_layout.h"

#include "platform/help.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QIcon>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <QToolTip>

#include <cmath>

namespace qb {

namespace {

int toPixels(int units, double unitPixels)
{
    return static_cast<int>(std::lround(units * unitPixels));
}
// Four units make one average character. Dividing by 4.0 keeps the fraction: a 7-pixel average
// gives 1.75 pixels a unit, not 1.
double horizontalUnit(const QFont& font)
{
    return QFontMetrics(font).averageCharWidth() / 4.0;
}
// Eight units make the font's height, so a 16-pixel font gives 2 pixels a unit.
double verticalUnit(const QFont& font)
{
    return QFontMetrics(font).height() / 8.0;
}

// Characters, not UTF-16 units: field widths count code points.
qsizetype charCount(const QString& s)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        // Only the second half of a proper pair is skipped; a lone surrogate still counts as one
        // character.
        if (!(s.at(i).isLowSurrogate() && i > 0 && s.at(i - 1).isHighSurrogate()))
            ++n;
    }
    return n;
}

// Cuts without splitting a surrogate pair. For "a", an emoji and "b", asking for 2 characters
// walks 1 + 2 units and returns the first 3. Zero or a negative count gives an empty string.
QString firstChars(const QString& s, qsizetype chars)
{
    qsizetype i = 0;
    for (qsizetype n = 0; i < s.size() && n < chars; ++n)
        i += (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ? 2 : 1;
    return s.left(i);
}

// "Save && E&xit" becomes "Save & Exit"; a single "&" at the very end is dropped too.
QString withoutMnemonic(QString text)
{
    // "&&" is a literal ampersand; a single "&" marks the mnemonic.
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&') {
            if (i + 1 < text.size() && text.at(i + 1) == u'&')
                out += u'&', ++i;
            continue;
        }
        out += text.at(i);
    }
    return out;
}

// A multi-line entry that never holds more than its limit, however the text arrives.
class MemoEdit : public QPlainTextEdit {
public:
    MemoEdit(int maxChars, QWidget* parent) : QPlainTextEdit(parent), max_(maxChars) {}

protected:
    // How many characters may still be inserted; a limit of zero or less means no limit. The
    // selection counts as free because an insertion replaces it: with a limit of 10, 8 characters
    // held and 3 of them selected, the room is 5.
    qsizetype room() const
    {
        if (max_ <= 0)
            return std::numeric_limits<qsizetype>::max();
        const qsizetype used = charCount(toPlainText()) - charCount(textCursor().selectedText());
        return std::max<qsizetype>(0, max_ - used);
    }

    void keyPressEvent(QKeyEvent* e) override
    {
        const QString t = e->text();
        // Keys without printable text, such as arrows and Backspace, must reach the base class
        // even when the entry is full.
        const bool inserts = !t.isEmpty() && (t.at(0).isPrint() || t == u"\r" || t == u"\n");
        // Control and Alt combinations are commands, not typing, so the limit does not stop them.
        if (inserts && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && charCount(t) > room()) {
            const QString cut = firstChars(t, room());
            if (!cut.isEmpty())
                insertPlainText(cut);
            // Accepted even when nothing was inserted, so that the surplus key does not travel on
            // to the parent widget.
            e->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(e);
    }

    // Paste and drop both arrive here. Only plain text is taken, cut to the room left, so
    // formatting is lost and a full entry ignores the insertion.
    void insertFromMimeData(const QMimeData* source) override
    {
        if (!source->hasText())
            return;
        const QString cut = firstChars(source->text(), room());
        if (!cut.isEmpty())
            insertPlainText(cut);
    }

    void inputMethodEvent(QInputMethodEvent* e) override
    {
        // Composition that commits nothing has a count of zero and so passes through, even in a
        // full entry.
        if (charCount(e->commitString()) <= room()) {
            QPlainTextEdit::inputMethodEvent(e);
            return;
        }
        // The commit string is shortened in a copy of the event, which carries over the pre-edit
        // text, attributes and replacement range so that the input method's composition stays
        // consistent.
        QInputMethodEvent cut(e->preeditString(), e->attributes());
        cut.setCommitString(firstChars(e->commitString(), room()), e->replacementStart(), e->replacementLength());
        QPlainTextEdit::inputMethodEvent(&cut);
    }

private:
    int max_;
};

// A filled rectangle, optionally bordered: fill is the palette's Window colour, border its WindowText.
class BoxControl : public QWidget {
public:
    BoxControl(bool bordered, QWidget* parent) : QWidget(parent), bordered_(bordered) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Window));
        if (bordered_) {
            p.setPen(palette().color(QPalette::WindowText));
            // A one-pixel outline is drawn one pixel beyond the rectangle's width and height, so
            // without the adjustment the right and bottom edges would be clipped.
            p.drawRect(rect().adjusted(0, 0, -1, -1));
        }
    }

private:
    bool bordered_;
};

// Shows the whole text of its entry or label as a tool tip while the control shows only part of it.
class CutTextTip : public QObject {
public:
    // The control is also the parent, so the filter is deleted with it and callers need not keep
    // the pointer.
    explicit CutTextTip(QWidget* control) : QObject(control) { control->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() != QEvent::ToolTip)
            return false;
        auto* w = static_cast<QWidget*>(watched);
        // Worked out when the tip is requested, so it follows the current text and width.
        // Returning true afterwards keeps the control's ordinary tip from replacing this one.
        if (const QString tip = cutTextTip(w); !tip.isEmpty()) {
            QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), tip, w);
            return true;
        }
        return false; // its own tip, if it has one
    }
};

QWidget* makeButton(const ControlSpec& c, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setText(c.text); // keeps its & mnemonic
    const QString plain = withoutMnemonic(c.text);
    b->setAccessibleName(plain);
    // The tool tip falls back to the caption, which is the only place an icon-only button shows
    // its words.
    b->setToolTip(c.tip.isEmpty() ? plain : c.tip);
    b->setFocusPolicy(Qt::StrongFocus);
    if (!c.icon.isEmpty()) {
        b->setIcon(namedIcon(c.icon));
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    } else {
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
    // A hidden button is pressed by its engine only, never by its key.
    if (!c.key.isEmpty() && !c.hidden) {
        auto* s = new QShortcut(c.key, b);
        s->setContext(Qt::WindowShortcut);
        QObject::connect(s, &QShortcut::activated, b, [b] {
            // Checked at the moment the key is pressed, since the button may have been hidden or
            // disabled after the shortcut was made.
            if (b->isVisibleTo(b->window()) && b->isEnabled())
                b->click();
        });
    }
    return b;
}

QWidget* makeLabel(const ControlSpec& c, QWidget* parent, bool mnemonic)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    // Field data is shown as it is, with no ampersand taken as a mnemonic.
    l->setText(mnemonic ? c.text : c.text);
    return l;
}

// Returns null for a Custom control without a factory; the Window constructor skips such a
// control. Font, colours and geometry are left to the constructor.
QWidget* makeControl(const ControlSpec& c, QWidget* parent)
{
    switch (c.kind) {
    case ControlKind::Button: return makeButton(c, parent);
    case ControlKind::Prompt: return makeLabel(c, parent, true);
    case ControlKind::Display: {
        QWidget* l = makeLabel(c, parent, false);
        new CutTextTip(l);
        return l;
    }
    case ControlKind::Image: {
        auto* l = new QLabel(parent);
        l->setAlignment(Qt::AlignCenter);
        return l;
    }
    case ControlKind::Entry: {
        auto* e = new QLineEdit(parent);
        // The limit is set before the text, so that the initial text is held to it as well.
        if (c.maxChars > 0)
            e->setMaxLength(c.maxChars);
        e->setText(c.text);
        new CutTextTip(e);
        return e;
    }
    case ControlKind::Memo: {
        auto* m = new MemoEdit(c.maxChars, parent);
        // Tab moves to the next control, as in the single-line entries, and is not inserted into
        // the text.
        m->setTabChangesFocus(true);
        m->setPlainText(c.text);
        return m;
    }
    case ControlKind::Box: return new BoxControl(c.border.isValid(), parent);
    case ControlKind::Custom: return c.make ? c.make(c, parent) : nullptr;
    }
    return nullptr;
}

// An entry's natural width is its picture: maxChars average characters of its font, as far as the
// window reaches. Everything else follows its content.
QSize naturalSize(QWidget* w, const ControlSpec& c, int roomToTheRight)
{
    QSize size = w->sizeHint();
    if (c.kind == ControlKind::Entry && c.maxChars > 0) {
        const QFontMetrics fm(w->font());
        // QLineEdit's own hint is 17 'x' wide plus its frame and margins; keep the frame.
        const int frame = std::max(0, size.width() - 17 * fm.horizontalAdvance(QLatin1Char('x')));
        // With 20 characters averaging 6 pixels and a frame of 10, the width is 130; if only 100
        // pixels remain to the window's edge, it becomes 100. A room of zero or less applies no
        // cap.
        size.setWidth(c.maxChars * fm.averageCharWidth() + frame);
        if (roomToTheRight > 0)
            size.setWidth(std::min(size.width(), roomToTheRight));
    }
    return size;
}

// Starts from the widget's own palette, so roles without a colour in the spec keep their inherited
// value. For a Box the border is set last and wins over the general colour, as both use
// WindowText.
void applyColours(QWidget* w, const ControlSpec& c)
{
    QPalette pal = w->palette();
    if (c.color.isValid()) {
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            pal.setColor(role, c.color);
    }
    if (c.kind == ControlKind::Box) {
        pal.setColor(QPalette::Window, c.fill.isValid() ? c.fill : pal.color(QPalette::Highlight));
        if (c.border.isValid())
            pal.setColor(QPalette::WindowText, c.border);
    }
    w->setPalette(pal);
}

} // namespace

QString cutTextTip(const QWidget* control)
{
    if (auto* e = qobject_cast<const QLineEdit*>(control)) {
        // A masked entry gets no tip, since the tip would reveal the text that its echo mode
        // conceals.
        if (e->text().isEmpty() || e->echoMode() != QLineEdit::Normal)
            return {};
        QStyleOptionFrame o;
        o.initFrom(e);
        o.rect = e->rect();
        o.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &o, e) : 0;
        const QRect contents = e->style()->subElementRect(QStyle::SE_LineEditContents, &o, e);
        const QMargins m = e->textMargins();
        // The entry keeps a margin of two pixels each side of its text.
        const int room = contents.width() - m.left() - m.right() - 4;
        // Text that fits exactly yields no tip; only a strictly greater width counts as cut.
        return e->fontMetrics().horizontalAdvance(e->text()) > room ? e->text() : QString();
    }
    if (auto* l = qobject_cast<const QLabel*>(control)) {
        // Wrapped text continues on further lines, so comparing its full length with the width
        // would say nothing.
        if (l->text().isEmpty() || l->wordWrap())
            return {};
        return l->fontMetrics().horizontalAdvance(l->text()) > l->contentsRect().width() ? l->text() : QString();
    }
    return {};
}

// Position and size are rounded separately. At 1.5 pixels a unit, x = 3 and width = 3 become 5 and
// 5, ending at 10, although 6 units alone would be 9.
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
    setObjectName(spec_.name);
    const QFont font = makeFont(spec_.font.value_or(FontSpec{}));
    setFont(font);
    setWindowTitle(spec_.title);
    if (!spec_.icon.isEmpty())
        setWindowIcon(namedIcon(spec_.icon));

    QWidget* previous = nullptr;
    for (const ControlSpec& c : spec_.controls) {
        QWidget* w = makeControl(c, this);
        if (!w)
            continue;
        // The font must be set before naturalSize() is called, because both the size hint and the
        // character widths depend on it.
        if (c.font)
            w->setFont(makeFont(*c.font));
        applyColours(w, c);
        // Also ahead of naturalSize(), so that an image without a given size can determine the
        // label's hint.
        if (c.kind == ControlKind::Image && !c.icon.isEmpty()) {
            const QSize size = (c.w > 0 && c.h > 0) ? dluToPixels(font, QSize(c.w, c.h)) : QSize();
            setImage(static_cast<QLabel*>(w), c.icon, size);
        }
        // Positions are in the window font's units; a natural size follows the control's own content.
        QRect r = dluToPixels(font, QRect(c.x, c.y, c.w, c.h));
        // The window's width less the control's left edge is the room to the right, all in pixels.
        // Width and height are then replaced independently, so a spec may fix one and leave the
        // other natural.
        const QSize natural = naturalSize(w, c, dluToPixels(font, QSize(spec_.w, 0)).width() - r.x());
        if (c.w <= 0)
            r.setWidth(natural.width());
        if (c.h <= 0)
            r.setHeight(natural.height());
        w->setGeometry(r);
        if (auto* b = qobject_cast<QToolButton*>(w); b && c.kind == ControlKind::Button) {
            // The icon fills the button, leaving room for its frame.
            const int side = std::max(12, std::min(r.width(), r.height()) - 8);
            b->setIconSize(QSize(side, side));
        }
        w->setHidden(c.hidden);
        // Only the control created directly after a Prompt becomes its buddy, so the order of
        // controls in the spec matters. The property distinguishes prompts from Display and Image
        // controls, which are QLabels too.
        if (auto* prompt = qobject_cast<QLabel*>(previous); prompt && previous->property("qbPrompt").toBool())
            prompt->setBuddy(w);
        w->setProperty("qbPrompt", c.kind == ControlKind::Prompt);
        w->setProperty("qbControl", c.number);
        // Control numbers need to be unique: a later widget takes over the entry of an earlier one
        // with the same number.
        controls_[c.number] = w;
        previous = w;
    }

    QSize inside = dluToPixels(font, QSize(spec_.w, spec_.h));
    if (spec_.statusBar) {
        auto* status = new QLabel(this);
        status->setObjectName(QStringLiteral("statusLine"));
        status->setTextFormat(Qt::PlainText);
        status->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        status->setContentsMargins(2, 0, 2, 0);
        const int h = QFontMetrics(font).height() + 6;
        // The status line is added below the area the spec describes, so control positions are
        // unaffected. An inside height of 300 and a font height of 16 put it at y = 300, 22 high,
        // in a window of 322.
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

// The pointer refers into spec_, so it is valid no longer than the window. A control for which no
// widget was made is still found here.
const ControlSpec* Window::controlSpec(int number) const
{
    for (const ControlSpec& c : spec_.controls) {
        if (c.number == number)
            return &c;
    }
    return nullptr;
}

// Without a status bar the text is discarded, and statusText() returns an empty string.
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
    case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(e);
        // A key press gets here when the focused control has not used it. F1 with a modifier, or
        // without a help keyword, goes to the base class.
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

void Window::closeNow()
{
    // Set before close(), which can call closeEvent() at once and would otherwise only emit
    // another request.
    closing_ = true;
    close();
}

namespace layout {

FontSpec font(const char* face, int points, bool bold)
{
    FontSpec f;
    f.face = QString::fromLatin1(face);
    f.points = points;
    f.bold = bold;
    return f;
}

// The base of the control builders below. A width or height of zero makes the Window constructor
// use the control's natural size.
ControlSpec control(int number, ControlKind kind, int x, int y, int w, int h)
{
    ControlSpec c;
    c.number = number;
    c.kind = kind;
    c.x = x, c.y = y, c.w = w, c.h = h;
    return c;
}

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

// Meant for the kinds that show text. An empty font leaves the control with the window's font, and
// an invalid colour leaves its palette colours alone.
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
