#pragma once
// Driving the projects, procedures, files and icons browses as a person would: a database file of
// their own, records stored as another window stores them, the window opened and closed, rows
// clicked, forms found on screen, files dropped, programs started recorded.
#include "browse/browse_params.h"
#include "desktop/launcher.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <map>
#include <memory>
#include <vector>

namespace wintest {

// A database file in a short temporary directory (stored names hold 48 characters), made the
// program's station for as long as it lives.
class Db {
public:
    Db();
    ~Db();
    qb::Station& station() { return *station_; }
    // A file in the directory, with these lines (none: an empty file).
    QString writeFile(const QString& name, const QStringList& lines);
    QString filePath(const QString& name) const { return dir_.filePath(name); }
    QString dir() const { return dir_.path(); }

    // Stored as another window would store them; false when the table refused the add.
    bool add(qb::TableId table, const std::map<int, QString>& fields, const QString& memo = {});
    bool addProject(const QString& name, const QString& dictionary = {});
    // Every record of the table in the order of `key`, each as its trimmed fields joined by "|"
    // (the memo last, for ctext).
    QStringList records(qb::TableId table, int key);

private:
    QTemporaryDir dir_;
    std::unique_ptr<qb::Station> station_;
};

// Records the programs a window starts instead of starting them.
class RecordingLauncher final : public qb::Launcher {
public:
    RecordingLauncher() { qb::setLauncher(this); }
    ~RecordingLauncher() override { qb::setLauncher(nullptr); }
    bool start(const QString& program, const QStringList& arguments) override
    {
        starts.append({program, arguments});
        return true;
    }
    struct Start {
        QString program;
        QStringList arguments;
    };
    QList<Start> starts;
};

// An open browse window, closed (and waited for) when this goes.
class Browse {
public:
    explicit Browse(qb::BrowseSpec spec);
    ~Browse();
    bool ready() const; // shown and filled
    // Make the window the active one again, as the desktop does when a form or progress window
    // over it closes (the offscreen platform leaves no window active then); false when it failed.
    bool activate() const;
    qb::BrowseWindow* operator->() const { return w_; }
    qb::BrowseWindow& operator*() const { return *w_; }
    qb::Window* window() const { return w_ ? w_->window() : nullptr; }
    template <class W> W* control(int number) const { return window()->controlAs<W>(number); }
    qb::PagedList* projects() const { return w_->projectListControl(); }
    qb::PagedList* records() const { return w_->recordListControl(); }

private:
    QPointer<qb::BrowseWindow> w_;
};

// CallRequest, CallResponse and SelectedProject back to their start values.
void resetGlobals();

// The trimmed first column of every row of a list.
QStringList rows(const qb::PagedList* list, int column = 0);
// The highlighted row's cell.
QString highlightedCell(const qb::PagedList* list, int column = 0);
// Click a row (1 for the top row) and let the window handle it.
void clickRow(qb::PagedList* list, int row);
// A key in the list that has the focus, then the events it causes.
void key(qb::PagedList* list, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier);
void typeIn(qb::PagedList* list, const QString& text);
// Press a window's button with the mouse.
void press(qb::Window* window, int button);
// Release the list's thumb at a position of its track, as a drag of it ends.
void releaseThumb(qb::PagedList* list, int position);
// Drag these URLs from a file manager onto the list and drop them there; whether the drop was
// accepted.
bool dropOn(qb::PagedList* list, const QList<QUrl>& urls);
// Let what the last action set going run (queued events; no timer that runs on an interval).
void settle();

// The visible top-level window with this title, waiting for it a while; nullptr when none came.
qb::Window* waitForWindow(const QString& title, int timeoutMs = 3000);
bool noWindowTitled(const QString& title);

} // namespace wintest
