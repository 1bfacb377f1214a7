/*
 * Shows the help text and describes it to screen readers as a document whose children are its
 * links. Each load ends in documentLoaded, which lists the links afresh and raises a generation
 * number. The accessible document compares that number with its own to know when to replace its
 * link interfaces, and each link compares it to know whether it still stands for anything. Offsets
 * in the accessible text, the link list and the text cursor are all the same document positions,
 * so they can be passed from one to the other unchanged.
 */
#include "ui/help_browser.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>

namespace qb {

HelpBrowser::HelpBrowser(QWidget* parent) : QTextBrowser(parent)
{
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::sourceChanged, this, &HelpBrowser::documentLoaded);
}

// Inside a window, a close request is turned into closing that window; the event is ignored so
// that the text does not vanish alone and leave an empty frame.
void HelpBrowser::closeEvent(QCloseEvent* e)
{
    if (!isWindow()) {
        e->ignore();
        window()->close();
        return;
    }
    QTextBrowser::closeEvent(e);
}

// The base class goes first, so that the room is measured on the viewport's new height.
void HelpBrowser::resizeEvent(QResizeEvent* e)
{
    QTextBrowser::resizeEvent(e);
    keepRoomBelow();
}

// Room below the last line, a view high, so that every section can come to the top.
void HelpBrowser::keepRoomBelow()
{
    QTextFrame* root = document()->rootFrame();
    QTextFrameFormat format = root->frameFormat();
    const int room = viewport()->height();
    // Setting the frame format makes the document lay itself out again, so it is left alone while
    // the margin already fits.
    if (qRound(format.bottomMargin()) == room)
        return;
    format.setBottomMargin(room);
    root->setFrameFormat(format);
}

void HelpBrowser::documentLoaded()
{
    keepRoomBelow();
    links_.clear();
    // Raised on each load, even of the same page: link interfaces made before it become invalid,
    // though their index may still exist in the new list.
    ++generation_;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat format = f.charFormat();
            // An anchor without an href is only a target to jump to, not a link.
            if (!format.isAnchor() || format.anchorHref().isEmpty())
                continue;
            const int start = f.position(), end = f.position() + f.length();
            // One link may be drawn in several fragments (a word in bold within it).
            if (!links_.empty() && links_.back().end == start && links_.back().href == format.anchorHref()) {
                links_.back().end = end;
                links_.back().text += f.text();
            } else {
                links_.push_back({start, end, f.text(), format.anchorHref()});
            }
        }
    }
    // The old children are gone, so a listening screen reader is told to ask for them again.
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&changed);
    }
}

// The name is looked up first because scrollToAnchor does not report whether it found anything;
// callers use the answer to fall back to another section or to load the page.
bool HelpBrowser::showAnchorAtTop(const QString& name)
{
    if (name.isEmpty())
        return false;
    bool found = false;
    for (QTextBlock block = document()->begin(); block.isValid() && !found; block = block.next())
        for (auto it = block.begin(); !it.atEnd() && !found; ++it)
            found = it.fragment().charFormat().anchorNames().contains(name);
    if (!found)
        return false;
    // Without the room below, a section near the end could not be scrolled up to the top.
    keepRoomBelow();
    scrollToAnchor(name);
    return true;
}

// A link within the page only scrolls, which keeps the document and its link interfaces. Another
// page, or a fragment that is empty or not found here, goes through setSource.
void HelpBrowser::follow(const Link& link)
{
    const QUrl target = source().resolved(QUrl(link.href));
    if (target.adjusted(QUrl::RemoveFragment) == source().adjusted(QUrl::RemoveFragment) &&
        showAnchorAtTop(target.fragment()))
        return;
    setSource(target);
}

namespace {

// Offsets in the accessible text are positions in the document: its plain text keeps one
// character for each block and frame boundary.
QTextCursor cursorAt(const QTextDocument* doc, int offset)
{
    QTextCursor c(const_cast<QTextDocument*>(doc));
    // characterCount includes the final block's end, so the last valid position is one less: for
    // "abc" it is 4, and offsets are held to 0 to 3.
    c.setPosition(std::clamp(offset, 0, doc->characterCount() - 1));
    return c;
}

class HelpLinkAccessible;

// The document as screen readers see it. It owns the interfaces of its links, makes them when they
// are first asked for, and replaces them when the browser's generation has moved on.
class HelpDocumentAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit HelpDocumentAccessible(HelpBrowser* browser) : QAccessibleWidget(browser, QAccessible::Document) {}
    // The link interfaces have no QObject whose end would remove them from Qt's registry, so they
    // are deleted here.
    ~HelpDocumentAccessible() override { dropLinks(); }

