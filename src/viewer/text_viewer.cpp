#include "viewer/text_viewer.h"

#include "data/context.h"
#include "data/globals.h"
#include "data/tables.h"
#include "desktop/launcher.h"
#include "messages/messages.h"
#include "store/text_qstring.h"
#include "textfile/text_file.h"
#include "ui/progress_window.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>
#include <utility>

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
    if (!source_ || line >= count_)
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
    count_ = 0;
}

void ViewerLines::clear()
{
    source_.reset();
    count_ = 0;
}

std::vector<Text> ViewerLines::entries(const Source& source, int64_t lines, int64_t first, int64_t n)
{
    std::vector<Text> out;
    lines = std::min(lines, source.index.count());
    if (first < 0 || n <= 0 || first >= lines)
        return out;
    n = std::min(n, lines - first);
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
    const std::vector<Text> entries =
        ViewerLines::entries(source, lines, page * TextViewer::PageLines, TextViewer::PageLines);
    out.items.reserve(entries.size());
    for (size_t band = 0; band < entries.size(); ++band)
        // Trailing blanks print nothing; leaving them off keeps the pages small.
        out.items.push_back(
            PrintItem{BodyX + StringX, BodyY + static_cast<int>(band) * BandHeight, trimmedQ(entries[band]), font});
    return out;
}

// The layouts' own place for the pages: the working directory, when the program was started there
// without a database option. Otherwise the documents folder.
PdfPlace pdfPlace()
{
    return Station::main().location() == sqliteFile(DatabaseFileName) ? PdfPlace::WorkingDirectory
                                                                      : PdfPlace::Documents;
}

// One print of the viewer's lines. Its pages are laid out and drawn on the print's own thread, a
// line read from the file as its page comes; the print keeps the file and its index, so the viewer
// may load another file meanwhile, or close. A file written anew while it prints stops the print.
class ViewerPrint : public QObject {
public:
    // `owner`: the window whose notice this print's outcome is (the browse).
    ViewerPrint(std::shared_ptr<const ViewerLines::Source> source, int64_t lines, QObject* owner,
                std::function<void(const PrintOutcome&)> done)
        : QObject(QCoreApplication::instance()), owner_(owner), done_(std::move(done))
    {
        // The program stays usable meanwhile: the arrow with the busy sign, not the hourglass.
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        const int64_t pages = (lines + TextViewer::PageLines - 1) / TextViewer::PageLines;
        PrintTarget target{QStringLiteral("ASC5"), QFileInfo(QFile::decodeName(source->file->path())).fileName(),
                           pdfPlace(), std::nullopt};
        spool_ = new PrintSpool(
            std::move(target),
            [source, lines, pages, part = source->part,
             page = int64_t(0)](QString& error) mutable -> std::optional<PrintPage> {
                if (page >= pages)
                    return std::nullopt;
                if (source->file->changeSince(part) == FileChange::Rewritten) {
                    error = QStringLiteral("The file changed while it was printed.");
                    return std::nullopt;
                }
                return pageOf(*source, lines, page++);
            },
            this);
        connect(spool_, &PrintSpool::finished, this, &ViewerPrint::finish);
        // The program ending prints what has been drawn.
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { delete this; });
    }
    ~ViewerPrint() override
    {
        if (!finished_)
            QGuiApplication::restoreOverrideCursor();
    }

private:
    void finish(const PrintOutcome& outcome)
    {
        finished_ = true;
        QGuiApplication::restoreOverrideCursor();
        {
            // Silent for a printer; says where the pages went when there is none.
            DialogOwner over(owner_);
            showPrintOutcome(outcome, QStringLiteral("Printing Text"));
        }
        if (done_)
            done_(outcome);
        deleteLater();
    }

    QPointer<QObject> owner_;
    std::function<void(const PrintOutcome&)> done_;
    PrintSpool* spool_ = nullptr;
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

// The load under way: the reading, and the progress window once the load has taken a while.
struct TextViewer::Load {
    std::shared_ptr<FileLoad> reading;
    QPointer<ProgressWindow> progress;
    QTimer progressDelay;
    int64_t size = 0;     // of the file when the load began
    int64_t position = 0; // bytes gone by in the steps taken
    int percent = 0;
    Place keep;                   // to be found again once the lines are there
    bool keeping = false;         // `keep` waits for its lines
    bool toldWhileAsking = false; // a step came while the user was asked
};

TextViewer::TextViewer(ViewerList* list, QObject* parent)
    : QObject(parent), list_(list), memoryLimit_(physicalMemory() / 4)
{
    showRows();
    FileLoad::prepare();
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
    // The rows read the lines held now; a later load gives the list new rows. Before rows are read,
    // the file is asked whether it still holds them.
    list_->setRows(
        lines_.count(),
        [source = lines_.source()](int64_t row) -> QString {
            if (!source)
                return {};
            std::string buffer;
            return trimmedQ(entryFrom(*source, row, buffer));
        },
        [this] { return rowsStillTrue(); });
}

