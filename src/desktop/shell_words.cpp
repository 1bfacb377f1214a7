/*
 * Lets GLib split a command line and copies the words into Qt strings, or passes on its message
 * when it refuses the line.
 */
#include "desktop/shell_words.h"

#include <glib.h>

#include <memory>

namespace qb {

std::optional<QStringList> splitShellWords(const QByteArray& text, QString* error)
{
    gint count = 0;
    gchar** words = nullptr;
    GError* failure = nullptr;
    if (!g_shell_parse_argv(text.constData(), &count, &words, &failure)) {
        if (error)
            *error = failure ? QString::fromUtf8(failure->message) : QStringLiteral("it cannot be read");
        g_clear_error(&failure);
        return std::nullopt;
    }
    // Frees the array and its strings on return, so the words must be copied before that.
    const std::unique_ptr<gchar*, decltype(&g_strfreev)> owned(words, &g_strfreev);
    QStringList out;
    out.reserve(count);
    // The environment's bytes, as the process launcher turns them back.
    for (gint i = 0; i < count; ++i)
        out << QString::fromLocal8Bit(words[i]);
    return out;
}

} // namespace qb
