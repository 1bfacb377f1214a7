#pragma once
// The locks this process holds on a file, as the kernel lists them, and the stray open that loses
// them: on Linux, closing any descriptor of a file drops every lock the process holds on it.
#include <QString>

namespace qbtest {

// Whether this process holds a lock on the file at `path` (/proc/locks).
bool holdsLockOn(const QString& path);
// Opens and closes the file, as a careless reader in this process would.
bool openAndClose(const QString& path);

} // namespace qbtest
