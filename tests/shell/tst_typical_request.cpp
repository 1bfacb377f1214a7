// The typical request through the toolbar and the real windows, on either engine, and on PostgreSQL
// also through a connection pooler in each of its modes: a project added in the projects browse,
// two help IDs in the help-ID browse, and Print. And on PostgreSQL, the
// server stopped at once while a form is open: the user is told, the form keeps the edits, and the
// same save goes through once the server is back; and a record another session holds is saved on
// the retry the form offers once it is free.
#include "browse/browse_params.h"
#include "data/context.h"
#include "desktop/print_model.h"
#include "shell/toolbar.h"
#include "store/text_qstring.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"
#include "support/test_store.h"
#include "ui/window_layout.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

using namespace qb;
using qbtest::TestStore;

namespace {

const QString ProjectsTitle = QStringLiteral("View Dictionary");
const QString ProjectFormTitle = QStringLiteral("Add/Edit Project & Dictionary");
const QString HelpIdsTitle = QStringLiteral("Help ID List");
const QString HelpIdFormTitle = QStringLiteral("Add/Edit help ID");
enum HelpIdControls { RecordList = 3, Insert = 4, Change = 5, Print = 7 };
enum HelpIdFormControls { FormHelpId = 1, FormProcedure = 2, FormOk = 3 };

Window* visibleWindow(const QString& title)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* win = qobject_cast<Window*>(w); win && win->isVisible() && win->windowTitle() == title)
            return win;
    return nullptr;
}

// The window once it is up, active and has handled what opening it queued; nullptr when none came.
Window* waitForWindow(const QString& title)
{
    Window* w = nullptr;
    if (!QTest::qWaitFor([&] { return (w = visibleWindow(title)) != nullptr; }, 10000))
        return nullptr;
    w->activateWindow();
    (void)QTest::qWaitForWindowActive(w);
    QTest::qWait(50);
    return w;
}

bool gone(const QString& title)
{
    return QTest::qWaitFor([&] { return visibleWindow(title) == nullptr; }, 10000);
}

void press(Window* w, int control)
{
    QWidget* b = w->control(control);
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
}

void typeInto(Window* form, int control, const QString& text)
{
    auto* e = form->controlAs<QLineEdit>(control);
    e->setFocus();
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(e, text);
}

// Every record of a table in key order, read by a station of its own (another machine, say), each
// as its trimmed fields joined by "|".
QStringList stored(const DatabaseLocation& where, TableId id, int key)
{
    Station station(where);
    Context ctx(station);
    TableUse use(ctx, {id});
    QStringList out;
    ctx.setStart(id, key);
    while (ctx.next(id) == 0) {
        QStringList fields;
        for (const Text& f : ctx.rec(id).fields)
            fields << trimmedQ(f);
        out << fields.join(QLatin1Char('|'));
    }
    return out;
}

// The project Ledger with the help ID IDH_MAIN (procedure Main), added by a station of its own.
bool addLedgerWithOneHelpId(const DatabaseLocation& where)
{
    Station seed(where);
    Context ctx(seed);
    qbtest::ScriptedDialogs quiet;
    TableUse use(ctx, {TableId::Projects, TableId::Helpids});
    ctx.clear(TableId::Projects);
    ctx.set({TableId::Projects, PRJ::PROJECTNAME}, T("Ledger"));
    ctx.clear(TableId::Helpids);
    ctx.set({TableId::Helpids, HEL::HELPIDS}, T("IDH_MAIN"));
    ctx.set({TableId::Helpids, HEL::PROJECTNAME}, T("Ledger"));
    ctx.set({TableId::Helpids, HEL::PROCEDURENAME}, T("Main"));
    return ctx.add(TableId::Projects) == 0 && ctx.add(TableId::Helpids) == 0;
}

// From the toolbar, the help-ID browse's form on its first help ID, its procedure typed over with
// `procedure`; the form, or nullptr when a window did not come.
Window* changeTheHelpId(Toolbar& toolbar, const QString& procedure)
{
    toolbar.open();
    if (!QTest::qWaitForWindowActive(toolbar.window()))
        return nullptr;
    QTest::keyClick(toolbar.window(), Qt::Key_H, Qt::ControlModifier);
    Window* helpIds = waitForWindow(HelpIdsTitle);
    if (!helpIds)
        return nullptr;
    press(helpIds, Change);
    Window* form = waitForWindow(HelpIdFormTitle);
    if (form)
        typeInto(form, FormProcedure, procedure);
    return form;
}

// Lets every window go, answering yes to whatever a closing form asks (a test that failed half-way
// leaves a form with edits open).
void closeWindows()
{
    class Yes final : public Dialogs {
    public:
        Yes() { setDialogs(this); }
        ~Yes() override { setDialogs(nullptr); }
        int message(const MessageRequest& r) override { return r.buttons & AnswerYes ? AnswerYes : AnswerOk; }
        std::optional<QString> openFile(const QString&, const FileFilters&, const QString&) override { return {}; }
        [[noreturn]] void halt(const QString& text) override { throw qbtest::Halted(text); }
        void notice(const QString&, const QString&) override {}
    } yes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            w->close();
    QTest::qWait(50);
}

