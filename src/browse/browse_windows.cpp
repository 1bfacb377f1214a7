#include "browse/browse_windows.h"

#include "browse/helpids_window.h"

#include <QCoreApplication>

namespace qb {

void startBrowse(BrowseKind kind)
{
    // Queued, so that the caller never waits for the window.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [kind] {
            switch (kind) {
            case BrowseKind::HelpIds: openBrowse(helpIdsSpec()); break;
            default: break; // the other browse windows are wired here as they are built
            }
        },
        Qt::QueuedConnection);
}

} // namespace qb
