#include "desktop/print_model.h"

#include "desktop/launcher.h"
#include "desktop/printer_access.h"
#include "dialogs/dialogs.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QStandardPaths>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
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

bool sameFont(const FontSpec& a, const FontSpec& b)
{
    return a.points == b.points && a.bold == b.bold && a.italic == b.italic && a.underline == b.underline &&
           a.face == b.face;
}

} // namespace

void setPrintPdfOverride(const QString& pdfPath)
{
    pdfOverride() = pdfPath;
}

QString pdfFolder(PdfPlace place)
{
    if (place == PdfPlace::WorkingDirectory)
        return QDir::currentPath();
    // Where the desktop's user folders say (XDG_DOCUMENTS_DIR), else ~/Documents.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return folder.isEmpty() ? QDir::homePath() : folder;
}

namespace {

// A file name from a text: no folder separator, no control character, no leading dot.
QString fileNamePart(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        out += c == QLatin1Char('/') || c.category() == QChar::Other_Control ? QLatin1Char('-') : c;
    out = out.trimmed();
    while (out.startsWith(QLatin1Char('.')))
        out.remove(0, 1);
    return out.isEmpty() ? QStringLiteral("Printout") : out;
}

} // namespace

QString reservePdfPath(const PrintTarget& target)
{
    const QString folder = target.folder.isEmpty() ? pdfFolder(target.place) : target.folder;
    QDir().mkpath(folder);
    const QDir dir(folder);
    const QString stem = QStringLiteral("%1 %2").arg(fileNamePart(target.title.isEmpty() ? target.name : target.title),
                                                     QDate::currentDate().toString(Qt::ISODate));
    QString path = dir.absoluteFilePath(stem + QStringLiteral(".pdf"));
    for (int n = 2; n < 10000; ++n) {
        // Made at once and only when new: two stations printing at the same moment take two names.
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        if (!f.exists())
            break; // the folder cannot take it: the job says so
        path = dir.absoluteFilePath(QStringLiteral("%1 (%2).pdf").arg(stem).arg(n));
    }
    return path;
}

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
    if (!outcome.error.isEmpty())
        why = outcome.error + QStringLiteral("  ");
    else if (!outcome.printingProblem.isEmpty())
        why = outcome.printingProblem + QStringLiteral("  ");
    else if (outcome.noPrinter)
        why = QStringLiteral("No printer is installed.  ");
    const QString text =
        QStringLiteral("%1The pages were written to %2.").arg(why, QDir::toNativeSeparators(outcome.pdfPath));
    if (dialogs().noticeWithAction(title, text, QStringLiteral("Open")))
        launcher().start(QStringLiteral("xdg-open"), {outcome.pdfPath});
}

// --- PrintJob ---------------------------------------------------------------------------------

struct PrintJob::Device {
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

