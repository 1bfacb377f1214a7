#include "browse/browse_engine.h"
#include "store/text_qstring.h"

#include "dialogs/dialogs.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>

namespace qb {

// --- the list control of a window, as BrowseList sees it ---

namespace {

// `n` rows of `columns(i)` fields each, `field(i, c)`, as the list shows them: trimmed.
template <typename Columns, typename Field>
std::vector<QStringList> cellsOf(size_t n, const Columns& columns, const Field& field)
{
    std::vector<QStringList> rows;
    rows.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        QStringList cells;
        for (size_t c = 0; c < columns(i); ++c)
            cells << trimmedQ(field(i, c));
        rows.push_back(std::move(cells));
    }
    return rows;
}

} // namespace

PagedListControl::PagedListControl(PagedList* list, std::vector<QWidget*> dependents) : list_(list)
{
    for (QWidget* w : dependents)
        dependents_.emplace_back(w);
}

int PagedListControl::pageSize() const
{
    return list_ ? list_->pageSize() : 1;
}

int PagedListControl::highlighted() const
{
    return list_ ? list_->highlighted() : 0;
}

void PagedListControl::highlight(int row)
{
    if (list_)
        list_->highlight(row);
}

void PagedListControl::setRows(const std::vector<std::vector<Text>>& shown)
{
    if (!list_)
        return;
    list_->setRows(cellsOf(
        shown.size(), [&](size_t i) { return shown[i].size(); },
        [&](size_t i, size_t c) -> const Text& { return shown[i][c]; }));
}

void PagedListControl::showRows(const ShownRows& shown)
{
    if (!list_)
        return;
    list_->setRows(cellsOf(
        shown.size(), [&](size_t i) { return shown.columns(i); },
        [&](size_t i, size_t c) -> const Text& { return shown.field(i, c); }));
}

void PagedListControl::setEnabled(bool on)
{
    if (list_)
        list_->setEnabled(on);
    for (const auto& w : dependents_)
        if (w)
            w->setEnabled(on);
}

void PagedListControl::setThumb(int pos)
{
    if (list_)
        list_->setThumb(pos);
}

void PagedListControl::setWaitCursor(bool on)
{
    if (list_)
        list_->setWaitCursor(on);
}

void PagedListControl::postNewSelection()
{
    if (list_)
        list_->postNewSelection();
}

// --- the window ---

BrowseWindow::BrowseWindow(BrowseSpec spec, QObject* parent) : QObject(parent), spec_(std::move(spec))
{
    start();
}

BrowseWindow::~BrowseWindow()
{
    // Lists first: they talk to the controls the window owns.
    recordList_.reset();
    projectList_.reset();
}

PendingRequests::Request BrowseWindow::selectionOf(Side side)
{
    return side == Side::Project ? PendingRequests::ProjectSelection : PendingRequests::RecordSelection;
}

BrowseList* BrowseWindow::list(Side side)
{
    return side == Side::Project ? projectList_.get() : recordList_.get();
}

PagedList* BrowseWindow::listControl(Side side) const
{
    if (side == Side::Record && !spec_.recordList)
        return nullptr;
    const int number = side == Side::Project ? spec_.projectList.control : spec_.recordList->control;
    return window_ ? window_->controlAs<PagedList>(number) : nullptr;
}

PagedList* BrowseWindow::projectListControl() const
{
    return listControl(Side::Project);
}

PagedList* BrowseWindow::recordListControl() const
{
    return listControl(Side::Record);
}

void BrowseWindow::makeLists()
{
    auto giveMaker = [this](const ListParams& params) {
        for (ControlSpec& c : spec_.window.controls) {
            if (c.number == params.control && !c.make) {
                c.kind = ControlKind::Custom;
                const QString format = params.format;
                c.make = [format](const ControlSpec&, QWidget* parent) { return new PagedList(format, parent); };
            }
        }
    };
    giveMaker(spec_.projectList);
    if (spec_.recordList)
        giveMaker(*spec_.recordList);
}

