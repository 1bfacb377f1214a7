#pragma once
// Files dragged from a file manager onto a widget: the drag carries text/uri-list, and each drop
// is delivered as the list of its local file paths.
#include <QObject>
#include <QStringList>

#include <functional>

class QDropEvent;
class QMimeData;
class QWidget;

namespace qb {

// The local file paths a drag carries, in its order; URLs that are not local files are left out.
QStringList localFilesOf(const QMimeData* mime);

// Makes a widget (and, for a scroll area such as a list, its viewport) accept such drags. The
// drag is taken as a copy, never a move, so the file manager never deletes the source file.
// A drag with no local file is refused. Owned by the widget.
//
// Qt hands a drag over a disabled widget to its nearest enabled ancestor, so the target also
// watches its window and takes the drags that fall within the widget's area: an empty list,
// which disables itself, still takes its first file.
class FileDropTarget : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QStringList& paths)>;
    FileDropTarget(QWidget* target, Handler onDrop);
    // While this answers false every drag is refused (for example while a form edits the buffers
    // a drop would fill).
    void setAcceptWhen(std::function<bool()> accepting) { accepting_ = std::move(accepting); }

signals:
    void filesDropped(const QStringList& paths);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool accepting() const { return !accepting_ || accepting_(); }
    bool isOurs(QObject* watched, const QDropEvent* event) const;
    QWidget* target_;
    Handler onDrop_;
    std::function<bool()> accepting_;
};

// Shorthand: the target made for `widget`.
FileDropTarget* acceptFileDrops(QWidget* widget, FileDropTarget::Handler onDrop);

} // namespace qb
