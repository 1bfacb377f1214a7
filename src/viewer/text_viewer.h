#pragma once
// The text viewer inside a browse window: the lines of the plain-text file that the highlighted
// record names, read on a thread of its own while the browse goes on (a progress window with Cancel
// comes up when the reading takes a while), printed, or opened in the editor.
//
// A browse window places the list through makeViewerList (a Custom control), then owns one
// TextViewer on it and calls CheckViewerFile in every RefreshLists, PrintViewerText for Print and
// OpenViewerFileInEditor for Notes.
#include "desktop/print_model.h"
#include "store/keyed_table.h"
#include "store/text.h"
#include "textfile/text_file.h"
#include "ui/progress_window.h"
#include "ui/window_layout.h"
#include "viewer/viewer_list.h"
#include "viewer/viewer_load.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <vector>

namespace qb {

// The lines of a viewed file. Each is shown as a 255-character entry, but held only as its place
// in the file: the file stays open while its lines are shown, and an entry is read from it again
// and decoded when it is asked for. So memory follows the number of lines, not the file's size.
class ViewerLines {
public:
    static constexpr int EntryWidth = 255;
    using Source = ViewerSource;

    ViewerLines() = default;
    ViewerLines(const ViewerLines&) = delete;
    ViewerLines& operator=(const ViewerLines&) = delete;

    // Lines held: those of the reading's steps taken so far.
    int64_t count() const { return count_; }
    bool isEmpty() const { return count_ == 0; }
    // The entry as held: 255 characters, space-padded.
    Text entry(int64_t line) const;
    TextEncoding encoding() const;
    // Memory the index holds, in bytes.
    int64_t memoryBytes() const { return source_ ? source_->index.memoryBytes() : 0; }

    // The lines of this file, none yet.
    void start(std::unique_ptr<TextFile> file);
    void setCount(int64_t lines) { count_ = lines; }
    void clear(); // the file closed, no lines

    const std::shared_ptr<Source>& source() const { return source_; }
    // Entries `first` to `first + n - 1` of a source's first `lines` lines.
    static std::vector<Text> entries(const Source& source, int64_t lines, int64_t first, int64_t n);

private:
    std::shared_ptr<Source> source_;
    int64_t count_ = 0;
};

// The viewer list control: one column, no header, rows of one height, the control's font.
QWidget* makeViewerList(const ControlSpec& spec, QWidget* parent);

class TextViewer : public QObject {
    Q_OBJECT
public:
    enum class State {
        Initial,       // no load tried yet
        EmptyDisabled, // a blank name, a failed open or an empty file
        Loading,       // the file is being read
        AskingToStop,  // the reading waits while the user is asked whether to stop it
        Filled,        // a load that read to the end or was stopped
    };
    static constexpr int NameWidth = 80;
    static constexpr int StepBytes = 20000;
    static constexpr int StepMilliseconds = 10; // a step reads on this long once it has StepBytes
    static constexpr int ProgressDelayMilliseconds = 300;
    static constexpr int PageLines = 59;

    // How far one step reads: at least StepBytes, then on until `bytes` have been read or, when
    // `milliseconds` is above 0, that long has passed. With `milliseconds` 0 the reading waits for
    // each step to be taken: as many steps on any machine.
    struct StepBudget {
        int64_t bytes = INT64_MAX;
        int milliseconds = StepMilliseconds;
    };

    // Drives `list` (normally one made by makeViewerList), which shows the viewer's lines. The
    // progress window is modal to the list's window.
    explicit TextViewer(ViewerList* list, QObject* parent = nullptr);
    ~TextViewer() override;

    // The file-name field of the highlighted record (48 characters): loads the file when the
    // name differs from the last one tried, over all 80 characters, case counting. The same name
    // again looks whether the file has changed since it was read.
    void CheckViewerFile(const Text& fileNameField);
    // Loads the file named by ViewFileName. Returns while the load runs; loadFinished() follows.
    void LoadViewerFile();
    // Prints every line, 59 a page, on a thread of its own; an empty viewer prints nothing.
    void PrintViewerText();
    // Starts the text editor on the whole file name, as one argument.
    void OpenViewerFileInEditor(const Text& fileNameField);
    // Empties the lines (the window ends), stopping a load that runs.
    void clear();

    State state() const { return state_; }
    bool isLoading() const { return state_ == State::Loading || state_ == State::AskingToStop; }
    const ViewerLines& viewerLines() const { return lines_; }
    const Text& LastViewedFile() const { return lastViewedFile_; }
    // The load's progress window; nullptr when none is up.
    ProgressWindow* progressWindow() const;
    ViewerList* list() const { return list_; }
    // Bytes of the file the reading has gone through, as far as it has come (ahead of the steps
    // taken); 0 when no load runs.
    int64_t bytesRead() const;

    void setStepBudget(StepBudget budget) { budget_ = budget; }
    // How long a load runs before its progress window comes up; 0: at once.
    void setProgressDelay(int milliseconds) { progressDelay_ = milliseconds; }
    // The most memory the index of a file's lines may take; a file that needs more is refused
    // with the load error. A quarter of the machine's memory unless set.
    void setMemoryLimit(int64_t bytes) { memoryLimit_ = bytes; }

    // ASC5:REPORT: the pages the lines held print on, and one of them.
    int64_t printedPageCount() const;
    PrintPage printedPage(int64_t page) const;

signals:
    // A step of the reading has been taken: the lines, the list and the progress window show it.
    void stepTaken();
    // A load attempt ended: read to the end, stopped, failed or nothing to load.
    void loadFinished();
    // A print started by PrintViewerText has ended (after the notice, if any).
    void printFinished(const qb::PrintOutcome& outcome);

private:
    struct Load;
    // Where the user was, to be found again after the file is read anew.
    struct Place {
        int64_t current = -1;
        int64_t top = 0;
    };
    bool openForLoad(const QString& path, const QString& shownName);
    void beginReading(const Place& keep, bool growing);
    void onTold(int serial);
    void takeStep();
    void showProgress();
    void askToStop();
    void endLoad(bool complete);
    void abandonLoad();
    void refuse();
    void setEmptyDisabled();
    void setEnabled(bool enabled);
    void showRows();
    bool rowsStillTrue(); // the list's guard: false when the file was written anew
    void readAgain();
    void restorePlace(bool atEnd);

    QPointer<ViewerList> list_;
    ViewerLines lines_;
    State state_ = State::Initial;
    Text currentFileName_ = Text(NameWidth, U' ');
    Text lastViewedFile_ = Text(NameWidth, U' ');
    Text loadName_ = Text(NameWidth, U' ');
    TableError error_;
    std::unique_ptr<Load> load_; // while Loading or AskingToStop
    StepBudget budget_;
    int progressDelay_ = ProgressDelayMilliseconds;
    int64_t memoryLimit_ = 0;
    int loadSerial_ = 0; // tells a load from the one before it
};

} // namespace qb
