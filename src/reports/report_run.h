#pragma once
// One run of a list report: it reads the selected project's records in the order of the report's
// key, lays them out a timer tick at a time while a progress window shows how far it has come, and
// hands the pages as they are finished to a print of their own thread, which draws them and feeds
// the printer (or a PDF).
#include "data/context.h"
#include "data/globals.h"
#include "desktop/print_model.h"
#include "reports/list_layouts.h"
#include "reports/reports.h"
#include "ui/progress_window.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <climits>
#include <memory>

namespace qb {

class ReportRun : public QObject {
    Q_OBJECT
public:
    static constexpr int RecordsPerCycle = 25;
    static constexpr int CycleMilliseconds = 8;
    static constexpr int ProgressDelayMilliseconds = 300;

    // How much one timer tick does: it counts up to `counted` records (until the count is known),
    // then prints at least
    // RecordsPerCycle, and on until `records` have been printed, or, when `milliseconds` is above 0,
    // that long has passed, or the print holds enough pages ahead of the printer. The caps keep each
    // tick short however slow the machine, and let the work span several ticks however fast.
    struct CycleBudget {
        int records = 2000;
        int milliseconds = CycleMilliseconds;
        int counted = 10000;
    };

    enum class State {
        NotStarted,
        Reading, // a timer tick at a time: the project's records counted, and printed
        Ending,  // every record read or the run cancelled: the print draws what it was given
        Ended,
    };

    explicit ReportRun(ReportId id, Station& station = Station::main(), QObject* parent = nullptr);
    ~ReportRun() override;

    // Takes the call's request, the project in SelectedProject and the tables; the rest follows
    // from the event loop. The progress window comes up once the run has taken a while.
    void start();
    // How long the run goes before its progress window comes up; 0: at once.
    void setProgressDelay(int milliseconds) { progressDelay_ = milliseconds; }
    // The window the run's notices open over (the browse that started it).
    void setOwner(QWidget* window) { owner_ = window; }

    const ListLayout& layout() const { return layout_; }
    // The progress window; nullptr until it has come up.
    ProgressWindow* window() const { return window_.get(); }
    void setCycleBudget(CycleBudget budget) { budget_ = budget; }
    State state() const { return state_; }
    int recordsPrinted() const { return printed_; }
    int recordsToProcess() const { return toProcess_; }
    int recordsProcessed() const { return processed_; }
    bool isFinished() const { return state_ == State::Ended; }
    int response() const { return response_; }
    const PrintOutcome& outcome() const { return outcome_; }

    // Lower text for a percentage: "  5.0% Completed", "100.0% Completed".
    static QString percentText(double percent);

    // The print the pages go to, once the run has found its first record.
    const PrintSpool* print() const { return spool_.get(); }

signals:
    // A timer tick has counted records.
    void countStep();
    // A timer tick's cycle of records is done.
    void cycleDone();
    // A page is laid out and goes to the print; the run keeps no page it has sent.
    void pageDone(const qb::PrintPage& page);
    // The run has ended; CallResponse holds `response`.
    void finished(int response);

private:
    void onOpened();
    void showWindow();
    void onTick(bool timer); // timer ticks count too; ticks for the print's room only print
    void onCancel();
    void stopReading(); // no more records: the window closes, the print ends with what it has
    void end(bool tellUser);
    bool countRecords(const QElapsedTimer& tick); // false while more remain to count
    bool startPrinting();
    bool positionAtProject();
    bool readNextToPrint();
    void showProgress();
    void showPermille(int permille);
    QString projectForPage();
    bool sendFinishedPages(bool all);
    PrintTarget printTarget() const;

    const ListLayout& layout_;
    Station& station_;
    Context ctx_;
    Context counter_; // counts the project's records ahead of the printing
    std::unique_ptr<TableUse> tables_;
    std::unique_ptr<ProgressWindow> window_;
    QTimer ticks_;
    QTimer showWindow_;
    std::unique_ptr<PageFlow> flow_;
    std::unique_ptr<PrintSpool> spool_;
    QPointer<QWidget> owner_;
    Text project_;
    State state_ = State::NotStarted;
    int toProcess_ = 0;
    int processed_ = 0;
    int printed_ = 0;
    int permille_ = 0;     // percent done, in tenths of a percent
    bool counted_ = false; // toProcess_ holds the count
    CycleBudget budget_;
    int progressDelay_ = ProgressDelayMilliseconds;
    int response_ = RequestCancelled;
    bool tellUser_ = true;
    PrintOutcome outcome_;
};

} // namespace qb
