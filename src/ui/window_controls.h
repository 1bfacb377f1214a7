#pragma once
// The window builder's widget factory: one widget per kind of control, its natural size and its
// colours. Only the builder uses it.
#include "ui/window_layout.h"

#include <QSize>
#include <QString>

class QWidget;

namespace qb {

// The widget for one control of a table, or nullptr for a Custom control without `make`.
QWidget* makeControl(const ControlSpec& c, QWidget* parent);
// Its size when the table gives none; an entry reaches at most `roomToTheRight` pixels.
QSize naturalSize(QWidget* w, const ControlSpec& c, int roomToTheRight);
// The control's fixed colours, readable on the desktop's current palette.
void applyColours(QWidget* w, const ControlSpec& c);
// A control's text as read aloud: "&&" a literal ampersand, a single "&" (the mnemonic) dropped.
QString withoutMnemonic(QString text);

} // namespace qb
