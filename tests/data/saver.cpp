/*
 * Runs the saving peer process and sorts the lines it prints into acknowledged and refused saves.
 * Output is taken in only when drain, waitAcked or stop calls pump, so the public fields stand
 * still between those calls.
 */
#include "saver.h"

#include "support/peer.h"

#include <QElapsedTimer>

namespace datatest {

bool Saver::start(const QString& database, const QString& name)
{
    name_ = name;
    return qbtest::startPeer(process_, {QStringLiteral("save"), database, name}) &&
           qbtest::waitForLine(process_, QStringLiteral("saving"), 30000) == QLatin1String("saving");
}

Saver::~Saver()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished();
    }
}

void Saver::pump()
{
    // A line whose end has not arrived stays buffered for a later call, so no number is read cut
    // short.
    while (process_.canReadLine()) {
        const QString line = QString::fromUtf8(process_.readLine()).trimmed();
        if (line.startsWith(QLatin1String("acked "))) {
            lastAcked = line.mid(6).toInt();
            acked.insert(lastAcked);
        } else if (line.startsWith(QLatin1String("refused "))) {
            refused << line.mid(8);
        }
    }
}

void Saver::drain()
{
    // One read takes everything the pipe holds; a saver that saves says something soon.
    process_.waitForReadyRead(1000);
    pump();
}

bool Saver::waitAcked(int count)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        pump();
        // Counts distinct numbers since the start, so a caller wanting 20 more passes acked.size()
        // + 20.
        if (acked.size() >= count)
            return true;
        if (process_.state() == QProcess::NotRunning || clock.elapsed() > 60000)
            return false;
        process_.waitForReadyRead(100);
    }
}

bool Saver::stop()
{
    process_.write("\n");
    const bool ended = process_.waitForFinished(30000);
    // Lines printed before the exit are still readable after it.
    pump();
    return ended && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

} // namespace datatest
