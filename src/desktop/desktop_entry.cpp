/*
 * Finds a desktop entry by id, reads it and turns its Exec line into a program with arguments.
 * Text passes through two layers of escapes: readDesktopEntry resolves those of the file format,
 * then splitExec applies the Exec line's own quoting and keeps field codes apart from literal
 * text. execCommand fills in the codes last, so blanks or quotes in a file name can never split an
 * argument. Failures come back as an empty result, on which the launcher turns to its fallback
 * editors.
 */
#include "desktop/desktop_entry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#include <variant>
#include <vector>

namespace qb {

namespace {

// The escapes of a value in a desktop file: \s \n \t \r \\.
QString unescapeValue(const QString& v)
{
    QString out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept as it is.
        if (v.at(i) != u'\\' || i + 1 == v.size()) {
            out += v.at(i);
            continue;
        }
        const QChar n = v.at(++i);
        switch (n.unicode()) {
        case 's': out += u' '; break;
        case 'n': out += u'\n'; break;
        case 't': out += u'\t'; break;
        case 'r': out += u'\r'; break;
        case '\\': out += u'\\'; break;
        default: out += u'\\', out += n; break; // left for the Exec quoting rules
        }
    }
    return out;
}

bool isTrue(const QString& v)
{
    // The match is exact: "True" or "1" counts as false.
    return v.trimmed() == QLatin1String("true");
}

// The program of an Exec line or TryExec key, as a full path; empty when it is not installed.
QString installed(const QString& program)
{
    if (program.isEmpty())
        return {};
    if (QDir::isAbsolutePath(program))
        return QFileInfo(program).isExecutable() ? program : QString();
    // A relative path with a slash would depend on the working directory, so it counts as not
    // installed. Bare names are looked up on PATH.
    if (program.contains(u'/'))
        return {};
    return QStandardPaths::findExecutable(program);
}

// One argument of an Exec line: literal text and field codes (the letter after '%'), in order.
using Piece = std::variant<QString, QChar>;
using Argument = std::vector<Piece>;

// Splits an Exec line into arguments: blanks separate them, double quotes group them (inside,
// a backslash escapes " ` $ and \), a field code counts only outside quotes. Nothing when a quote
// is left open or a '%' ends the line.
std::optional<std::vector<Argument>> splitExec(const QString& line)
{
    std::vector<Argument> args;
    Argument current;
    bool open = false; // an argument has begun
    bool quoted = false;
    // Adds to the literal piece at the end, or begins one after a field code: --file=%f becomes
    // the text "--file=" followed by the code f.
    const auto addText = [&current](QChar c) {
        if (current.empty() || !std::holds_alternative<QString>(current.back()))
            current.emplace_back(QString());
        std::get<QString>(current.back()) += c;
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == u'\\' && i + 1 < line.size() && QStringView(u"\"`$\\").contains(line.at(i + 1)))
                addText(line.at(++i));
            else if (c == u'"')
                quoted = false;
            else
                addText(c);
        } else if (c == u' ' || c == u'\t' || c == u'\n') {
            if (open)
                args.push_back(std::move(current));
            // A moved-from vector has no specified content, so it is cleared before the next
            // argument uses it.
            current.clear();
            open = false;
        } else if (c == u'"') {
            quoted = open = true;
        } else if (c == u'%') {
            if (i + 1 == line.size())
                return std::nullopt;
            // Whatever follows the '%' is taken as the code, even a blank; execCommand turns down
            // the ones it does not know.
            current.emplace_back(line.at(++i));
            open = true;
        } else {
            addText(c);
            open = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (open)
        args.push_back(std::move(current));
    return args;
}

} // namespace

std::optional<DesktopEntry> readDesktopEntry(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    QTextStream in(&f);
    DesktopEntry e;
    e.path = path;
    bool inGroup = false;
    QString type;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // Other groups, such as those of extra actions, can have an Exec of their own, which
            // must not replace the main one.
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (!inGroup || eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        // Blanks are trimmed before the escapes are resolved, so a \s at either end of the value
        // survives. Keys are compared whole, so a translated Name[de] does not replace Name.
        const QString value = unescapeValue(line.mid(eq + 1).trimmed());
        if (key == QLatin1String("Type"))
            type = value;
        else if (key == QLatin1String("Name"))
            e.name = value;
        else if (key == QLatin1String("Icon"))
            e.icon = value;
        else if (key == QLatin1String("Exec"))
            e.exec = value;
        else if (key == QLatin1String("TryExec"))
            e.tryExec = value;
        else if (key == QLatin1String("Hidden")) // as good as deleted; NoDisplay only keeps it off menus
            e.hidden = isTrue(value);
        else if (key == QLatin1String("Terminal"))
            e.terminal = isTrue(value);
    }
    // Type may stand anywhere in the group, so it is judged once the whole file is read. Hidden
    // and terminal entries are still returned; execCommand refuses them.
    if (type != QLatin1String("Application"))
        return std::nullopt;
    return e;
}

