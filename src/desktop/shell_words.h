#pragma once
// A command line written as a user writes one in a shell (words, single and double quotes,
// backslashes), split into a program and its arguments without running a shell.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace qb {

// The words of `text`, split as GLib's g_shell_parse_argv splits them: nothing is expanded
// ($HOME, `...`, globs stay text). Nothing, with `error` saying why, for a line that cannot be read
// (a quote left open, a trailing backslash, only blanks).
std::optional<QStringList> splitShellWords(const QByteArray& text, QString* error = nullptr);

} // namespace qb
