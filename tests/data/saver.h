#pragma once
// A station in a process of its own that saves a help ID after another (the station peer's `save`)
// until it is stopped, and what it said of each save: the tests of backups and of a failover count
// on it that every save it was told was done is where it belongs.
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>

namespace datatest {

class Saver {
public:
    // Starts saving help IDs `name`-0, `name`-1, ... into `database`; false when it did not start.
    bool start(const QString& database, const QString& name);
    ~Saver();

    // Takes in what it has said so far, every line it printed before this call.
    void drain();
    // Waits until it has been told of `count` saves done in all; false when it stopped first or
    // a minute went by.
    bool waitAcked(int count);
    // Stops it and takes in the rest of what it said; false when it did not end well.
    bool stop();

    const QString& name() const { return name_; }
    QSet<int> acked;     // the numbers of the saves it was told were done
    QStringList refused; // "<n> <text>" of each save refused
    int lastAcked = -1;

private:
    void pump(); // the lines taken in
    QProcess process_;
    QString name_;
};

} // namespace datatest
