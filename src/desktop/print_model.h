#pragma once
// Printed pages as data: text items placed in thousandths of an inch from the paper's top left
// corner, drawn with QPainter on the default printer, or into a PDF when there is no printer.
#include "ui/window_layout.h"

#include <QString>

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace qb {

struct PrintItem {
    int x = 0; // thousandths of an inch; the top left corner of the text
    int y = 0;
    QString text;
    FontSpec font;
};

struct PrintPage {
    std::vector<PrintItem> items;
};

struct PrintDocument {
    QString name; // report name, used for the job and the PDF file name
    std::vector<PrintPage> pages;
};

struct PrintOutcome {
    bool ok = false;
    QString pdfPath; // set when written to a PDF instead of a printer
    QString error;
    int pages = 0;           // pages sent to the printer or the PDF
    bool noPrinter = false;  // the PDF was written because no printer is installed
    QString printingProblem; // why the print support could not be loaded, when it could not
};

// Where the pages go when there is no printer: a PDF named after what was printed, in the user's
// documents folder (as `xdg-user-dir DOCUMENTS` names it), or in the working directory for a
// program started there without a database option, as the layouts expect.
enum class PdfPlace { Documents, WorkingDirectory };

struct PrintTarget {
    QString name;  // the job's name on the printer ("PRN_HELPID")
    QString title; // what the PDF's file name begins with ("Help Ids - Payroll"); the name when empty
    PdfPlace place = PdfPlace::Documents;
    // Where a test sent printing (setPrintPdfOverride), taken when the print was asked for; unset:
    // looked at when the job begins.
    std::optional<QString> pdfOverride;
    // The place's folder, taken when the print was asked for (a later change of the working
    // directory changes nothing); empty: looked at when the job begins.
    QString folder = {};
};

// Print on the default printer; with none installed, write a PDF (see reservePdfPath). An empty
// document prints nothing and succeeds.
PrintOutcome printDocument(const PrintDocument& doc);

// Where printing goes: tests send it to a PDF of their choosing.
void setPrintPdfOverride(const QString& pdfPath); // empty: default printer or PDF as the target says

// The folder the place names.
QString pdfFolder(PdfPlace place);
// The PDF written when there is no printer: "<title> yyyy-MM-dd.pdf" in its folder (made when
// missing), with " (2)",
// " (3)", ... added when that name is taken, so no earlier file is overwritten. The file is made
// empty at once, so that another station printing at the same moment takes another name.
QString reservePdfPath(const PrintTarget& target);

// Tells the user where a PDF went, and offers to open it; or why nothing was printed; silent for a
// good printer job. `title` heads the notice ("Printing Report").
void showPrintOutcome(const PrintOutcome& outcome, const QString& title);

// A font's line spacing in thousandths of an inch (ascent + descent + leading of its metrics at
// 1000 dots per inch): Arial 10 gives 160.
int lineHeight(const FontSpec& font);
// The width of a text in thousandths of an inch.
int textWidth(const FontSpec& font, const QString& text);

// A print job fed a page at a time, so that a long report can send pages as it finishes them.
// The job starts on the first page; finish() ends it with what it holds. Cancelling a report
// finishes the job too: pages already produced are printed, never thrown away.
class PrintJob {
public:
    explicit PrintJob(PrintTarget target);
    explicit PrintJob(QString name); // a PDF in the documents folder when there is no printer
    ~PrintJob();                     // finishes a job still open
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;

    // Starts the job on the default printer or the PDF; false when nothing can be printed
    // (error() says why). Called by the first addPage() when not called before.
    bool begin();
    // Starts a PDF's job at once (nothing is put on paper before the first page); a printer's
    // waits for its first page.
    void beginUnlessPrinter();
    bool isOpen() const;
    bool addPage(const PrintPage& page);
    // Ends the job. ok only when it began, every page was drawn and the output was completed.
    // A job given no page is called off: no file is left, and a printer is asked to drop it.
    PrintOutcome finish();
    const QString& error() const;
    int pageCount() const;

private:
    struct Device;
    PrintTarget target_;
    std::unique_ptr<Device> device_;
    PrintOutcome outcome_;
    bool finished_ = false;
};

// A print job on a thread of its own: the pages are drawn, and the printer or the PDF fed, off the
// GUI thread, so that neither a long print nor a slow printer stops the program. Pages are handed in
// from the GUI thread (add), or made on the print's thread by a page source.
class PrintSpool : public QObject {
    Q_OBJECT
public:
    // The next page, made on the print's thread; nothing when there are no more. Setting `error`
    // stops the job there and says why.
    using PageSource = std::function<std::optional<PrintPage>(QString& error)>;
    // Pages handed in and not drawn yet, at most: what a report holds ahead of the printer.
    static constexpr int QueuedPages = 8;

    explicit PrintSpool(PrintTarget target, QObject* parent = nullptr);
    PrintSpool(PrintTarget target, PageSource source, QObject* parent = nullptr);
    // What has been handed in or made is printed, and the job ended; this waits for it.
    ~PrintSpool() override;

    // A page for the job (the GUI thread); false once the job has failed. It is taken also when
    // the queue is full: hasRoom() tells whether more should wait.
    bool add(PrintPage page);
    bool hasRoom() const;
    // No more pages: the job ends after the last one; finished() follows.
    void close();
    // No more pages made by the source than those drawn; the job ends; finished() follows.
    void stop();
    // Pages drawn so far (any thread).
    int pagesPrinted() const;
    bool isFinished() const { return finished_; }
    const PrintOutcome& outcome() const { return outcome_; }

signals:
    // The queue was full and has room again.
    void room();
    // A page was drawn; emitted on the print's thread.
    void pagePrinted(int pages);
    void finished(const qb::PrintOutcome& outcome);

private:
    struct Shared;
    void start(PrintTarget target, PageSource source);
    void onFinished();
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    PrintOutcome outcome_;
    bool finished_ = false;
};

// Bands laid one under the other down a detail area; when the next band does not fit, a new page
// begins and its header is filled in at that moment (so a header shows what was current then).
class PageFlow {
public:
    struct Area {
        int x = 0, y = 0, w = 0, h = 0; // thousandths of an inch, from the paper's corner
    };
    // The header's items, relative to the header area's top left corner.
    using HeaderFn = std::function<std::vector<PrintItem>()>;

    PageFlow(Area header, Area detail, HeaderFn headerItems);

    // Places a band `height` high; its items are relative to the band's top left corner. A band
    // taller than the whole detail area still goes on a page of its own.
    void addBand(int height, const std::vector<PrintItem>& items);

    // The pages held: those not taken yet, the one being filled last.
    const std::vector<PrintPage>& pages() const { return pages_; }
    // Pages held that no band can be added to any more (all but the page being filled).
    int finishedPages() const { return pages_.empty() ? 0 : static_cast<int>(pages_.size()) - 1; }
    int bandsOnPage(int page) const { return bandCounts_.at(static_cast<size_t>(page)); }
    // Hands over the finished pages (`all`: the one being filled too), so that a long report
    // holds no more than a page; the flow goes on after them.
    std::vector<PrintPage> takePages(bool all);

private:
    Area header_;
    Area detail_;
    HeaderFn headerFn_;
    std::vector<PrintPage> pages_;
    std::vector<int> bandCounts_;
    int used_ = 0; // height taken on the current page
};

} // namespace qb
