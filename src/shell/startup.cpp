/*
 * Decides which Qt platform to ask for, words the messages about displays, and takes charge of
 * Qt's log while the application object is made. PlatformStart installs holdOrEnd as the message
 * handler: ordinary messages gather in heldMessages, while a fatal one ends the process with the
 * text prepared beforehand. Its destructor puts the earlier handler back and then replays what was
 * gathered. The held state belongs to the file, not to the object, so only one PlatformStart may
 * live at a time.
 */
#include "shell/startup.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace qb {

namespace {

// What PlatformStart holds back. Qt's own threads (the X connection's) may log while the
// application object is made, so it is kept under a lock and outside any object's life.
struct Held {
    QtMsgType type;
    QString text;
    // A copy of the name, since the context given to a handler holds a mere pointer.
    QByteArray category;
};
std::mutex heldLock;
bool holding = false;
// Already in the local 8-bit encoding, so that the fatal branch can write it out as it is.
QByteArray noDisplayMessage;
std::vector<Held> heldMessages;

void holdOrEnd(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const std::lock_guard<std::mutex> lock(heldLock);
    if (type == QtFatalMsg) {
        // The platform could not start: Qt's text (plugin paths, "could not connect to display")
        // would leave the user guessing.
        const QByteArray out = holding ? noDisplayMessage : text.toLocal8Bit() + '\n';
        // Straight to the system: _exit runs no destructors or exit handlers, which could
        // otherwise meet a half-made application object.
        [[maybe_unused]] const auto n = ::write(STDERR_FILENO, out.constData(), static_cast<size_t>(out.size()));
        ::_exit(NoDisplayExitStatus);
    }
    if (holding)
        heldMessages.push_back({type, text, QByteArray(context.category ? context.category : "")});
}

bool isWayland(const QByteArray& platform)
{
    // Matched by prefix, so "wayland-egl" counts as well.
    return platform.startsWith("wayland");
}

} // namespace

QByteArray preferredPlatform(const QProcessEnvironment& env)
{
    // A variable that is set but empty counts as the user's choice too.
    if (env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        return {};
    // Both are needed: without WAYLAND_DISPLAY there is nothing to steer away from, without
    // DISPLAY no X server to turn to.
    if (env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() || env.value(QStringLiteral("DISPLAY")).isEmpty())
        return {};
    return QByteArrayLiteral("xcb");
}

QString noDisplayText(const QProcessEnvironment& env, const QByteArray& platform, bool waylandSupportInstalled)
{
    const QString x = env.value(QStringLiteral("DISPLAY"));
    const QString wayland = env.value(QStringLiteral("WAYLAND_DISPLAY"));
    QString why;
    // With no platform asked for, Wayland is blamed only if it is the sole display named: DISPLAY
    // empty and WAYLAND_DISPLAY "wayland-0" gives "the Wayland display wayland-0 does not answer"
    // when the plugin is there.
    if (isWayland(platform) || (platform.isEmpty() && x.isEmpty() && !wayland.isEmpty())) {
        if (!waylandSupportInstalled)
            why = QStringLiteral("Qt's Wayland support is not installed (the package qt6-wayland), and no X "
                                 "display is set.");
        else if (wayland.isEmpty())
            why = QStringLiteral("WAYLAND_DISPLAY is not set.");
        else
            why = QStringLiteral("the Wayland display %1 does not answer.").arg(wayland);
    } else if (!platform.isEmpty() && !platform.startsWith("xcb")) {
        // Say "offscreen"; an empty platform or one starting with "xcb" goes on to the X cases.
        why = QStringLiteral("the display platform \"%1\" cannot start here.").arg(QString::fromLatin1(platform));
    } else if (x.isEmpty()) {
        why = QStringLiteral("no display is set (DISPLAY is empty): this looks like a remote login, a container "
                             "or a service.");
    } else {
        why = QStringLiteral("the X display %1 does not answer or does not let this user in.").arg(x);
    }
    return QStringLiteral("quillbox: Quillbox is a desktop program and needs a graphical session, but %1\n"
                          "  - Start it from the menu or a terminal of your desktop session.\n"
                          "  - Over ssh, log in with X forwarding (ssh -X host) and start it there.\n"
                          "  - In a container, hand it the desktop's display (DISPLAY and its X socket, or "
                          "WAYLAND_DISPLAY and XDG_RUNTIME_DIR).\n"
                          "'quillbox --help' and the administrator's commands (--copy-database, --backup, "
                          "--create-database) work without a display.\n")
        .arg(why);
}

QString notKeptAboveText(const QString& platformName, const QProcessEnvironment& env)
{
    if (!isWayland(platformName.toLatin1()))
        return {};
    // Under Wayland with DISPLAY set, preferredPlatform picks xcb as soon as QT_QPA_PLATFORM is
    // unset, hence the second wording.
    const QString how = env.value(QStringLiteral("DISPLAY")).isEmpty()
                            ? QStringLiteral("with XWayland on the desktop it is")
                            : QStringLiteral("started without QT_QPA_PLATFORM=wayland, on XWayland, it is");
    return QStringLiteral("quillbox: on Wayland the toolbar cannot be kept above other windows: the desktop "
                          "decides which window is on top (%1).")
        .arg(how);
}

PlatformStart::PlatformStart(QString noDisplay)
{
    {
        const std::lock_guard<std::mutex> lock(heldLock);
        holding = true;
        noDisplayMessage = noDisplay.toLocal8Bit();
        heldMessages.clear();
    }
    // Installed last: from here on another thread may enter holdOrEnd, which needs the flag and
    // the text in place.
    previous_ = qInstallMessageHandler(&holdOrEnd);
}

PlatformStart::~PlatformStart()
{
    qInstallMessageHandler(previous_);
    std::vector<Held> held;
    {
        const std::lock_guard<std::mutex> lock(heldLock);
        holding = false;
        // Taken out under the lock but replayed after it, so that a slow handler does not keep
        // heldLock.
        held.swap(heldMessages);
    }
    for (const Held& h : held) {
        // File, line and function were not kept; an empty category becomes null again.
        const QMessageLogContext context(nullptr, 0, nullptr, h.category.isEmpty() ? nullptr : h.category.constData());
        if (previous_)
            previous_(h.type, context, h.text);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(h.type, context, h.text)));
    }
}

} // namespace qb
