#pragma once
// Decisions made before the application object exists, and what the program says about the
// display it runs on.
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QtMessageHandler>

namespace qb {

// The Qt platform to ask for, or empty to leave Qt's choice. Under Wayland a window can neither
// keep itself on top nor raise another copy's window; XWayland can, so it is preferred when the
// user has not chosen a platform and an X display is there.
QByteArray preferredPlatform(const QProcessEnvironment& env);

// The exit status when no graphical session can be reached.
inline constexpr int NoDisplayExitStatus = 1;

// What the program says when Qt finds no display to open windows on: that it needs a graphical
// session, why none was found (from the environment and the platform asked for), and how to get one.
QString noDisplayText(const QProcessEnvironment& env, const QByteArray& platform, bool waylandSupportInstalled);

// Said once at start on a platform where the toolbar cannot be kept above the other windows
// (native Wayland, not XWayland), with the way to XWayland; empty elsewhere.
QString notKeptAboveText(const QString& platformName, const QProcessEnvironment& env);

// While it lives, Qt's own messages are held back: those of a platform that cannot start give way
// to noDisplayText (on standard error, then the program ends with NoDisplayExitStatus); once the
// application object stands, those held back are passed on as they came.
class PlatformStart {
public:
    explicit PlatformStart(QString noDisplay);
    ~PlatformStart();
    PlatformStart(const PlatformStart&) = delete;
    PlatformStart& operator=(const PlatformStart&) = delete;

private:
    QtMessageHandler previous_ = nullptr;
};

} // namespace qb
