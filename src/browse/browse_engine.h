#pragma once
// The two-list browse engine: a project list coupled with a record list of one child table (or the
// project list alone), their refresh, the buttons, the form calls and the report. A browse window
// is this engine with a BrowseSpec; its extras hook in through the BrowseSpec's functions.
#include "browse/browse_list.h"
#include "data/change_watcher.h"
#include "data/context.h"
#include "data/globals.h"
#include "forms/forms.h"
#include "reports/reports.h"
#include "ui/paged_list.h"
#include "ui/window_layout.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace qb {

class BrowseWindow;
using BrowseHook = std::function<void(BrowseWindow&)>;

struct BrowseButtons {
    // Record list (visible); 0 when the window has none.
    int recordInsert = 0, recordChange = 0, recordDelete = 0;
    int print = 0, close = 0;
    // Project list: hidden buttons run only from the project list's keys (or visible ones, as in
    // the projects browse).
    int projectInsert = 0, projectChange = 0, projectDelete = 0;
    int select = 0; // hidden, never shown
};

struct BrowseSpec {
    // The window structure. The two lists are ControlKind::Custom controls numbered as in the list
    // parameters; when their `make` is empty the engine makes a PagedList from the list's format.
    WindowSpec window;
    ListParams projectList;
    std::optional<ListParams> recordList; // none: the project list alone
    int projectNameDisplay = 0;           // Display control showing PRJ:PROJECTNAME; 0 none
    std::vector<TableId> tables;          // taken in this order at the start, released in it at the end
    std::optional<FormId> recordForm;     // none: the record list's actions do nothing
    std::optional<FormId> projectForm;    // none: the project list's actions do nothing
    std::optional<ReportId> report;       // started by Print; none: Print starts nothing
    BrowseButtons buttons;
    // A new selection in the project list copies PRJ:PROJECTNAME into SelectedProject.
    bool copySelectedProject = true;

    BrowseHook onStart;            // after the window opened (drop targets)
    BrowseHook afterLists;         // inside RefreshLists, after both lists, before the thumbs
    BrowseHook onRecordSelection;  // after the record list's new-selection step
    BrowseHook onProjectListFocus; // the project list received the focus
    // Actions of extra buttons, or replacing a default one (Print): run after RereadHighlighted.
    std::map<int, BrowseHook> buttonActions;
};

// Adapts a PagedList and its window's dependent controls to BrowseList.
class PagedListControl final : public ListControl {
public:
    PagedListControl(PagedList* list, std::vector<QWidget*> dependents);
    int pageSize() const override;
    int highlighted() const override;
    void highlight(int row) override;
    void setRows(const std::vector<std::vector<Text>>& shown) override;
    void showRows(const ShownRows& rows) override;
    void setEnabled(bool on) override;
    void setThumb(int pos) override;
    void setWaitCursor(bool on) override;
    void postNewSelection() override;

private:
    QPointer<PagedList> list_;
    std::vector<QPointer<QWidget>> dependents_;
};

// A browse window's life: starting (until its first fill), filling (the first fill), browsing, in a
// form (the buffers are the form's until it returns), ending (tables released, response left).
enum class BrowseState { Starting, Filling, Browsing, InForm, Ending };

// What was asked of a window at a moment it could not do it, done as soon as it can: a full reload
// at the next refresh, a new selection of a list that came while it was filling or in a form, a
// close request that came then.
class PendingRequests {
public:
    enum Request : unsigned { RefreshAll = 1, ProjectSelection = 2, RecordSelection = 4, Close = 8 };
    void add(Request r) { bits_ |= r; }
    // Whether `r` was pending; it no longer is.
    bool take(Request r)
    {
        const bool was = (bits_ & r) != 0;
        bits_ &= ~unsigned(r);
        return was;
    }

private:
    unsigned bits_ = 0;
};

class BrowseWindow : public QObject {
    Q_OBJECT
public:
    // Start: takes the request, the tables and opens the window. Use openBrowse().
    explicit BrowseWindow(BrowseSpec spec, QObject* parent = nullptr);
    ~BrowseWindow() override;

    const BrowseSpec& spec() const { return spec_; }
    Window* window() const { return window_.get(); }
    Context& context() { return ctx_; }
    BrowseList& projectList() { return *projectList_; }
    BrowseList* recordList() { return recordList_.get(); } // nullptr when the window has none
    PagedList* projectListControl() const;
    PagedList* recordListControl() const; // nullptr when none

    void refreshLists();
    // Another station, or another window of this one, saved to these tables: the lists showing
    // them are read again where they stand (a window in a form, after the form).
    void followChanges(TableSet tables);
    void rereadHighlighted();
    void setRefreshAll() { pending_.add(PendingRequests::RefreshAll); }
    BrowseState state() const { return state_; }
    // The first fill has run, and the window has not ended.
    bool windowReady() const { return state_ == BrowseState::Browsing || state_ == BrowseState::InForm; }
    bool formOpen() const { return state_ == BrowseState::InForm; }
    int windowRequest() const { return windowRequest_; }
    int windowResponse() const { return windowResponse_; }

    // Close, as the Close button does.
    void close();

signals:
    // The window has ended (tables released, response left); the object is deleted later.
    void ended();

private:
    enum class Side { Project, Record };
    static PendingRequests::Request selectionOf(Side side);
    BrowseList* list(Side side);
    PagedList* listControl(Side side) const;
    void makeLists();
    void connectList(Side side);
    void connectButtons();
    void start();
    void firstFill();
    void fillOne(BrowseList& list);
    // What came while the window was filling or in a form, now that it is browsing again.
    void runPending();
    void onOpened();
    void onActivated();
    void onNewSelection(Side side);
    void onAlertedKey(Side side, AlertedKey key);
    void onTyped(Side side, const QString& character);
    int buttonFor(Side side, AlertedKey key) const;
    void redisplay();
    // The end of every refresh: the window's extras, the thumbs, the display, the focus back.
    void finishRefresh(QWidget* focus);
    QWidget* focusInWindow() const;
    void onButton(int number);
    void postPress(int button);
    void callForm(FormId form, std::function<void()> after);
    void recordInsert();
    // Insert through `form` of a record of the highlighted project; the list of `focusAfter`
    // takes the focus afterwards.
    void insertChildRecord(FormId form, Side focusAfter);
    void recordChange();
    void recordDelete();
    void projectInsert();
    void projectChange();
    void projectDelete();
    void afterAction(Side side);
    void print();
    void onCloseRequested();
    void end();

    BrowseSpec spec_;
    Context ctx_;
    std::unique_ptr<TableUse> tables_;
    std::unique_ptr<Window> window_;
    std::unique_ptr<PagedListControl> projectControl_, recordControl_;
    std::unique_ptr<BrowseList> projectList_, recordList_;
    int startRequest_ = 0;
    int windowRequest_ = 0;
    int windowResponse_ = RequestCancelled;
    BrowseState state_ = BrowseState::Starting;
    PendingRequests pending_;
    QPointer<ChangeWatcher> watcher_; // followed from the start to the end
};

// Opens an independent browse window (deleted when it closes) and returns it.
BrowseWindow* openBrowse(BrowseSpec spec);

} // namespace qb