void BrowseWindow::start()
{
    makeLists();
    window_ = std::make_unique<Window>(spec_.window);

    const CallEntry entry = enterProcedure();
    startRequest_ = entry.request;
    windowRequest_ = startRequest_;
    windowResponse_ = RequestCancelled;

    {
        // Messages about the tables come before the window is on screen: in the middle of the
        // screen, not over whichever window is active (the toolbar at its top).
        DialogOwner onScreen(nullptr);
        tables_ = std::make_unique<TableUse>(ctx_, spec_.tables);
    }

    auto controlFor = [this](Side side, const ListParams& params) {
        std::vector<QWidget*> dependents;
        for (int n : params.dependents)
            if (QWidget* w = window_->control(n))
                dependents.push_back(w);
        return std::make_unique<PagedListControl>(listControl(side), std::move(dependents));
    };
    projectControl_ = controlFor(Side::Project, spec_.projectList);
    projectList_ = std::make_unique<BrowseList>(ctx_, spec_.projectList, *projectControl_);
    if (spec_.recordList) {
        recordControl_ = controlFor(Side::Record, *spec_.recordList);
        recordList_ = std::make_unique<BrowseList>(ctx_, *spec_.recordList, *recordControl_);
    }
    // Both pages start empty.
    projectControl_->setRows({});
    if (recordControl_)
        recordControl_->setRows({});

    connectList(Side::Project);
    if (recordList_)
        connectList(Side::Record);
    connectButtons();
    connect(window_.get(), &Window::activated, this, &BrowseWindow::onActivated);
    connect(window_.get(), &Window::closeRequested, this, &BrowseWindow::onCloseRequested);
    watcher_ = &ctx_.station().watcher();
    connect(watcher_, &ChangeWatcher::changed, this, &BrowseWindow::followChanges);
    watcher_->follow();

    window_->show();
    if (QWidget* select = window_->control(spec_.buttons.select))
        select->hide();
    if (spec_.onStart)
        spec_.onStart(*this);
    QMetaObject::invokeMethod(this, &BrowseWindow::onOpened, Qt::QueuedConnection);
}

void BrowseWindow::connectList(Side side)
{
    PagedList* control = listControl(side);
    if (!control)
        return;
    BrowseList* l = list(side);
    // The lists answer the user while the window is browsing: before, they are being filled; in a
    // form the buffers are the form's.
    auto guarded = [this](auto f) {
        return [this, f](auto&&... args) {
            if (state_ == BrowseState::Browsing)
                f(args...);
        };
    };
    connect(control, &PagedList::newSelection, this, [this, side] { onNewSelection(side); });
    connect(control, &PagedList::lineUp, this, guarded([l] { l->lineUp(); }));
    connect(control, &PagedList::lineDown, this, guarded([l] { l->lineDown(); }));
    connect(control, &PagedList::pageUp, this, guarded([l] { l->pageUp(); }));
    connect(control, &PagedList::pageDown, this, guarded([l] { l->pageDown(); }));
    connect(control, &PagedList::toTop, this, guarded([l] { l->toTop(); }));
    connect(control, &PagedList::toBottom, this, guarded([l] { l->toBottom(); }));
    connect(control, &PagedList::thumbReleased, this, guarded([l](int pos) { l->thumbReleased(pos); }));
    connect(control, &PagedList::alertedKey, this, guarded([this, side](AlertedKey key) { onAlertedKey(side, key); }));
    connect(control, &PagedList::typed, this, guarded([this, side](const QString& c) { onTyped(side, c); }));
    connect(control, &PagedList::focusReceived, this, [this, side] {
        if (side == Side::Project && spec_.onProjectListFocus && state_ == BrowseState::Browsing)
            spec_.onProjectListFocus(*this);
    });
}

void BrowseWindow::connectButtons()
{
    for (const ControlSpec& c : spec_.window.controls) {
        if (c.kind != ControlKind::Button)
            continue;
        if (auto* b = window_->controlAs<QAbstractButton>(c.number)) {
            const int number = c.number;
            connect(b, &QAbstractButton::clicked, this, [this, number] { onButton(number); });
        }
    }
}

void BrowseWindow::fillOne(BrowseList& l)
{
    l.quickScanPair();
    l.reloadPage();
    l.control().highlight(1);
    l.loadBufferFromRow(1);
    l.postNewSelection();
}

void BrowseWindow::firstFill()
{
    state_ = BrowseState::Filling;
    fillOne(*projectList_);
    if (recordList_)
        fillOne(*recordList_);
    refreshLists();
    state_ = BrowseState::Browsing;
    runPending();
}

void BrowseWindow::runPending()
{
    if (pending_.take(PendingRequests::Close)) {
        end();
        return;
    }
    for (Side side : {Side::Project, Side::Record})
        if (pending_.take(selectionOf(side)))
            onNewSelection(side);
}

void BrowseWindow::onOpened()
{
    if (state_ == BrowseState::Starting)
        firstFill();
    if (state_ != BrowseState::Browsing)
        return;
    if (PagedList* p = projectListControl(); p && p->isEnabled())
        p->setFocus(Qt::OtherFocusReason);
}

