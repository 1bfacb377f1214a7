#pragma once
// Help: the program's own HTML help document, shown in one help window at a window's keyword.
#include <QString>

class QTextBrowser;

namespace qb {

// The help file named at start-up; the shipped document stands in for it.
void setHelpFile(const QString& name);
QString helpFile();

// Opens (or raises) the help window with the section for `keyword` at the top of its view; an
// unknown keyword shows the contents. Over a message box the help window is modal too, so that it
// can be read and closed while the box waits.
void showHelp(const QString& keyword);
// The section F1 in a message box opens: the one for its title, else the one about messages.
QString helpKeywordForMessage(const QString& title);

// The help window's text while it is open, else nullptr (closing it closes the window); and the
// keyword it was last opened at.
QTextBrowser* helpBrowser();
QString shownHelpKeyword();
// Whether the document has a section for this keyword.
bool hasHelpSection(const QString& keyword);

} // namespace qb