// The program's station on `where` for as long as this lives.
struct ProgramStation {
    explicit ProgramStation(const DatabaseLocation& where) : station(where) { Station::setMain(&station); }
    ~ProgramStation()
    {
        closeWindows();
        Station::setMain(nullptr);
    }
    Station station;
};

} // namespace

class TypicalRequestTest : public QObject {
    Q_OBJECT
public:
    explicit TypicalRequestTest(qbtest::Backend backend) : engine_(backend) {}

private slots:
    void aProjectTwoHelpIdsAndPrint();

protected:
    const qbtest::Backend engine_;
};

void TypicalRequestTest::aProjectTwoHelpIdsAndPrint()
{
    TestStore store(engine_);
    QVERIFY2(store.ready(), qPrintable(store.problem()));
    ProgramStation program(store.location());
    qbtest::ScriptedDialogs dialogs; // any question not expected fails the test
    const QString pdf = store.folder() + QStringLiteral("/report.pdf");
    setPrintPdfOverride(pdf);
    struct Restore {
        ~Restore() { setPrintPdfOverride(QString()); }
    } restore;

    Toolbar toolbar;
    toolbar.open();
    QVERIFY(QTest::qWaitForWindowActive(toolbar.window()));

    // Ctrl+D: the projects browse, empty on a database that is empty; a project through its form.
    QTest::keyClick(toolbar.window(), Qt::Key_D, Qt::ControlModifier);
    Window* projects = waitForWindow(ProjectsTitle);
    QVERIFY(projects);
    press(projects, DictionaryControls::Insert);
    Window* form = waitForWindow(ProjectFormTitle);
    QVERIFY(form);
    QTest::keyClicks(form->controlAs<QLineEdit>(1), QStringLiteral("Ledger"));
    dialogs.expectOpenFile(std::nullopt); // entering the dictionary field offers the file dialog
    QTest::keyClick(form->controlAs<QLineEdit>(1), Qt::Key_Tab);
    QTRY_COMPARE(dialogs.pending(), 0);
    press(form, 3);
    QVERIFY(gone(ProjectFormTitle));
    QCOMPARE(stored(store.location(), TableId::Projects, PRJ::PROJECTKEY), QStringList{"Ledger|"});

    // Ctrl+H: the help-ID browse on that project; two help IDs through the form.
    toolbar.window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(toolbar.window()));
    QTest::keyClick(toolbar.window(), Qt::Key_H, Qt::ControlModifier);
    Window* helpIds = waitForWindow(HelpIdsTitle);
    QVERIFY(helpIds);
    for (const auto& [id, procedure] : {std::pair{"IDH_MAIN", "Main"}, std::pair{"IDH_ÜBERSICHT", "Übersicht"}}) {
        press(helpIds, Insert);
        Window* f = waitForWindow(HelpIdFormTitle);
        QVERIFY(f);
        typeInto(f, FormHelpId, QString::fromUtf8(id));
        typeInto(f, FormProcedure, QString::fromUtf8(procedure));
        press(f, FormOk);
        QVERIFY(gone(HelpIdFormTitle));
        helpIds->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(helpIds));
    }
    QCOMPARE(stored(store.location(), TableId::Helpids, HEL::HELPPROJECTKEY),
             (QStringList{"IDH_MAIN|Ledger|Main", QString::fromUtf8("IDH_ÜBERSICHT|Ledger|Übersicht")}));

    // Print: the project's help IDs on paper (a PDF here).
    press(helpIds, Print);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pdf).size() > 0 && !dialogs.notices.isEmpty(), 20000);
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(20000));
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    QVERIFY2(printed.contains(QStringLiteral("IDH_MAIN")) && printed.contains(QString::fromUtf8("IDH_ÜBERSICHT")),
             qPrintable(printed));
}

class SqliteTypicalRequestTest : public TypicalRequestTest {
    Q_OBJECT
public:
    SqliteTypicalRequestTest() : TypicalRequestTest(Engine::Sqlite) {}
};

// What a server adds, however it is reached: a record another session holds.
class ServerTypicalRequestTest : public TypicalRequestTest {
    Q_OBJECT
public:
    explicit ServerTypicalRequestTest(qbtest::Pooler pooler) : TypicalRequestTest({Engine::Postgres, pooler}) {}
private slots:
    void heldRecordIsSavedOnRetry();
};

class PostgresTypicalRequestTest : public ServerTypicalRequestTest {
    Q_OBJECT
public:
    PostgresTypicalRequestTest() : ServerTypicalRequestTest(qbtest::Pooler::None) {}
private slots:
    void serverStoppedWhileAFormIsOpen();
};

// Through a connection pooler, in transaction mode and in session mode.
class TransactionPoolTypicalRequestTest : public ServerTypicalRequestTest {
    Q_OBJECT
public:
    TransactionPoolTypicalRequestTest() : ServerTypicalRequestTest(qbtest::Pooler::Transaction) {}
};

