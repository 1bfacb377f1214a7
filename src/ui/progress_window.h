#pragma once
// PROGRESSWINDOW: the small window with two texts, a red bar and Cancel that a timer-driven job
// (loading a text file, printing a report) shows while it works. The job drives it: it starts and
// stops the timer, does a step on each tick, sets the bar and the texts, and decides what Cancel
// means (ask first, or stop at once).
#include "ui/window_layout.h"

#include <QString>
#include <QTimer>

namespace qb {

// The window's structure, 142 x 59 dialog units; `name` names the window ("PRN_HELPID$PROGRESSWINDOW").
WindowSpec progressWindowSpec(const QString& name = QStringLiteral("PROGRESSWINDOW"));

class ProgressWindow : public Window {
    Q_OBJECT
public:
    enum Control : int { UpperText = 1, Bar = 2, LowerText = 3, CancelButton = 4 };
    static constexpr int TimerIntervalMs = 10;

    // Without an owner the window is a top-level window of its own; with one it is a window of
    // its own that is modal to the owner's window.
    explicit ProgressWindow(QWidget* owner = nullptr, const QString& name = QStringLiteral("PROGRESSWINDOW"));
    // The same window laid out by `spec`: the controls of progressWindowSpec, placed otherwise.
    ProgressWindow(QWidget* owner, const WindowSpec& spec);
    ~ProgressWindow() override;

    // Shows the window; opened() follows once from the event loop.
    void open();
    // Stops the timer and closes the window for good; emits closed() once. Safe to call twice.
    void closeWindow();
    bool isOpen() const { return open_; }

    // Interval 10 ms, not started: the job starts it (usually on opened()) and stops it while it
    // asks the user something.
    QTimer& timer() { return timer_; }

    void setTitle(const QString& title);
    // The bar's width in dialog units, 0 to 100 (values outside are clamped).
    void setBarPercent(int percent);
    int barPercent() const { return barPercent_; }
    void setText1(const QString& text);
    void setText3(const QString& text);
    QString text1() const;
    QString text3() const;

signals:
    void opened();
    // The Cancel button, Esc or the close box; the job decides whether to stop.
    void cancelRequested();
    void closed();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void placeBar();
    QTimer timer_;
    int barPercent_ = 0;
    bool open_ = false;
    bool openedSent_ = false;
    bool closedSent_ = false;
};

} // namespace qb
