#include "ui/window_layout.h"

#include "ui/help.h"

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
#include <limits>
#include <set>
#include <stdexcept>

namespace qb {

namespace {

int toPixels(int units, double unitPixels)
{
    return static_cast<int>(std::lround(units * unitPixels));
}
double horizontalUnit(const QFont& font)
{
    return QFontMetrics(font).averageCharWidth() / 4.0;
}
double verticalUnit(const QFont& font)
{
    return QFontMetrics(font).height() / 8.0;
}

// Characters, not UTF-16 units: field widths count code points.
qsizetype charCount(const QString& s)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (!(s.at(i).isLowSurrogate() && i > 0 && s.at(i - 1).isHighSurrogate()))
            ++n;
    }
    return n;
}

QString firstChars(const QString& s, qsizetype chars)
{
    qsizetype i = 0;
    for (qsizetype n = 0; i < s.size() && n < chars; ++n)
        i += (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ? 2 : 1;
    return s.left(i);
}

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
        const bool inserts = !t.isEmpty() && (t.at(0).isPrint() || t == u"\r" || t == u"\n");
        if (inserts && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && charCount(t) > room()) {
            const QString cut = firstChars(t, room());
            if (!cut.isEmpty())
                insertPlainText(cut);
            e->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(e);
    }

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
        if (charCount(e->commitString()) <= room()) {
            QPlainTextEdit::inputMethodEvent(e);
            return;
        }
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
            p.drawRect(rect().adjusted(0, 0, -1, -1));
        }
    }

private:
    bool bordered_;
};

// Shows the whole text of its entry or label as a tool tip while the control shows only part of it.
class CutTextTip : public QObject {
public:
    explicit CutTextTip(QWidget* control) : QObject(control) { control->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() != QEvent::ToolTip)
            return false;
        auto* w = static_cast<QWidget*>(watched);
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
    b->setAccessibleName(c.accessibleName.isEmpty() ? plain : c.accessibleName);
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
        if (c.maxChars > 0)
            e->setMaxLength(c.maxChars);
        e->setText(c.text);
        new CutTextTip(e);
        return e;
    }
    case ControlKind::Memo: {
        auto* m = new MemoEdit(c.maxChars, parent);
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
        size.setWidth(c.maxChars * fm.averageCharWidth() + frame);
        if (roomToTheRight > 0)
            size.setWidth(std::min(size.width(), roomToTheRight));
    }
    return size;
}

void applyColours(QWidget* w, const ControlSpec& c)
{
    // Only the roles set here become the control's own: the rest follow the desktop's palette.
    QPalette pal = w->palette();
    pal.setResolveMask(0);
    if (c.color.isValid()) {
        // A fixed colour stays readable on whatever the desktop's palette puts behind it: labels sit
        // on the window's colour, entries and lists on their base colour.
        const bool onBase =
            c.kind == ControlKind::Entry || c.kind == ControlKind::Memo || c.kind == ControlKind::Custom;
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            const QColor shown = readableOn(c.color, pal.color(group, onBase ? QPalette::Base : QPalette::Window));
            for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                pal.setColor(group, role, shown);
        }
    }
    if (c.kind == ControlKind::Box) {
        pal.setColor(QPalette::Window, c.fill.isValid() ? c.fill : pal.color(QPalette::Highlight));
        if (c.border.isValid())
            pal.setColor(QPalette::WindowText, c.border);
    }
    w->setPalette(pal);
}

bool isText(const ControlSpec& c)
{
    return c.kind == ControlKind::Prompt || c.kind == ControlKind::Display;
}

// The control that takes the focus for `w` (a list's inner view), or nullptr when it takes none by Tab.
QWidget* focusTaker(QWidget* w)
{
    QWidget* taker = w->focusProxy() ? w->focusProxy() : w;
    return (taker->focusPolicy() & Qt::TabFocus) ? taker : nullptr;
}

