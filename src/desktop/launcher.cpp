#include "desktop/launcher.h"

#include "desktop/clipboard_viewer.h"
#include "desktop/desktop_entry.h"
#include "desktop/shell_words.h"
#include "dialogs/dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <optional>

namespace qb {

namespace {

class DetachedLauncher final : public Launcher {
public:
    bool start(const QString& program, const QStringList& arguments) override
    {
        if (program.isEmpty())
            return false;
        return QProcess::startDetached(program, arguments);
    }
};

Launcher*& current()
{
    static Launcher* l = nullptr;
    return l;
}

// GUI text editors, in the order they are tried.
constexpr const char* kEditors[] = {"gnome-text-editor", "gedit", "kate", "kwrite", "mousepad", "xed", "pluma",
                                    "featherpad",        "geany"};

// A name that begins with "-" would be read as an option by the program it is passed to.
QString asFileArgument(const QString& fileName)
{
    if (fileName.startsWith(u'-'))
        return QDir::current().absoluteFilePath(fileName);
    return fileName;
}

// The desktop's own choice for plain text: the entry `xdg-mime query default text/plain` names.
QStringList desktopDefaultEditor(const QString& file)
{
    const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (query.isEmpty())
        return {};
    QProcess p;
    p.start(query, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/plain")});
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    const QString id = QString::fromLocal8Bit(p.readAllStandardOutput()).section(u'\n', 0, 0).trimmed();
    const QString path = findDesktopEntry(id, QProcessEnvironment::systemEnvironment());
    const auto entry = path.isEmpty() ? std::nullopt : readDesktopEntry(path);
    return entry ? execCommand(*entry, file) : QStringList();
}

// The editor the user named in QUILLBOX_EDITOR, split like a command line; nothing when the
// variable is unset or blank. A value that cannot be split is told to the user, not guessed at.
struct ConfiguredEditor {
    std::optional<QStringList> command;
    bool unreadable = false;
};

ConfiguredEditor configuredEditor()
{
    const QByteArray value = qgetenv("QUILLBOX_EDITOR").trimmed();
    if (value.isEmpty())
        return {};
    QString why;
    if (auto words = splitShellWords(value, &why))
        return {std::move(words), false};
    dialogs().notice(QStringLiteral("Text Editor"),
                     QStringLiteral("The environment variable QUILLBOX_EDITOR cannot be read as a command line: "
                                    "%1  Correct it, or remove it to use the desktop's text editor.")
                         .arg(why));
    return {std::nullopt, true};
}

// The editor for `file` (empty: none), in the order the user expects: their own choice in
// QUILLBOX_EDITOR, the desktop's default for plain text, the first known editor installed, and
// xdg-open, which needs a file. Empty when there is none.
QStringList editorCommand(const QString& file, const QStringList* configured)
{
    const auto withFile = [&file](QStringList command) {
        if (!file.isEmpty())
            command << file;
        return command;
    };
    if (configured)
        return withFile(*configured);
    if (QStringList command = desktopDefaultEditor(file); !command.isEmpty())
        return command;
    for (const char* name : kEditors) {
        const QString path = QStandardPaths::findExecutable(QLatin1String(name));
        if (!path.isEmpty())
            return withFile({path});
    }
    if (!file.isEmpty())
        return {QStringLiteral("xdg-open"), file};
    return {};
}

} // namespace

Launcher& launcher()
{
    static DetachedLauncher real;
    return current() ? *current() : real;
}

void setLauncher(Launcher* l)
{
    current() = l;
}

EditorStart openTextEditor(const QString& fileName)
{
    const ConfiguredEditor configured = configuredEditor();
    if (configured.unreadable)
        return EditorStart::BadSetting;
    QStringList command = editorCommand(fileName.isEmpty() ? QString() : asFileArgument(fileName),
                                        configured.command ? &*configured.command : nullptr);
    if (command.isEmpty() || command.constFirst().isEmpty())
        return EditorStart::NoEditor;
    const QString program = command.takeFirst();
    return launcher().start(program, command) ? EditorStart::Started : EditorStart::NoEditor;
}

bool startTextEditor(const QString& fileName)
{
    return openTextEditor(fileName) == EditorStart::Started;
}

bool startFileManager()
{
    return launcher().start(QStringLiteral("xdg-open"), {QDir::currentPath()});
}

void startClipboardViewer()
{
    showClipboardViewer();
}

} // namespace qb
