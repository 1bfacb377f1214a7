/*
 * Runs a second program beside the test, either to its end with its output collected, or in the
 * background where the caller waits for its lines or its end. Failures come back as values, never
 * as a hang, since the waits are bounded.
 */
#include "support/peer.h"

#include <QElapsedTimer>

namespace qbtest {

PeerRun runPeer(const QStringList& args, int timeoutMs)
{
    QProcess p;
    p.start(peerProgram(), args);
    PeerRun run;
    if (!p.waitForStarted() || !p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        run.err = QStringLiteral("peer did not run to its end: ") + args.join(QLatin1Char(' '));
        return run;
    }
    // A crash has no exit code of its own, so it is reported as -1.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    run.err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return run;
}

QStringList peerSql(const QString& file, const QString& sql)
{
    const PeerRun run = runPeer({QStringLiteral("sql"), file, sql});
    // The failure is returned as a row, so a comparison with the expected rows fails and shows the
    // reason.
    if (run.exitCode != 0)
        return {QStringLiteral("<peer failed: %1>").arg(run.err)};
    return run.out.isEmpty() ? QStringList() : run.out.split(QLatin1Char('\n'));
}

bool startPeer(QProcess& process, const QStringList& args)
{
    process.start(peerProgram(), args);
    return process.waitForStarted();
}

QString waitForLine(QProcess& process, const QString& prefix, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        // Buffered lines are read before the state is checked, so a line printed just before the
        // peer ended is still found.
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            if (line.startsWith(prefix))
                return line;
        }
        if (process.state() == QProcess::NotRunning)
            return {};
        // Short waits let the loop check the clock again.
        process.waitForReadyRead(100);
    }
    return {};
}

bool waitForEnd(QProcess& process, int timeoutMs)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
}

} // namespace qbtest
