#include "viewer/text_viewer.h"

#include "data/globals.h"
#include "desktop/launcher.h"
#include "messages/messages.h"
#include "store/text_qstring.h"
#include "textfile/text_file.h"
#include "ui/progress_window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <unistd.h>

namespace qb {

// ---------------------------------------------------------------------------------------------
// ViewerLines

namespace {

Text entryFrom(const ViewerLines::Source& source, int64_t line, std::string& buffer)
{
    if (line < 0 || line >= source.index.count())
        return Text(ViewerLines::EntryWidth, U' ');
    const TextLine l = source.file->readLine(source.index.span(line), buffer);
    return decodeTextLine(l.head, source.file->encoding(), ViewerLines::EntryWidth);
}

} // namespace

Text ViewerLines::entry(int64_t line) const
{
    if (!source_)
        return Text(EntryWidth, U' ');
    std::string buffer;
    return entryFrom(*source_, line, buffer);
}

TextEncoding ViewerLines::encoding() const
{
    return source_ ? source_->file->encoding() : TextEncoding::PerLine;
}

void ViewerLines::start(std::unique_ptr<TextFile> file)
{
    source_ = std::make_shared<Source>();
    source_->file = std::move(file);
}

bool ViewerLines::readOn(int64_t budget)
{
    return source_ && source_->file->indexLines(source_->index, budget);
}

int64_t ViewerLines::position() const
{
    return source_ ? source_->file->position() : 0;
}

void ViewerLines::clear()
{
    source_.reset();
}

std::vector<Text> ViewerLines::entries(const Source& source, int64_t first, int64_t n)
{
    std::vector<Text> out;
    if (first < 0 || n <= 0 || first >= source.index.count())
        return out;
    n = std::min(n, source.index.count() - first);
    out.reserve(static_cast<size_t>(n));
    std::string buffer;
    for (int64_t i = first; i < first + n; ++i)
        out.push_back(entryFrom(source, i, buffer));
    return out;
}

// ---------------------------------------------------------------------------------------------
// The list control

QWidget* makeViewerList(const ControlSpec& spec, QWidget* parent)
{
    auto* view = new ViewerList(parent);
    view->setFont(makeFont(spec.font.value_or(FontSpec{QStringLiteral("Arial"), 8, true})));
    if (spec.color.isValid()) {
        QPalette pal = view->palette();
        pal.setColor(QPalette::Text, spec.color);
        view->setPalette(pal);
    }
    view->setAccessibleName(spec.text.isEmpty() ? QStringLiteral("Viewer") : spec.text);
    return view;
}

// ---------------------------------------------------------------------------------------------
// Printing

namespace {

// ASC5:REPORT: body at (500, 500), 7500 x 10000; one detail band 167 high with the entry at
// (104, 0); so 59 lines a page.
PrintPage pageOf(const ViewerLines::Source& source, int64_t lines, int64_t page)
{
    constexpr int BodyX = 500, BodyY = 500, BandHeight = 167, StringX = 104;
    const FontSpec font{QStringLiteral("Fixedsys"), 9, false};
    PrintPage out;
    const int64_t first = page * TextViewer::PageLines;
    const std::vector<Text> entries =
        ViewerLines::entries(source, first, std::min<int64_t>(TextViewer::PageLines, lines - first));
    out.items.reserve(entries.size());
    for (size_t band = 0; band < entries.size(); ++band)
        // Trailing blanks print nothing; leaving them off keeps the pages small.
        out.items.push_back(
            PrintItem{BodyX + StringX, BodyY + static_cast<int>(band) * BandHeight, trimmedQ(entries[band]), font});
    return out;
}

// One print of the viewer's lines: a few pages at a time from the event loop, each sent to the job
// as soon as it is laid out, so that a long file neither holds its pages in memory nor stops the
// program while it prints. It keeps the file and its index, so the viewer may load another file
// meanwhile, or close.
class ViewerPrint : public QObject {
public:
    static constexpr int SliceMilliseconds = 20;

