/*
 * Describes a small window with a bar between two texts and runs its life from opening to closing.
 * It does no work of its own: the user of the class runs the timer, feeds in percents and texts,
 * and hears back through opened(), cancelRequested() and closed(). The flags make that life
 * one-way: once closeWindow() has run, open() does nothing, so another run needs a new object.
 */
#include "ui/progress_window.h"

#include "dialogs/waiting.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>

#include <algorithm>

namespace qb {

WindowSpec progressWindowSpec(const QString& name)
{
    WindowSpec w;
    w.name = name;
    w.title = QStringLiteral("Progress...");
    w.w = 142;
    w.h = 59;

    using layout::control;
    ControlSpec upper = control(ProgressWindow::UpperText, ControlKind::Display, 0, 3, 141, 10);

    ControlSpec frame = control(0, ControlKind::Box, 15, 15, 111, 12);
    frame.border = Qt::black;
    frame.fill = Qt::white;

    ControlSpec track = control(0, ControlKind::Box, 21, 18, 100, 6);
    track.border = Qt::black;
    track.fill = QColor(0xC0, 0xC0, 0xC0); // silver

    // The bar: its width is the percent done, 0 to 100.
    ControlSpec bar = control(ProgressWindow::Bar, ControlKind::Box, 21, 18, 100, 6);
    bar.fill = Qt::red;

    ControlSpec lower = control(ProgressWindow::LowerText, ControlKind::Display, 0, 30, 141, 10);
    lower.text = QStringLiteral("0% Completed");

    ControlSpec cancel = layout::button(ProgressWindow::CancelButton, 45, 42, 50, 15, QStringLiteral("Cancel"), {});

    // Window creates the controls in this order and Qt stacks later siblings on top, so the bar
    // must follow the track, and the track the frame.
    w.controls = {upper, frame, track, bar, lower, cancel};
    return w;
}

ProgressWindow::ProgressWindow(QWidget* owner, const QString& name) : ProgressWindow(owner, progressWindowSpec(name)) {}

ProgressWindow::ProgressWindow(QWidget* owner, const WindowSpec& spec) : Window(spec, owner)
{
    // A window of its own even with an owner; the owner only takes no input meanwhile.
    setWindowFlag(Qt::Window, true);
    if (owner)
        setWindowModality(Qt::WindowModal);
    // Closing must not delete the object: its holder may own it, as the waiting window does
    // through a unique_ptr.
    setAttribute(Qt::WA_DeleteOnClose, false);

    for (int n : {UpperText, LowerText})
        if (auto* label = controlAs<QLabel>(n))
            label->setAlignment(Qt::AlignCenter);
    if (auto* b = controlAs<QAbstractButton>(CancelButton)) {
        b->setText(QStringLiteral("Cancel"));
        if (auto* tb = qobject_cast<QToolButton*>(b))
            tb->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setFocus();
        connect(b, &QAbstractButton::clicked, this, &ProgressWindow::cancelRequested);
    }
    // The close box only asks: Window ignores the close event unless closeNow() ran during this
    // signal, so the window stays up until closeWindow().
    connect(this, &Window::closeRequested, this, [this] {
        if (open_)
            emit cancelRequested();
    });

    timer_.setInterval(TimerIntervalMs);
    timer_.setTimerType(Qt::PreciseTimer);
    // The spec gives the bar its full 100 units; this hides it until there is progress.
    setBarPercent(0);
}

ProgressWindow::~ProgressWindow()
{
    timer_.stop();
}

void ProgressWindow::open()
{
    if (open_ || closedSent_)
        return;
    open_ = true;
    show();
    activateWindow();
    // closeWindow() may come before this call runs, so open_ is tested again and opened() never
    // follows closed().
    later(this, [this] {
        if (open_ && !openedSent_) {
            openedSent_ = true;
            emit opened();
        }
    });
}

// The flags change before closeNow() and closed(), so a slot that calls this again returns early.
// A window that was never opened still emits closed(), and can no longer be opened.
void ProgressWindow::closeWindow()
{
    timer_.stop();
    if (closedSent_)
        return;
    const bool wasOpen = open_;
    open_ = false;
    closedSent_ = true;
    if (wasOpen)
        closeNow();
    emit closed();
}

void ProgressWindow::setTitle(const QString& title)
{
    setWindowTitle(title);
}

void ProgressWindow::setBarPercent(int percent)
{
    barPercent_ = std::clamp(percent, 0, 100);
    placeBar();
}

void ProgressWindow::placeBar()
{
    QWidget* bar = control(Bar);
    if (!bar)
        return;
    const ControlSpec* s = controlSpec(Bar);
    // One unit is one percent: with an average character width of 6 pixels a unit is 1.5 pixels,
    // and 50 percent gives 75.
    const QRect px = dluToPixels(font(), QRect(s->x, s->y, std::max(barPercent_, 1), s->h));
    bar->setGeometry(px);
    // Width 0 shows nothing, not a one-unit sliver.
    bar->setVisible(barPercent_ > 0);
}

void ProgressWindow::setText1(const QString& text)
{
    if (auto* label = controlAs<QLabel>(UpperText))
        label->setText(text);
}

void ProgressWindow::setText3(const QString& text)
{
    if (auto* label = controlAs<QLabel>(LowerText))
        label->setText(text);
}

QString ProgressWindow::text1() const
{
    auto* label = controlAs<QLabel>(UpperText);
    return label ? label->text() : QString();
}

QString ProgressWindow::text3() const
{
    auto* label = controlAs<QLabel>(LowerText);
    return label ? label->text() : QString();
}

void ProgressWindow::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape && open_) {
        emit cancelRequested();
        return;
    }
    Window::keyPressEvent(e);
}

} // namespace qb
