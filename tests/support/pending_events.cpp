#include "support/pending_events.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QTimerEvent>

namespace qbtest {

namespace {

// Counts the events delivered to any object of the main thread, leaving out the ticks of timers
// that run on an interval.
class EventCounter final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Timer || isZeroTimer(watched, static_cast<QTimerEvent*>(event)->timerId()))
            ++count;
        return false;
    }
    static bool isZeroTimer(QObject* o, int id)
    {
        const auto* dispatcher = QAbstractEventDispatcher::instance();
        if (!dispatcher)
            return false;
        for (const auto& t : dispatcher->registeredTimers(o))
            if (t.timerId == id)
                return t.interval == 0;
        return true; // a single-shot timer is gone once it fired
    }
    long long count = 0;
};

} // namespace

void handlePendingEvents()
{
    EventCounter counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    // Bounded, should something post itself for ever.
    for (int pass = 0; pass < 10000; ++pass) {
        const long long before = counter.count;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (counter.count == before)
            break;
    }
    QCoreApplication::instance()->removeEventFilter(&counter);
}

} // namespace qbtest
