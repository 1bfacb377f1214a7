#include "browse/browse_windows.h"

namespace qb {

void startBrowse(BrowseKind)
{
    // The browse windows are wired here as they are built.
}

} // namespace qb
