#pragma once
// What the window builder does once every control stands at its place: texts fitted to the room
// they have, prompts paired with the controls they label, lists named, the Tab order set.
#include "ui/window_layout.h"

#include <map>

class QFont;
class QWidget;

namespace qb {

void arrangeControls(const WindowSpec& spec, const std::map<int, QWidget*>& controls, const QFont& font);

} // namespace qb
