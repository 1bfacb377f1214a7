#pragma once
// A database file of its own, a browse-like owner window with its context, and helpers to call a
// form the way a browse does and to read back what the tables hold.
#include "data/context.h"
#include "data/tables.h"
#include "forms/forms.h"
#include "ui/window_layout.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace formtest {

// What the tests need to know of each form to drive it.
struct FormTraits {
    qb::FormId id;
    const char* procedure; // "UPDHELPID"
    qb::TableId table;
    int itemField;    // the field of the form's first entry
    int itemControl;  // that entry
    int projectField; // -1 for the project form
    int ok, cancel;   // buttons
    int fileButton;   // 0: no file dialog
    int fileField;    // the dialog's target field
    int fileControl;  // the entry showing it
    int projectLine;  // the display of PRJ:PROJECTNAME; 0: none
    int secondEntry;  // another plain entry, 0: none
    int secondField;
    const char* pairKey; // name text of the project-and-item key
    bool asksToSave;     // MSG_SAVE_CHANGES, else MSG_CONFIRM_CANCEL
};
const FormTraits& traits(qb::FormId id);
const std::vector<qb::FormId>& allForms();
QString formName(qb::FormId id);

// Message titles and texts the forms show.
extern const QString SaveTitle, SaveText, ConfirmCancelText, DuplicateTitle, ChangedTitle, ChangedText, RetryTitle,
    DeleteTitle;
QString duplicateText(const QString& keyName);

class Fixture {
public:
    // holdTables: keep every table in use, as an open browse does.
    // busyTimeoutMs: how long a write waits for another station's transaction.
    explicit Fixture(bool holdTables = true, int busyTimeoutMs = 2000);
    ~Fixture();

    qb::Station& station() { return *station_; }
    qb::Context& ctx() { return *ctx_; }
    QWidget& owner() { return *owner_; }
    QString path() const { return dir_.filePath(QStringLiteral("tallydb.sqlite")); }

    // Stored records, as another window would add them.
    void addProject(const char* name, const char* dictionary = "");
    void addItem(qb::TableId table, const char* project, const char* item, const char* notes = "");
    // The trimmed fields (and, for ctext, the notes last) of every stored record, in key 1 order.
    std::vector<QStringList> rows(qb::TableId table);
    std::optional<QStringList> find(qb::TableId table, const char* project, const QString& item);

    // The browse's steps before a call: the project buffer holds `project` (as read, or just the
    // name when there is none), and for change and delete the record is read into its buffer.
    void primeInsert(const FormTraits& t, const char* project);
    void primeRecord(const FormTraits& t, const char* project, const char* item);

    // Another station, on a connection of its own, sets one field (NotesField: the notes) of the
    // record whose item is `item` and saves it.
    static constexpr int NotesField = -1;
    void changeElsewhere(const FormTraits& t, const QString& item, int field, const QString& value);

    // Calls the form with `request`; returns the open form window (nullptr when none opened).
    qb::Window* call(const FormTraits& t, int request);
    int doneCalls() const { return done_; }
    int response() const;
    // The form window, active, for key clicks.
    static qb::Window* openForm();
    static bool activate(QWidget* w);
    // Another window takes the focus, then `w` gets it back.
    static bool awayAndBack(QWidget* w);

    // Use counters as they stood after the fixture's own hold on every table.
    std::vector<int> useCounts();

private:
    QTemporaryDir dir_;
    std::unique_ptr<qb::Station> station_;
    std::unique_ptr<qb::Context> ctx_;
    std::unique_ptr<qb::TableUse> hold_;
    std::unique_ptr<QWidget> owner_;
    int done_ = 0;
};

// Replace what the entry holds, as a user selecting all and typing does.
void retype(qb::Window* w, int control, const QString& text);

// Text of the entry (or notes) control.
QString controlText(qb::Window* w, int control);
QString repeated(char c, int n);

} // namespace formtest
