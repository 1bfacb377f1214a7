#pragma once
// A dialogs double that answers from a script and fails the test on any question it was not
// told to expect.
#include "dialogs/dialogs.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace qbtest {

// Thrown by halt(): the program would end here.
struct Halted : std::runtime_error {
    explicit Halted(const QString& text) : std::runtime_error(text.toStdString()), haltText(text) {}
    QString haltText;
};

class ScriptedDialogs final : public qb::Dialogs {
public:
    ScriptedDialogs();  // installs itself
    ~ScriptedDialogs(); // restores the default; fails the test if expected questions were not asked

    // The next message must carry this title (and, when given, this text); it is answered `answer`.
    // Before the answer `meanwhile` runs: what happens while the user reads the message.
    ScriptedDialogs& expectMessage(const QString& title, int answer, const QString& text = {},
                                   std::function<void()> meanwhile = {});
    // The next file dialog returns `path` (nullopt: cancelled). Before it returns `meanwhile` runs:
    // what happens while the dialog is open (its own event loop runs what was queued).
    ScriptedDialogs& expectOpenFile(std::optional<QString> path, std::function<void()> meanwhile = {});

    int message(const qb::MessageRequest& r) override;
    std::optional<QString> openFile(const QString& title, const qb::FileFilters& filters,
                                    const QString& initialName) override;
    [[noreturn]] void halt(const QString& haltText) override;
    void notice(const QString& title, const QString& text) override;

    // What was shown, for assertions.
    std::vector<qb::MessageRequest> messages;
    // The window each message opened over (DialogOwner's), in the same order.
    std::vector<QPointer<QObject>> owners;
    QStringList ownerTitles; // their titles, as they were then ("" for none)
    struct FileRequest {
        QString title;
        qb::FileFilters filters;
        QString initialName;
    };
    std::vector<FileRequest> fileRequests;
    QStringList notices;
    QString lastHalt;
    int pending() const { return static_cast<int>(script_.size()); }
    // Forgets the questions still expected: a test that found they had no cause to come.
    void forgetExpected() { script_.clear(); }
    int mostFileDialogsAtOnce = 0; // file dialogs open at one moment, at most
    bool unexpected = false;       // an unscripted question came

private:
    struct Step {
        bool isFile = false;
        QString title;
        QString text;
        int answer = 0;
        std::optional<QString> path;
        std::function<void()> meanwhile;
    };
    std::deque<Step> script_;
    int openFileDialogs_ = 0;
};

} // namespace qbtest
