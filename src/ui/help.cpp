#include "ui/help.h"

#include "ui/window_layout.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>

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

QPointer<QTextBrowser>& window()
{
    static QPointer<QTextBrowser> w;
    return w;
}

const QString kDocument = QStringLiteral("qrc:/qb/help/quillbox.html");

const QString& documentText()
{
    static const QString text = [] {
        loadHelpResource();
        QFile f(QStringLiteral(":/qb/help/quillbox.html"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }();
    return text;
}

QString anchorName(const QString& keyword)
{
    return QStringLiteral("name=\"%1\"").arg(keyword.toHtmlEscaped());
}

QTextBrowser* openWindow()
{
    auto& w = window();
    if (!w) {
        loadHelpResource();
        w = new QTextBrowser; // top-level; deletes itself when closed
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->setWindowTitle(QStringLiteral("Quillbox Help"));
        w->setWindowIcon(namedIcon(QStringLiteral("HELP.ICO")));
        w->setOpenExternalLinks(false);
        w->resize(560, 480);
    }
    return w;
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
    QTextBrowser* w = openWindow();
    QUrl url(kDocument);
    if (hasHelpSection(keyword))
        url.setFragment(keyword);
    // Same document, other anchor: setSource alone would not move.
    if (w->source().adjusted(QUrl::RemoveFragment) == url.adjusted(QUrl::RemoveFragment)) {
        if (hasHelpSection(keyword))
            w->scrollToAnchor(keyword);
        else
            w->scrollToAnchor(QStringLiteral("contents"));
    } else {
        w->setSource(url);
    }
    lastKeyword() = keyword;
    w->show();
    w->raise();
    w->activateWindow();
}

QTextBrowser* helpBrowser()
{
    return window();
}
QString shownHelpKeyword()
{
    return window() ? lastKeyword() : QString();
}

} // namespace qb
