/*
 * Keeps at most one help window and brings it to the section a caller asks for. showHelp gets the
 * window from openWindow, loads the document unless it is already showing, settles the modality,
 * shows the window and then scrolls to the keyword's anchor. The browser is held in a QPointer,
 * which turns null when the closed window deletes itself, so the next request builds a new one.
 */
#include "ui/help.h"

#include "ui/accessibility.h"
#include "ui/help_browser.h"
#include "ui/window_layout.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

// Q_INIT_RESOURCE cannot be used inside a namespace, so this wrapper stands outside qb.
static void loadHelpResource()
{
    Q_INIT_RESOURCE(help);
}

namespace qb {

namespace {

QString& helpFileName()
{
    static QString name;
    return name;
}

QString& lastKeyword()
{
    static QString keyword;
    return keyword;
}

QPointer<HelpBrowser>& browser()
{
    static QPointer<HelpBrowser> b;
    return b;
}

const QString kDocument = QStringLiteral("qrc:/qb/help/quillbox.html");

// Read once and kept. If the resource cannot be opened the text stays empty, and every keyword
// then counts as unknown.
const QString& documentText()
{
    static const QString text = [] {
        loadHelpResource();
        QFile f(QStringLiteral(":/qb/help/quillbox.html"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }();
    return text;
}

// Sections are found by plain text search, so an anchor must be written in the document in just
// this form: "Cut & Paste" is looked for as name="Cut &amp; Paste".
QString anchorName(const QString& keyword)
{
    return QStringLiteral("name=\"%1\"").arg(keyword.toHtmlEscaped());
}

HelpBrowser* openWindow()
{
    auto& b = browser();
    if (!b) {
        loadHelpResource();
        installAccessibility();
        auto* window = new QWidget(nullptr, Qt::Window); // top-level; deletes itself when closed
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setObjectName(QStringLiteral("helpWindow"));
        window->setWindowTitle(QStringLiteral("Quillbox Help"));
        window->setWindowIcon(namedIcon(QStringLiteral("HELP.ICO")));
        b = new HelpBrowser(window);
        b->setAccessibleName(QStringLiteral("Quillbox Help"));
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(b);
        window->resize(560, 480);
    }
    return b;
}

// Over a message box, which blocks every other window while it waits, the help window is modal
// too, so that it can be read, scrolled and closed; elsewhere it stands beside the other windows.
void matchModality(QWidget* window)
{
    QWidget* modal = QApplication::activeModalWidget();
    const bool overModal = modal && modal != window && modal->windowModality() == Qt::ApplicationModal;
    const Qt::WindowModality wanted = overModal ? Qt::ApplicationModal : Qt::NonModal;
    if (window->windowModality() == wanted)
        return;
    // Modality takes effect when the window is shown.
    window->hide();
    window->setWindowModality(wanted);
}

} // namespace

void setHelpFile(const QString& name)
{
    helpFileName() = name;
}
QString helpFile()
{
    return helpFileName();
}

bool hasHelpSection(const QString& keyword)
{
    return !keyword.isEmpty() && documentText().contains(anchorName(keyword));
}

void showHelp(const QString& keyword)
{
    HelpBrowser* b = openWindow();
    QWidget* window = b->window();
    const QUrl document(kDocument);
    // Compared without the fragment, so that a page already standing at one of its anchors is not
    // loaded again.
    if (b->source().adjusted(QUrl::RemoveFragment) != document)
        b->setSource(document);
    // Before show(), since a change of modality hides the window.
    matchModality(window);
    window->show();
    window->raise();
    window->activateWindow();
    b->setFocus(Qt::OtherFocusReason);
    // At the top of the view: the keyword's section, else the contents.
    if (!hasHelpSection(keyword) || !b->showAnchorAtTop(keyword))
        b->showAnchorAtTop(QStringLiteral("contents"));
    lastKeyword() = keyword;
}

QString helpKeywordForMessage(const QString& title)
{
    return hasHelpSection(title) ? title : QStringLiteral("Messages");
}

QTextBrowser* helpBrowser()
{
    return browser();
}
QString shownHelpKeyword()
{
    // The keyword outlives the window, so the browser is asked first.
    return browser() ? lastKeyword() : QString();
}

} // namespace qb