QString findDesktopEntry(const QString& id, const QProcessEnvironment& env)
{
    // The id is joined to folder paths below, so it has to be a plain file name without a slash.
    if (id.isEmpty() || id.contains(u'/') || !id.endsWith(QLatin1String(".desktop")))
        return {};
    QStringList roots;
    QString home = env.value(QStringLiteral("XDG_DATA_HOME"));
    // An unset or relative XDG_DATA_HOME gives way to .local/share in the home folder.
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        home = env.value(QStringLiteral("HOME"), QDir::homePath()) + QStringLiteral("/.local/share");
    roots << home;
    QString dirs = env.value(QStringLiteral("XDG_DATA_DIRS"));
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& d : dirs.split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(d))
            roots << d;
    // The first match wins, and the user's folder comes first. A user's entry marked Hidden
    // therefore masks the system's entry of the same id: it is found here, then refused by
    // execCommand.
    for (const QString& root : roots) {
        const QString apps = root + QStringLiteral("/applications");
        // The direct path is tried before the slower walk through the subfolders.
        if (QFileInfo::exists(apps + u'/' + id))
            return apps + u'/' + id;
        // An id names a file in a subfolder with '-' for each '/': kde-kwrite.desktop is kde/kwrite.desktop.
        QDirIterator it(apps, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QString relative = QDir(apps).relativeFilePath(file);
            relative.replace(u'/', u'-');
            if (relative == id)
                return file;
        }
    }
    return {};
}

QStringList execCommand(const DesktopEntry& entry, const QString& file)
{
    if (entry.hidden || entry.terminal || entry.exec.isEmpty())
        return {};
    if (!entry.tryExec.isEmpty() && installed(entry.tryExec).isEmpty())
        return {};
    const auto args = splitExec(entry.exec);
    if (!args || args->empty())
        return {};
    QStringList out;
    bool fileGiven = false;
    for (const Argument& arg : *args) {
        // A field code standing alone is replaced by its arguments, or by none.
        if (arg.size() == 1 && std::holds_alternative<QChar>(arg.front())) {
            const char code = static_cast<char>(std::get<QChar>(arg.front()).unicode());
            switch (code) {
            case 'f':
            case 'F':
            case 'u':
            case 'U':
                // Set even when there is no file: it records that the line has a place for one, so
                // nothing is added at the end. All four codes receive the file name unchanged,
                // without conversion to a URL.
                fileGiven = true;
                if (!file.isEmpty())
                    out << file;
                continue;
            case 'i':
                // The icon becomes two arguments, which is possible only when %i stands alone;
                // inside a longer argument it is dropped.
                if (!entry.icon.isEmpty())
                    out << QStringLiteral("--icon") << entry.icon;
                continue;
            default: break;
            }
        }
        QString text;
        // Tells an argument whose codes all came to nothing, which is left out, from one with
        // literal text, which stays. A lone %d vanishes, while --file=%f without a file is passed
        // as "--file=".
        bool onlyCodes = true;
        for (const Piece& p : arg) {
            if (const QString* literal = std::get_if<QString>(&p)) {
                text += *literal;
                onlyCodes = false;
                continue;
            }
            switch (std::get<QChar>(p).unicode()) {
            case 'f':
            case 'F':
            case 'u':
            case 'U':
                fileGiven = true;
                text += file;
                break;
            case 'c': text += entry.name; break;
            case 'k': text += entry.path; break;
            // %% stands for a literal percent sign, so it counts as text and not as a code.
            case '%': text += u'%', onlyCodes = false; break;
            case 'i':
            case 'd':
            case 'D':
            case 'n':
            case 'N':
            case 'v':
            case 'm': break;    // deprecated or without a value here: dropped
            default: return {}; // not a field code: the line is malformed
            }
        }
        if (!(onlyCodes && text.isEmpty()))
            out << text;
    }
    if (out.isEmpty())
        return {};
    // The program is looked up after expansion, and its full path replaces the name, so the
    // launcher starts the very file found here.
    const QString program = installed(out.constFirst());
    if (program.isEmpty())
        return {};
    out.first() = program;
    // With "edit -n" and notes.txt the result is the full path of edit, then -n, then notes.txt.
    // With "edit %f -n" the file already sits in the middle and is not added again.
    if (!fileGiven && !file.isEmpty())
        out << file;
    return out;
}

} // namespace qb
