#include "reports/report_run.h"

#include "data/globals.h"
#include "data/tables.h"
#include "dialogs/dialogs.h"
#include "store/text_qstring.h"

#include <QElapsedTimer>

#include <algorithm>
#include <utility>

namespace qb {

ReportRun::ReportRun(ReportId id, Station& station, QObject* parent)
    : QObject(parent), layout_(listLayout(id)), station_(station), ctx_(station), counter_(station)
{
    connect(&ticks_, &QTimer::timeout, this, [this] { onTick(true); });
    ticks_.setTimerType(Qt::PreciseTimer);
    showWindow_.setSingleShot(true);
    connect(&showWindow_, &QTimer::timeout, this, &ReportRun::showWindow);
}

ReportRun::~ReportRun()
{
    // A run torn down half-way (the program ending) still ends properly: the pages produced are
    // printed and the tables released; nobody is asked anything any more.
    if (state_ != State::NotStarted && state_ != State::Ended) {
        if (state_ != State::Ending)
            response_ = RequestCancelled;
        tellUser_ = false;
        stopReading();
        if (spool_)
            disconnect(spool_.get(), nullptr, this, nullptr);
        spool_.reset(); // waits for the pages given to it
        end(false);
    }
}

QString ReportRun::percentText(double percent)
{
    return QString::asprintf("%5.1f", percent) + QStringLiteral("% Completed");
}

void ReportRun::start()
{
    if (state_ != State::NotStarted)
        return;
    state_ = State::Reading;
    enterProcedure();
    response_ = RequestCancelled;
    // Taken once: highlighting another project meanwhile must not mix two projects under one header.
    project_ = fitted(globals().SelectedProject, fieldWidth({layout_.table, layout_.projectField}));
    tables_ = std::make_unique<TableUse>(ctx_, std::initializer_list<TableId>{TableId::Projects, layout_.table});
    ctx_.option(layout_.table, "QUICKSCAN=on");
    ctx_.option(TableId::Projects, "QUICKSCAN=on");
    counter_.option(layout_.table, "QUICKSCAN=on");
    // The progress window comes once the run has taken a while: a short report is done before a
    // window could be read.
    if (progressDelay_ <= 0)
        showWindow();
    else
        showWindow_.start(progressDelay_);
    QMetaObject::invokeMethod(this, &ReportRun::onOpened, Qt::QueuedConnection);
}

void ReportRun::showWindow()
{
    if (window_ || state_ != State::Reading)
        return;
    window_ = std::make_unique<ProgressWindow>(nullptr, layout_.name + QStringLiteral("$PROGRESSWINDOW"));
    window_->setTitle(QStringLiteral("Printing Report"));
    window_->setText1(QString());
    window_->setBarPercent(permille_ / 10);
    window_->setText3(processed_ == 0 ? QStringLiteral("0.0% Completed") : percentText(permille_ / 10.0));
    connect(window_.get(), &ProgressWindow::cancelRequested, this, &ReportRun::onCancel);
    if (owner_) // over the browse that asked for the report, where the user looks
        window_->move(owner_->frameGeometry().center() - window_->rect().center());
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
// of its own a tick's budget at a time, beside the printing: a project of a million records takes a
// while to count, and the printer need not wait for it.
bool ReportRun::countRecords(const QElapsedTimer& tick)
{
    const FieldRef projectField{layout_.table, layout_.projectField};
    const Text range = folded(project_);
    for (int n = 1;; ++n) {
        if (counter_.next(layout_.table) != 0 || folded(counter_.field(projectField)) != range)
            return true;
        ++toProcess_;
        if (n >= budget_.counted || (budget_.milliseconds > 0 && tick.elapsed() >= budget_.milliseconds))
            return false;
    }
}

// Printing begins with the first record to print: the page flow, the print.
bool ReportRun::startPrinting()
{
    if (!positionAtProject() || !readNextToPrint())
        return false;
    flow_ = std::make_unique<PageFlow>(listPageFlow(layout_, [this] { return projectForPage(); }));
    // The print starts a printer's job with its first finished page: one begun now and cancelled
    // before a line was printed would put out a blank sheet.
    spool_ = std::make_unique<PrintSpool>(printTarget());
    // The print has drawn half of what it held: a tick at once that only feeds it, so that it
    // never waits, and no two long ticks follow each other.
    connect(spool_.get(), &PrintSpool::room, this, [this] { onTick(false); });
    connect(spool_.get(), &PrintSpool::finished, this, [this] { end(tellUser_); });
    return true;
}

PrintTarget ReportRun::printTarget() const
{
    // "Help Ids - Payroll": the report's title and the project. In the working directory when the
    // program was started there without a database option, as the layouts expect.
    QString title = layout_.headerTexts.front().text;
    if (const QString project = trimmedQ(project_); !project.isEmpty())
        title += QStringLiteral(" - ") + project;
    const PdfPlace place =
        station_.location() == sqliteFile(DatabaseFileName) ? PdfPlace::WorkingDirectory : PdfPlace::Documents;
    return PrintTarget{layout_.name, title, place, std::nullopt};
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
    // The bar waits for the count: before it, there is nothing to measure against.
    if (permille_ >= 1000 || !counted_)
        return;
    // Records added by another station since the count cannot push the bar past its end.
    const int total = std::max(toProcess_, processed_);
    showPermille(static_cast<int>(static_cast<long long>(processed_) * 1000 / total));
}

void ReportRun::showPermille(int permille)
{
    permille_ = std::clamp(permille, 0, 1000);
    if (window_) {
        window_->setBarPercent(permille_ / 10);
        window_->setText3(percentText(permille_ / 10.0));
    }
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
    if (state_ != State::Reading)
        return; // cancelled before it began
    // Nothing of the project at all: the run ends at once, the window (if up) closes.
    counter_.clear(layout_.table);
    counter_.set({layout_.table, layout_.projectField}, project_);
    if (counter_.setAtKey(layout_.table, layout_.projectKey) != 0 || counter_.next(layout_.table) != 0 ||
        folded(counter_.field({layout_.table, layout_.projectField})) != folded(project_)) {
        response_ = RequestCancelled;
        stopReading();
        return;
    }
    toProcess_ = 1;
    // The first tick at once; the others at the timer's pace, or as the print makes room.
    ticks_.start(0);
}

bool ReportRun::sendFinishedPages(bool all)
{
    for (PrintPage& page : flow_->takePages(all)) {
        emit pageDone(page);
        if (!spool_->add(std::move(page)))
            return false;
    }
    return true;
}

void ReportRun::onTick(bool timer)
{
    // A store operation is under way: this tick's records wait for the next one.
    if (state_ != State::Reading || ctx_.station().busy())
        return;
    if (ticks_.interval() != ProgressWindow::TimerIntervalMs)
        ticks_.setInterval(ProgressWindow::TimerIntervalMs);
    // The records of one tick: the cycle is the unit Cancel waits for. The print is fed first, so
    // that the printer never waits for the count.
    QElapsedTimer clock;
    clock.start();
    if (!flow_ && !startPrinting()) {
        response_ = RequestCancelled;
        stopReading();
        return;
    }
    bool more = true;
    const bool printing = spool_->hasRoom(); // else the print tells when it has room
    for (int i = 0; printing && more && i < std::max(budget_.records, RecordsPerCycle); ++i) {
        if (i >= RecordsPerCycle &&
            ((budget_.milliseconds > 0 && clock.elapsed() >= budget_.milliseconds) || !spool_->hasRoom()))
            break;
        flow_->addBand(layout_.detailHeight, detailItems(layout_, ctx_.rec(layout_.table)));
        ++printed_;
        more = readNextToPrint();
        if (flow_->finishedPages() > 0 && !sendFinishedPages(false)) {
            response_ = RequestCancelled;
            stopReading();
            return;
        }
    }
    if (timer && !counted_ && more) {
        counted_ = countRecords(clock);
        emit countStep();
        if (counted_)
            showProgress();
    }
    if (!printing)
        return;
    if (!more) {
        counted_ = true;
        showPermille(1000); // also when another station removed records since the count
    }
    emit cycleDone();
    if (!more) {
        response_ = RequestCompleted;
        stopReading();
    }
}

void ReportRun::onCancel()
{
    // Pressed between ticks, so the cycle under way has been completed.
    if (state_ != State::Reading)
        return;
    response_ = RequestCancelled;
    stopReading();
}

void ReportRun::stopReading()
{
    if (state_ != State::Reading)
        return;
    state_ = State::Ending;
    ticks_.stop();
    showWindow_.stop();
    if (window_) {
        disconnect(window_.get(), nullptr, this, nullptr);
        window_->closeWindow();
    }
    ctx_.option(layout_.table, "QUICKSCAN=off");
    ctx_.option(TableId::Projects, "QUICKSCAN=off");
    counter_.option(layout_.table, "QUICKSCAN=off");
    if (!spool_) {
        end(tellUser_);
        return;
    }
    // Closing the job prints what has been produced, also after Cancel.
    if (!sendFinishedPages(true))
        response_ = RequestCancelled;
    spool_->close(); // the print ends after the last page: end() follows
}

void ReportRun::end(bool tellUser)
{
    if (state_ == State::Ended)
        return;
    state_ = State::Ended;
    outcome_ = spool_ ? spool_->outcome() : PrintOutcome{};
    if (!spool_)
        outcome_.ok = true;
    if (!outcome_.ok)
        response_ = RequestCancelled;
    tables_.reset();
    leaveProcedure(response_);
    const int response = globals().CallResponse;
    if (tellUser) {
        // Over the browse that asked for the report, where the user looks.
        DialogOwner over(owner_);
        showPrintOutcome(outcome_, QStringLiteral("Printing Report"));
    }
    emit finished(response);
}

} // namespace qb
