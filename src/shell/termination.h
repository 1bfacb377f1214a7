#pragma once
// SIGTERM and SIGINT become a close request handled in the event loop, so that the program ends
// the same way as when the user closes the toolbar.
#include <QObject>

class QSocketNotifier;

namespace qb {

class TerminationWatcher : public QObject {
    Q_OBJECT
public:
    explicit TerminationWatcher(QObject* parent = nullptr);
    ~TerminationWatcher() override;

signals:
    void terminationRequested();

private:
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace qb