    HelpBrowser* browser() const { return static_cast<HelpBrowser*>(widget()); }

    // The cast must name the text interface: with two base classes its address differs from that
    // of the object, and a void pointer cannot correct that later.
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString own = QAccessibleWidget::text(t);
            // With no name of its own, the document goes by its window's title.
            return own.isEmpty() ? widget()->window()->windowTitle() : own;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.focusable = true;
        return s;
    }

    // The links are the document's children; its scroll bars are left to the keys.
    int childCount() const override { return static_cast<int>(links().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const auto& l = links();
        return index >= 0 && index < static_cast<int>(l.size()) ? QAccessible::accessibleInterface(l[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Goes through links() like child(), so both number the links alike.
        const auto& l = links();
        for (std::size_t i = 0; i < l.size(); ++i)
            if (QAccessible::accessibleInterface(l[i]) == child)
                return static_cast<int>(i);
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    // The text.
    void selection(int index, int* start, int* end) const override
    {
        const QTextCursor c = browser()->textCursor();
        *start = *end = 0;
        // A text cursor holds one selection, so 0 is the only index with a range; others get an
        // empty one.
        if (index == 0 && c.hasSelection()) {
            *start = c.selectionStart();
            *end = c.selectionEnd();
        }
    }
    int selectionCount() const override { return browser()->textCursor().hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override
    {
        QTextCursor c = browser()->textCursor();
        c.clearSelection();
        browser()->setTextCursor(c);
    }
    void setSelection(int, int start, int end) override
    {
        // The anchor goes to start and the caret to end, so the caret is left at the end of the
        // selection. Both are clamped first.
        QTextCursor c = cursorAt(browser()->document(), start);
        c.setPosition(cursorAt(browser()->document(), end).position(), QTextCursor::KeepAnchor);
        browser()->setTextCursor(c);
    }
    int cursorPosition() const override { return browser()->textCursor().position(); }
    void setCursorPosition(int position) override
    {
        browser()->setTextCursor(cursorAt(browser()->document(), position));
        browser()->ensureCursorVisible();
    }
    QString text(int start, int end) const override
    {
        const QString all = browser()->document()->toPlainText();
        // A negative or too large end means the end of the text. A start beyond the end gives an
        // empty string: (8, 4) becomes (4, 4).
        if (end < 0 || end > all.size())
            end = static_cast<int>(all.size());
        start = std::clamp(start, 0, end);
        return all.mid(start, end - start);
    }
    // Leaves out the final block's end: 3 for "abc".
    int characterCount() const override { return browser()->document()->characterCount() - 1; }
    QRect characterRect(int offset) const override
    {
        // A cursor rectangle is only as wide as the caret, so the width comes from the next
        // position if it is on the same line: carets at 40 and 48 give a character from 40 to 47.
        // At the end of a line the caret's own width stays.
        QRect r = browser()->cursorRect(cursorAt(browser()->document(), offset));
        const QRect next = browser()->cursorRect(cursorAt(browser()->document(), offset + 1));
        if (next.top() == r.top() && next.left() > r.left())
            r.setRight(next.left() - 1);
        return QRect(browser()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        const QPoint p = browser()->viewport()->mapFromGlobal(point);
        // cursorForPosition would give the nearest position even for a point outside, so that is
        // ruled out first.
        if (!browser()->viewport()->rect().contains(p))
            return -1;
        return browser()->cursorForPosition(p).position();
    }
    void scrollToSubstring(int start, int end) override
    {
        setSelection(0, start, end);
        browser()->ensureCursorVisible();
    }
    // The whole text is reported as one run without attributes.
    QString attributes(int, int* start, int* end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    friend class HelpLinkAccessible;
    const std::vector<QAccessible::Id>& links() const;
    void dropLinks() const
    {
        for (QAccessible::Id id : linkIds_)
            QAccessible::deleteAccessibleInterface(id);
        linkIds_.clear();
    }

    // Mutable, as the const queries refresh the list through links(). generation_ is the browser's
    // generation the list was made for, -1 before the first.
    mutable std::vector<QAccessible::Id> linkIds_;
    mutable int generation_ = -1;
};

// One link, kept as an index and a generation rather than a pointer, because the browser rebuilds
// its list on each load. link() checks nothing: call it only after isValid().
class HelpLinkAccessible final : public QAccessibleInterface,
                                 public QAccessibleActionInterface,
                                 public QAccessibleHyperlinkInterface {
public:
    HelpLinkAccessible(HelpBrowser* browser, std::size_t index)
        : browser_(browser), index_(index), generation_(browser->generation())
    {
    }

    bool isValid() const override
    {
        // The order matters: the browser may be gone, and an index means something only within its
        // own generation.
        return browser_ && browser_->generation() == generation_ && index_ < browser_->links().size();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return browser_ ? browser_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(browser_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        switch (t) {
        case QAccessible::Name: return link().text.trimmed();
        case QAccessible::Value: return link().href;
        default: return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QTextDocument* doc = browser_->document();
        QRect r = browser_->cursorRect(cursorAt(doc, link().start));
        const QRect last = browser_->cursorRect(cursorAt(doc, link().end));
        // On one line the rectangle runs from the caret before the link to the caret after it.
        if (last.top() == r.top())
            r.setRight(last.left());
        return QRect(browser_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::Link; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.focusable = true;
        s.linked = true;
        s.readOnly = true;
        const QTextCursor c = browser_->textCursor();
        // The browser has no widget for a link; QTextBrowser marks the one reached by the keyboard
        // by selecting it, so a selection that covers exactly this link counts as its focus.
        s.focused = browser_->hasFocus() && c.selectionStart() == link().start && c.selectionEnd() == link().end;
        const QRect view(browser_->viewport()->mapToGlobal(QPoint()), browser_->viewport()->size());
        s.invisible = !browser_->isVisible();
        s.offscreen = !view.intersects(rect());
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        if (t == QAccessible::HyperlinkInterface)
            return static_cast<QAccessibleHyperlinkInterface*>(this);
        return nullptr;
    }

    // Following it.
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        // A link kept from an earlier page does nothing when pressed.
        if (name == pressAction() && isValid()) {
            const HelpBrowser::Link target = link(); // the document may change under it
            browser_->follow(target);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // Where it points and where it stands.
    QString anchor() const override { return isValid() ? link().text : QString(); }
    QString anchorTarget() const override { return isValid() ? link().href : QString(); }
    int startIndex() const override { return isValid() ? link().start : -1; }
    int endIndex() const override { return isValid() ? link().end : -1; }

private:
    const HelpBrowser::Link& link() const { return browser_->links()[index_]; }

    // A screen reader may hold the interface after the help window has closed; the pointer is null
    // then and isValid() answers false.
    QPointer<HelpBrowser> browser_;
    std::size_t index_;
    int generation_;
};

const std::vector<QAccessible::Id>& HelpDocumentAccessible::links() const
{
    // Old interfaces are dropped before new ones are registered, so ids from an earlier generation
    // no longer resolve. While the generation stays the same, the same ids are returned, which
    // lets indexOfChild compare interfaces by address.
    if (generation_ != browser()->generation()) {
        dropLinks();
        generation_ = browser()->generation();
        for (std::size_t i = 0; i < browser()->links().size(); ++i)
            linkIds_.push_back(QAccessible::registerAccessibleInterface(new HelpLinkAccessible(browser(), i)));
    }
    return linkIds_;
}

// The point is in screen coordinates, as are the links' rectangles.
QAccessibleInterface* HelpDocumentAccessible::childAt(int x, int y) const
{
    for (QAccessible::Id id : links())
        if (QAccessibleInterface* l = QAccessible::accessibleInterface(id); l && l->rect().contains(x, y))
            return l;
    return nullptr;
}

// Null while no link is selected or the browser lacks the focus.
QAccessibleInterface* HelpDocumentAccessible::focusChild() const
{
    for (QAccessible::Id id : links())
        if (QAccessibleInterface* l = QAccessible::accessibleInterface(id); l && l->state().focused)
            return l;
    return nullptr;
}

} // namespace

QAccessibleInterface* helpDocumentAccessible(HelpBrowser* browser)
{
    return new HelpDocumentAccessible(browser);
}

} // namespace qb
