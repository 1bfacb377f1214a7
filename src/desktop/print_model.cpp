/*
 * Turns pages of text items, placed in thousandths of an inch, into painter output on the default
 * printer or in a PDF. PageFlow stacks bands into such pages, PrintJob draws them one at a time,
 * and printDocument() runs one job over a finished list. In a job, begin() picks the device and
 * its scale, addPage() draws, and finish() closes the output and returns the outcome that
 * showPrintOutcome() puts into words. lineHeight() and textWidth() measure at a fixed 1000 dpi, so
 * a layout does not depend on where it is later drawn.
 */
#include "desktop/print_model.h"

#include "desktop/printer_access.h"
#include "dialogs/dialogs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>

#include <cmath>
#include <map>
#include <tuple>

namespace qb {

namespace {

QString& pdfOverride()
{
    static QString path;
    return path;
}

// Font metrics as a 1000-dpi device sees them, so that they come out in thousandths of an inch.
const QImage& thousandthsDevice()
{
    static const QImage img = [] {
        QImage i(1, 1, QImage::Format_Mono);
        // QImage keeps its resolution per metre: 1000 / 0.0254 is 39370.08, rounded to 39370.
        const int dotsPerMeter = static_cast<int>(std::lround(1000.0 / 0.0254));
        i.setDotsPerMeterX(dotsPerMeter);
        i.setDotsPerMeterY(dotsPerMeter);
        return i;
    }();
    return img;
}

QFontMetricsF metricsAt1000(const FontSpec& spec)
{
    return QFontMetricsF(makeFont(spec), &thousandthsDevice());
}

constexpr int PdfResolution = 1200;

} // namespace

void setPrintPdfOverride(const QString& pdfPath)
{
    // Read when a job begins; a job already open keeps the device and path it started with.
    pdfOverride() = pdfPath;
}

QString pdfPathFor(const QString& name)
{
    const QString stem =
        QStringLiteral("%1-%2").arg(name, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QDir dir = QDir::current();
    QString path = dir.absoluteFilePath(stem + QStringLiteral(".pdf"));
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = dir.absoluteFilePath(QStringLiteral("%1-%2.pdf").arg(stem).arg(n));
    return path;
}

// The key must hold each FontSpec field that changes the metrics, or two fonts would share one
// height; Device::face() builds the same key.
int lineHeight(const FontSpec& font)
{
    using Key = std::tuple<QString, int, bool, bool, bool>;
    static std::map<Key, int> cache;
    const Key key{font.face, font.points, font.bold, font.italic, font.underline};
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, static_cast<int>(std::lround(metricsAt1000(font).lineSpacing()))).first;
    return it->second;
}

int textWidth(const FontSpec& font, const QString& text)
{
    return static_cast<int>(std::lround(metricsAt1000(font).horizontalAdvance(text)));
}

void showPrintOutcome(const PrintOutcome& outcome, const QString& title)
{
    if (!outcome.ok) {
        QString what = QStringLiteral("Nothing was printed.");
        if (outcome.pages == 1)
            what = QStringLiteral("Printing stopped after 1 page.");
        else if (outcome.pages > 1)
            what = QStringLiteral("Printing stopped after %1 pages.").arg(outcome.pages);
        dialogs().notice(title, QStringLiteral("%1  %2").arg(what, outcome.error));
        return;
    }
    if (outcome.pdfPath.isEmpty())
        return;
    // A printer that would not start sent the pages here: say so rather than just where they are.
    QString why;
    // The first reason that holds is given: a printer that failed to start, print support that did
    // not load, or no default printer. If none holds, as with an override while a printer is
    // installed, the notice only names the file.
    QString problem;
    if (!outcome.error.isEmpty())
        why = outcome.error + QStringLiteral("  ");
    else if (const PrinterAccess* printers = printerAccess(&problem); !printers)
        why = problem + QStringLiteral("  ");
    else if (!printers->hasDefault())
        why = QStringLiteral("No printer is installed.  ");
    dialogs().notice(
        title, QStringLiteral("%1The pages were written to %2.").arg(why, QDir::toNativeSeparators(outcome.pdfPath)));
}

// --- PrintJob ---------------------------------------------------------------------------------

struct PrintJob::Device {
    // A successful begin() leaves exactly one of printer and pdf set. Both are declared before
    // painter, so painter is destroyed first and never outlives the device it draws on.
    std::unique_ptr<QPagedPaintDevice> printer;
    std::unique_ptr<QPdfWriter> pdf;
    QString pdfPath;
    QPainter painter;
    double dotsPerThouX = 1;
    double dotsPerThouY = 1;
    int pages = 0;
    bool drawFailed = false;
    struct Face {
        QFont font;
        double ascent = 0;
    };
    std::map<std::tuple<QString, int, bool, bool, bool>, Face> faces;

