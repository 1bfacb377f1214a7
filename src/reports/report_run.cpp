#include "reports/report_run.h"

#include "data/globals.h"
#include "store/text_qstring.h"

#include <QElapsedTimer>

#include <algorithm>

namespace qb {

ReportRun::ReportRun(ReportId id, Station& station, QObject* parent)
    : QObject(parent), layout_(listLayout(id)), ctx_(station), counter_(station)
{
}

ReportRun::~ReportRun()
{
    // A run torn down half-way (the program ending) still ends properly: the pages produced are
    // printed and the tables released; nobody is asked anything any more.
    if (started_ && !finished_) {
        if (window_)
            disconnect(window_.get(), nullptr, this, nullptr);
        response_ = RequestCancelled;
        end(false);
    }
}

QString ReportRun::percentText(double percent)
{
    return QString::asprintf("%5.1f", percent) + QStringLiteral("% Completed");
}

void ReportRun::start()
{
    if (started_)
        return;
    started_ = true;
    enterProcedure();
    response_ = RequestCancelled;
    // Taken once: highlighting another project meanwhile must not mix two projects under one header.
    project_ = fitted(globals().SelectedProject, fieldWidth({layout_.table, layout_.projectField}));
    tables_ = std::make_unique<TableUse>(ctx_, std::initializer_list<TableId>{TableId::Projects, layout_.table});

    window_ = std::make_unique<ProgressWindow>(nullptr, layout_.name + QStringLiteral("$PROGRESSWINDOW"));
    window_->setBarPercent(0);
    window_->setText3(QStringLiteral("0.0% Completed"));
    window_->setTitle(QStringLiteral("Printing Report"));
    window_->setText1(QString());
    connect(window_.get(), &ProgressWindow::opened, this, &ReportRun::onOpened);
    connect(&window_->timer(), &QTimer::timeout, this, &ReportRun::onTick);
    connect(window_.get(), &ProgressWindow::cancelRequested, this, &ReportRun::onCancel);
    connect(window_.get(), &ProgressWindow::closed, this, [this] { end(true); });

    ctx_.option(layout_.table, "QUICKSCAN=on");
    ctx_.option(TableId::Projects, "QUICKSCAN=on");
    counter_.option(layout_.table, "QUICKSCAN=on");
    window_->open();
}

// Within the project's range of the two-field key, in the order of the single-field key.
bool ReportRun::positionAtProject()
{
    ctx_.clear(layout_.table);
    ctx_.set({layout_.table, layout_.projectField}, project_);
    return ctx_.setAtKey(layout_.table, layout_.projectKey) == 0;
}

// The records the run will read, so that the bar measures real progress. Counted through a context
// of its own a tick's budget at a time: a project of a million records takes seconds to count, and
// the program must not stop meanwhile.
bool ReportRun::countRecords(const QElapsedTimer& tick)
{
    const FieldRef projectField{layout_.table, layout_.projectField};
    const Text range = folded(project_);
    for (;;) {
        if (counter_.next(layout_.table) != 0 || folded(counter_.field(projectField)) != range)
            return true;
        ++toProcess_;
        if (budget_.milliseconds > 0 && tick.elapsed() >= budget_.milliseconds)
            return false;
    }
}

// Printing begins once the count is known: the first record to print, the page flow, the job.
bool ReportRun::startPrinting()
{
    if (!positionAtProject() || !readNextToPrint())
        return false;
    flow_ = std::make_unique<PageFlow>(listPageFlow(layout_, [this] { return projectForPage(); }));
    // The job starts with its first finished page: one begun now and cancelled before a line
    // was printed would put out a blank sheet. A printer that will not start is found then.
    job_ = std::make_unique<PrintJob>(layout_.name);
    return true;
}

bool ReportRun::readNextToPrint()
{
    const FieldRef projectField{layout_.table, layout_.projectField};
    const Text range = folded(project_);
    for (;;) {
        response_ = RequestCancelled;
        // A failed read counts as the end: the report ends with what it has printed.
        if (ctx_.next(layout_.table) != 0 || folded(ctx_.field(projectField)) != range)
            return false;
        ++processed_;
        showProgress();
        response_ = RequestCompleted;
        // The key folds case; the project must match as stored.
        if (ctx_.field(projectField) == project_)
            return true;
    }
}

void ReportRun::showProgress()
{
    if (permille_ >= 1000)
        return;
    // Records added by another station since the count cannot push the bar past its end.
    const int total = std::max(toProcess_, processed_);
    showPermille(static_cast<int>(static_cast<long long>(processed_) * 1000 / total));
}

void ReportRun::showPermille(int permille)
{
    permille_ = std::clamp(permille, 0, 1000);
    window_->setBarPercent(permille_ / 10);
    window_->setText3(percentText(permille_ / 10.0));
}

QString ReportRun::projectForPage()
{
    // The page's project: that of the record about to be printed first on it.
    ctx_.set({TableId::Projects, PRJ::PROJECTNAME}, ctx_.field({layout_.table, layout_.projectField}));
    if (ctx_.getByKey(TableId::Projects, PRJ::PROJECTKEY) != 0)
        ctx_.clear(TableId::Projects);
    return trimmedQ(ctx_.field({TableId::Projects, PRJ::PROJECTNAME}));
}

void ReportRun::onOpened()
{
    // Nothing of the project at all: the window closes at once.
    counter_.clear(layout_.table);
    counter_.set({layout_.table, layout_.projectField}, project_);
    if (counter_.setAtKey(layout_.table, layout_.projectKey) != 0 || counter_.next(layout_.table) != 0 ||
        folded(counter_.field({layout_.table, layout_.projectField})) != folded(project_)) {
        response_ = RequestCancelled;
        window_->closeWindow();
        return;
    }
    toProcess_ = 1;
    counting_ = true;
    window_->timer().start();
}

bool ReportRun::sendFinishedPages(bool all)
{
    for (const PrintPage& page : flow_->takePages(all)) {
        emit pageDone(page);
        if (!job_->addPage(page))
            return false;
    }
    return true;
}

void ReportRun::onTick()
{
    // A store operation is under way: this tick's records wait for the next one.
    if (!window_->isOpen() || ctx_.station().busy())
        return;
    // The records of one tick: the cycle is the unit Cancel waits for.
    QElapsedTimer clock;
    clock.start();
    if (counting_) {
        if (!countRecords(clock))
            return; // on counting at the next tick
        counting_ = false;
        if (!startPrinting()) {
            response_ = RequestCancelled;
            window_->closeWindow();
            return;
        }
    }
    bool more = true;
    for (int i = 0; more && i < budget_.records; ++i) {
        if (i >= RecordsPerCycle && budget_.milliseconds > 0 && clock.elapsed() >= budget_.milliseconds)
            break;
        flow_->addBand(layout_.detailHeight, detailItems(layout_, ctx_.rec(layout_.table)));
        ++printed_;
        more = readNextToPrint();
    }
    if (!sendFinishedPages(false)) {
        response_ = RequestCancelled;
        window_->closeWindow();
        return;
    }
    if (!more)
        showPermille(1000); // also when another station removed records since the count
    emit cycleDone();
    if (!more) {
        response_ = RequestCompleted;
        window_->closeWindow();
    }
}

void ReportRun::onCancel()
{
    // Pressed between ticks, so the cycle under way has been completed.
    response_ = RequestCancelled;
    window_->closeWindow();
}

void ReportRun::end(bool tellUser)
{
    if (finished_)
        return;
    finished_ = true;
    ctx_.option(layout_.table, "QUICKSCAN=off");
    ctx_.option(TableId::Projects, "QUICKSCAN=off");
    counter_.option(layout_.table, "QUICKSCAN=off");
    if (job_) {
        // Closing the job prints what has been produced, also after Cancel.
        const bool sent = sendFinishedPages(true);
        outcome_ = job_->finish();
        if (!sent)
            outcome_.ok = false;
        if (!outcome_.ok)
            response_ = RequestCancelled;
    } else {
        outcome_.ok = true;
    }
    tables_.reset();
    leaveProcedure(response_);
    const int response = globals().CallResponse;
    if (tellUser)
        showPrintOutcome(outcome_, QStringLiteral("Printing Report"));
    emit finished(response);
}

} // namespace qb
