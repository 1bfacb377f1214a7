/*
 * Shows one wait at a time in a progress window that show() builds and hide() destroys. show()
 * also keeps the progress text and the cancel callback, which showProgress() and the window's
 * cancel signal use later. Between waits window_ is null, and the other methods then do nothing or
 * answer false.
 */
#include "ui/waiting_window.h"

#include "dialogs/dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QWindow>

namespace qb {

WindowSpec waitingWindowSpec()
{
    WindowSpec w = progressWindowSpec(QStringLiteral("WAITINGWINDOW"));
    w.title = QStringLiteral("Please Wait");
    const int wider = 200;
    // Half the added width keeps the bar and button centred: (200 - 142) / 2 = 29, so the bar
    // moves from x 21 to 50. It must be computed before w.w changes.
    const int shift = (wider - w.w) / 2;
    for (ControlSpec& c : w.controls) {
        if (c.number == ProgressWindow::UpperText || c.number == ProgressWindow::LowerText)
            c.w = wider - 1;
        else
            c.x += shift;
    }
    w.w = wider;
    return w;
}

QtWaitingWindow::QtWaitingWindow() = default;
QtWaitingWindow::~QtWaitingWindow() = default;

void QtWaitingWindow::show(const WaitRequest& request)
{
    // Over the window that waits: a form's, else the active one.
    auto* over = qobject_cast<QWidget*>(DialogOwner::scoped() ? DialogOwner::current() : QApplication::activeWindow());
    window_ = std::make_unique<ProgressWindow>(nullptr, waitingWindowSpec());
    window_->setWindowFlags(Qt::Dialog);
    window_->setWindowModality(Qt::ApplicationModal);
    window_->setText1(request.text);
    window_->setText3(QString());
    progressText_ = request.progressText;
    cancel_ = request.cancel;
    auto* cancel = window_->controlAs<QAbstractButton>(ProgressWindow::CancelButton);
    if (cancel)
        cancel->setVisible(bool(cancel_));
    // Esc and the close box arrive here even when the button is hidden, so a wait without a
    // callback ignores them.
    QObject::connect(window_.get(), &ProgressWindow::cancelRequested, window_.get(), [this, cancel] {
        if (!cancel_)
            return;
        if (cancel)
            cancel->setEnabled(false); // taken: the operation ends in a moment
        cancel_();
    });
    if (over) {
        // Forces the native window into being; before that windowHandle() is null and no transient
        // parent could be set.
        window_->winId();
        if (QWindow* handle = window_->windowHandle())
            handle->setTransientParent(over->window()->windowHandle());
        QRect r = window_->frameGeometry();
        r.moveCenter(over->window()->frameGeometry().center());
        window_->move(r.topLeft());
    }
    window_->open();
}

void QtWaitingWindow::showProgress(int permille)
{
    if (!window_)
        return;
    window_->setText1(progressText_);
    window_->setBarPercent(permille / 10);
    // 457 permille sets the bar to 45, the division dropping the rest, while the text keeps the
    // tenth: 45.7%.
    window_->setText3(QStringLiteral("%1% Completed").arg(permille / 10.0, 5, 'f', 1));
}

void QtWaitingWindow::hide()
{
    if (!window_)
        return;
    window_->closeWindow();
    window_.reset();
    cancel_ = nullptr;
}

bool QtWaitingWindow::takesInput(const QObject* receiver) const
{
    if (!window_ || !receiver)
        return false;
    // Qt delivers input to the QWindow before the widget, so both count as this window.
    if (receiver == window_.get() || receiver == window_->windowHandle())
        return true;
    return receiver->isWidgetType() && window_->isAncestorOf(static_cast<const QWidget*>(receiver));
}

QtWaitingWindow& qtWaitingWindow()
{
    static QtWaitingWindow window;
    return window;
}

} // namespace qb
