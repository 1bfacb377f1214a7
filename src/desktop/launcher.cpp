#include "desktop/launcher.h"

#include "desktop/clipboard_viewer.h"
#include "desktop/desktop_entry.h"
#include "desktop/shell_words.h"
#include "dialogs/dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTimer>

#include <functional>
#include <memory>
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

// The desktop's own choice for plain text, from the entry `id` that xdg-mime named.
QStringList desktopDefaultEditor(const QString& id, const QString& file)
{
    const QString path = findDesktopEntry(id, QProcessEnvironment::systemEnvironment());
    const auto entry = path.isEmpty() ? std::nullopt : readDesktopEntry(path);
    return entry ? execCommand(*entry, file) : QStringList();
}

// Asks `xdg-mime query default text/plain` (a shell script: tens of milliseconds, more on a busy
// desktop) without holding the window that asked: `answer` gets the desktop entry's id, or
// nothing when there is none, the query failed or it took longer than three seconds.
void askDesktopDefault(const QString& query, std::function<void(const QString&)> answer)
{
    auto* p = new QProcess(QCoreApplication::instance());
    auto* patience = new QTimer(p);
    patience->setSingleShot(true);
    auto reply = std::make_shared<std::function<void(const QString&)>>(std::move(answer));
    const auto finish = [p, reply](const QString& id) {
        if (!*reply)
            return; // answered already
        const auto give = std::move(*reply);
        *reply = nullptr;
        p->disconnect();
        p->deleteLater();
        give(id);
    };
    QObject::connect(p, &QProcess::finished, p, [p, finish](int code, QProcess::ExitStatus status) {
        const bool ok = status == QProcess::NormalExit && code == 0;
        finish(ok ? QString::fromLocal8Bit(p->readAllStandardOutput()).section(u'\n', 0, 0).trimmed() : QString());
    });
    QObject::connect(p, &QProcess::errorOccurred, p, [finish](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            finish({});
    });
    QObject::connect(patience, &QTimer::timeout, p, [p, finish] {
        p->kill();
        finish({});
    });
    patience->start(3000);
    p->start(query, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/plain")});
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

// After the user's own choice and the desktop's: the first known editor installed, and
// xdg-open, which needs a file. Empty when there is none.
QStringList fallbackEditor(const QString& file)
{
    for (const char* name : kEditors) {
        const QString path = QStandardPaths::findExecutable(QLatin1String(name));
        if (!path.isEmpty())
            return file.isEmpty() ? QStringList{path} : QStringList{path, file};
    }
    if (!file.isEmpty())
        return {QStringLiteral("xdg-open"), file};
    return {};
}

EditorStart run(QStringList command)
{
    if (command.isEmpty() || command.constFirst().isEmpty())
        return EditorStart::NoEditor;
    const QString program = command.takeFirst();
    return launcher().start(program, command) ? EditorStart::Started : EditorStart::NoEditor;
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

void openTextEditor(const QString& fileName, std::function<void(EditorStart)> done)
{
    if (!done)
        done = [](EditorStart) {};
    const ConfiguredEditor configured = configuredEditor();
    if (configured.unreadable) {
        done(EditorStart::BadSetting);
        return;
    }
    const QString file = fileName.isEmpty() ? QString() : asFileArgument(fileName);
    // The user's own choice, in the order they expect, then the desktop's default for plain text.
    if (configured.command) {
        QStringList command = *configured.command;
        if (!file.isEmpty())
            command << file;
        done(run(command));
        return;
    }
    const QString query = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (query.isEmpty()) {
        done(run(fallbackEditor(file)));
        return;
    }
    askDesktopDefault(query, [file, done = std::move(done)](const QString& id) {
        QStringList command = id.isEmpty() ? QStringList() : desktopDefaultEditor(id, file);
        done(run(command.isEmpty() ? fallbackEditor(file) : command));
    });
}

bool startTextEditor(const QString& fileName)
{
    // What is known by the time the call returns; an editor still being looked for is on its way.
    auto outcome = std::make_shared<std::optional<EditorStart>>();
    openTextEditor(fileName, [outcome](EditorStart r) { *outcome = r; });
    return !*outcome || **outcome == EditorStart::Started;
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
