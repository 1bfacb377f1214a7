#pragma once
// The five browse windows, as the toolbar starts them.

namespace qb {

enum class BrowseKind { Dictionary, Files, HelpIds, Procedures, Icons };

// Opens a new, independent browse window of this kind through a queued call; returns at once.
// Each call opens another copy.
void startBrowse(BrowseKind kind);

} // namespace qb