ProgressWindow* TextViewer::progressWindow() const
{
    return load_ ? load_->progress.data() : nullptr;
}

int64_t TextViewer::bytesRead() const
{
    return load_ ? load_->reading->position() : 0;
}

void TextViewer::CheckViewerFile(const Text& fileNameField)
{
    currentFileName_ = fitted(fileNameField, NameWidth);
    if (currentFileName_ == lastViewedFile_) {
        // The same file: shown anew only when another program changed it meanwhile.
        if (state_ == State::Filled)
            rowsStillTrue();
        return;
    }
    globals().ViewFileName = currentFileName_;
    // Remembered before the load runs, whatever its outcome: a name that failed is not tried
    // again until the highlighted record names another file.
    lastViewedFile_ = currentFileName_;
    LoadViewerFile();
}

void TextViewer::LoadViewerFile()
{
    abandonLoad();
    ++loadSerial_;
    lines_.clear();
    showRows();
    // Read once: other windows set the shared name too.
    loadName_ = fitted(globals().ViewFileName, NameWidth);
    const QString path = trimmedQ(loadName_);
    if (path.isEmpty()) {
        setEmptyDisabled();
        emit loadFinished();
        return;
    }
    setEnabled(true);
    if (!openForLoad(path, toQString(loadName_))) {
        emit loadFinished();
        return;
    }
    beginReading({}, false);
}

bool TextViewer::openForLoad(const QString& path, const QString& shownName)
{
    DialogOwner over(list_ ? list_->window() : nullptr); // the load errors, over the browse
    auto file = std::make_unique<TextFile>();
    if (!file->open(path, error_)) {
        setEmptyDisabled();
        ShowStandardMessage(error_, MSG_FILE_LOAD_ERROR, shownName);
        return false;
    }
    if (file->size() == 0) {
        file.reset();
        setEmptyDisabled();
        ShowStandardMessage(error_, MSG_FILE_EMPTY, shownName);
        return false;
    }
    lines_.start(std::move(file));
    showRows();
    return true;
}

void TextViewer::beginReading(const Place& keep, bool growing)
{
    load_ = std::make_unique<Load>();
    state_ = State::Loading;
    const TextFile& file = *lines_.source()->file;
    load_->size = growing ? file.stamp().size : file.size();
    load_->position = file.position();
    load_->keep = keep;
    load_->keeping = keep.current >= 0 || keep.top > 0;
    if (growing) {
        // The lines shown stay; the progress counts what was added.
        load_->percent = load_->size > 0 ? static_cast<int>(load_->position * 100 / load_->size) : 0;
    }
    const int serial = loadSerial_;
    // Told on the reading's thread: only posted from there. The reading is stopped, and tells no
    // more, before this viewer goes.
    load_->reading = FileLoad::start(lines_.source(), {budget_.bytes, budget_.milliseconds, StepBytes}, memoryLimit_,
                                     [this, serial] {
                                         QMetaObject::invokeMethod(
                                             this, [this, serial] { onTold(serial); }, Qt::QueuedConnection);
                                     });
    if (progressDelay_ <= 0) {
        showProgress();
    } else {
        load_->progressDelay.setSingleShot(true);
        connect(&load_->progressDelay, &QTimer::timeout, this, &TextViewer::showProgress);
        load_->progressDelay.start(progressDelay_);
    }
}

void TextViewer::showProgress()
{
    if (!load_ || load_->progress)
        return;
    QWidget* owner = list_ ? list_->window() : nullptr;
    auto* progress = new ProgressWindow(owner);
    load_->progress = progress;
    progress->setTitle(QStringLiteral("Reading File"));
    progress->setBarPercent(load_->percent);
    progress->setText3(load_->position == 0 ? QStringLiteral("0% Completed")
                                            : QString::asprintf("%3d%% Completed (%lld) bytes", load_->percent,
                                                                static_cast<long long>(load_->position)));
    progress->setText1(QString());
    connect(progress, &ProgressWindow::cancelRequested, this, &TextViewer::askToStop);
    if (owner) // over the browse whose file it reads, where the user looks
        progress->move(owner->frameGeometry().center() - progress->rect().center());
    progress->open();
}

void TextViewer::onTold(int serial)
{
    if (serial != loadSerial_ || !load_)
        return;
    if (state_ == State::AskingToStop) {
        load_->toldWhileAsking = true; // taken once the answer is in
        return;
    }
    if (state_ == State::Loading)
        takeStep();
}