void BrowseWindow::onActivated()
{
    switch (state_) {
    case BrowseState::Starting: firstFill(); break;
    case BrowseState::Browsing:
        pending_.add(PendingRequests::RefreshAll);
        refreshLists();
        break;
    // The fill shows everything; in a form the buffers are the form's, and its return refreshes
    // everything.
    case BrowseState::Filling:
    case BrowseState::InForm:
    case BrowseState::Ending: break;
    }
}

void BrowseWindow::onNewSelection(Side side)
{
    switch (state_) {
    case BrowseState::Browsing: break;
    case BrowseState::Ending: return;
    // Handled once the lists are filled, or the form has returned (its buffers stay as they are).
    case BrowseState::Starting:
    case BrowseState::Filling:
    case BrowseState::InForm: pending_.add(selectionOf(side)); return;
    }
    BrowseList* l = list(side);
    if (!l)
        return;
    if (l->newSelection())
        refreshLists();
    if (side == Side::Project) {
        if (spec_.copySelectedProject)
            globals().SelectedProject = fitted(ctx_.field(TableId::Projects, PRJ::PROJECTNAME), 20);
    } else if (spec_.onRecordSelection) {
        spec_.onRecordSelection(*this);
    }
}

int BrowseWindow::buttonFor(Side side, AlertedKey key) const
{
    const BrowseButtons& b = spec_.buttons;
    const bool project = side == Side::Project;
    switch (key) {
    case AlertedKey::DoubleClick:
    case AlertedKey::CtrlEnter: return project ? b.projectChange : b.recordChange;
    case AlertedKey::Insert: return project ? b.projectInsert : b.recordInsert;
    case AlertedKey::Delete: return project ? b.projectDelete : b.recordDelete;
    }
    return 0;
}

void BrowseWindow::onAlertedKey(Side side, AlertedKey key)
{
    BrowseList* l = list(side);
    if (!l)
        return;
    if (!l->empty()) {
        if (key == AlertedKey::DoubleClick)
            l->loadBufferFromRow(l->highlightedRow());
        postPress(buttonFor(side, key));
    }
    l->postNewSelection();
}

void BrowseWindow::onTyped(Side side, const QString& character)
{
    BrowseList* l = list(side);
    if (!l || !l->params().typeAhead || character.isEmpty())
        return;
    l->typeAhead(character.toUcs4().value(0));
    l->postNewSelection();
}

void BrowseWindow::postPress(int button)
{
    auto* b = window_->controlAs<QAbstractButton>(button);
    if (!b)
        return;
    // A pressed event runs after the current one; a disabled button does nothing.
    QMetaObject::invokeMethod(
        b, [b] { b->click(); }, Qt::QueuedConnection);
}

void BrowseWindow::onButton(int number)
{
    if (state_ != BrowseState::Browsing)
        return;
    rereadHighlighted();
    if (const auto it = spec_.buttonActions.find(number); it != spec_.buttonActions.end()) {
        if (it->second)
            it->second(*this);
        return;
    }
    const BrowseButtons& b = spec_.buttons;
    if (number == 0)
        return;
    if (number == b.recordInsert)
        recordInsert();
    else if (number == b.recordChange)
        recordChange();
    else if (number == b.recordDelete)
        recordDelete();
    else if (number == b.projectInsert)
        projectInsert();
    else if (number == b.projectChange)
        projectChange();
    else if (number == b.projectDelete)
        projectDelete();
    else if (number == b.print)
        print();
    else if (number == b.close)
        close();
}

void BrowseWindow::rereadHighlighted()
{
    // A failed re-read is ignored: the form then works on the buffer as it was.
    projectList_->rereadHighlighted();
    if (recordList_)
        recordList_->rereadHighlighted();
}

QWidget* BrowseWindow::focusInWindow() const
{
    QWidget* focus = QApplication::focusWidget();
    return focus && focus->window() == window_.get() ? focus : nullptr;
}

void BrowseWindow::refreshLists()
{
    if (state_ == BrowseState::Ending)
        return;
    const bool all = pending_.take(PendingRequests::RefreshAll);
    QWidget* focus = focusInWindow();

    BrowseList& p = *projectList_;
    if (all || p.empty()) {
        p.quickScanPair();
        p.reloadPage();
    } else {
        p.loadBufferFromRow(p.highlightedRow());
    }

    if (BrowseList* r = recordList_.get()) {
        if (all || r->empty()) {
            // A page of another project (the one it showed was renamed or deleted meanwhile)
            // starts again at the first record of the project now highlighted.
            if (!r->topRowInRange())
                r->clearPage();
            r->quickScanPair();
            r->reloadPage();
        } else {
            r->loadBufferFromRow(r->highlightedRow());
            if (!r->rangeCheck()) {
                r->clearPage();
                r->quickScanPair();
                r->reloadPage();
            }
        }
    }

    finishRefresh(focus);
}

