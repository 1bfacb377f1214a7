#pragma once
// The window a wait for the store shows after a moment (dialogs/waiting.h): over the window that
// waits, what is waited for, and Cancel; for long one-time work its progress instead. It is the
// progress window's controls, laid out wider for the longer texts, and it blocks every other
// window of the program while it is up.
#include "dialogs/waiting.h"
#include "ui/progress_window.h"

#include <functional>
#include <memory>

namespace qb {

// The progress window's structure, 200 x 59 dialog units, its texts as wide as the window.
WindowSpec waitingWindowSpec();

class QtWaitingWindow final : public WaitingWindow {
public:
    QtWaitingWindow();
    ~QtWaitingWindow() override;
    void show(const WaitRequest& request) override;
    void showProgress(int permille) override;
    void hide() override;
    bool takesInput(const QObject* receiver) const override;

    // The window while it is up; nullptr otherwise.
    ProgressWindow* window() const { return window_.get(); }

private:
    std::unique_ptr<ProgressWindow> window_;
    QString progressText_;
    std::function<void()> cancel_;
};

// One for the process; the program installs it before any window opens.
QtWaitingWindow& qtWaitingWindow();

} // namespace qb
