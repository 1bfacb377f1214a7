#pragma once
// Qt's message boxes and open-file dialog behind the dialogs interface.
#include "dialogs/dialogs.h"

namespace qb {

// One for the process; the program makes it the default at start.
Dialogs& qtDialogs();

} // namespace qb
