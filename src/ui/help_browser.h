#pragma once
// The text of the help window: the help document, which screen readers read as a document with
// its links; a section opened from a window is brought to the top of the view, also one near the
// end of the document.
#include <QString>
#include <QTextBrowser>

#include <vector>

class QAccessibleInterface;

namespace qb {

class HelpBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit HelpBrowser(QWidget* parent);

    // A link of the document: its text as shown, where it points, and where it stands (offsets
    // into the document's text).
    struct Link {
        int start = 0;
        int end = 0;
        QString text;
        QString href;
    };
    const std::vector<Link>& links() const { return links_; }
    // Counts the loads of the document: links of an earlier load are no longer valid.
    int generation() const { return generation_; }

    // Scrolls until the anchor `name` is at the top of the view; nothing for an unknown name.
    bool showAnchorAtTop(const QString& name);
    // Follows the link as a click on it would.
    void follow(const Link& link);

protected:
    // The browser stands for its window: closing it closes the window.
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void documentLoaded();
    void keepRoomBelow();

    std::vector<Link> links_;
    int generation_ = 0;
};

// The screen readers' view of a help browser: a document with a text of its own and a child per
// link (role, name, where it points, an action that follows it).
QAccessibleInterface* helpDocumentAccessible(HelpBrowser* browser);

} // namespace qb