    // `owner`: the window whose notice this print's outcome is (the browse).
    ViewerPrint(std::shared_ptr<const ViewerLines::Source> source, int64_t lines, QObject* owner,
                std::function<void(const PrintOutcome&)> done)
        : QObject(QCoreApplication::instance()), source_(std::move(source)), lines_(lines),
          pages_((lines + TextViewer::PageLines - 1) / TextViewer::PageLines), owner_(owner), done_(std::move(done)),
          job_(QStringLiteral("ASC5"))
    {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        // Started at once, so the pages go where printing went when Print was pressed; a job that
        // cannot start is told with the first page.
        job_.begin();
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, &ViewerPrint::slice);
        // The program ending prints what has been laid out.
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { finish(false); });
        timer_.start();
    }
    ~ViewerPrint() override { finish(false); }

private:
    void slice()
    {
        QElapsedTimer clock;
        clock.start();
        bool failed = false;
        while (page_ < pages_ && !failed && clock.elapsed() < SliceMilliseconds) {
            failed = !job_.addPage(pageOf(*source_, lines_, page_));
            page_ += failed ? 0 : 1;
        }
        if (page_ == pages_ || failed)
            finish(true);
    }
    void finish(bool tellUser)
    {
        if (finished_)
            return;
        finished_ = true;
        timer_.stop();
        const PrintOutcome outcome = job_.finish();
        QGuiApplication::restoreOverrideCursor();
        if (tellUser) {
            {
                // Silent for a printer; says where the pages went when there is none.
                DialogOwner over(owner_);
                showPrintOutcome(outcome, QStringLiteral("Printing Text"));
            }
            if (done_)
                done_(outcome);
            deleteLater();
        }
    }

    std::shared_ptr<const ViewerLines::Source> source_;
    int64_t lines_;
    int64_t pages_;
    int64_t page_ = 0;
    QPointer<QObject> owner_;
    std::function<void(const PrintOutcome&)> done_;
    PrintJob job_;
    QTimer timer_;
    bool finished_ = false;
};

int64_t physicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<int64_t>(pages) * size : int64_t(1) << 32;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TextViewer

TextViewer::TextViewer(ViewerList* list, QObject* parent)
    : QObject(parent), list_(list), memoryLimit_(physicalMemory() / 4)
{
    showRows();
}

TextViewer::~TextViewer()
{
    abandonLoad();
    if (list_)
        list_->setRows(0, {});
}

void TextViewer::showRows()
{
    if (!list_)
        return;
    // The rows read the lines held now; a later load gives the list new rows.
    list_->setRows(lines_.count(), [source = lines_.source()](int64_t row) -> QString {
        if (!source)
            return {};
        std::string buffer;
        return trimmedQ(entryFrom(*source, row, buffer));
    });
}

void TextViewer::CheckViewerFile(const Text& fileNameField)
{
    currentFileName_ = fitted(fileNameField, NameWidth);
    if (currentFileName_ == lastViewedFile_)
        return;
    globals().ViewFileName = currentFileName_;
    // Remembered before the load runs, whatever its outcome: a name that failed is not tried
    // again until the highlighted record names another file.
    lastViewedFile_ = currentFileName_;
    LoadViewerFile();
}

void TextViewer::LoadViewerFile()
{
    DialogOwner over(list_ ? list_->window() : nullptr); // the load errors, over the browse
    abandonLoad();
    ++loadSerial_;
    lines_.clear();
    showRows();
    // Read once: other windows set the shared name too.
    loadName_ = fitted(globals().ViewFileName, NameWidth);
    const QString path = trimmedQ(loadName_);
    const QString shownName = toQString(loadName_);
    if (path.isEmpty()) {
        setEmptyDisabled();
        emit loadFinished();
        return;
    }
    setEnabled(true);
    auto file = std::make_unique<TextFile>();
    if (!file->open(path, error_)) {
        setEmptyDisabled();
        ShowStandardMessage(error_, MSG_FILE_LOAD_ERROR, shownName);
        emit loadFinished();
        return;
    }
    if (file->size() == 0) {
        file.reset();
        setEmptyDisabled();
        ShowStandardMessage(error_, MSG_FILE_EMPTY, shownName);
        emit loadFinished();
        return;
    }
    fileSize_ = file->size();
    lines_.start(std::move(file));
    showRows();
    loading_ = true;
    percent_ = 0;
    endReached_ = false;
    asking_ = false;

    QWidget* owner = list_ ? list_->window() : nullptr;
    progress_ = new ProgressWindow(owner);
    progress_->setTitle(QStringLiteral("Reading File"));
    progress_->setBarPercent(0);
    progress_->setText3(QStringLiteral("0% Completed"));
    progress_->setText1(QString());
    // A fresh handle already stands at the start of the file. The first step comes as soon as the
    // window is up, the others at the timer's pace: a small file is shown without waiting a tick.
    connect(progress_, &ProgressWindow::opened, this, [this] {
        if (loading_ && !asking_ && !progress_->timer().isActive())
            progress_->timer().start(0);
    });
    connect(&progress_->timer(), &QTimer::timeout, this, &TextViewer::step);
    connect(progress_, &ProgressWindow::cancelRequested, this, &TextViewer::askToStop);
    progress_->open();
}