class SessionPoolTypicalRequestTest : public ServerTypicalRequestTest {
    Q_OBJECT
public:
    SessionPoolTypicalRequestTest() : ServerTypicalRequestTest(qbtest::Pooler::Session) {}
};

void PostgresTypicalRequestTest::serverStoppedWhileAFormIsOpen()
{
    qbtest::PrivateCluster cluster;
    QVERIFY(cluster.ok());
    const DatabaseLocation where = postgresServer(cluster.conninfo());
    {
        Station seed(where);
        Context ctx(seed);
        qbtest::ScriptedDialogs quiet;
        TableUse use(ctx, {TableId::Projects, TableId::Helpids});
        ctx.clear(TableId::Projects);
        ctx.set({TableId::Projects, PRJ::PROJECTNAME}, T("Ledger"));
        QCOMPARE(ctx.add(TableId::Projects), 0);
        ctx.clear(TableId::Helpids);
        ctx.set({TableId::Helpids, HEL::HELPIDS}, T("IDH_MAIN"));
        ctx.set({TableId::Helpids, HEL::PROJECTNAME}, T("Ledger"));
        ctx.set({TableId::Helpids, HEL::PROCEDURENAME}, T("Main"));
        QCOMPARE(ctx.add(TableId::Helpids), 0);
    }
    ProgramStation program(where);
    qbtest::ScriptedDialogs dialogs;
    Toolbar toolbar;
    toolbar.open();
    QVERIFY(QTest::qWaitForWindowActive(toolbar.window()));
    QTest::keyClick(toolbar.window(), Qt::Key_H, Qt::ControlModifier);
    Window* helpIds = waitForWindow(HelpIdsTitle);
    QVERIFY(helpIds);
    press(helpIds, Change);
    Window* form = waitForWindow(HelpIdFormTitle);
    QVERIFY(form);
    typeInto(form, FormProcedure, QStringLiteral("Main window"));

    // The server goes down while the user types. The save is refused with the reason, and the user
    // chooses to go on editing: the form keeps what was typed.
    QVERIFY(cluster.halt());
    dialogs.expectMessage(QStringLiteral("Update Operation Error"), AnswerOk);
    dialogs.expectMessage(QStringLiteral("Record Update Error"), AnswerCancel);
    press(form, FormOk);
    QTRY_COMPARE(dialogs.pending(), 0);
    QVERIFY(!dialogs.messages.empty());
    const QString told = dialogs.messages.front().text;
    QVERIFY2(told.contains(QStringLiteral("(08")), qPrintable(told)); // the driver's own words and code
    QVERIFY(visibleWindow(HelpIdFormTitle) == form);
    QCOMPARE(form->controlAs<QLineEdit>(FormProcedure)->text(), QStringLiteral("Main window"));

    // Back up, the same save goes through, and every station sees it.
    QVERIFY(cluster.resume());
    form->activateWindow();
    press(form, FormOk);
    QVERIFY(gone(HelpIdFormTitle));
    QCOMPARE(stored(where, TableId::Helpids, HEL::HELPPROJECTKEY), QStringList{"IDH_MAIN|Ledger|Main window"});
}

// Another session holds the record longer than a save waits: the save is refused as busy, and the
// "Yes" to trying again saves it once the lock is gone, the form keeping the record all along.
void ServerTypicalRequestTest::heldRecordIsSavedOnRetry()
{
    TestStore store(engine_);
    QVERIFY2(store.ready(), qPrintable(store.problem()));
    QVERIFY(addLedgerWithOneHelpId(store.location()));
    ProgramStation program(store.location());
    qbtest::ScriptedDialogs dialogs;
    Toolbar toolbar;
    Window* form = changeTheHelpId(toolbar, QStringLiteral("Main window"));
    QVERIFY(form);

    qbtest::RawSession holder(store);
    QCOMPARE(holder.exec("BEGIN; SELECT 1 FROM helpids FOR UPDATE"), QString());
    dialogs.expectMessage(QStringLiteral("Update Operation Error"), AnswerOk)
        .expectMessage(QStringLiteral("Record Update Error"), AnswerYes, {},
                       [&] { QCOMPARE(holder.exec("COMMIT"), QString()); });
    press(form, FormOk);
    QTRY_COMPARE(dialogs.pending(), 0);
    const QString told = dialogs.messages.front().text;
    QVERIFY2(told.contains(QStringLiteral("(55P03)")) && told.contains(QStringLiteral("Database Busy")),
             qPrintable(told));
    QVERIFY(gone(HelpIdFormTitle));
    QCOMPARE(dialogs.messages.size(), size_t(2));
    QCOMPARE(stored(store.location(), TableId::Helpids, HEL::HELPPROJECTKEY),
             QStringList{"IDH_MAIN|Ledger|Main window"});
}

QB_TEST(SqliteTypicalRequestTest)
QB_TEST(PostgresTypicalRequestTest)
QB_TEST(TransactionPoolTypicalRequestTest)
QB_TEST(SessionPoolTypicalRequestTest)
#include "tst_typical_request.moc"