QString withoutColon(QString text)
{
    text = text.trimmed();
    if (text.endsWith(u':'))
        text.chop(1);
    return text;
}

// What the builder does once every control stands at its place: texts fitted to the room they
// have, prompts paired with the controls they label, lists named, the Tab order set.
class Arrangement {
public:
    Arrangement(const WindowSpec& spec, const std::map<int, QWidget*>& controls, const QFont& font)
        : spec_(spec), controls_(controls), unit_(dluToPixels(font, QSize(1, 1))),
          inside_(dluToPixels(font, QSize(spec.w, spec.h)))
    {
    }

    // No text runs into another control: a text that starts inside a control on its left begins
    // after it; a prompt too long for the room before the next control on its line is drawn
    // smaller (the texts of one group all at the size the tightest of them needs) and, in a face
    // far wider than the layouts were drawn for, cut with its whole text as tool tip; a display
    // never grows past that room (its tool tip shows what is cut).
    void fitTexts() const
    {
        for (const ControlSpec& c : spec_.controls)
            if (QLabel* l = text(c))
                clearLeft(c, l);
        std::map<int, qreal> groupSize;
        for (const ControlSpec& c : spec_.controls) {
            QLabel* l = text(c);
            if (!l || c.kind != ControlKind::Prompt)
                continue;
            QFont f = l->font();
            const qreal smallest = std::max<qreal>(6, f.pointSizeF() * 0.6);
            while (l->sizeHint().width() > room(c, l) && f.pointSizeF() - 0.5 >= smallest) {
                f.setPointSizeF(f.pointSizeF() - 0.5);
                l->setFont(f);
            }
            if (c.fitGroup) {
                auto [it, fresh] = groupSize.emplace(c.fitGroup, f.pointSizeF());
                if (!fresh)
                    it->second = std::min(it->second, f.pointSizeF());
            }
        }
        for (const ControlSpec& c : spec_.controls) {
            QLabel* l = text(c);
            if (!l)
                continue;
            if (const auto it = groupSize.find(c.fitGroup); c.fitGroup && it != groupSize.end()) {
                QFont f = l->font();
                f.setPointSizeF(it->second);
                l->setFont(f);
            }
            const int space = room(c, l);
            if (c.kind == ControlKind::Prompt && l->sizeHint().width() > space) {
                l->setToolTip(l->text());
                l->setText(l->fontMetrics().elidedText(l->text(), Qt::ElideRight, space));
            }
            l->setMaximumWidth(std::max(1, space));
            const int width = c.w > 0 ? l->width() : l->sizeHint().width();
            l->resize(std::min(width, space), c.h > 0 ? l->height() : l->sizeHint().height());
        }
    }

    // A prompt labels the nearest entry, notes box or list on its line to its right, or just below
    // it starting where it starts: its buddy for the mnemonic and the name that control is known by.
    void pairPrompts() const
    {
        const int reach = 16 * unit_.height();
        const int slack = 4 * unit_.width();
        for (const ControlSpec& p : spec_.controls) {
            QLabel* prompt = p.kind == ControlKind::Prompt ? text(p) : nullptr;
            if (!prompt)
                continue;
            const QRect pr = prompt->geometry();
            QWidget* best = nullptr;
            int bestGap = reach + 1;
            for (const ControlSpec& c : spec_.controls) {
                QWidget* w = visible(c);
                if (!w || isText(c) || c.kind == ControlKind::Image || c.kind == ControlKind::Button || !focusTaker(w))
                    continue;
                const QRect g = w->geometry();
                int gap;
                if (sameLine(pr, g) && g.left() > pr.left())
                    gap = g.left() - pr.right();
                else if (g.top() > pr.top() && std::abs(g.left() - pr.left()) <= slack)
                    gap = g.top() - pr.bottom();
                else
                    continue;
                gap = std::max(gap, 0);
                if (gap < bestGap) {
                    bestGap = gap;
                    best = w;
                }
            }
            if (!best)
                continue;
            prompt->setBuddy(best);
            const QString name = withoutColon(withoutMnemonic(p.text));
            best->setAccessibleName(name);
            if (QWidget* taker = focusTaker(best); taker && taker != best)
                taker->setAccessibleName(name);
        }
    }