    const Face& face(const FontSpec& spec)
    {
        const auto key = std::make_tuple(spec.face, spec.points, spec.bold, spec.italic, spec.underline);
        auto it = faces.find(key);
        if (it == faces.end()) {
            QPaintDevice* pd = paintDevice();
            Face f{QFont(makeFont(spec), pd), 0};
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

PrintJob::PrintJob(PrintTarget target) : target_(std::move(target)) {}

PrintJob::PrintJob(QString name) : target_{name, name, PdfPlace::Documents, std::nullopt, {}} {}

PrintJob::~PrintJob()
{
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
    if (finished_)
        return false;
    auto dev = std::make_unique<Device>();

    const QString forced = target_.pdfOverride ? *target_.pdfOverride : pdfOverride();
    // The print support is loaded only for a print that may reach a printer.
    const PrinterAccess* printers = forced.isEmpty() ? printerAccess(&outcome_.printingProblem) : nullptr;
    outcome_.noPrinter = forced.isEmpty() && (!printers || !printers->hasDefault());
    QString printerName;
    if (printers && !outcome_.noPrinter)
        dev->printer = printers->openDefault(target_.name, printerName);
    if (dev->printer) {
        if (!dev->painter.begin(dev->printer.get())) {
            // A printer that will not start: keep the pages in a PDF rather than lose them.
            outcome_.error = QStringLiteral("The printer %1 could not be started.").arg(printerName);
            dev->printer.reset();
        }
    }
    if (!dev->printer) {
        dev->pdfPath = forced.isEmpty() ? reservePdfPath(target_) : forced;
        dev->pdf = std::make_unique<QPdfWriter>(dev->pdfPath);
        dev->pdf->setTitle(target_.title.isEmpty() ? target_.name : target_.title);
        dev->pdf->setCreator(QStringLiteral("Quillbox"));
        dev->pdf->setResolution(PdfResolution);
        dev->pdf->setPageLayout(
            QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        if (!dev->painter.begin(dev->pdf.get())) {
            QString why =
                QStringLiteral("The file %1 could not be written.").arg(QDir::toNativeSeparators(dev->pdfPath));
            outcome_.error = outcome_.error.isEmpty() ? why : outcome_.error + QStringLiteral("  ") + why;
            finished_ = true;
            if (forced.isEmpty())
                QFile::remove(dev->pdfPath); // the name it had taken
            return false;
        }
    }
    QPaintDevice* pd = dev->paintDevice();
    dev->dotsPerThouX = pd->logicalDpiX() / 1000.0;
    dev->dotsPerThouY = pd->logicalDpiY() / 1000.0;
    device_ = std::move(dev);
    return true;
}

void PrintJob::beginUnlessPrinter()
{
    const QString forced = target_.pdfOverride ? *target_.pdfOverride : pdfOverride();
    const PrinterAccess* printers = forced.isEmpty() ? printerAccess() : nullptr;
    if (!printers || !printers->hasDefault())
        begin();
}

bool PrintJob::addPage(const PrintPage& page)
{
    if (!begin())
        return false;
    Device& d = *device_;
    if (d.drawFailed)
        return false; // a job that lost a page takes no more: the rest would be out of order
    if (d.pages > 0 && !d.newPage()) {
        d.drawFailed = true;
        outcome_.error = QStringLiteral("A new page could not be started.");
        return false;
    }
    const Device::Face* f = nullptr;
    const FontSpec* spec = nullptr;
    for (const PrintItem& item : page.items) {
        // Items of one font follow each other: the painter is told of a font when it changes.
        if (!spec || !sameFont(*spec, item.font)) {
            spec = &item.font;
            f = &d.face(item.font);
            d.painter.setFont(f->font);
        }
        // Items are placed by their top left corner; the painter wants the baseline.
        const QPointF at(item.x * d.dotsPerThouX, item.y * d.dotsPerThouY + f->ascent);
        d.painter.drawText(at, item.text);
    }
    ++d.pages;
    return true;
}

PrintOutcome PrintJob::finish()
{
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
        if (d.pdf) {
            d.pdf.reset();
            QFile::remove(d.pdfPath);
        }
        outcome_ = PrintOutcome{};
        outcome_.ok = true;
        return outcome_;
    }
    const bool ended = d.painter.end();
    outcome_.pages = d.pages;
    outcome_.pdfPath = d.pdfPath;
    outcome_.ok = ended && !d.drawFailed;
    if (!ended && outcome_.error.isEmpty())
        outcome_.error = QStringLiteral("The print job could not be completed.");
    if (outcome_.ok && d.pdf) {
        d.pdf.reset(); // flushes and closes the file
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
    for (const PrintPage& page : doc.pages)
        if (!job.addPage(page))
            break;
    return job.finish();
}

// --- PrintSpool -------------------------------------------------------------------------------

struct PrintSpool::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<PrintPage> queue;
    bool closed = false;    // no more pages are handed in
    bool stopping = false;  // the source makes no more
    bool wantsRoom = false; // the queue was found full
    bool failed = false;    // the job takes no more pages
    std::atomic<int> printed{0};
    PrintSpool* spool = nullptr; // told of progress while it lives
    PrintOutcome outcome;
};

PrintSpool::PrintSpool(PrintTarget target, QObject* parent) : QObject(parent)
{
    start(std::move(target), {});
}

PrintSpool::PrintSpool(PrintTarget target, PageSource source, QObject* parent) : QObject(parent)
{
    start(std::move(target), std::move(source));
}

void PrintSpool::start(PrintTarget target, PageSource source)
{
    // The pages go where printing went when the print was asked for.
    if (!target.pdfOverride)
        target.pdfOverride = pdfOverride();
    if (target.folder.isEmpty())
        target.folder = pdfFolder(target.place);
    shared_ = std::make_shared<Shared>();
    shared_->spool = this;
    thread_ = std::thread([shared = shared_, target = std::move(target), source = std::move(source)] {
        PrintJob job(target);
        job.beginUnlessPrinter(); // while the first page is being made
        QString sourceError;
        for (;;) {
            std::optional<PrintPage> page;
            if (source) {
                {
                    const std::lock_guard lock(shared->mutex);
                    if (shared->stopping)
                        break;
                }
                page = source(sourceError);
            } else {
                std::unique_lock lock(shared->mutex);
                shared->wake.wait(lock, [&] { return !shared->queue.empty() || shared->closed; });
                if (!shared->queue.empty()) {
                    page = std::move(shared->queue.front());
                    shared->queue.pop_front();
                }
                if (shared->wantsRoom && shared->queue.size() <= QueuedPages / 2 && shared->spool) {
                    shared->wantsRoom = false;
                    QMetaObject::invokeMethod(shared->spool, &PrintSpool::room, Qt::QueuedConnection);
                }
            }
            if (!page)
                break;
            if (!job.addPage(*page)) {
                const std::lock_guard lock(shared->mutex);
                shared->failed = true;
                break;
            }
            const int printed = ++shared->printed;
            PrintSpool* spool = nullptr;
            {
                const std::lock_guard lock(shared->mutex);
                spool = shared->spool;
            }
            // Outside the lock, so that a slot may ask the spool; a spool that is going waits for
            // this thread before it is gone.
            if (spool)
                emit spool->pagePrinted(printed);
        }
        PrintOutcome outcome = job.finish();
        if (!sourceError.isEmpty()) {
            outcome.ok = false;
            outcome.error = sourceError;
        }
        const std::lock_guard lock(shared->mutex);
        shared->failed = true;
        shared->outcome = outcome;
        if (shared->spool)
            QMetaObject::invokeMethod(shared->spool, &PrintSpool::onFinished, Qt::QueuedConnection);
    });
}

PrintSpool::~PrintSpool()
{
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->spool = nullptr;
        shared_->closed = true;
        shared_->stopping = true; // a source makes no more; pages handed in are still printed
    }
    shared_->wake.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool PrintSpool::add(PrintPage page)
{
    {
        const std::lock_guard lock(shared_->mutex);
        if (shared_->failed || shared_->closed)
            return false;
        shared_->queue.push_back(std::move(page));
        if (shared_->queue.size() >= static_cast<size_t>(QueuedPages))
            shared_->wantsRoom = true;
    }
    shared_->wake.notify_one();
    return true;
}

bool PrintSpool::hasRoom() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->queue.size() < static_cast<size_t>(QueuedPages) && !shared_->failed;
}

void PrintSpool::close()
{
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
    }
    shared_->wake.notify_all();
}

void PrintSpool::stop()
{
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        shared_->stopping = true;
    }
    shared_->wake.notify_all();
}

