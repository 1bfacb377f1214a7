#pragma once
// One run of a list report: it reads the selected project's records in the order of the report's
// key, lays them out a timer tick at a time while a progress window shows how far it has come, and
// sends the pages to the printer (or a PDF) as they are finished.
#include "data/context.h"
#include "data/globals.h"
#include "desktop/print_model.h"
#include "reports/list_layouts.h"
#include "reports/reports.h"
#include "ui/progress_window.h"

#include <QElapsedTimer>
#include <QObject>

#include <climits>
#include <memory>

namespace qb {

class ReportRun : public QObject {
    Q_OBJECT
public:
    static constexpr int RecordsPerCycle = 25;
    static constexpr int CycleMilliseconds = 8;

    // How much one timer tick prints: at least RecordsPerCycle records, then on until `records`
    // have been printed or, when `milliseconds` is above 0, that long has passed.
    struct CycleBudget {
        int records = INT_MAX;
        int milliseconds = CycleMilliseconds;
    };

    explicit ReportRun(ReportId id, Station& station = Station::main(), QObject* parent = nullptr);
    ~ReportRun() override;

    // Takes the call's request, the project in SelectedProject and the tables, and opens the
    // progress window; the rest follows from the window's events.
    void start();

    const ListLayout& layout() const { return layout_; }
    ProgressWindow* window() const { return window_.get(); }
    void setCycleBudget(CycleBudget budget) { budget_ = budget; }
    int recordsPrinted() const { return printed_; }
    int recordsToProcess() const { return toProcess_; }
    int recordsProcessed() const { return processed_; }
    bool isFinished() const { return finished_; }
    int response() const { return response_; }
    const PrintOutcome& outcome() const { return outcome_; }

    // Lower text for a percentage: "  5.0% Completed", "100.0% Completed".
    static QString percentText(double percent);

signals:
    // A timer tick's cycle of records is done.
    void cycleDone();
    // A page is laid out and goes to the print job; the run keeps no page it has sent.
    void pageDone(const qb::PrintPage& page);
    // The run has ended; CallResponse holds `response`.
    void finished(int response);

private:
    void onOpened();
    void onTick();
    void onCancel();
    void end(bool tellUser);
    bool countRecords(const QElapsedTimer& tick); // false while more remain to count
    bool startPrinting();
    bool positionAtProject();
    bool readNextToPrint();
    void showProgress();
    void showPermille(int permille);
    QString projectForPage();
    bool sendFinishedPages(bool all);

    const ListLayout& layout_;
    Context ctx_;
    Context counter_; // counts the project's records ahead of the printing
    std::unique_ptr<TableUse> tables_;
    std::unique_ptr<ProgressWindow> window_;
    std::unique_ptr<PageFlow> flow_;
    std::unique_ptr<PrintJob> job_;
    Text project_;
    int toProcess_ = 0;
    int processed_ = 0;
    int printed_ = 0;
    int permille_ = 0; // percent done, in tenths of a percent
    CycleBudget budget_;
    int response_ = RequestCancelled;
    bool counting_ = false;
    bool started_ = false;
    bool finished_ = false;
    PrintOutcome outcome_;
};

} // namespace qb