    // A list (or other made control) with a role in its text is known as "<window>: <role>".
    void nameLists() const
    {
        for (const ControlSpec& c : spec_.controls) {
            if (c.kind != ControlKind::Custom || c.text.isEmpty())
                continue;
            QWidget* w = controls_.at(c.number);
            const QString name = spec_.title.isEmpty() ? c.text : spec_.title + QStringLiteral(": ") + c.text;
            w->setAccessibleName(name);
            if (QWidget* taker = focusTaker(w); taker && taker != w)
                taker->setAccessibleName(name);
        }
    }

    // Tab goes through the controls in reading order: line by line from the top, each line from
    // the left. A line is the topmost control left and whatever starts within its height. Forms
    // keep their table's order: the fields, then OK, Cancel and the file button.
    void orderTabs() const
    {
        std::vector<std::pair<const ControlSpec*, QWidget*>> chain;
        for (const ControlSpec& c : spec_.controls)
            if (QWidget* w = controls_.count(c.number) ? controls_.at(c.number) : nullptr;
                w && !c.hidden && focusTaker(w))
                chain.emplace_back(&c, w);
        if (spec_.tabOrder == TabOrder::Reading) {
            std::vector<std::pair<const ControlSpec*, QWidget*>> ordered;
            auto rest = chain;
            const auto topLeft = [](const auto& a, const auto& b) {
                return std::tie(a.first->y, a.first->x, a.first->number) <
                       std::tie(b.first->y, b.first->x, b.first->number);
            };
            while (!rest.empty()) {
                std::sort(rest.begin(), rest.end(), topLeft);
                const QRect first = rest.front().second->geometry();
                std::vector<std::pair<const ControlSpec*, QWidget*>> line, later;
                for (const auto& e : rest)
                    (e.second->geometry().top() < first.top() + first.height() ? line : later).push_back(e);
                std::sort(line.begin(), line.end(), [](const auto& a, const auto& b) {
                    return std::tie(a.first->x, a.first->y, a.first->number) <
                           std::tie(b.first->x, b.first->y, b.first->number);
                });
                ordered.insert(ordered.end(), line.begin(), line.end());
                rest = std::move(later);
            }
            chain = std::move(ordered);
        }
        for (size_t i = 1; i < chain.size(); ++i)
            QWidget::setTabOrder(chain[i - 1].second, chain[i].second);
    }

private:
    QWidget* visible(const ControlSpec& c) const
    {
        const auto it = controls_.find(c.number);
        return it == controls_.end() || c.hidden ? nullptr : it->second;
    }
    QLabel* text(const ControlSpec& c) const { return isText(c) ? qobject_cast<QLabel*>(visible(c)) : nullptr; }
    static bool sameLine(const QRect& a, const QRect& b) { return a.top() <= b.bottom() && b.top() <= a.bottom(); }
    // Other controls a text must keep clear of: every visible one but the texts of its own group.
    bool obstacle(const ControlSpec& t, const ControlSpec& c) const
    {
        return &c != &t && visible(c) && !(isText(c) && t.fitGroup && c.fitGroup == t.fitGroup);
    }

    void clearLeft(const ControlSpec& t, QLabel* l) const
    {
        for (const ControlSpec& c : spec_.controls) {
            if (!obstacle(t, c))
                continue;
            const QRect g = visible(c)->geometry();
            if (sameLine(l->geometry(), g) && g.left() < l->x() && l->x() <= g.right())
                l->move(g.right() + 1, l->y());
        }
    }

