#include "folder_browser.h"

#include "store/text_qstring.h"
#include "ui/icon_preview.h"
#include "ui/qt_dialogs.h"
#include "ui/window_layout.h"
#include "viewer/text_viewer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QTimer>

namespace qb::peer {

// The real open-file dialog on the folder, closed once it has listed every file with its type.
bool DesktopFolderBrowser::listFolder(const QString& folder)
{
    bool listed = false;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* model = dialog ? dialog->findChild<QFileSystemModel*>() : nullptr;
        if (!model)
            return;
        bool all = true;
        for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files)) {
            const QModelIndex i = model->index(f.absoluteFilePath());
            all = all && i.isValid() && !model->type(i).isEmpty();
        }
        if (all || clock.elapsed() > 10000) {
            listed = all;
            dialog->reject();
        }
    });
    poll.start(5);
    qtDialogs().openFile(QStringLiteral("Choose a File"), {{"All Files", "*.*"}}, folder);
    return listed;
}

// The viewer, in a window of its own, pointed at each file of the folder in turn.
void DesktopFolderBrowser::viewFolder(const QString& folder)
{
    QWidget window;
    ControlSpec spec;
    spec.number = 1;
    spec.kind = ControlKind::Custom;
    auto* list = static_cast<ViewerList*>(makeViewerList(spec, &window));
    TextViewer viewer(list);
    window.show();
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files)) {
        QEventLoop wait;
        QObject::connect(&viewer, &TextViewer::loadFinished, &wait, &QEventLoop::quit);
        viewer.CheckViewerFile(fitted(fromQString(f.absoluteFilePath()), 48));
        if (viewer.isLoading())
            wait.exec();
        readFittedImage(f.absoluteFilePath(), QSize(32, 32)); // the icon preview's reader
    }
}

} // namespace qb::peer
