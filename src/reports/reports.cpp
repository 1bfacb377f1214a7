#include "reports/reports.h"

#include "dialogs/waiting.h"
#include "reports/report_run.h"

#include "dialogs/dialogs.h"

#include <QApplication>
#include <QPointer>

namespace qb {

void startReport(ReportId report)
{
    // The window that asked (the browse whose Print was pressed): the run's notices open over it.
    QWidget* asking = DialogOwner::scoped() ? qobject_cast<QWidget*>(DialogOwner::current()) : nullptr;
    const QPointer<QWidget> owner = asking ? asking : QApplication::activeWindow();
    // Queued, so the browse that asked returns to its events at once; the run lives until it ends.
    later(QCoreApplication::instance(), [report, owner] {
        auto* run = new ReportRun(report, Station::main(), QCoreApplication::instance());
        run->setOwner(owner);
        QObject::connect(run, &ReportRun::finished, run, &QObject::deleteLater);
        // The program ending ends the run while its window can still be taken down.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, run, [run] { delete run; });
        run->start();
    });
}

} // namespace qb