    // Pixels from the text's left edge to the next control on its line, or to the window's edge
    // (for a text that starts inside the window).
    int room(const ControlSpec& t, const QLabel* l) const
    {
        const QRect r(l->pos(), QSize(std::max(1, l->width()), std::max(1, l->height())));
        int right = r.left() < inside_.width() ? inside_.width() : std::numeric_limits<int>::max() / 2;
        for (const ControlSpec& c : spec_.controls) {
            if (!obstacle(t, c))
                continue;
            const QRect g = visible(c)->geometry();
            if (sameLine(r, g) && g.left() > r.left())
                right = std::min(right, g.left());
        }
        return right - r.left();
    }

    const WindowSpec& spec_;
    const std::map<int, QWidget*>& controls_;
    QSize unit_;   // one dialog unit, each way
    QSize inside_; // the window's inside
};

} // namespace

namespace {

// Relative luminance, as the contrast ratio of text to its background is defined on it.
double luminance(const QColor& c)
{
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& wanted, const QColor& background)
{
    if (contrastRatio(wanted, background) >= MinimumContrast)
        return wanted;
    // Towards white on a dark background, towards black on a light one: the same hue, lighter or
    // darker just enough.
    const QColor end =
        contrastRatio(Qt::white, background) > contrastRatio(Qt::black, background) ? Qt::white : Qt::black;
    for (int step = 1; step <= 32; ++step) {
        const double t = step / 32.0;
        const QColor mixed = QColor::fromRgbF(float(wanted.redF() * (1 - t) + end.redF() * t),
                                              float(wanted.greenF() * (1 - t) + end.greenF() * t),
                                              float(wanted.blueF() * (1 - t) + end.blueF() * t));
        if (contrastRatio(mixed, background) >= MinimumContrast)
            return mixed;
    }
    return end;
}

QString cutTextTip(const QWidget* control)
{
    if (auto* e = qobject_cast<const QLineEdit*>(control)) {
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
        return e->fontMetrics().horizontalAdvance(e->text()) > room ? e->text() : QString();
    }
    if (auto* l = qobject_cast<const QLabel*>(control)) {
        if (l->text().isEmpty() || l->wordWrap())
            return {};
        return l->fontMetrics().horizontalAdvance(l->text()) > l->contentsRect().width() ? l->text() : QString();
    }
    return {};
}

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
        if (c.font)
            w->setFont(makeFont(*c.font));
        if (!c.tip.isEmpty() && c.kind != ControlKind::Button)
            w->setToolTip(c.tip);
        if (!c.status.isEmpty())
            w->setStatusTip(c.status);
        applyColours(w, c);
        if (c.kind == ControlKind::Image && !c.icon.isEmpty()) {
            const QSize size = (c.w > 0 && c.h > 0) ? dluToPixels(font, QSize(c.w, c.h)) : QSize();
            setImage(static_cast<QLabel*>(w), c.icon, size);
        }
        // Positions are in the window font's units; a natural size follows the control's own content.
        QRect r = dluToPixels(font, QRect(c.x, c.y, c.w, c.h));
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
        w->setProperty("qbControl", c.number);
        if (c.number != 0)
            controls_[c.number] = w;
    }

    const Arrangement arrangement{spec_, controls_, font};
    arrangement.fitTexts();
    arrangement.pairPrompts();
    arrangement.nameLists();
    arrangement.orderTabs();

    QSize inside = dluToPixels(font, QSize(spec_.w, spec_.h));
    if (spec_.statusBar) {
        auto* status = new QLabel(this);
        status->setObjectName(QStringLiteral("statusLine"));
        status->setTextFormat(Qt::PlainText);
        status->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        status->setContentsMargins(2, 0, 2, 0);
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
                for (const ControlSpec& c : spec_.controls)
                    if (QWidget* w = control(c.number); w && c.color.isValid())
                        applyColours(w, c);
            },
            Qt::QueuedConnection);
        break;
    case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(e);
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
