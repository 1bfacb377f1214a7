#pragma once
// Running a peer program beside the test: another program or station on the database, in a
// process of its own (tests/peer).
#include <QProcess>
#include <QString>
#include <QStringList>

namespace qbtest {

// The one this test program runs (quillbox_test's PEER names it).
QString peerProgram();

struct PeerRun {
    int exitCode = -1; // -1: it did not start or end in time
    QString out;       // standard output, trimmed
    QString err;
};
// Runs the peer to its end, at most `timeoutMs`.
PeerRun runPeer(const QStringList& args, int timeoutMs = 30000);
// The peer's `sql` command: the rows it printed, one a line.
QStringList peerSql(const QString& file, const QString& sql);

// Starts the peer and lets it run beside the test; false when it did not start.
bool startPeer(QProcess& process, const QStringList& args);
// Waits until the peer has printed a line that starts with `prefix`; that line, or an empty string
// when the peer ended or the time ran out first.
QString waitForLine(QProcess& process, const QString& prefix, int timeoutMs = 10000);
// Whether the peer has ended, now or within `timeoutMs`. Unlike QProcess::waitForFinished, an end
// that an event loop noticed already (a wait for the store serves the test's events) counts.
bool waitForEnd(QProcess& process, int timeoutMs = 30000);

} // namespace qbtest
