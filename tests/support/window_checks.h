#pragma once
// Checks that hold for every window built from a control table: help, focus, names, layout,
// colours. Shared by the test programs of the windows' libraries.
#include "platform/window_layout.h"

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace qbtest {

// The window's visible controls that take the focus by Tab, in control-number order.
QList<QWidget*> focusableControls(const qb::Window* w);

// Whether the help window is open with the heading of the section `keyword` in view.
bool helpShowsSection(const QString& keyword);

} // namespace qbtest
