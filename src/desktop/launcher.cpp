#include "desktop/launcher.h"

#include "desktop/clipboard_viewer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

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

QStringList editorCommand()
{
    const QString configured = qEnvironmentVariable("QUILLBOX_EDITOR").trimmed();
    if (!configured.isEmpty())
        return QProcess::splitCommand(configured);
    for (const char* name : kEditors) {
        const QString path = QStandardPaths::findExecutable(QLatin1String(name));
        if (!path.isEmpty())
            return {path};
    }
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

bool startTextEditor(const QString& fileName)
{
    QStringList command = editorCommand();
    if (command.isEmpty()) {
        // xdg-open needs something to open.
        if (fileName.isEmpty())
            return false;
        command = {QStringLiteral("xdg-open")};
    }
    const QString program = command.takeFirst();
    if (!fileName.isEmpty())
        command << asFileArgument(fileName);
    return launcher().start(program, command);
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
