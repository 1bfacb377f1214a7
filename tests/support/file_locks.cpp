/*
 * Finds this process's lock by matching its process id and the file's inode against the kernel's
 * lock table, and offers an open and close that makes such a lock disappear.
 */
#include "support/file_locks.h"

#include <QFile>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qbtest {

bool holdsLockOn(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    const QString pid = QString::number(::getpid());
    const QString inode = QString::number(st.st_ino);
    // "1: POSIX  ADVISORY  READ 1234 fe:00:5678 128 128"; waiting requests carry "->".
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QStringList f = QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // In the sample line field 4 is the process id, 1234, and the third part of fe:00:5678 is
        // the inode, 5678. A file that cannot be examined counts as not locked.
        if (f.size() >= 6 && f[1] != QLatin1String("->") && f[4] == pid && f[5].section(QLatin1Char(':'), 2) == inode)
            return true;
    }
    return false;
}

bool openAndClose(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 && ::close(fd) == 0;
}

} // namespace qbtest
