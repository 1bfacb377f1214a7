/*
 * Turns a browse kind into an open window: the matching builder makes a BrowseSpec, which goes
 * straight to openBrowse in a queued call.
 */
#include "browse/browse_windows.h"

#include "browse/browse_params.h"
#include "browse/helpids_window.h"
#include "dialogs/waiting.h"

#include <QCoreApplication>

namespace qb {

void startBrowse(BrowseKind kind)
{
    // Queued, so that the caller never waits for the window.
    later(QCoreApplication::instance(), [kind] {
        // The spec is built inside the queued call, so two starts of one kind share none.
        switch (kind) {
        case BrowseKind::HelpIds: openBrowse(helpIdsSpec()); break;
        case BrowseKind::Dictionary: openBrowse(dictionaryBrowse()); break;
        case BrowseKind::Procedures: openBrowse(proceduresBrowse()); break;
        case BrowseKind::Files: openBrowse(filesBrowse()); break;
        case BrowseKind::Icons: openBrowse(iconsBrowse()); break;
        }
    });
}

} // namespace qb
