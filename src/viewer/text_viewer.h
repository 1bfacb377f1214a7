#pragma once
// The text viewer inside a browse window: the lines of the plain-text file that the highlighted
// record names, read a step at a time under a progress window, printed, or opened in the editor.
//
// A browse window places the list through makeViewerList (a Custom control), then owns one
// TextViewer on it and calls CheckViewerFile in every RefreshLists, PrintViewerText for Print and
// OpenViewerFileInEditor for Notes.
#include "desktop/print_model.h"
#include "store/keyed_table.h"
#include "store/text.h"
#include "ui/progress_window.h"
#include "ui/window_layout.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

class TextFile;

// Bytes in one anonymous mapping that grows by remapping, never by copying, so that loading a
// file needs no more than its size at its peak.
class LineBytes {
public:
    LineBytes() = default;
    ~LineBytes();
    LineBytes(const LineBytes&) = delete;
    LineBytes& operator=(const LineBytes&) = delete;

    void reserve(size_t bytes);
    void append(std::string_view bytes);
    void clear(); // and give the memory back
    const char* data() const { return data_; }
    size_t size() const { return size_; }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// The lines of a viewed file. Each is shown as a 255-character entry, but held as its bytes in
// one buffer with an end offset a line, so that memory follows the file's size; an entry is
// decoded when it is asked for.
class ViewerLines : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int EntryWidth = 255;

    explicit ViewerLines(QObject* parent = nullptr);
    ~ViewerLines() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Lines held, shown or not yet.
    int64_t count() const { return lines_; }
    bool isEmpty() const { return lines_ == 0; }
    // The entry as held: 255 characters, space-padded.
    Text entry(int64_t line) const;
    // UTF-8 while every line so far is valid UTF-8, else Windows-1252.
    bool isUtf8() const { return utf8_; }

    // Loading: clear, append lines, then publish them to the views at once.
    void clear();
    void reserveBytes(int64_t bytes);
    void append(std::string_view head, bool ascii = false); // ascii: known to hold no byte above 0x7F
    void publish();

private:
    static constexpr int64_t BlockLines = 1 << 16;
    int64_t endOf(int64_t line) const;
    std::string_view bytesOf(int64_t line) const;

    LineBytes bytes_;
    // End offsets in fixed blocks, so growing never copies them (and peak memory stays put).
    std::vector<std::unique_ptr<int64_t[]>> ends_;
    int64_t lines_ = 0;
    int shown_ = 0; // rows the views know of
    bool utf8_ = true;
};

// The viewer list control: one column, no header, uniform rows, the control's font.
QWidget* makeViewerList(const ControlSpec& spec, QWidget* parent);

class TextViewer : public QObject {
    Q_OBJECT
public:
    enum class State {
        Initial,       // no load tried yet
        EmptyDisabled, // a blank name, a failed open or an empty file
        Filled,        // a load that read to the end or was stopped
    };
    static constexpr int NameWidth = 80;
    static constexpr int StepBytes = 20000;
    static constexpr int StepMilliseconds = 20; // a step may read on this long once it has StepBytes
    static constexpr int PageLines = 59;

    // Drives `list` (normally one made by makeViewerList); its model becomes the viewer's lines.
    // The progress window is modal to the list's window.
    explicit TextViewer(QListView* list, QObject* parent = nullptr);
    ~TextViewer() override;

    // The file-name field of the highlighted record (48 characters): loads the file when the
    // name differs from the last one tried, over all 80 characters, case counting.
    void CheckViewerFile(const Text& fileNameField);
    // Loads the file named by ViewFileName. Returns while the load runs; loadFinished() follows.
    void LoadViewerFile();
    // Prints every line, 59 a page; an empty viewer prints nothing.
    void PrintViewerText();
    // Starts the text editor on the whole file name, as one argument.
    void OpenViewerFileInEditor(const Text& fileNameField);
    // Empties the lines (the window ends), stopping a load that runs.
    void clear();

    State state() const { return state_; }
    bool isLoading() const { return file_ != nullptr; }
    const ViewerLines& viewerLines() const { return *lines_; }
    const Text& LastViewedFile() const { return lastViewedFile_; }
    // The load's progress window; nullptr when no load runs.
    ProgressWindow* progressWindow() const { return progress_; }
    QListView* list() const { return list_; }

    // The printed pages of the lines held (ASC5:REPORT).
    PrintDocument printedText() const;

signals:
    // A load attempt ended: read to the end, stopped, failed or nothing to load.
    void loadFinished();

private:
    void step();
    void askToStop();
    void endLoad();     // the lines read so far are shown
    void closeLoad();   // progress window and file closed
    void abandonLoad(); // a load that runs ends without a word
    void setEmptyDisabled();
    void setEnabled(bool enabled);

    QPointer<QListView> list_;
    ViewerLines* lines_;
    State state_ = State::Initial;
    Text currentFileName_ = Text(NameWidth, U' ');
    Text lastViewedFile_ = Text(NameWidth, U' ');
    TableError error_;

    // While a load runs.
    Text loadName_ = Text(NameWidth, U' ');
    std::unique_ptr<TextFile> file_;
    QPointer<ProgressWindow> progress_;
    int64_t fileSize_ = 0;
    int64_t bytesRead_ = 0;
    int percent_ = 0;
    bool endReached_ = false;
    bool asking_ = false;
    int loadSerial_ = 0; // tells a load from the one before it
};

} // namespace qb
