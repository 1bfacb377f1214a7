/*
 * Shows the clipboard's picture or text on one of three stacked pages and switches pages as the
 * clipboard changes. The clipboard's change signal runs refresh(), which picks the page. The query
 * methods read the state back from the widgets, so no separate copy of it has to be kept in step.
 */
#include "desktop/clipboard_viewer.h"

#include "ui/window_layout.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace qb {

ClipboardViewer::ClipboardViewer(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Clipboard Viewer"));
    setWindowIcon(namedIcon(QStringLiteral("CLIPBRD.ICO")));
    pages_ = new QStackedWidget(this);
    text_ = new QPlainTextEdit(pages_);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Screen readers name the parts as they name the lists: "<window>: <what it shows>".
    text_->setAccessibleName(QStringLiteral("Clipboard Viewer: text"));
    auto* scroll = new QScrollArea(pages_);
    image_ = new QLabel(scroll);
    image_->setAlignment(Qt::AlignCenter);
    image_->setAccessibleName(QStringLiteral("Clipboard Viewer: picture"));
    scroll->setWidget(image_);
    // The label grows to fill the view, which lets its centred alignment take effect; a larger
    // picture scrolls.
    scroll->setWidgetResizable(true);
    empty_ = new QLabel(QStringLiteral("The clipboard is empty."), pages_);
    empty_->setAlignment(Qt::AlignCenter);
    // The order of these calls sets the page numbers that refresh() and showing() use: 0 text, 1
    // picture, 2 empty.
    pages_->addWidget(text_);
    pages_->addWidget(scroll);
    pages_->addWidget(empty_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages_);
    resize(420, 300);
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &ClipboardViewer::refresh);
    // The signal reports later changes, so what the clipboard holds already must be read here.
    refresh();
}

void ClipboardViewer::refresh()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // A picture is tried before text, so content offered as both shows as a picture. If the
    // picture cannot be converted, the image is null and the text gets its turn.
    if (data && data->hasImage()) {
        const QImage img = qvariant_cast<QImage>(data->imageData());
        if (!img.isNull()) {
            image_->setPixmap(QPixmap::fromImage(img));
            pages_->setCurrentIndex(1);
            return;
        }
    }
    if (data && data->hasText()) {
        text_->setPlainText(data->text());
        pages_->setCurrentIndex(0);
        return;
    }
    // Both pages are emptied so that shownText() and shownImageSize() stop reporting old content.
    // The two branches above leave the page they do not show as it was, so ask showing() first.
    text_->clear();
    image_->clear();
    pages_->setCurrentIndex(2);
}

QString ClipboardViewer::showing() const
{
    switch (pages_->currentIndex()) {
    case 0: return QStringLiteral("text");
    case 1: return QStringLiteral("image");
    default: return QStringLiteral("empty");
    }
}

QString ClipboardViewer::shownText() const
{
    return text_->toPlainText();
}

QSize ClipboardViewer::shownImageSize() const
{
    const QPixmap p = image_->pixmap();
    return p.isNull() ? QSize() : p.size();
}

ClipboardViewer* showClipboardViewer()
{
    // The QPointer turns null when the closed window is deleted, so the next call builds a new
    // one. Callers should not keep the returned pointer beyond that.
    static QPointer<ClipboardViewer> viewer;
    if (!viewer) {
        viewer = new ClipboardViewer; // top-level; deletes itself when closed
        viewer->setAttribute(Qt::WA_DeleteOnClose);
    }
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    return viewer;
}

} // namespace qb
