#include "desktop/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace qb {

namespace {

const QByteArray kActivate = "activate\n";
const QByteArray kDone = "ok\n";

QString userSuffix()
{
    return QString::number(::getuid());
}

} // namespace

QString SingleInstance::directory()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    QDir().mkpath(dir);
    return dir;
}

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent), name_(name),
      lock_(QDir(directory()).filePath(QStringLiteral("%1-%2.lock").arg(name, userSuffix())))
{
    // A running copy keeps its lock however long it runs; only a dead owner makes it stale.
    lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (server_)
        server_->close();
    lock_.unlock();
}

QString SingleInstance::lockPath() const
{
    return QDir(directory()).filePath(QStringLiteral("%1-%2.lock").arg(name_, userSuffix()));
}

QString SingleInstance::socketPath() const
{
    return QDir(directory()).filePath(QStringLiteral("%1-%2.socket").arg(name_, userSuffix()));
}

SingleInstance::Claim SingleInstance::claim(bool listenNow)
{
    // tryLock removes a lock whose owner is no longer running.
    if (lock_.tryLock(0))
        return !listenNow || listen() ? Claim::First : Claim::Failed;
    // Only a lock held by another process says that another copy runs.
    if (lock_.error() != QLockFile::LockFailedError)
        return Claim::Unavailable;
    return askFirstToActivate() ? Claim::Activated : Claim::Failed;
}

bool SingleInstance::listen()
{
    if (server_ || !lock_.isLocked())
        return server_ && server_->isListening();
    // Holding the lock, a socket file left here belongs to a copy that died.
    QLocalServer::removeServer(socketPath());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath()))
        return false;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (!s->canReadLine())
                    return;
                if (s->readLine() == kActivate) {
                    emit activationRequested();
                    s->write(kDone);
                    s->flush();
                }
                s->disconnectFromServer();
            });
        }
    });
    return true;
}

bool SingleInstance::askFirstToActivate()
{
    // The first copy may hold the lock a moment before it listens.
    const QDeadlineTimer deadline(3000);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(500)) {
            socket.write(kActivate);
            if (socket.waitForBytesWritten(1000)) {
                while (!socket.canReadLine() &&
                       socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
                }
                if (socket.canReadLine() && socket.readLine() == kDone)
                    return true;
            }
        }
        QThread::msleep(50);
    }
    return false;
}

} // namespace qb
