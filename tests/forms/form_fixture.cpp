/*
 * Builds what a form test runs in: a temporary database file, a station with its context and a
 * visible owner window. The helpers that add and read records work through a short-lived Context
 * of their own, while the two prime functions fill the buffers of the context that call() hands to
 * the form. changeElsewhere() goes further and opens a second station on the same file. traits()
 * says which fields and controls belong to a form, and request and response travel through
 * globals().
 */
#include "form_fixture.h"

#include "data/globals.h"
#include "store/text_qstring.h"
#include "support/scripted_dialogs.h"
#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

namespace formtest {

using namespace qb;

const QString SaveTitle = QStringLiteral("Update Cancelled");
const QString SaveText = QStringLiteral("Do you want to save the changes to this record?");
const QString ConfirmCancelText = QStringLiteral("Are you sure you want to cancel?");
const QString DuplicateTitle = QStringLiteral("Duplicate Key Error");
const QString ChangedTitle = QStringLiteral("Update Operation Error");
const QString ChangedText = QStringLiteral("This record was changed by another station.");
const QString RetryTitle = QStringLiteral("Record Update Error");
const QString DeleteTitle = QStringLiteral("Confirm Delete");

QString duplicateText(const QString& keyName)
{
    return QStringLiteral("Adding this record creates a duplicate entry for the key:") + keyName;
}

// The rows follow the member order of FormTraits, so a new member needs a value at the same place
// in each row. In the UpdIcons row, for example, the item is in control 1, OK is 2, Cancel is 3,
// the file button is 4 and the project line is 6; the two zeros mean no second entry, and false
// selects the question that confirms a cancel.
const FormTraits& traits(FormId id)
{
    static const FormTraits all[] = {
        {FormId::UpdProject, "UPDPROJECT", TableId::Projects, PRJ::PROJECTNAME, 1, -1, 3, 4, 5, PRJ::DICTIONARY, 2, 0,
         2, PRJ::DICTIONARY, "PRj:ProjectKey", true},
        {FormId::UpdHelpId, "UPDHELPID", TableId::Helpids, HEL::HELPIDS, 1, HEL::PROJECTNAME, 3, 4, 0, 0, 0, 5, 2,
         HEL::PROCEDURENAME, "HEL:HelpProjectKey", true},
        {FormId::UpdIcons, "UPDICONS", TableId::Icons, ICO::ICONS, 1, ICO::PROJECTNAME, 2, 3, 4, ICO::ICONS, 1, 6, 0, 0,
         "ICO:IconProjectKey", false},
        {FormId::UpdProcedures, "UPDPROCEDURES", TableId::Procedures, PRC::PROCEDURENAME, 1, PRC::PROJECTNAME, 3, 4, 5,
         PRC::PROCEDUREDATA, 2, 6, 2, PRC::PROCEDUREDATA, "PRc:ProcedureProjectKey", true},
        {FormId::UpdFiles, "UPDFILES", TableId::Ctext, TEX::TEXTFILE, 2, TEX::PROJECTNAME, 5, 6, 7, TEX::TEXTFILE, 2, 9,
         0, 0, "TEX:textprojectkey", true},
    };
    for (const FormTraits& t : all)
        if (t.id == id)
            return t;
    // An id without a row gets the project form's traits, so the reference is valid in any case.
    return all[0];
}

const std::vector<FormId>& allForms()
{
    static const std::vector<FormId> ids = {FormId::UpdProject, FormId::UpdHelpId, FormId::UpdIcons,
                                            FormId::UpdProcedures, FormId::UpdFiles};
    return ids;
}

QString formName(FormId id)
{
    return QString::fromLatin1(traits(id).procedure);
}

namespace {

// The order also fixes the positions in the result of useCounts(), and a test compares that result
// with five zeros, so a table added here must be counted there too.
const std::vector<TableId> AllTables = {TableId::Projects, TableId::Ctext, TableId::Icons, TableId::Procedures,
                                        TableId::Helpids};

// The fixture's own opening of tables, while the test has no script of its own in place: a table
// that cannot be opened fails the test at once, with the message it would show, instead of a
// message box of Qt's that no one answers.
class UnscriptedOpening {
public:
    // Does nothing when the test has installed its own script, so that script's expectations stay
    // in charge. The helpers declare this object before their TableUse, which makes it outlive the
    // opening and the release of the tables.
    UnscriptedOpening()
    {
        if (&dialogs() == &qtDialogs())
            script_.emplace();
    }

private:
    std::optional<qbtest::ScriptedDialogs> script_;
};

} // namespace

// Each part is built on the one before: the station on the file, the context on the station, the
// hold on the context. The script used for the hold ends with its block, before a test can install
// its own.
Fixture::Fixture(bool holdTables, int busyTimeoutMs)
{
    DatabaseOptions options;
    options.busyTimeoutMs = busyTimeoutMs;
    station_ = std::make_unique<Station>(path().toStdString(), options);
    Station::setMain(station_.get());
    ctx_ = std::make_unique<Context>(*station_);
    if (holdTables) {
        const UnscriptedOpening unscripted;
        hold_ = std::make_unique<TableUse>(*ctx_, AllTables);
    }
    owner_ = std::make_unique<QWidget>();
    owner_->setWindowTitle(QStringLiteral("browse"));
    owner_->resize(400, 300);
    owner_->show();
    // These globals outlive a fixture, so values left by an earlier test are cleared here.
    globals().CallRequest = 0;
    globals().CallResponse = 0;
}

// Takes the parts down against the order of their dependencies. The owner goes first because an
// open form still works with the context, and the main station is unset before the object it
// points to is destroyed.
Fixture::~Fixture()
{
    // A form a failed test left open goes with its window's owner.
    owner_.reset();
    hold_.reset();
    ctx_.reset();
    Station::setMain(nullptr);
    station_.reset();
}

void Fixture::addProject(const char* name, const char* dictionary)
{
    Context c(*station_);
    const UnscriptedOpening unscripted;
    TableUse use(c, {TableId::Projects});
    c.clear(TableId::Projects);
    c.set({TableId::Projects, PRJ::PROJECTNAME}, T(name));
    c.set({TableId::Projects, PRJ::DICTIONARY}, T(dictionary));
    // A mismatch marks the test as failed but returns only from this helper; the calling test goes
    // on.
    QCOMPARE(c.add(TableId::Projects), 0);
}

// The table must be one that a form edits, because the item and project fields come from that
// form's traits. For the projects table `project` is ignored, and `notes` is used for Ctext alone,
// so seed() can pass notes for every child table.
void Fixture::addItem(TableId table, const char* project, const char* item, const char* notes)
{
    const FormTraits* t = nullptr;
    for (FormId id : allForms())
        if (traits(id).table == table)
            t = &traits(id);
    Context c(*station_);
    const UnscriptedOpening unscripted;
    TableUse use(c, {table});
    c.clear(table);
    c.set({table, t->itemField}, T(item));
    if (t->projectField >= 0)
        c.set({table, t->projectField}, T(project));
    if (table == TableId::Ctext)
        c.memo() = fitted(fromUtf8(notes), c.def(table).memoWidth);
    QCOMPARE(c.add(table), 0);
}

// Position n of a row is field n of the table, which lets tests index a row with the field
// constants; the Ctext notes follow the last field. Reading ends at the first nonzero result of
// next(), and a table that cannot be positioned gives an empty list.
std::vector<QStringList> Fixture::rows(TableId table)
{
    std::vector<QStringList> out;
    Context c(*station_);
    const UnscriptedOpening unscripted;
    TableUse use(c, {table});
    if (c.setStart(table, 0) != 0)
        return out;
    while (c.next(table) == 0) {
        QStringList r;
        for (const Text& f : c.rec(table).fields)
            r << trimmedQ(f);
        if (table == TableId::Ctext)
            r << trimmedQ(c.memo());
        out.push_back(r);
    }
    return out;
}

// Returns the first match and compares case-sensitively on trimmed text. For the projects table
// the project argument plays no part, so tests may pass "Alpha" for every form.
std::optional<QStringList> Fixture::find(TableId table, const char* project, const QString& item)
{
    const FormTraits* t = nullptr;
    for (FormId id : allForms())
        if (traits(id).table == table)
            t = &traits(id);
    for (const QStringList& r : rows(table))
        if (r[t->itemField] == item && (t->projectField < 0 || r[t->projectField] == QLatin1String(project)))
            return r;
    return std::nullopt;
}

void Fixture::primeInsert(const FormTraits& t, const char* project)
{
    Context& c = *ctx_;
    const UnscriptedOpening unscripted;
    TableUse use(c, {TableId::Projects, t.table});
    c.clear(TableId::Projects);
    c.set({TableId::Projects, PRJ::PROJECTNAME}, T(project));
    if (c.getByKey(TableId::Projects, PRJ::PROJECTKEY) != 0) {
        // After a failed read the buffer is built afresh with the name alone; this is how the
        // missing project "Ghost" gets into it.
        c.clear(TableId::Projects);
        c.set({TableId::Projects, PRJ::PROJECTNAME}, T(project));
    }
    // Lets go of a record read earlier as well as emptying the fields.
    // duplicateInSameProjectRefused() calls clear() alone to get the opposite situation.
    c.forget(t.table);
    c.clear(t.table);
    if (t.projectField >= 0)
        c.set({t.table, t.projectField}, T(project));
}

// Returning from inside the loop leaves the match as the context's current record, the one a
// change or delete will work on. Reaching the end of the loop therefore means that no record
// matched.
void Fixture::primeRecord(const FormTraits& t, const char* project, const char* item)
{
    Context& c = *ctx_;
    const UnscriptedOpening unscripted;
    TableUse use(c, {TableId::Projects, t.table});
    c.clear(TableId::Projects);
    c.set({TableId::Projects, PRJ::PROJECTNAME}, T(project));
    if (c.getByKey(TableId::Projects, PRJ::PROJECTKEY) != 0) {
        c.clear(TableId::Projects);
        c.set({TableId::Projects, PRJ::PROJECTNAME}, T(project));
    }
    QCOMPARE(c.setStart(t.table, 0), 0);
    while (c.next(t.table) == 0) {
        const bool sameItem = trimmedQ(c.field(t.table, t.itemField)) == QLatin1String(item);
        const bool sameProject =
            t.projectField < 0 || trimmedQ(c.field(t.table, t.projectField)) == QLatin1String(project);
        if (sameItem && sameProject)
            return;
    }
    QFAIL("record to prime not found");
}

// Matches on the item alone: where two projects hold the same item, the first one met is changed.
void Fixture::changeElsewhere(const FormTraits& t, const QString& item, int field, const QString& value)
{
    Station other(path().toStdString());
    Context c(other);
    const UnscriptedOpening unscripted;
    TableUse use(c, {t.table});
    QCOMPARE(c.setStart(t.table, 0), 0);
    bool found = false;
    while (!found && c.next(t.table) == 0)
        found = trimmedQ(c.field(t.table, t.itemField)) == item;
    QVERIFY(found);
    if (field == NotesField)
        c.memo() = fitted(fromQString(value), c.def(t.table).memoWidth);
    else
        c.set({t.table, field}, fromQString(value));
    QCOMPARE(c.put(t.table), 0);
}

// For a delete runForm() has finished by the time it returns, so the result is null. For an insert
// or change the window stays open and the callback raises done_ later, which is why the fixture
// must outlive the form.
Window* Fixture::call(const FormTraits& t, int request)
{
    globals().CallRequest = request;
    runForm(t.id, *ctx_, owner_.get(), [this] { ++done_; });
    Window* w = openForm();
    if (w)
        activate(w);
    return w;
}

int Fixture::response() const
{
    return globals().CallResponse;
}

// The name suffix tells a form from the owner and other top-level windows, and hidden windows do
// not count as open.
Window* Fixture::openForm()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* win = qobject_cast<Window*>(w);
            win && win->isVisible() && win->spec().name.endsWith(QLatin1String("$FORMWINDOW")))
            return win;
    return nullptr;
}

