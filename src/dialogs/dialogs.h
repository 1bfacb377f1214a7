#pragma once
// Message boxes, the open-file dialog and ending the application go through one interface, so that
// tests can answer them from a script. Qt's implementation is in the widget layer (ui/qt_dialogs.h).
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

class QObject;

namespace qb {

enum class MessageIcon { Exclamation, Question };

// Answers, as the catalogue numbers them; a set of buttons is their sum.
enum Answer : int { AnswerOk = 1, AnswerYes = 2, AnswerNo = 4, AnswerCancel = 64 };

struct MessageRequest {
    QString title;
    QString text;
    MessageIcon icon = MessageIcon::Exclamation;
    int buttons = AnswerOk;
    int defaultButton = AnswerOk;
};

// Description and pattern, in the order the dialog offers them: {"Icon Files (*.ico)", "*.ico"}.
using FileFilters = std::vector<std::pair<QString, QString>>;
// "desc|pattern|desc|pattern" into pairs.
FileFilters parseFileFilters(const QString& text);
// The name filters Qt's file dialog is given for these pairs, with its option to hide the patterns.
QStringList nameFilters(const FileFilters& filters);

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Modal message box; returns the answer pressed.
    virtual int message(const MessageRequest& request) = 0;
    // A full path, or nothing when cancelled.
    virtual std::optional<QString> openFile(const QString& title, const FileFilters& filters,
                                            const QString& initialName) = 0;
    // Show nothing more; write the halt text to standard error and end the program with status 1.
    [[noreturn]] virtual void halt(const QString& haltText) = 0;
    // A short notice (for example where a PDF was written); OK only.
    virtual void notice(const QString& title, const QString& text) = 0;
    // The same with one more button, `action` ("Open"), beside OK; true when it was pressed. Dialogs
    // that offer no such button show the plain notice.
    virtual bool noticeWithAction(const QString& title, const QString& text, const QString& action)
    {
        (void)action;
        notice(title, text);
        return false;
    }
};

// Message boxes and file dialogs asked for while this lives open over `window` (a form, else its
// browse), not over whichever window happens to be active: that may be the toolbar, or none, and
// a box centred on the screen can sit under the topmost toolbar. Scopes nest; the innermost wins.
// A scope of no window (a window still being opened) puts them in the middle of the screen.
class DialogOwner {
public:
    explicit DialogOwner(QObject* window); // a top-level window
    ~DialogOwner();
    DialogOwner(const DialogOwner&) = delete;
    DialogOwner& operator=(const DialogOwner&) = delete;

    // Whether any scope is open.
    static bool scoped();
    // The window of the innermost scope that is on screen; nullptr when there is none.
    static QObject* current();
};

// The dialogs in use: those installed, else the default (Qt's in the program, a script in tests).
Dialogs& dialogs();
// Installs `d` (not owned); nullptr restores the default.
void setDialogs(Dialogs* d);
// The default (not owned): the program sets Qt's dialogs once, before any window opens. Asking with
// neither installed nor default is a fault of the program and ends it.
void setDefaultDialogs(Dialogs* d);

} // namespace qb
