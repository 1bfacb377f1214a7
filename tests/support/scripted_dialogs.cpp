/*
 * Answers the program's dialogs from a queue that the test fills beforehand. The expect calls
 * append steps; message() and openFile() record the request, take the front step, run its callback
 * and return its answer. Both kinds share the one queue, so their order relative to each other is
 * checked too. A question that does not fit fails the test and sets `unexpected`; the destructor
 * fails it for steps left over.
 */
#include "support/scripted_dialogs.h"

#include <QTest>

#include <algorithm>

namespace qbtest {

ScriptedDialogs::ScriptedDialogs()
{
    qb::setDialogs(this);
}

ScriptedDialogs::~ScriptedDialogs()
{
    qb::setDialogs(nullptr);
    // A test that has already failed gets no second failure for questions it may never have
    // reached.
    if (!script_.empty() && !QTest::currentTestFailed())
        QTest::qFail(qPrintable(QStringLiteral("%1 scripted dialog(s) never came, next: %2")
                                    .arg(script_.size())
                                    .arg(script_.front().title)),
                     __FILE__, __LINE__);
}

ScriptedDialogs& ScriptedDialogs::expectMessage(const QString& title, int answer, const QString& text,
                                                std::function<void()> meanwhile)
{
    script_.push_back(Step{false, title, text, answer, std::nullopt, std::move(meanwhile)});
    return *this;
}

ScriptedDialogs& ScriptedDialogs::expectOpenFile(std::optional<QString> path, std::function<void()> meanwhile)
{
    script_.push_back(Step{true, {}, {}, 0, std::move(path), std::move(meanwhile)});
    return *this;
}

int ScriptedDialogs::message(const qb::MessageRequest& r)
{
    messages.push_back(r);
    owners.emplace_back(qb::DialogOwner::current());
    // The QPointer goes null once the window is destroyed, so the title is copied while the window
    // still exists.
    ownerTitles << (owners.back() ? owners.back()->property("windowTitle").toString() : QString());
    // A front step of the other kind is left in the queue, where it can still answer a later file
    // dialog.
    if (script_.empty() || script_.front().isFile) {
        unexpected = true;
        QTest::qFail(qPrintable(QStringLiteral("unexpected message \"%1\": %2").arg(r.title, r.text)), __FILE__,
                     __LINE__);
        return qb::AnswerCancel;
    }
    // Copied and popped before `meanwhile` runs: the callback may open another dialog, which must
    // find the following step at the front.
    Step s = script_.front();
    script_.pop_front();
    // An empty expected text matches any text. A mismatch still uses up the step and returns its
    // answer.
    if (s.title != r.title || (!s.text.isEmpty() && s.text != r.text)) {
        unexpected = true;
        QTest::qFail(
            qPrintable(
                QStringLiteral("expected message \"%1\" [%2], got \"%3\": %4").arg(s.title, s.text, r.title, r.text)),
            __FILE__, __LINE__);
    }
    if (s.meanwhile)
        s.meanwhile();
    return s.answer;
}

std::optional<QString> ScriptedDialogs::openFile(const QString& title, const qb::FileFilters& filters,
                                                 const QString& initialName)
{
    fileRequests.push_back({title, filters, initialName});
    ++openFileDialogs_;
    mostFileDialogsAtOnce = std::max(mostFileDialogsAtOnce, openFileDialogs_);
    // Lowers the count on every way out, also when `meanwhile` throws Halted. A callback that
    // opens a second file dialog raises the count to 2, and mostFileDialogsAtOnce keeps that 2
    // after both have closed.
    struct Closed {
        int& open;
        ~Closed() { --open; }
    } closed{openFileDialogs_};
    if (script_.empty() || !script_.front().isFile) {
        unexpected = true;
        QTest::qFail("unexpected open-file dialog", __FILE__, __LINE__);
        return std::nullopt;
    }
    Step s = script_.front();
    script_.pop_front();
    if (s.meanwhile)
        s.meanwhile();
    return s.path;
}

void ScriptedDialogs::halt(const QString& haltText)
{
    lastHalt = haltText;
    throw Halted(haltText);
}

void ScriptedDialogs::notice(const QString&, const QString& text)
{
    notices << text;
}

} // namespace qbtest
