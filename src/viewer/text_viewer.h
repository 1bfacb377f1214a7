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
#include "textfile/line_index.h"
#include "textfile/text_file.h"
#include "ui/progress_window.h"
#include "ui/window_layout.h"
#include "viewer/viewer_list.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// The lines of a viewed file. Each is shown as a 255-character entry, but held only as its place
// in the file: the file stays open while its lines are shown, and an entry is read from it again
// and decoded when it is asked for. So memory follows the number of lines, not the file's size.
class ViewerLines {
public:
    static constexpr int EntryWidth = 255;

    // The file and the index of its lines; a print job keeps them while the viewer moves on.
    struct Source {
        std::unique_ptr<TextFile> file;
        LineIndex index;
    };

    ViewerLines() = default;
    ViewerLines(const ViewerLines&) = delete;
    ViewerLines& operator=(const ViewerLines&) = delete;

    // Lines held so far.
    int64_t count() const { return source_ ? source_->index.count() : 0; }
    bool isEmpty() const { return count() == 0; }
    // The entry as held: 255 characters, space-padded.
    Text entry(int64_t line) const;
    TextEncoding encoding() const;
    // Memory the index holds, in bytes.
    int64_t memoryBytes() const { return source_ ? source_->index.memoryBytes() : 0; }

    // Loading: the lines of this file, none read yet; then on by `budget` bytes at a time.
    void start(std::unique_ptr<TextFile> file);
    bool readOn(int64_t budget); // false once the file has ended
    int64_t position() const;    // bytes gone by
    void clear();                // the file closed, no lines

    std::shared_ptr<const Source> source() const { return source_; }
    // Entries `first` to `first + n - 1` of a source, read together when they lie close.
    static std::vector<Text> entries(const Source& source, int64_t first, int64_t n);

private:
    std::shared_ptr<Source> source_;
};

// The viewer list control: one column, no header, rows of one height, the control's font.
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

    // How far one timer step reads: at least StepBytes, then on until `bytes` have been read or,
    // when `milliseconds` is above 0, that long has passed.
    struct StepBudget {
        int64_t bytes = INT64_MAX;
        int milliseconds = StepMilliseconds;
    };

    // Drives `list` (normally one made by makeViewerList), which shows the viewer's lines. The
    // progress window is modal to the list's window.
    explicit TextViewer(ViewerList* list, QObject* parent = nullptr);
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
    bool isLoading() const { return loading_; }
    const ViewerLines& viewerLines() const { return lines_; }
    const Text& LastViewedFile() const { return lastViewedFile_; }
    // The load's progress window; nullptr when no load runs.
    ProgressWindow* progressWindow() const { return progress_; }
    ViewerList* list() const { return list_; }

    void setStepBudget(StepBudget budget) { budget_ = budget; }
    // The most memory the index of a file's lines may take; a file that needs more is refused
    // with the load error. A quarter of the machine's memory unless set.
    void setMemoryLimit(int64_t bytes) { memoryLimit_ = bytes; }

    // ASC5:REPORT: the pages the lines held print on, and one of them.
    int64_t printedPageCount() const;
    PrintPage printedPage(int64_t page) const;

signals:
    // A load attempt ended: read to the end, stopped, failed or nothing to load.
    void loadFinished();
    // A print started by PrintViewerText has ended (after the notice, if any).
    void printFinished(const qb::PrintOutcome& outcome);

private:
    void step();
    void askToStop();
    void endLoad();     // the lines read so far are shown
    void closeLoad();   // the progress window closed; the file stays open for the rows
    void abandonLoad(); // a load that runs ends without a word
    void refuse();      // a file too large to hold: the load error
    void setEmptyDisabled();
    void setEnabled(bool enabled);
    void showRows();

    QPointer<ViewerList> list_;
    ViewerLines lines_;
    State state_ = State::Initial;
    Text currentFileName_ = Text(NameWidth, U' ');
    Text lastViewedFile_ = Text(NameWidth, U' ');
    TableError error_;

    // While a load runs.
    Text loadName_ = Text(NameWidth, U' ');
    bool loading_ = false;
    QPointer<ProgressWindow> progress_;
    StepBudget budget_;
    int64_t memoryLimit_ = 0;
    int64_t fileSize_ = 0;
    int percent_ = 0;
    bool endReached_ = false;
    bool asking_ = false;
    int loadSerial_ = 0; // tells a load from the one before it
};

} // namespace qb
