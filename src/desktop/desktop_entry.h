#pragma once
// Desktop entries, the launcher files of the freedesktop.org desktops: finding one by its id and
// turning its Exec line into a program and its arguments, with no shell in between.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace qb {

struct DesktopEntry {
    QString path; // the file it was read from
    QString name;
    QString icon;
    QString exec;    // the Exec line, its escapes resolved
    QString tryExec; // a program that must be installed for the entry to count
    bool hidden = false;
    bool terminal = false; // runs in a terminal: no use for a desktop program to start
};

// The [Desktop Entry] group of the file at `path`; nothing when it cannot be read or holds no
// application.
std::optional<DesktopEntry> readDesktopEntry(const QString& path);

// The file of the desktop entry `id` ("org.gnome.TextEditor.desktop") in the user's and then the
// system's application folders ($XDG_DATA_HOME, $XDG_DATA_DIRS); empty when there is none.
QString findDesktopEntry(const QString& id, const QProcessEnvironment& env);

// What the entry's Exec line runs for `file` (empty: no file): the program, found on PATH, then its
// arguments. The file is one argument where the line has %f, %F, %u or %U, and is added at the
// end where it has none. Empty when the line is malformed, the program is missing, or the entry is
// hidden or wants a terminal.
QStringList execCommand(const DesktopEntry& entry, const QString& file);

} // namespace qb
