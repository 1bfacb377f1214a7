#pragma once
// Checks that hold for every window built from a control table: help, focus, names, layout,
// colours. Shared by the test programs of the windows' libraries.
#include "ui/window_layout.h"

#include <QList>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <map>

class QWidget;

namespace qbtest {

// The window's visible controls that take the focus by Tab, in control-number order.
QList<QWidget*> focusableControls(const qb::Window* w);
// The number of the control `widget` belongs to (a list's inner view belongs to its list); 0: none.
int controlNumberOf(const QWidget* widget);

// Whether the help window is open with the heading of the section `keyword` at the top of its view.
bool helpShowsSection(const QString& keyword);

// Every text (prompt or display) whose drawn rectangle, computed from the font it is drawn in,
// runs into another visible control (a text of its own fit group excepted) or past the window's
// edge; and every fit group whose texts are drawn at different sizes. Empty when all is well.
QStringList textOverlaps(const qb::Window* w);

// The name a screen reader announces for each focusable control, by control number.
std::map<int, QString> accessibleNames(const qb::Window* w);

// The controls Tab visits, starting from the one that has the focus, until it comes back to it.
QList<int> tabCycle(qb::Window* w);

// A palette with a dark base and window, as dark desktop themes have.
QPalette darkPalette();
// The dark palette with white entries and lists (their base), as some desktop themes have: a text
// colour fitted to the window's colour is unreadable there.
QPalette darkWindowLightBasePalette();
// The palette the Fusion style draws with under a dark colour scheme: lighter buttons and list
// headers than the base of entries and lists.
QPalette fusionDarkPalette();

// The Fusion style for as long as this lives, as the desktop stands when no theme is installed;
// the style before it comes back afterwards.
class FusionStyle {
public:
    FusionStyle();
    ~FusionStyle();
    FusionStyle(const FusionStyle&) = delete;
    FusionStyle& operator=(const FusionStyle&) = delete;

private:
    QString before_;
};

// For every control whose layout fixes a text colour: the contrast of its text as drawn (the
// glyphs' own pixels against the most common colour around them; a list's header text against
// every pixel the style draws above and below it, the worse of header and rows counting), measured
// on a rendering of the window; a picture drawn in a fixed colour likewise. Controls that show no
// text are left out.
struct Contrast {
    int control;
    double ratio;
    int inkPixels;
};
std::vector<Contrast> measuredContrast(qb::Window* w);

} // namespace qbtest
