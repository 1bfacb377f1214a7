#include "desktop/single_instance.h"

#include <QCryptographicHash>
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

QString SingleInstance::nameFor(const QString& key)
{
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("quillbox-") + QString::fromLatin1(digest.toHex().left(16));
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
    // The first copy may hold the lock a moment before it listens, or be ending: a later copy keeps
    // asking it, and takes the lock once it has gone.
    const QDeadlineTimer deadline(3000);
    do {
        // tryLock removes a lock whose owner is no longer running.
        if (lock_.tryLock(0))
            return !listenNow || listen() ? Claim::First : Claim::Failed;
        // Only a lock held by another process says that another copy runs.
        if (lock_.error() != QLockFile::LockFailedError)
            return Claim::Unavailable;
        if (askFirstToActivate(deadline))
            return Claim::Activated;
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return Claim::Failed;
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

void SingleInstance::stopListening()
{
    if (server_)
        server_->close();
}

bool SingleInstance::askFirstToActivate(const QDeadlineTimer& deadline)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(500))
        return false;
    socket.write(kActivate);
    if (!socket.waitForBytesWritten(1000))
        return false;
    while (!socket.canReadLine() &&
           socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())))) {
    }
    return socket.canReadLine() && socket.readLine() == kDone;
}

} // namespace qb
