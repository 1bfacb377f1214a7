#pragma once
// Help: the program's own HTML help document, shown in one help window at a window's keyword.
#include <QString>

class QTextBrowser;

namespace qb {

// The help file named at start-up; the shipped document stands in for it.
void setHelpFile(const QString& name);
QString helpFile();

// Opens (or raises) the help window at the section for `keyword`; an unknown keyword shows the
// contents.
void showHelp(const QString& keyword);

// The help window's browser while it is open, else nullptr; and the keyword it was last opened at.
QTextBrowser* helpBrowser();
QString shownHelpKeyword();
// Whether the document has a section for this keyword.
bool hasHelpSection(const QString& keyword);

} // namespace qb
