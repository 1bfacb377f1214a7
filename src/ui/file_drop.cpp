#include "ui/file_drop.h"

#include <QAbstractScrollArea>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace qb {

QStringList localFilesOf(const QMimeData* mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (!path.isEmpty())
            paths << path;
    }
    return paths;
}

FileDropTarget::FileDropTarget(QWidget* target, Handler onDrop)
    : QObject(target), target_(target), onDrop_(std::move(onDrop))
{
    target->setAcceptDrops(true);
    target->installEventFilter(this);
    // Drops on a list land on its viewport, which the scroll area would otherwise handle itself.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(target)) {
        area->viewport()->setAcceptDrops(true);
        area->viewport()->installEventFilter(this);
    }
    if (QWidget* top = target->window(); top != target) {
        top->setAcceptDrops(true);
        top->installEventFilter(this);
    }
}

// A drag the window receives is ours only where it falls within the target.
bool FileDropTarget::isOurs(QObject* watched, const QDropEvent* event) const
{
    QWidget* top = target_->window();
    if (watched != top || top == target_)
        return true;
    const QRect area(target_->mapTo(top, QPoint(0, 0)), target_->size());
    return area.contains(event->position().toPoint());
}

bool FileDropTarget::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return QObject::eventFilter(watched, event);

    auto* e = static_cast<QDropEvent*>(event); // the drag enter and move events derive from it
    if (!isOurs(watched, e)) {
        e->ignore();
        return false; // elsewhere on the window: another target may want it
    }
    const QStringList paths = accepting() ? localFilesOf(e->mimeData()) : QStringList();
    if (paths.isEmpty()) {
        e->ignore();
        return true;
    }
    e->setDropAction(Qt::CopyAction);
    e->accept();
    if (type == QEvent::Drop) {
        emit filesDropped(paths);
        if (onDrop_) // last: the handler may reload or even close what holds the target
            onDrop_(paths);
    }
    return true;
}

FileDropTarget* acceptFileDrops(QWidget* widget, FileDropTarget::Handler onDrop)
{
    return new FileDropTarget(widget, std::move(onDrop));
}

} // namespace qb
