#pragma once
// Decisions made before the application object exists.
#include <QByteArray>
#include <QProcessEnvironment>

namespace qb {

// The Qt platform to ask for, or empty to leave Qt's choice. Under Wayland a window can neither
// keep itself on top nor raise another copy's window; XWayland can, so it is preferred when the
// user has not chosen a platform and an X display is there.
QByteArray preferredPlatform(const QProcessEnvironment& env);

} // namespace qb
