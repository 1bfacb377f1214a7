#pragma once
// HELPIDS: the help IDs of each project.
#include "browse/browse_engine.h"

namespace qb {

BrowseSpec helpIdsSpec();

} // namespace qb