void TextViewer::takeStep()
{
    const FileLoad::Step step = load_->reading->take();
    lines_.setCount(step.lines);
    if (list_)
        list_->setRowCount(step.lines);
    if (step.end == FileLoad::End::OutOfMemory) {
        refuse();
        return;
    }
    load_->position = step.position;
    if (load_->keeping)
        restorePlace(false);
    if (load_->percent < 100) {
        // The part of a line still being read counts too, so the bar moves through a long one.
        const int64_t size = std::max<int64_t>(load_->size, 1);
        load_->percent = static_cast<int>(std::min<int64_t>(100, step.position * 100 / size));
        if (ProgressWindow* progress = load_->progress) {
            progress->setBarPercent(load_->percent);
            progress->setText3(QString::asprintf("%3d%% Completed (%lld) bytes", load_->percent,
                                                 static_cast<long long>(step.position)));
        }
    }
    emit stepTaken();
    if (step.end == FileLoad::End::Ended)
        endLoad(true);
    else if (step.end == FileLoad::End::Rewritten)
        readAgain(); // its lines may mix the old bytes and the new
}

void TextViewer::refuse()
{
    abandonLoad();
    lines_.clear();
    showRows();
    setEmptyDisabled();
    error_.code = DriverFailure;
    error_.text = std::strerror(ENOMEM);
    error_.driverCode = std::to_string(ENOMEM);
    DialogOwner over(list_ ? list_->window() : nullptr);
    ShowStandardMessage(error_, MSG_FILE_LOAD_ERROR, toQString(loadName_));
    emit loadFinished();
}

void TextViewer::askToStop()
{
    if (state_ != State::Loading || !load_)
        return;
    state_ = State::AskingToStop;
    load_->reading->pause();
    // The question runs a short modal loop: the viewer may be cleared, reloaded or gone after it.
    const QPointer<TextViewer> self(this);
    const int serial = loadSerial_;
    DialogOwner over(load_->progress);
    const int answer = ShowStandardMessage(error_, MSG_CONFIRM_STOP_LOADING, toQString(loadName_));
    if (!self || serial != loadSerial_ || state_ != State::AskingToStop)
        return;
    if (answer == AnswerOk) {
        endLoad(false); // the lines read so far stay
        return;
    }
    // On from where it was.
    state_ = State::Loading;
    load_->reading->resume();
    if (std::exchange(load_->toldWhileAsking, false))
        takeStep();
}

void TextViewer::endLoad(bool complete)
{
    ViewerLines::Source& source = *lines_.source();
    if (complete) {
        source.part = source.file->indexed();
    } else {
        const int64_t n = lines_.count();
        const LineSpan last = n > 0 ? source.index.span(n - 1) : LineSpan{source.file->markBytes(), 0};
        source.part = source.file->describe(last.start + last.bytes);
    }
    if (load_->keeping)
        restorePlace(true);
    abandonLoad();
    state_ = State::Filled;
    setEnabled(true);
    emit loadFinished();
}

void TextViewer::abandonLoad()
{
    if (!load_)
        return;
    load_->reading->stop();
    if (ProgressWindow* progress = load_->progress) {
        progress->disconnect(this);
        progress->closeWindow();
        progress->deleteLater();
    }
    load_.reset();
}

bool TextViewer::rowsStillTrue()
{
    if (state_ != State::Filled || !lines_.source())
        return true;
    ViewerLines::Source& source = *lines_.source();
    switch (source.file->changeSince(source.part)) {
    case FileChange::None: return true;
    case FileChange::Grew:
        // The rows shown are still right; the lines added come after them.
        source.file->resumeAt(source.part.end);
        beginReading({}, true);
        return true;
    case FileChange::Rewritten: break;
    }
    readAgain();
    return false;
}

void TextViewer::readAgain()
{
    // Where the user was: found again in the new lines, as far as there are lines.
    Place keep;
    if (load_ && load_->keeping)
        keep = load_->keep;
    else if (list_)
        keep = {list_->currentRow(), list_->topRow()};
    abandonLoad();
    ++loadSerial_;
    lines_.clear();
    showRows();
    if (!openForLoad(trimmedQ(loadName_), toQString(loadName_))) {
        emit loadFinished();
        return;
    }
    beginReading(keep, false);
}

void TextViewer::restorePlace(bool atEnd)
{
    if (!list_ || !load_)
        return;
    const Place& keep = load_->keep;
    const int64_t needed = std::max(keep.current, keep.top + list_->visibleRows());
    if (!atEnd && lines_.count() <= needed)
        return;
    load_->keeping = false;
    if (keep.current >= 0)
        list_->setCurrentRow(keep.current);
    list_->setTopRow(keep.top);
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
    if (isLoading())
        state_ = State::Filled; // stopped, with nothing left to show
    lines_.clear();
    showRows();
}

int64_t TextViewer::printedPageCount() const
{
    return (lines_.count() + PageLines - 1) / PageLines;
}

PrintPage TextViewer::printedPage(int64_t page) const
{
    const auto& source = lines_.source();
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
