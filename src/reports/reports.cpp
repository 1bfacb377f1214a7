#include "reports/reports.h"

#include "dialogs/waiting.h"
#include "reports/report_run.h"

#include <QCoreApplication>

namespace qb {

void startReport(ReportId report)
{
    // Queued, so the browse that asked returns to its events at once; the run lives until it ends.
    later(QCoreApplication::instance(), [report] {
        auto* run = new ReportRun(report, Station::main(), QCoreApplication::instance());
        QObject::connect(run, &ReportRun::finished, run, &QObject::deleteLater);
        // The program ending ends the run while its window can still be taken down.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, run, [run] { delete run; });
        run->start();
    });
}

} // namespace qb
