#pragma once
// A station's look, a few times a second, at what other stations (and its own other windows) saved,
// told to the windows that follow it. The look is one plain store operation: a SQLite file's change
// counter (about a microsecond, no file opened), a server's notices or its change counter.
#include "data/context.h"

#include <QObject>
#include <QTimer>

namespace qb {

class ChangeWatcher : public QObject {
    Q_OBJECT
public:
    // A save reaches the other stations' lists within a second, the page read included.
    static constexpr int IntervalMs = 200;

    explicit ChangeWatcher(Station& station);

    // A window that follows the changes, and one that no longer does: the timer runs while any does.
    void follow();
    void unfollow();
    bool running() const { return timer_.isActive(); }

    // One look, its changes told. Skipped while the station is in the middle of an operation (its
    // changes are then told at the next step). The timer calls it; tests call it themselves.
    void step();

signals:
    void changed(qb::TableSet tables);

private:
    Station& station_;
    QTimer timer_;
    int followers_ = 0;
};

} // namespace qb