int PrintSpool::pagesPrinted() const
{
    return shared_->printed.load();
}

void PrintSpool::onFinished()
{
    if (finished_)
        return;
    if (thread_.joinable())
        thread_.join(); // it has told its outcome: it ends at once
    {
        const std::lock_guard lock(shared_->mutex);
        outcome_ = shared_->outcome;
    }
    finished_ = true;
    emit finished(outcome_);
}

// --- PageFlow ---------------------------------------------------------------------------------

PageFlow::PageFlow(Area header, Area detail, HeaderFn header_fn)
    : header_(header), detail_(detail), headerFn_(std::move(header_fn))
{
}

void PageFlow::addBand(int height, const std::vector<PrintItem>& items)
{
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
    PrintPage& page = pages_.back();
    for (PrintItem item : items) {
        item.x += detail_.x;
        item.y += detail_.y + used_;
        page.items.push_back(std::move(item));
    }
    used_ += height;
    ++bandCounts_.back();
}

std::vector<PrintPage> PageFlow::takePages(bool all)
{
    const size_t n = all ? pages_.size() : static_cast<size_t>(finishedPages());
    std::vector<PrintPage> out(std::make_move_iterator(pages_.begin()),
                               std::make_move_iterator(pages_.begin() + static_cast<std::ptrdiff_t>(n)));
    pages_.erase(pages_.begin(), pages_.begin() + static_cast<std::ptrdiff_t>(n));
    bandCounts_.erase(bandCounts_.begin(), bandCounts_.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

} // namespace qb
