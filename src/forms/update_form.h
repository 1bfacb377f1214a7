#pragma once
// One call of an update form: the engine the five forms share, driven by their FormSpec.
#include "data/context.h"
#include "forms/form_params.h"
#include "forms/merge_view.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qb {

// A form call's life: starting (tables taken, the record saved), deleting (the confirmation and the
// guarded delete, with no window), open (the window takes the user's edits), showing (the window
// shows the buffer: what its controls report then is not the user's typing), merging (another
// station's version and the user's are shown side by side over the form), finished (tables
// released, response left).
enum class FormState { Starting, Deleting, Open, Showing, Merging, Finished };

class UpdateForm : public QObject {
    Q_OBJECT
public:
    // Takes the request from CallRequest and runs the call: a delete to its end at once, otherwise
    // until the form window closes. `done` runs once, after CallResponse is set; then the object
    // deletes itself.
    static void start(const FormSpec& spec, Context& ctx, QWidget* owner, std::function<void()> done);

    ~UpdateForm() override;

    // The open form window, for tests and the browse; nullptr once it closed.
    Window* window() const { return window_; }
    FormState state() const { return state_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    UpdateForm(const FormSpec& spec, Context& ctx, std::function<void()> done);

    void begin(QWidget* owner);
    void runDelete();
    void openWindow(QWidget* owner);
    void bindControls();

    // Events of the form window.
    void onCloseRequested();
    void onActivated();
    void onOk();
    void onCancel();
    void onFileButton();

    bool changed();
    bool validate();
    void complete();
    void completeInsert();
    void completeChange();
    bool reportDuplicate();
    // Another station saved the record meanwhile: its version (in the buffer) beside `mine`.
    void merge(const RecordBuffer& mine);
    std::vector<MergeRow> mergeRows() const;

    void refresh();
    void focusFirstField();
    void finish();
    void abandon();
    // The window the form's messages open over: the form, else (a delete) the browse.
    QWidget* messageOwner() const;

    const FormSpec& spec_;
    Context& ctx_;
    std::function<void()> done_;
    int request_ = 0;
    int entryRequest_ = 0;
    int response_ = 0;
    RecordBuffer savedRecord_; // with the memo: SavedNotes
    // As the caller read it, before the project name was filled in; after another station's save,
    // that station's version, which the next save is guarded against.
    RecordBuffer readRecord_;
    std::unique_ptr<TableUse> tables_;
    QPointer<Window> window_;
    QPointer<QWidget> owner_;
    FormState state_ = FormState::Starting;
    QString requestCaption_;
};

} // namespace qb
