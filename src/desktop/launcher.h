#pragma once
// Outside programs: always a program and an argument list, never a shell.
#include <QString>
#include <QStringList>

#include <functional>

namespace qb {

class Launcher {
public:
    virtual ~Launcher() = default;
    // Start without waiting; false when it could not be started.
    virtual bool start(const QString& program, const QStringList& arguments) = 0;
};

// The launcher in use: QProcess::startDetached in the program, a recording double in tests.
Launcher& launcher();
void setLauncher(Launcher* l); // not owned; nullptr restores the real one

// Stand-ins for the system's programs. A file name is passed whole as one argument.
// Text editor: QUILLBOX_EDITOR (split like a shell command line, nothing expanded), else the
// desktop's default application for text/plain (its desktop entry's Exec line), else the first GUI
// text editor on PATH, else xdg-open. An empty file name starts the editor with no file. A
// QUILLBOX_EDITOR that cannot be split is told to the user here (a notice) and nothing is started.
// Asking the desktop for its default runs a program of its own: the window that asked goes on,
// and `done` learns how the start ended then (else at once).
enum class EditorStart { Started, NoEditor, BadSetting };
void openTextEditor(const QString& fileName, std::function<void(EditorStart)> done);
// The same, for a caller that only starts it: false when it is already known that none started.
bool startTextEditor(const QString& fileName = {});
// The desktop's file manager on the working directory.
bool startFileManager();
// The built-in clipboard viewer window.
void startClipboardViewer();

} // namespace qb