void BrowseWindow::finishRefresh(QWidget* focus)
{
    if (spec_.afterLists)
        spec_.afterLists(*this);

    projectControl_->setThumb(projectList_->thumbPos());
    if (recordList_)
        recordControl_->setThumb(recordList_->thumbPos());

    redisplay();
    if (focus && QApplication::focusWidget() != focus && focus->isEnabled() && focus->isVisible())
        focus->setFocus(Qt::OtherFocusReason);
}

void BrowseWindow::followChanges(TableSet tables)
{
    // A window in a form reloads everything once the form has returned; one starting or filling
    // reads what is stored now anyway.
    if (state_ != BrowseState::Browsing)
        return;
    const bool projects = (tables & tableBit(TableId::Projects)) != 0;
    const bool records = recordList_ && (tables & tableBit(recordList_->params().table)) != 0;
    if (!projects && !records)
        return;
    QWidget* focus = focusInWindow();
    BrowseList& p = *projectList_;
    const Position project = p.highlightedPosition();
    if (projects)
        p.followChange();
    p.loadBufferFromRow(p.highlightedRow());
    if (BrowseList* r = recordList_.get()) {
        const Position record = r->highlightedPosition();
        // The record list belongs to the project now highlighted: when that is another one (the
        // one shown was renamed or deleted), it starts again at that project's first record.
        if (!r->topRowInRange()) {
            r->clearPage();
            r->followChange();
        } else if (records) {
            r->followChange();
        } else {
            r->loadBufferFromRow(r->highlightedRow());
        }
        if (r->highlightedPosition() != record && spec_.onRecordSelection)
            spec_.onRecordSelection(*this);
    }
    if (p.highlightedPosition() != project && spec_.copySelectedProject && !p.empty())
        globals().SelectedProject = fitted(ctx_.field(TableId::Projects, PRJ::PROJECTNAME), 20);
    finishRefresh(focus);
}

void BrowseWindow::redisplay()
{
    if (auto* display = window_->controlAs<QLabel>(spec_.projectNameDisplay)) {
        display->setText(trimmedQ(ctx_.field(TableId::Projects, PRJ::PROJECTNAME)));
        const ControlSpec* c = window_->controlSpec(spec_.projectNameDisplay);
        if (c && c->w <= 0)
            display->resize(display->sizeHint().width(), c->h <= 0 ? display->sizeHint().height() : display->height());
    }
}

void BrowseWindow::callForm(FormId form, std::function<void()> after)
{
    globals().CallRequest = windowRequest_;
    state_ = BrowseState::InForm;
    QPointer<BrowseWindow> self(this);
    runForm(form, ctx_, window_.get(), [self, after = std::move(after)] {
        if (!self || self->state_ != BrowseState::InForm)
            return;
        self->state_ = BrowseState::Browsing;
        self->windowResponse_ = globals().CallResponse;
        // Asked to close while the form was open: now it can.
        if (self->pending_.take(PendingRequests::Close)) {
            self->end();
            return;
        }
        after();
        // Selections that came while the form was open.
        self->runPending();
    });
}

void BrowseWindow::afterAction(Side side)
{
    windowRequest_ = startRequest_;
    // Back in front once the form has gone, as a window manager does for a transient window.
    window_->activateWindow();
    if (PagedList* l = listControl(side); l && l->isEnabled())
        l->setFocus(Qt::OtherFocusReason);
    pending_.add(PendingRequests::RefreshAll);
    refreshLists();
}

void BrowseWindow::recordInsert()
{
    if (!recordList_ || !spec_.recordForm)
        return;
    insertChildRecord(*spec_.recordForm, Side::Record);
}

void BrowseWindow::insertChildRecord(FormId form, Side focusAfter)
{
    const ListParams& params = recordList_->params();
    ctx_.forget(params.table);
    ctx_.clear(params.table);
    if (params.rangeField)
        ctx_.set(*params.rangeField, ctx_.field(TableId::Projects, PRJ::PROJECTNAME));
    ctx_.setAtKey(params.table, params.key);
    windowRequest_ = InsertRecord;
    callForm(form, [this, focusAfter] {
        if (windowResponse_ == RequestCompleted && recordList_->rangeCheck())
            recordList_->seekRecord();
        afterAction(focusAfter);
    });
}

