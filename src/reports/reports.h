#pragma once
// The three list reports.

namespace qb {

enum class ReportId { PrnFiles, PrnIcons, PrnHelpId };

// Start the report as an independent progress window through a queued call; returns at once.
// It prints the records of the project in SelectedProject, in a context of its own.
void startReport(ReportId report);

} // namespace qb
