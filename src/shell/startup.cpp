#include "shell/startup.h"

namespace qb {

QByteArray preferredPlatform(const QProcessEnvironment& env)
{
    if (env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        return {};
    if (env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() || env.value(QStringLiteral("DISPLAY")).isEmpty())
        return {};
    return QByteArrayLiteral("xcb");
}

} // namespace qb
