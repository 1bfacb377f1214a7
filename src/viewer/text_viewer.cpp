#include "viewer/text_viewer.h"

#include "data/globals.h"
#include "messages/messages.h"
#include "platform/launcher.h"
#include "platform/progress_window.h"
#include "platform/text_file.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QListView>
#include <QStyledItemDelegate>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace qb {

// ---------------------------------------------------------------------------------------------
// LineBytes

namespace {
constexpr size_t HugePage = size_t(2) << 20;
size_t roundedUp(size_t n)
{
    return (n + HugePage - 1) / HugePage * HugePage;
}
} // namespace

LineBytes::~LineBytes()
{
    clear();
}

void LineBytes::reserve(size_t bytes)
{
    if (bytes <= capacity_)
        return;
    const size_t capacity = roundedUp(bytes);
    void* p = data_ ? ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
                    : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    // Large pages: a hundred megabytes take a few hundred page faults instead of tens of thousands.
    ::madvise(p, capacity, MADV_HUGEPAGE);
    data_ = static_cast<char*>(p);
    capacity_ = capacity;
}

void LineBytes::append(std::string_view bytes)
{
    if (size_ + bytes.size() > capacity_)
        reserve(std::max(capacity_ + capacity_ / 2, size_ + bytes.size()));
    if (!bytes.empty())
        std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

void LineBytes::clear()
{
    if (data_)
        ::munmap(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

// ---------------------------------------------------------------------------------------------
// ViewerLines

ViewerLines::ViewerLines(QObject* parent) : QAbstractListModel(parent) {}

ViewerLines::~ViewerLines() = default;

int ViewerLines::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : shown_;
}

QVariant ViewerLines::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= shown_)
        return {};
    return toQString(entry(index.row()));
}

int64_t ViewerLines::endOf(int64_t line) const
{
    return ends_[static_cast<size_t>(line / BlockLines)][line % BlockLines];
}