bool Fixture::activate(QWidget* w)
{
    w->activateWindow();
    return QTest::qWaitForWindowActive(w);
}

// Returns false when the platform does not really hand the activation over, so a test cannot pass
// without the round trip.
bool Fixture::awayAndBack(QWidget* w)
{
    QWidget elsewhere;
    elsewhere.setWindowTitle(QStringLiteral("elsewhere"));
    elsewhere.resize(100, 100);
    elsewhere.show();
    if (!activate(&elsewhere) || QApplication::activeWindow() != &elsewhere)
        return false;
    return activate(w) && QApplication::activeWindow() == w;
}

std::vector<int> Fixture::useCounts()
{
    std::vector<int> out;
    for (TableId id : AllTables)
        out.push_back(station_->useCount(id));
    return out;
}

// A control of another kind gives an empty string, the same as an empty entry.
QString controlText(Window* w, int control)
{
    if (auto* e = w->controlAs<QLineEdit>(control))
        return e->text();
    if (auto* p = w->controlAs<QPlainTextEdit>(control))
        return p->toPlainText();
    return {};
}

// Uses key events because QLineEdit::setText() would change the text without emitting
// textEdited().
void retype(Window* w, int control, const QString& text)
{
    QWidget* e = w->control(control);
    e->setFocus();
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
}

QString repeated(char c, int n)
{
    return QString(n, QLatin1Char(c));
}

} // namespace formtest
