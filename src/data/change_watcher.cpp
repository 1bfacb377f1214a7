#include "data/change_watcher.h"

#include <QCoreApplication>

namespace qb {

ChangeWatcher::ChangeWatcher(Station& station) : station_(station)
{
    timer_.setInterval(IntervalMs);
    // Its steps need not be exact; a coarse timer lets the system wake the program less often.
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &ChangeWatcher::step);
    // The program's station outlives the event loop: its timer ends with the loop.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, &timer_, &QTimer::stop);
}

void ChangeWatcher::follow()
{
    if (followers_++ == 0)
        timer_.start();
}

void ChangeWatcher::unfollow()
{
    if (followers_ > 0 && --followers_ == 0)
        timer_.stop();
}

void ChangeWatcher::step()
{
    if (station_.operationPending())
        return;
    if (const TableSet changed = station_.takeChanges())
        emit this->changed(changed);
}

} // namespace qb