void BrowseWindow::recordChange()
{
    if (!recordList_ || !spec_.recordForm)
        return;
    windowRequest_ = ChangeRecord;
    callForm(*spec_.recordForm, [this] {
        BrowseList& r = *recordList_;
        if (windowResponse_ == RequestCompleted) {
            if (!r.rangeCheck())
                r.control().highlight(r.control().highlighted());
            else if (r.currentPosition() != r.highlightedPosition())
                r.seekRecord();
            else
                r.reloadPage();
        }
        afterAction(Side::Record);
    });
}

void BrowseWindow::recordDelete()
{
    if (!recordList_ || !spec_.recordForm)
        return;
    windowRequest_ = DeleteRecord;
    recordList_->loadSeenRecord();
    callForm(*spec_.recordForm, [this] {
        if (windowResponse_ == RequestCompleted) {
            recordList_->removeHighlightedRow();
            recordList_->reloadPage();
        }
        afterAction(Side::Record);
    });
}

void BrowseWindow::projectInsert()
{
    if (!spec_.projectForm)
        return;
    // A form of the record list's table called from the project list adds a record, not a
    // project: it is filed under the highlighted project, as the record list's Insert does. With
    // the project buffer cleared it would be stored under a blank name, in no project's list.
    if (recordList_ && spec_.projectForm == spec_.recordForm) {
        insertChildRecord(*spec_.projectForm, Side::Project);
        return;
    }
    ctx_.forget(TableId::Projects);
    ctx_.clear(TableId::Projects);
    ctx_.setStart(TableId::Projects, PRJ::PROJECTKEY);
    windowRequest_ = InsertRecord;
    callForm(*spec_.projectForm, [this] {
        if (windowResponse_ == RequestCompleted)
            projectList_->seekRecord();
        afterAction(Side::Project);
    });
}

void BrowseWindow::projectChange()
{
    if (!spec_.projectForm)
        return;
    windowRequest_ = ChangeRecord;
    callForm(*spec_.projectForm, [this] {
        BrowseList& p = *projectList_;
        if (windowResponse_ == RequestCompleted) {
            if (p.currentPosition() != p.highlightedPosition())
                p.seekRecord();
            else
                p.reloadPage();
        }
        afterAction(Side::Project);
    });
}

void BrowseWindow::projectDelete()
{
    if (!spec_.projectForm)
        return;
    windowRequest_ = DeleteRecord;
    projectList_->loadSeenRecord();
    callForm(*spec_.projectForm, [this] {
        if (windowResponse_ == RequestCompleted) {
            projectList_->removeHighlightedRow();
            projectList_->reloadPage();
        }
        afterAction(Side::Project);
    });
}

void BrowseWindow::print()
{
    // The report prints the project this window highlights (just re-read into the buffer), even
    // when another window, or a reload here, left another one as the last highlighted.
    if (spec_.copySelectedProject && !projectList_->empty())
        globals().SelectedProject = fitted(ctx_.field(TableId::Projects, PRJ::PROJECTNAME), 20);
    // Started as an independent window; whether it started is not our concern.
    if (spec_.report)
        startReport(*spec_.report);
    windowRequest_ = startRequest_;
    refreshLists();
}

void BrowseWindow::close()
{
    if (state_ == BrowseState::Ending)
        return;
    windowResponse_ = RequestCancelled;
    QMetaObject::invokeMethod(this, &BrowseWindow::end, Qt::QueuedConnection);
}

void BrowseWindow::onCloseRequested()
{
    switch (state_) {
    case BrowseState::Starting:
    case BrowseState::Browsing: end(); return;
    // The fill ends first: its lists and tables are in use until then.
    case BrowseState::Filling: pending_.add(PendingRequests::Close); return;
    case BrowseState::InForm:
        // Ending now would take the open form, and the edits the user chose to keep, with it: the
        // form answers its own close request, and the browse ends as soon as it has returned.
        pending_.add(PendingRequests::Close);
        for (auto* form : window_->findChildren<Window*>(Qt::FindDirectChildrenOnly))
            if (form->isVisible()) {
                form->raise();
                form->activateWindow();
            }
        return;
    case BrowseState::Ending: return;
    }
}

void BrowseWindow::end()
{
    if (state_ == BrowseState::Ending)
        return;
    state_ = BrowseState::Ending;
    if (watcher_)
        watcher_->unfollow();
    tables_.reset(); // released in the order they were taken
    if (window_)
        window_->closeNow();
    leaveProcedure(windowResponse_);
    projectList_->clearPage();
    if (recordList_)
        recordList_->clearPage();
    emit ended();
    deleteLater();
}

BrowseWindow* openBrowse(BrowseSpec spec)
{
    // Owned by the application until it closes itself.
    return new BrowseWindow(std::move(spec), QCoreApplication::instance());
}

} // namespace qb
