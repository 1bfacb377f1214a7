#include "desktop/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace qb {

namespace {

const QByteArray kActivate = "activate\n";
const QByteArray kDone = "ok\n";
// A request is one short line: anything longer is not one.
constexpr qsizetype kLongestLine = 64;

QString userSuffix()
{
    return QString::number(::getuid());
}

// A socket descriptor, closed with its owner.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The address of the socket file `path`; false when the path is too long for one.
bool addressOf(const QString& path, sockaddr_un& addr)
{
    const QByteArray name = QFile::encodeName(path);
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (name.isEmpty() || static_cast<size_t>(name.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, name.constData(), static_cast<size_t>(name.size()));
    return true;
}

int newSocket()
{
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

// Waits until `fd` is ready for `events`, at most `ms`; false on a timeout or an error.
bool waitFor(int fd, short events, qint64 ms)
{
    pollfd p{fd, events, 0};
    int rc;
    do
        rc = ::poll(&p, 1, static_cast<int>(std::clamp<qint64>(ms, 0, 60000)));
    while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & events);
}

// A listening socket at `path` that only this user may reach: bound inside a folder of its own,
// given the user's access only, and then moved to its name, so that it is never reachable by others
// for a moment.
int listenAt(const QString& path)
{
    sockaddr_un final{};
    if (!addressOf(path, final))
        return -1;
    QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath() + QStringLiteral("/.quillbox-XXXXXX"));
    if (!::mkdtemp(dir.data()))
        return -1;
    const QString bound = QFile::decodeName(dir) + QStringLiteral("/s");
    sockaddr_un addr{};
    Fd fd(newSocket());
    bool ok = fd.get() >= 0 && addressOf(bound, addr) &&
              ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ok = ok && ::chmod(addr.sun_path, S_IRUSR | S_IWUSR) == 0 && ::listen(fd.get(), 8) == 0 &&
         ::rename(addr.sun_path, final.sun_path) == 0;
    if (!ok)
        ::unlink(addr.sun_path);
    ::rmdir(dir.constData());
    return ok ? fd.release() : -1;
}

} // namespace

struct SingleInstance::Request {
    explicit Request(int socket) : fd(socket) {}
    Fd fd;
    std::unique_ptr<QSocketNotifier> notifier; // goes before the socket it watches
    QByteArray line;
};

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
    closeServer();
    requests_.clear();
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
    if (serverNotifier_ || !lock_.isLocked())
        return serverNotifier_ && serverNotifier_->isEnabled();
    // Holding the lock, a socket file left here belongs to a copy that died.
    QFile::remove(socketPath());
    server_ = listenAt(socketPath());
    if (server_ < 0)
        return false;
    serverNotifier_ = new QSocketNotifier(server_, QSocketNotifier::Read, this);
    connect(serverNotifier_, &QSocketNotifier::activated, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    int fd;
    while ((fd = ::accept4(server_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
        auto request = std::make_unique<Request>(fd);
        Request* r = request.get();
        r->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(r->notifier.get(), &QSocketNotifier::activated, this, [this, r] { read(*r); });
        requests_.push_back(std::move(request));
    }
}

void SingleInstance::read(Request& request)
{
    char buffer[kLongestLine];
    ssize_t n;
    while ((n = ::recv(request.fd.get(), buffer, sizeof buffer, 0)) > 0) {
        request.line.append(buffer, n);
        const qsizetype end = request.line.indexOf('\n');
        if (end < 0 && request.line.size() < kLongestLine)
            continue;
        if (request.line.left(end + 1) == kActivate) {
            emit activationRequested();
            ::send(request.fd.get(), kDone.constData(), static_cast<size_t>(kDone.size()), MSG_NOSIGNAL);
        }
        drop(request);
        return;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        drop(request); // gone before its line came
}

void SingleInstance::drop(Request& request)
{
    // Deleted once the notifier's own signal has returned.
    request.notifier->setEnabled(false);
    QMetaObject::invokeMethod(
        this,
        [this, r = &request] {
            std::erase_if(requests_, [r](const std::unique_ptr<Request>& q) { return q.get() == r; });
        },
        Qt::QueuedConnection);
}

void SingleInstance::stopListening()
{
    closeServer();
}

void SingleInstance::closeServer()
{
    if (!serverNotifier_)
        return;
    serverNotifier_->setEnabled(false);
    ::close(server_);
    server_ = -1;
    // Later starts find no socket, and take over once the lock has gone.
    QFile::remove(socketPath());
}

bool SingleInstance::askFirstToActivate(const QDeadlineTimer& deadline)
{
    sockaddr_un addr{};
    Fd fd(newSocket());
    if (fd.get() < 0 || !addressOf(socketPath(), addr))
        return false;
    // A local connection is made or refused at once (no copy listening, or its queue full).
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return false;
    if (!waitFor(fd.get(), POLLOUT, 1000) ||
        ::send(fd.get(), kActivate.constData(), static_cast<size_t>(kActivate.size()), MSG_NOSIGNAL) !=
            kActivate.size())
        return false;
    QByteArray reply;
    while (!reply.contains('\n') && reply.size() < kLongestLine &&
           waitFor(fd.get(), POLLIN, std::max<qint64>(1, deadline.remainingTime()))) {
        char buffer[kLongestLine];
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        reply.append(buffer, n);
    }
    return reply.left(reply.indexOf('\n') + 1) == kDone;
}

} // namespace qb