    // The reference stays good while more fonts are added, because a std::map does not move its
    // entries.
    const Face& face(const FontSpec& spec)
    {
        const auto key = std::make_tuple(spec.face, spec.points, spec.bold, spec.italic, spec.underline);
        auto it = faces.find(key);
        if (it == faces.end()) {
            QPaintDevice* pd = paintDevice();
            Face f{QFont(makeFont(spec), pd), 0};
            // Measured on the output device, so the ascent is already in its dots and must not be
            // scaled again.
            f.ascent = QFontMetricsF(f.font, pd).ascent();
            it = faces.emplace(key, f).first;
        }
        return it->second;
    }

    QPaintDevice* paintDevice()
    {
        if (printer)
            return printer.get();
        return pdf.get();
    }
    bool newPage() { return printer ? printer->newPage() : pdf->newPage(); }
};

PrintJob::PrintJob(QString name) : name_(std::move(name)) {}

PrintJob::~PrintJob()
{
    // The outcome is dropped here; a caller who needs it calls finish() first.
    if (device_ && !finished_)
        finish();
}

const QString& PrintJob::error() const
{
    return outcome_.error;
}

int PrintJob::pageCount() const
{
    return device_ ? device_->pages : 0;
}

bool PrintJob::isOpen() const
{
    return device_ && !finished_;
}

bool PrintJob::begin()
{
    if (device_)
        return !finished_;
    // Finished without a device: begin() failed earlier, or finish() came first. Neither is tried
    // again.
    if (finished_)
        return false;
    auto dev = std::make_unique<Device>();

    QString printerName;
    if (const PrinterAccess* printers = pdfOverride().isEmpty() ? printerAccess() : nullptr)
        dev->printer = printers->openDefault(name_, printerName);
    if (dev->printer) {
        if (!dev->painter.begin(dev->printer.get())) {
            // A printer that will not start: keep the pages in a PDF rather than lose them.
            outcome_.error = QStringLiteral("The printer %1 could not be started.").arg(printerName);
            // The error stays set while the job goes on into the PDF; in a successful outcome it
            // tells the user why there is a file instead of paper.
            dev->printer.reset();
        }
    }
    if (!dev->printer) {
        dev->pdfPath = pdfOverride().isEmpty() ? pdfPathFor(name_) : pdfOverride();
        dev->pdf = std::make_unique<QPdfWriter>(dev->pdfPath);
        dev->pdf->setTitle(name_);
        dev->pdf->setCreator(QStringLiteral("Quillbox"));
        dev->pdf->setResolution(PdfResolution);
        // With no margins the painter's origin is the paper's corner, as setFullPage() makes it on
        // a printer, so the same item positions serve both.
        dev->pdf->setPageLayout(
            QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        if (!dev->painter.begin(dev->pdf.get())) {
            QString why =
                QStringLiteral("The file %1 could not be written.").arg(QDir::toNativeSeparators(dev->pdfPath));
            outcome_.error = outcome_.error.isEmpty() ? why : outcome_.error + QStringLiteral("  ") + why;
            finished_ = true;
            return false;
        }
    }
    QPaintDevice* pd = dev->paintDevice();
    // At the PDF's 1200 dpi this is 1.2 dots per thousandth, so an item at x 500 is drawn at dot
    // 600.
    dev->dotsPerThouX = pd->logicalDpiX() / 1000.0;
    dev->dotsPerThouY = pd->logicalDpiY() / 1000.0;
    device_ = std::move(dev);
    return true;
}

bool PrintJob::addPage(const PrintPage& page)
{
    if (!begin())
        return false;
    Device& d = *device_;
    if (d.drawFailed)
        return false; // a job that lost a page takes no more: the rest would be out of order
    // Starting the painter already opened the first sheet; asking for a page before anything is
    // drawn would leave a blank one in front.
    if (d.pages > 0 && !d.newPage()) {
        d.drawFailed = true;
        outcome_.error = QStringLiteral("A new page could not be started.");
        return false;
    }
    for (const PrintItem& item : page.items) {
        const Device::Face& f = d.face(item.font);
        d.painter.setFont(f.font);
        // Items are placed by their top left corner; the painter wants the baseline.
        const QPointF at(item.x * d.dotsPerThouX, item.y * d.dotsPerThouY + f.ascent);
        d.painter.drawText(at, item.text);
    }
    ++d.pages;
    return true;
}

PrintOutcome PrintJob::finish()
{
    // Also the way out after a failed begin(), whose error and false ok are returned unchanged.
    if (finished_)
        return outcome_;
    finished_ = true;
    if (!device_) {
        // Never begun: nothing was asked for, so nothing failed.
        outcome_.ok = outcome_.error.isEmpty();
        return outcome_;
    }
    Device& d = *device_;
    if (d.pages == 0 && !d.drawFailed) {
        // Begun but given no page: ending the painter would put out one blank sheet, so the job
        // is called off and no file is left behind. Not every printer engine honours abort(),
        // so callers that may end up with no page begin a job only with its first page.
        if (d.printer)
            printerAccess()->abort(*d.printer);
        if (d.painter.isActive())
            d.painter.end();
        // The painter has to end before its writer goes, and the writer has to close the file
        // before it is removed.
        if (d.pdf) {
            d.pdf.reset();
            QFile::remove(d.pdfPath);
        }
        outcome_ = PrintOutcome{};
        outcome_.ok = true;
        return outcome_;
    }
    const bool ended = d.painter.end();
    // Filled in for a failed job too, so that the user learns how many pages came out before it
    // stopped.
    outcome_.pages = d.pages;
    outcome_.pdfPath = d.pdfPath;
    outcome_.ok = ended && !d.drawFailed;
    if (!ended && outcome_.error.isEmpty())
        outcome_.error = QStringLiteral("The print job could not be completed.");
    if (outcome_.ok && d.pdf) {
        d.pdf.reset(); // flushes and closes the file
        // The file can be judged only after the writer has closed it; a missing or empty one turns
        // the success into a failure.
        const QFileInfo fi(d.pdfPath);
        if (!fi.exists() || fi.size() == 0) {
            outcome_.ok = false;
            outcome_.error =
                QStringLiteral("The file %1 could not be written.").arg(QDir::toNativeSeparators(d.pdfPath));
        }
    }
    return outcome_;
}

PrintOutcome printDocument(const PrintDocument& doc)
{
    if (doc.pages.empty()) {
        PrintOutcome none;
        none.ok = true;
        return none;
    }
    PrintJob job(doc.name);
    // A refused page ends the loop, but finish() still completes the pages drawn before it.
    for (const PrintPage& page : doc.pages)
        if (!job.addPage(page))
            break;
    return job.finish();
}

// --- PageFlow ---------------------------------------------------------------------------------

PageFlow::PageFlow(Area header, Area detail, HeaderFn header_fn)
    : header_(header), detail_(detail), headerFn_(std::move(header_fn))
{
}

void PageFlow::addBand(int height, const std::vector<PrintItem>& items)
{
    // A band that fills the area exactly still fits: with a height of 9000 and 8840 used, 160 more
    // stays on the page and 161 opens a new one.
    const bool fits = !pages_.empty() && (used_ + height <= detail_.h || bandCounts_.back() == 0);
    if (!fits) {
        PrintPage page;
        if (headerFn_) {
            for (PrintItem item : headerFn_()) {
                item.x += header_.x;
                item.y += header_.y;
                page.items.push_back(std::move(item));
            }
        }
        pages_.push_back(std::move(page));
        bandCounts_.push_back(0);
        used_ = 0;
    }
    // A new page takes its band without a second check, so one taller than the area runs past the
    // bottom and the next band opens another page.
    PrintPage& page = pages_.back();
    for (PrintItem item : items) {
        item.x += detail_.x;
        // With the area at y 1000 and 320 used, an item at y 20 in its band lands at 1340.
        item.y += detail_.y + used_;
        page.items.push_back(std::move(item));
    }
    // The stated height moves the next band down, not the extent of the items, so a height too
    // small makes bands overlap.
    used_ += height;
    ++bandCounts_.back();
}

std::vector<PrintPage> PageFlow::takePages(bool all)
{
    // Of three pages held, two go and the last stays open with used_ still true for it. With `all`
    // none is left, and the next band opens a page with a fresh header.
    const size_t n = all ? pages_.size() : static_cast<size_t>(finishedPages());
    std::vector<PrintPage> out(std::make_move_iterator(pages_.begin()),
                               std::make_move_iterator(pages_.begin() + static_cast<std::ptrdiff_t>(n)));
    pages_.erase(pages_.begin(), pages_.begin() + static_cast<std::ptrdiff_t>(n));
    // Kept in step with pages_, entry for entry; page numbers given to bandsOnPage() therefore
    // count from the first page still held.
    bandCounts_.erase(bandCounts_.begin(), bandCounts_.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

} // namespace qb
