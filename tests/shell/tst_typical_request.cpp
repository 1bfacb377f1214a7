// The typical request through the toolbar and the real windows, on either engine, and on PostgreSQL
// also through a connection pooler in each of its modes: a project added in the projects browse,
// two help IDs in the help-ID browse, and Print; and a save that waits for another station's lock
// or a server that hangs, cancelled and retried. And on PostgreSQL, the
// server stopped at once while a form is open: the user is told, the form keeps the edits, and the
// same save goes through once the server is back; and a record another session holds is saved on
// the retry the form offers once it is free.
#include "browse/browse_params.h"
#include "data/context.h"
#include "desktop/print_model.h"
#include "shell/toolbar.h"
#include "store/text_qstring.h"
#include "support/peer.h"
#include "support/pending_events.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"
#include "support/test_store.h"
#include "ui/waiting_window.h"
#include "ui/window_layout.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <memory>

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

// What stands in a save's way until it is cleared: on a file, another station holding the file's
// write lock (a process of its own); on a server, every process of a server of the test's own
// stopped, as a machine that hangs answers nothing.
class Obstacle {
public:
    explicit Obstacle(Engine engine)
    {
        if (engine == Engine::Postgres) {
            cluster_ = std::make_unique<qbtest::PrivateCluster>();
            if (cluster_->ok())
                where_ = postgresServer(cluster_->conninfo());
        } else {
            store_ = std::make_unique<TestStore>(Engine::Sqlite);
            if (store_->ready())
                where_ = store_->location();
        }
    }
    ~Obstacle()
    {
        if (holder_.state() != QProcess::NotRunning) {
            holder_.kill();
            holder_.waitForFinished();
        }
    }
    bool ready() const { return !where_.name.empty(); }
    const DatabaseLocation& where() const { return where_; }
    QString waitingText() const
    {
        return cluster_ ? QStringLiteral("Waiting for the database server...")
                        : QStringLiteral("Waiting for another station...");
    }
    bool raise()
    {
        if (cluster_)
            return cluster_->freeze();
        return qbtest::startPeer(holder_, {QStringLiteral("hold"), store_->path(), QStringLiteral("SELECT 1")}) &&
               qbtest::waitForLine(holder_, QStringLiteral("held")) == QStringLiteral("held");
    }
    bool clear()
    {
        if (cluster_)
            return cluster_->thaw();
        if (holder_.state() == QProcess::NotRunning)
            return false;
        holder_.write("go\n");
        return qbtest::waitForLine(holder_, QStringLiteral("committed"), 20000) == QStringLiteral("committed") &&
               qbtest::waitForEnd(holder_);
    }

private:
    std::unique_ptr<qbtest::PrivateCluster> cluster_;
    std::unique_ptr<TestStore> store_;
    DatabaseLocation where_;
    QProcess holder_;
};

} // namespace

class TypicalRequestTest : public QObject {
    Q_OBJECT
public:
    explicit TypicalRequestTest(qbtest::Backend backend) : engine_(backend) {}

private slots:
    void aProjectTwoHelpIdsAndPrint();
    void aWaitingSaveIsCancelledAndRetried();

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

// The save of a form meets another station's write lock, or a server whose processes have all
// stopped. While it waits, the GUI thread goes on with its timers and paints the toolbar, and the
// waiting window says what the save waits for; keys typed into the form and the toolbar's shortcut
// given meanwhile are dropped, then and afterwards. Its Cancel refuses the save as busy, the form
// keeping the edits made before; once the obstacle is gone, the retry the form offers saves them.
void TypicalRequestTest::aWaitingSaveIsCancelledAndRetried()
{
    if (engine_.pooler != qbtest::Pooler::None)
        QSKIP("the stopped server is one of the test's own, reached without the pooler");
    Obstacle obstacle(engine_.engine);
    QVERIFY(obstacle.ready());
    QVERIFY(addLedgerWithOneHelpId(obstacle.where()));
    ProgramStation program(obstacle.where());
    // A test that fails half-way clears the obstacle before the windows close, and their retries end.
    struct ClearAtEnd {
        Obstacle& obstacle;
        ~ClearAtEnd() { obstacle.clear(); }
    } clearAtEnd{obstacle};
    qbtest::ScriptedDialogs dialogs;
    Toolbar toolbar;
    Window* form = changeTheHelpId(toolbar, QStringLiteral("Main window"));
    QVERIFY(form);

    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    toolbar.window()->installEventFilter(&counter);
    // A timer of the GUI thread's own, counted while the save waits.
    int ticksWhileWaiting = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticksWhileWaiting += storeBusy() ? 1 : 0; });
    ticker.start(10);
    // Once a waiting window is up: the user types and gives the toolbar's shortcut, the toolbar is
    // asked to paint, and when it has, Cancel. Every step that waits meanwhile is cancelled so.
    QString waitingText;
    int cancels = 0;
    QPointer<ProgressWindow> asked; // the waiting window the toolbar was asked to paint for
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        ProgressWindow* waiting = qtWaitingWindow().window();
        auto* cancel = waiting ? waiting->controlAs<QAbstractButton>(ProgressWindow::CancelButton) : nullptr;
        if (!waiting || !waiting->isVisible() || !cancel->isEnabled())
            return;
        if (asked != waiting) {
            if (!asked) {
                waitingText = waiting->text1();
                QTest::keyClicks(form->controlAs<QLineEdit>(FormProcedure), QStringLiteral("XYZ"));
                QTest::keyClick(toolbar.window(), Qt::Key_D, Qt::ControlModifier);
            }
            asked = waiting;
            counter.paints = 0;
            toolbar.window()->update();
        } else if (counter.paints > 0) {
            ++cancels;
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
    });
    watcher.start(5);
    QVERIFY(obstacle.raise());
    dialogs.expectMessage(QStringLiteral("Update Operation Error"), AnswerOk)
        .expectMessage(QStringLiteral("Record Update Error"), AnswerYes, {}, [&] {
            QCOMPARE(form->controlAs<QLineEdit>(FormProcedure)->text(), QStringLiteral("Main window"));
            watcher.stop();
            QVERIFY(obstacle.clear());
        });
    press(form, FormOk);
    QTRY_COMPARE(dialogs.pending(), 0);
    QVERIFY(cancels > 0);
    QVERIFY(ticksWhileWaiting > 0);
    QCOMPARE(waitingText, obstacle.waitingText());
    const QString told = dialogs.messages.front().text;
    QVERIFY2(told.contains(QStringLiteral("Database Busy")), qPrintable(told));
    QVERIFY(gone(HelpIdFormTitle));
    QCOMPARE(stored(obstacle.where(), TableId::Helpids, HEL::HELPPROJECTKEY),
             QStringList{"IDH_MAIN|Ledger|Main window"});
    // Nothing given during the wait comes back once it is over.
    qbtest::handlePendingEvents();
    QVERIFY(!visibleWindow(ProjectsTitle));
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
