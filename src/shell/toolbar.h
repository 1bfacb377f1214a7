#pragma once
// MAIN1: the thin always-on-top toolbar from which every browse and outside program is started.
#include "browse/browse_windows.h"
#include "ui/window_layout.h"

#include <QObject>

#include <functional>
#include <memory>

namespace qb {

// The toolbar's window structure (TOOLBAR of MAIN1).
WindowSpec toolbarSpec();

class Toolbar : public QObject {
    Q_OBJECT
public:
    using BrowseStarter = std::function<void(BrowseKind)>;

    explicit Toolbar(BrowseStarter startBrowse = &qb::startBrowse, QObject* parent = nullptr);
    ~Toolbar() override;

    Window* window() const { return window_.get(); }

    // The database this copy works on, for the window's tip (the title stays the same).
    void setDatabaseName(const QString& shown);

    // Shows the window above all others with the focus on the first button.
    void open();
    // Another copy of the program was started: restore, raise and activate.
    void bringToFront();
    // The close box, Alt+F4 or the session ending: asks the other windows first; the toolbar closes
    // (and the program ends) once none of them is open any more, also when one (a form whose
    // changes the user keeps) closes only later.
    void requestClose();

signals:
    // The toolbar has closed; the program ends.
    void closed();
    // The window was exposed for the first time.
    void shown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void press(int number);
    void keepOnTop();
    QList<QWidget*> otherWindows() const;
    void finishWhenAlone();
    void finish();

    BrowseStarter startBrowse_;
    std::unique_ptr<Window> window_;
    int response_ = 0;
    bool shownOnce_ = false;
    bool closing_ = false; // asked to close; waits for the other windows to go
    bool checkQueued_ = false;
    bool finished_ = false;
};

} // namespace qb
