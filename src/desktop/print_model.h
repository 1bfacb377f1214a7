#pragma once
// Printed pages as data: text items placed in thousandths of an inch from the paper's top left
// corner, drawn with QPainter on the default printer, or into a PDF when there is no printer.
#include "ui/window_layout.h"

#include <QString>

#include <functional>
#include <memory>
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
    int pages = 0; // pages sent to the printer or the PDF
};

// Print on the default printer; with none installed, write <name>-<time>.pdf into the working
// directory. An empty document prints nothing and succeeds.
PrintOutcome printDocument(const PrintDocument& doc);

// Where printing goes: tests send it to a PDF of their choosing.
void setPrintPdfOverride(const QString& pdfPath); // empty: default printer or PDF in cwd

// The PDF written when there is no printer: <name>-yyyyMMdd-HHmmss.pdf in the working directory,
// with -2, -3, ... added when that file already exists.
QString pdfPathFor(const QString& name);

// Tells the user where a PDF went, or why nothing was printed; silent for a good printer job.
// `title` heads the notice ("Printing Report").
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
    explicit PrintJob(QString name);
    ~PrintJob(); // finishes a job still open
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;

    // Starts the job on the default printer or the PDF; false when nothing can be printed
    // (error() says why). Called by the first addPage() when not called before.
    bool begin();
    bool isOpen() const;
    bool addPage(const PrintPage& page);
    // Ends the job. ok only when it began, every page was drawn and the output was completed.
    // A job given no page is called off: no file is left, and a printer is asked to drop it.
    PrintOutcome finish();
    const QString& error() const;
    int pageCount() const;

private:
    struct Device;
    QString name_;
    std::unique_ptr<Device> device_;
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