void TextViewer::step()
{
    if (!loading_ || asking_)
        return;
    if (progress_->timer().interval() != ProgressWindow::TimerIntervalMs)
        progress_->timer().setInterval(ProgressWindow::TimerIntervalMs);
    // At least StepBytes, then on to the step's budget: by default until StepMilliseconds have
    // passed, so that big files load at the disk's pace while the window is still redrawn and
    // Cancel served several times a second. The clock is looked at every CheckEvery bytes.
    constexpr int64_t CheckEvery = 64 * 1024;
    QElapsedTimer clock;
    clock.start();
    const int64_t before = lines_.position();
    bool more = true;
    try {
        for (;;) {
            const int64_t done = lines_.position() - before;
            if (done >= budget_.bytes)
                break;
            if (budget_.milliseconds > 0 && done >= StepBytes && clock.elapsed() >= budget_.milliseconds)
                break;
            const int64_t toMinimum = done < StepBytes ? StepBytes - done : 0;
            more = lines_.readOn(std::min(budget_.bytes - done, std::max(toMinimum, CheckEvery)));
            if (lines_.memoryBytes() > memoryLimit_) {
                refuse();
                return;
            }
            if (!more)
                break;
        }
    } catch (const std::bad_alloc&) {
        refuse();
        return;
    }
    endReached_ = !more;
    if (list_)
        list_->setRowCount(lines_.count());
    if (percent_ < 100) {
        // The part of a line still being read counts too, so the bar moves through a long one.
        const int64_t done = lines_.position();
        percent_ = static_cast<int>(std::min<int64_t>(100, done * 100 / fileSize_));
        progress_->setBarPercent(percent_);
        progress_->setText3(QString::asprintf("%3d%% Completed (%lld) bytes", percent_, static_cast<long long>(done)));
    }
    if (endReached_)
        endLoad();
}

void TextViewer::refuse()
{
    closeLoad();
    lines_.clear();
    showRows();
    setEmptyDisabled();
    error_.code = DriverFailure;
    error_.text = std::strerror(ENOMEM);
    error_.driverCode = std::to_string(ENOMEM);
    ShowStandardMessage(error_, MSG_FILE_LOAD_ERROR, toQString(loadName_));
    emit loadFinished();
}

void TextViewer::askToStop()
{
    if (!loading_ || asking_)
        return;
    asking_ = true;
    progress_->timer().stop();
    // The question runs a short modal loop: the viewer may be cleared, reloaded or gone after it.
    const QPointer<TextViewer> self(this);
    const int serial = loadSerial_;
    DialogOwner over(progress_);
    const int answer = ShowStandardMessage(error_, MSG_CONFIRM_STOP_LOADING, toQString(loadName_));
    if (!self || serial != loadSerial_ || !loading_)
        return;
    asking_ = false;
    if (answer == AnswerOk)
        endLoad();
    else
        progress_->timer().start(); // on from where it was
}

void TextViewer::endLoad()
{
    closeLoad();
    if (list_)
        list_->setRowCount(lines_.count());
    state_ = State::Filled;
    setEnabled(true);
    emit loadFinished();
}

void TextViewer::closeLoad()
{
    if (progress_) {
        progress_->timer().stop();
        progress_->disconnect(this);
        progress_->closeWindow();
        progress_->deleteLater();
    }
    progress_ = nullptr;
    loading_ = false;
}

void TextViewer::abandonLoad()
{
    if (loading_ || progress_)
        closeLoad();
}

void TextViewer::setEmptyDisabled()
{
    state_ = State::EmptyDisabled;
    setEnabled(false);
}

void TextViewer::setEnabled(bool enabled)
{
    if (list_)
        list_->setEnabled(enabled);
}

void TextViewer::clear()
{
    abandonLoad();
    lines_.clear();
    showRows();
}

int64_t TextViewer::printedPageCount() const
{
    return (lines_.count() + PageLines - 1) / PageLines;
}

PrintPage TextViewer::printedPage(int64_t page) const
{
    const auto source = lines_.source();
    if (!source || page < 0 || page >= printedPageCount())
        return {};
    return pageOf(*source, lines_.count(), page);
}

void TextViewer::PrintViewerText()
{
    if (lines_.isEmpty())
        return;
    const QPointer<TextViewer> self(this);
    new ViewerPrint(lines_.source(), lines_.count(), list_ ? list_->window() : nullptr,
                    [self](const PrintOutcome& outcome) {
                        if (self)
                            emit self->printFinished(outcome);
                    });
}

void TextViewer::OpenViewerFileInEditor(const Text& fileNameField)
{
    // The whole name as one argument: a cut name would open another file.
    startTextEditor(trimmedQ(fileNameField));
}

} // namespace qb