std::string_view ViewerLines::bytesOf(int64_t line) const
{
    const int64_t start = line == 0 ? 0 : endOf(line - 1);
    std::string_view bytes(bytes_.data() + start, static_cast<size_t>(endOf(line) - start));
    // A byte-order mark says how the file is written; it is not part of the text.
    if (line == 0 && utf8_ && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    return bytes;
}

Text ViewerLines::entry(int64_t line) const
{
    if (line < 0 || line >= lines_)
        return Text(EntryWidth, U' ');
    return decodeTextLine(bytesOf(line), utf8_, EntryWidth);
}

void ViewerLines::clear()
{
    beginResetModel();
    bytes_.clear();
    ends_.clear();
    lines_ = 0;
    shown_ = 0;
    utf8_ = true;
    endResetModel();
}

void ViewerLines::reserveBytes(int64_t bytes)
{
    // The lines' bytes never exceed the file's, so one allocation holds them all; pages not
    // written to cost nothing.
    if (bytes > 0)
        bytes_.reserve(static_cast<size_t>(bytes));
}

void ViewerLines::append(std::string_view head, bool ascii)
{
    if (utf8_ && !ascii && !isValidUtf8(head))
        utf8_ = false;
    bytes_.append(head);
    const int64_t block = lines_ / BlockLines;
    if (static_cast<size_t>(block) == ends_.size())
        ends_.push_back(std::make_unique_for_overwrite<int64_t[]>(BlockLines));
    ends_[static_cast<size_t>(block)][lines_ % BlockLines] = static_cast<int64_t>(bytes_.size());
    ++lines_;
}

void ViewerLines::publish()
{
    // A view shows at most INT_MAX rows.
    const int rows = static_cast<int>(std::min<int64_t>(lines_, INT_MAX));
    if (rows == shown_)
        return;
    // One reset rather than an insert: the decoding may have changed for rows already shown.
    beginResetModel();
    shown_ = rows;
    endResetModel();
}

// ---------------------------------------------------------------------------------------------
// The list control

namespace {

// With uniform row sizes the view takes every row's width from the first row, so a longer line
// further down could not be scrolled to its end. Each row drawn widens the rows to its own width
// (measuring all lines would cost a scan of the whole file); a new file starts afresh.
class ViewerRowDelegate : public QStyledItemDelegate {
public:
    explicit ViewerRowDelegate(QListView* view) : QStyledItemDelegate(view) {}

    void watch(QAbstractItemModel* model)
    {
        if (model == model_)
            return;
        if (model_)
            disconnect(model_, nullptr, this, nullptr);
        model_ = model;
        widest_ = 0;
        if (model_)
            connect(model_, &QAbstractItemModel::modelReset, this, [this] { widest_ = 0; });
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setWidth(std::max(size.width(), widest_));
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        const int width = QStyledItemDelegate::sizeHint(option, index).width();
        if (width <= widest_)
            return;
        widest_ = width;
        // Not while the view paints: it lays its rows out again afterwards.
        QMetaObject::invokeMethod(
            const_cast<ViewerRowDelegate*>(this),
            [self = const_cast<ViewerRowDelegate*>(this), index = QPersistentModelIndex(index)] {
                emit self->sizeHintChanged(index);
            },
            Qt::QueuedConnection);
    }

private:
    QPointer<QAbstractItemModel> model_;
    mutable int widest_ = 0;
};

// The view with its row delegate watching whichever model it shows.
class ViewerListView : public QListView {
public:
    explicit ViewerListView(QWidget* parent) : QListView(parent), rows_(new ViewerRowDelegate(this))
    {
        setItemDelegate(rows_);
    }
    void setModel(QAbstractItemModel* model) override
    {
        rows_->watch(model);
        QListView::setModel(model);
    }

private:
    ViewerRowDelegate* rows_;
};

} // namespace

QWidget* makeViewerList(const ControlSpec& spec, QWidget* parent)
{
    auto* view = new ViewerListView(parent);
    view->setUniformItemSizes(true); // millions of rows lay out in no time
    view->setFont(makeFont(spec.font.value_or(FontSpec{QStringLiteral("Arial"), 8, true})));
    if (spec.color.isValid()) {
        QPalette pal = view->palette();
        pal.setColor(QPalette::Text, spec.color);
        view->setPalette(pal);
    }
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setTextElideMode(Qt::ElideNone);
    view->setWordWrap(false);
    view->setAccessibleName(spec.text.isEmpty() ? QStringLiteral("Viewer") : spec.text);
    if (!spec.tip.isEmpty())
        view->setToolTip(spec.tip);
    return view;
}

// ---------------------------------------------------------------------------------------------
// TextViewer

TextViewer::TextViewer(QListView* list, QObject* parent) : QObject(parent), list_(list), lines_(new ViewerLines(this))
{
    if (list_)
        list_->setModel(lines_);
}

TextViewer::~TextViewer()
{
    abandonLoad();
    if (list_ && list_->model() == lines_)
        list_->setModel(nullptr);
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
    lines_->clear();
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
    file_ = std::move(file);
    fileSize_ = file_->size();
    bytesRead_ = 0;
    percent_ = 0;
    endReached_ = false;
    asking_ = false;
    lines_->reserveBytes(fileSize_);

    QWidget* owner = list_ ? list_->window() : nullptr;
    progress_ = new ProgressWindow(owner);
    progress_->setTitle(QStringLiteral("Reading File"));
    progress_->setBarPercent(0);
    progress_->setText3(QStringLiteral("0% Completed"));
    progress_->setText1(QString());
    // A fresh handle already stands at the start of the file.
    connect(progress_, &ProgressWindow::opened, this, [this] {
        if (file_ && !asking_ && !progress_->timer().isActive())
            progress_->timer().start();
    });
    connect(&progress_->timer(), &QTimer::timeout, this, &TextViewer::step);
    connect(progress_, &ProgressWindow::cancelRequested, this, &TextViewer::askToStop);
    progress_->open();
}

void TextViewer::step()
{
    if (!file_ || asking_)
        return;
    // At least StepBytes, then on until StepMilliseconds have passed: big files load at the
    // disk's pace while the window is still redrawn and Cancel served several times a second.
    QElapsedTimer clock;
    clock.start();
    constexpr int64_t CheckEvery = 64 * 1024;
    // A line with no end in sight (a binary file) is read a few megabytes at a time.
    constexpr int64_t LineBudget = 4 << 20;
    int64_t stepBytes = 0;
    int64_t nextCheck = StepBytes;
    TextLine line;
    for (;;) {
        if (!file_->readLine(line, LineBudget)) {
            if (!file_->pending()) {
                endReached_ = true;
                break;
            }
            if (clock.elapsed() >= StepMilliseconds)
                break;
            continue;
        }
        stepBytes += line.bytes;
        lines_->append(line.head, line.ascii);
        if (stepBytes >= nextCheck) {
            if (clock.elapsed() >= StepMilliseconds)
                break;
            nextCheck = stepBytes + CheckEvery;
        }
    }
    bytesRead_ += stepBytes;
    if (percent_ < 100) {
        // The part of a line still being read counts too, so the bar moves through a long one.
        const int64_t done = bytesRead_ + file_->pendingBytes();
        percent_ = static_cast<int>(std::min<int64_t>(100, done * 100 / fileSize_));
        progress_->setBarPercent(percent_);
        progress_->setText3(QString::asprintf("%3d%% Completed (%lld) bytes", percent_, static_cast<long long>(done)));
    }
    if (endReached_)
        endLoad();
}

void TextViewer::askToStop()
{
    if (!file_ || asking_)
        return;
    asking_ = true;
    progress_->timer().stop();
    // The question runs a short modal loop: the viewer may be cleared, reloaded or gone after it.
    const QPointer<TextViewer> self(this);
    const int serial = loadSerial_;
    DialogOwner over(progress_);
    const int answer = ShowStandardMessage(error_, MSG_CONFIRM_STOP_LOADING, toQString(loadName_));
    if (!self || serial != loadSerial_ || !file_)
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
    lines_->publish();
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
    file_.reset();
}

void TextViewer::abandonLoad()
{
    if (file_ || progress_)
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
    lines_->clear();
}

PrintDocument TextViewer::printedText() const
{
    // ASC5:REPORT: body at (500, 500), 7500 x 10000; one detail band 167 high with the entry
    // at (104, 0); so 59 lines a page.
    constexpr int BodyX = 500, BodyY = 500, BandHeight = 167, StringX = 104;
    const FontSpec font{QStringLiteral("Fixedsys"), 9, false};
    PrintDocument doc;
    doc.name = QStringLiteral("ASC5");
    const int64_t n = lines_->count();
    doc.pages.reserve(static_cast<size_t>((n + PageLines - 1) / PageLines));
    for (int64_t i = 0; i < n; ++i) {
        if (i % PageLines == 0)
            doc.pages.emplace_back();
        const int band = static_cast<int>(i % PageLines);
        // Trailing blanks print nothing; leaving them off keeps a long file's pages small.
        doc.pages.back().items.push_back(
            PrintItem{BodyX + StringX, BodyY + band * BandHeight, trimmedQ(lines_->entry(i)), font});
    }
    return doc;
}

void TextViewer::PrintViewerText()
{
    if (lines_->isEmpty())
        return;
    DialogOwner over(list_ ? list_->window() : nullptr);
    PrintOutcome outcome;
    {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        struct RestoreCursor {
            ~RestoreCursor() { QGuiApplication::restoreOverrideCursor(); }
        } restore;
        outcome = printDocument(printedText());
    }
    // Silent for a printer; says where the pages went when there is none.
    showPrintOutcome(outcome, QStringLiteral("Printing Text"));
}

void TextViewer::OpenViewerFileInEditor(const Text& fileNameField)
{
    // The whole name as one argument: a cut name would open another file.
    startTextEditor(trimmedQ(fileNameField));
}

} // namespace qb
