#include "ui/window_controls.h"

#include <QAbstractButton>
#include <QCheckBox>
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

#include <limits>

namespace qb {

namespace {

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

} // namespace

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

namespace {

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

} // namespace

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
        e->setReadOnly(c.readOnly);
        new CutTextTip(e);
        return e;
    }
    case ControlKind::Memo: {
        auto* m = new MemoEdit(c.maxChars, parent);
        m->setTabChangesFocus(true);
        m->setPlainText(c.text);
        m->setReadOnly(c.readOnly);
        return m;
    }
    case ControlKind::Check: {
        auto* b = new QCheckBox(c.text, parent);
        b->setFocusPolicy(Qt::StrongFocus);
        return b;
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

} // namespace qb
