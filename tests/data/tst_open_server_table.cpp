// Opening the tables on a PostgreSQL server, as on a file: what is missing is created without a
// word, keys not as the layout defines them take the rebuild path, and a server that cannot be
// reached or refuses the login ends the program after a message with the driver's own words.
#include "data/context.h"
#include "data_fixture.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

#include <QDateTime>

#include <unistd.h>

using namespace qb;
using namespace datatest;

namespace {

// The name the messages show for the help ID table. The doubled backslash in the literal is a
// single one in the text, and the comparisons below rely on this exact spelling.
const QString helpName = QStringLiteral("tallydb\\!helpids");

// Adds the records through a station of its own, which is gone on return, so the tests can damage
// the table by SQL and then open it afresh. The IDs go in out of order: a later read that gives
// Alpha, BETA, mid, zeta must have followed the key and not the order of insertion.
void seedHelpIds(const TempStore& store)
{
    auto st = store.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs quiet;
    // Declared last, so it is destroyed first, while the context it was given still exists.
    TableUse use(ctx, {TableId::Helpids});
    for (const char* h : {"zeta", "Alpha", "mid", "BETA"})
        QCOMPARE(addRecord(ctx, TableId::Helpids, {h, "P1", "proc"}), 0);
}

// Limited to the current schema, because other stores live on the same server. The fixed order
// lets a test compare the whole list at once.
QStringList tables(const TempStore& store)
{
    return store.queryTexts(QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname = current_schema() "
                                           "ORDER BY tablename"));
}

// The indexes of the layout's tables.
QStringList indexes(const TempStore& store)
{
    // Name and definition together, so that an index replaced by another of the same name shows as
    // a change too.
    return store.queryTexts(QStringLiteral("SELECT indexname || ' ' || indexdef FROM pg_indexes WHERE schemaname = "
                                           "current_schema() AND tablename <> 'quillbox_changes' ORDER BY indexname"));
}

// A role of the test's own that may log in (over the socket without a password, over TCP with
// `password`), and may use the store's schema but not create anything in it.
struct ReadOnlyRole {
    // Roles belong to the whole server and not to a schema, so the process ID keeps test programs
    // running side by side from sharing one. A constructor cannot return an error: the result of
    // the SQL is kept in `problem` for the test to check. The three-argument arg() replaces all
    // the places in one pass, so a percent sign in a value is not taken for a placeholder.
    ReadOnlyRole(const TempStore& store, const std::string& password)
        : store(store), name("qbt_role_" + std::to_string(::getpid()))
    {
        const QString n = QString::fromStdString(name);
        problem = store.exec(QStringLiteral("DROP ROLE IF EXISTS %1; CREATE ROLE %1 LOGIN PASSWORD '%2'; "
                                            "GRANT USAGE ON SCHEMA %3 TO %1")
                                 .arg(n, QString::fromStdString(password), store.path()));
    }
    // DROP OWNED takes back the grant on the schema first; PostgreSQL refuses to drop a role that
    // still holds privileges.
    ~ReadOnlyRole() { store.exec(QStringLiteral("DROP OWNED BY %1; DROP ROLE %1").arg(QString::fromStdString(name))); }
    // Only a reference, and the destructor uses it: the store must be declared before the role.
    const TempStore& store;
    std::string name;
    // What the SQL of the constructor reported; a null or empty string means that the role is
    // ready.
    QString problem;
};

} // namespace

// Each test builds its own state, does any damage by plain SQL behind the program's back, and then
// opens through Context. The end of the program arrives as a qbtest::Halted exception, so a test
// can check the halt text and go on to look at what was left behind.
class PostgresOpenTableTest : public QObject {
    Q_OBJECT
private slots:
    void firstUseCreatesOnlyTheTablesAsked();
    void missingTableIsAddedBesideTheOthers();
    void fatal_data();
    void fatal();
    void invalidKeyAnsweredNoLeavesTheTable();
    void invalidKeyAnsweredYesRebuilds_data();
    void invalidKeyAnsweredYesRebuilds();
    void rebuildThatFailsEndsTheProgram();
    void serverOutOfReachIsToldOncePerOutage();
};

void PostgresOpenTableTest::firstUseCreatesOnlyTheTablesAsked()
{
    TempStore store(Engine::Postgres);
    QB_READY(store);
    auto st = store.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs dialogs; // first use asks nothing
    {
        TableUse use(ctx, {TableId::Helpids, TableId::Projects});
        // The stations' change counter is made with the first table.
        QCOMPARE(tables(store), QStringList({"helpids", "projects", "quillbox_changes", "quillbox_layout"}));
        // A table just created can be positioned in; only the read that follows reports that there
        // is no record.
        QCOMPARE(ctx.setStart(TableId::Helpids, HEL::HELPPROJECTKEY), 0);
        QCOMPARE(ctx.next(TableId::Helpids), int(RecordNotAvailable));
    }
    QVERIFY(dialogs.messages.empty());
    QVERIFY(dialogs.notices.empty()); // no warning about network folders for a server
    // The first use has ended by now, yet its tables stay on the server; this one only adds its
    // own.
    TableUse later(ctx, {TableId::Ctext});
    QCOMPARE(tables(store), QStringList({"ctext", "helpids", "projects", "quillbox_changes", "quillbox_layout"}));
}

void PostgresOpenTableTest::missingTableIsAddedBesideTheOthers()
{
    TempStore store(Engine::Postgres);
    QB_READY(store);
    seedHelpIds(store);
    auto st = store.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs dialogs;
    // The missing table is named first and the existing one second, so a single opening both
    // creates and finds.
    TableUse use(ctx, {TableId::Icons, TableId::Helpids});
    QCOMPARE(tables(store), QStringList({"helpids", "icons", "quillbox_changes", "quillbox_layout"}));
    QCOMPARE(readAll(ctx, TableId::Helpids, HEL::HELPKEY, HEL::HELPIDS), QStringList({"Alpha", "BETA", "mid", "zeta"}));
    QVERIFY(dialogs.messages.empty());
}

void PostgresOpenTableTest::fatal_data()
{
    // The message's text begins with `text` and holds `holds`; `halt` ends the program.
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("holds");
    QTest::addColumn<QString>("halt");
    // The fixed start of the message. The driver's own words come after it and are matched by
    // `holds`, wherever they stand.
    const QString access = "File (" + helpName + ") could not be opened.  Error: ";
    QTest::newRow("columns do not match")
        << "columns"
        << "Invalid File"
        << "Error: (Invalid File (47)) accessing " + helpName + ".  Press OK to end this application."
        << ""
        << "Invalid File!";
    QTest::newRow("no server at that address") << "unreachable"
                                               << "File Access Error" << access << "Connection refused (08001)."
                                               << "Disk Error";
    // The expected piece runs from the failure at port 1 to the failure at port 2, so it matches
    // only if the message keeps the driver's report on both hosts.
    QTest::newRow("neither of two hosts there") << "two unreachable"
                                                << "File Access Error" << access
                                                << "port 1 failed: Connection refused; connection to server at "
                                                   "\"127.0.0.1\", port 2 failed: Connection refused"
                                                << "Disk Error";
    QTest::newRow("login refused") << "refused"
                                   << "File Access Error" << access << "password authentication failed"
                                   << "Disk Error";
    QTest::newRow("no such database") << "no database"
                                      << "File Access Error" << access << "does not exist (08001)."
                                      << "Disk Error";
    // The role's name ends in the process ID, which differs on each run. `text` therefore stops
    // right before the number and `holds` takes up right after it.
    QTest::newRow("tables may not be created there")
        << "read only"
        << "File Creation Error"
        << "Error: (role qbt_role_"
        << ": the database's owner does (quillbox --create-database) (42501)) creating " + helpName +
               ".  Press OK to end this application."
        << "File Creation Error!";
}

// Each fixture either spoils the store or changes the location the station is given. The opening
// must then end the program after exactly one message, hold no table, and show the password
// nowhere.
void PostgresOpenTableTest::fatal()
{
    QFETCH(QString, fixture);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, holds);
    QFETCH(QString, halt);
    TempStore store(Engine::Postgres);
    QB_READY(store);
    // Made from the clock, so finding it in a text means that the password itself got there.
    const std::string secret = "Secret-" + std::to_string(QDateTime::currentMSecsSinceEpoch());
    ReadOnlyRole role(store, secret);
    QCOMPARE(role.problem, QString());
    // The "columns" fixture keeps this location; the others replace it or add to it.
    DatabaseLocation where = store.location();
    // The login that is refused has to go over TCP: over the socket the role gets in without a
    // password, and a wrong one would go unnoticed.
    const std::string tcp = "host=127.0.0.1 port=" + std::to_string(qbtest::clusterPort()) + " dbname=quillbox";
    // This table has the right name but lacks procedurename and the k_ columns, so it cannot be
    // taken for the layout's table or repaired by rebuilding keys.
    if (fixture == "columns")
        QCOMPARE(store.exec("CREATE TABLE helpids (id bigint, helpids text, projectname text)"), QString());
    else if (fixture == "unreachable")
        where = postgresServer("host=127.0.0.1 port=1 password=" + secret);
    else if (fixture == "two unreachable")
        where = postgresServer("host=127.0.0.1,127.0.0.1 port=1,2 password=" + secret);
    else if (fixture == "refused")
        where = postgresServer(tcp + " user=" + role.name + " password=wrong" + secret);
    else if (fixture == "no database")
        where = postgresServer(qbtest::clusterConninfo() + " dbname=qbt_no_such_database");
    else if (fixture == "read only")
        where.name += " user=" + role.name;
    Station st(where);
    Context ctx(st);
    {
        qbtest::ScriptedDialogs dialogs;
        dialogs.expectMessage(title, AnswerOk);
        bool halted = false;
        try {
            // For "columns" the sound table comes first: Projects is already open when Helpids
            // fails, and has to be released again. In the other cases the first table asked for
            // fails.
            TableUse use(ctx, fixture == "columns" ? std::vector{TableId::Projects, TableId::Helpids}
                                                   : std::vector{TableId::Helpids, TableId::Projects});
        } catch (const qbtest::Halted& h) {
            halted = true;
            QCOMPARE(h.haltText, halt);
        }
        // Without the flag, an opening that simply succeeded would skip the catch block and pass.
        QVERIFY(halted);
        QCOMPARE(dialogs.messages.size(), size_t(1));
        const QString shown = dialogs.messages.front().text;
        QVERIFY2(shown.startsWith(text) && shown.contains(holds), qPrintable(shown));
        // The message quotes the driver, and several of the connection strings carry the password,
        // so it is searched for here.
        QVERIFY2(!shown.contains(QString::fromStdString(secret)), qPrintable(shown));
    }
    // C++ runs no destructor for an object whose constructor threw, so the counts are back at zero
    // only if TableUse gave up its tables on the way out of construction.
    QCOMPARE(st.useCount(TableId::Helpids), 0);
    QCOMPARE(st.useCount(TableId::Projects), 0);
    QVERIFY(!st.table(TableId::Projects).isOpen());
    QVERIFY(!QString::fromStdString(st.shownName()).contains(QString::fromStdString(secret)));
}

void PostgresOpenTableTest::invalidKeyAnsweredNoLeavesTheTable()
{
    TempStore store(Engine::Postgres);
    QB_READY(store);
    seedHelpIds(store);
    QCOMPARE(store.exec("DROP INDEX helpids_helpkey"), QString());
    // Taken after the damage: the comparison at the end shows that the missing key stays missing
    // when the answer is No.
    const QStringList before = indexes(store);
    auto st = store.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs dialogs;
    dialogs.expectMessage("Invalid Key", AnswerNo, helpName + " key file is invalid.  Do you want to rebuild the key?");
    try {
        OpenTable(ctx, TableId::Helpids);
        QFAIL("the program did not end");
    } catch (const qbtest::Halted& h) {
        QCOMPARE(h.haltText, QStringLiteral("Invalid Key!"));
    }
    QVERIFY(!st->table(TableId::Helpids).isOpen());
    QCOMPARE(indexes(store), before);
    QCOMPARE(store.queryInt("SELECT count(*) FROM helpids"), qint64(4));
}

void PostgresOpenTableTest::invalidKeyAnsweredYesRebuilds_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("index dropped") << "DROP INDEX helpids_helpprojectkey";
    // The name is right but the index is on the plain column, so a check by name alone would miss
    // it.
    QTest::newRow("index redefined") << "DROP INDEX helpids_helpkey; CREATE INDEX helpids_helpkey ON helpids (helpids)";
    // With IDs 1 to 4 the copies become A1 to A4, which sort in the order of insertion: zeta,
    // Alpha, mid, BETA. The expected order comes back only if the rebuild fills the copies again
    // and does not merely recreate the index.
    QTest::newRow("folded copies stale") << "DROP INDEX helpids_helpkey; UPDATE helpids SET k_helpids = 'A' || id";
    QTest::newRow("an index of another program beside") << "DROP INDEX helpids_helpkey; CREATE INDEX stray ON "
                                                           "helpids (procedurename)";
}

void PostgresOpenTableTest::invalidKeyAnsweredYesRebuilds()
{
    QFETCH(QString, damage);
    TempStore store(Engine::Postgres);
    QB_READY(store);
    seedHelpIds(store);
    QCOMPARE(store.exec(damage), QString());
    auto st = store.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs dialogs;
    dialogs.expectMessage("Invalid Key", AnswerYes);
    TableUse use(ctx, {TableId::Helpids});
    QCOMPARE(ctx.errorCode(), 0);
    QCOMPARE(readAll(ctx, TableId::Helpids, HEL::HELPKEY, HEL::HELPIDS), QStringList({"Alpha", "BETA", "mid", "zeta"}));
    // Differs from the seeded Alpha and P1 only in case, so the refusal shows that the rebuilt key
    // is unique again and ignores case.
    QCOMPARE(addRecord(ctx, TableId::Helpids, {"alpha", "p1", ""}), int(DuplicateKey));
    // An exact count, so the stray index of the last data row has to be gone after the rebuild.
    QCOMPARE(indexes(store).size(), 3); // the id's and the two keys'
}

// The record added by SQL carries X and Y as its folded copies, so it collides with nothing at
// first. Only when the rebuild works the copies out anew do ALPHA with p1 and Alpha with P1 become
// the same key.
void PostgresOpenTableTest::rebuildThatFailsEndsTheProgram()
{
    TempStore store(Engine::Postgres);
    QB_READY(store);
    seedHelpIds(store);
    // Two records that only differ in case cannot both stand under a unique key.
    QCOMPARE(store.exec("DROP INDEX helpids_helpprojectkey; INSERT INTO helpids (helpids, projectname, procedurename, "
                        "k_helpids, k_projectname) VALUES ('ALPHA', 'p1', '', 'X', 'Y')"),
             QString());
    auto st = store.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs dialogs;
    dialogs.expectMessage("Invalid Key", AnswerYes)
        .expectMessage("Key Rebuild Error", AnswerOk,
                       "Error: (Creates Duplicate Key (40)) repairing key for " + helpName +
                           ".  Press OK to end this application.");
    try {
        TableUse use(ctx, {TableId::Helpids});
        QFAIL("the program did not end");
    } catch (const qbtest::Halted& h) {
        QCOMPARE(h.haltText, QStringLiteral("Error Rebuilding Key!"));
    }
    // The failed repair was rolled back: the records and the keys are as they were.
    QCOMPARE(store.queryInt("SELECT count(*) FROM helpids"), qint64(5));
    // The rebuild would replace X by the folded form of ALPHA; finding it still there shows that
    // the refilling of the copies was undone too.
    QCOMPARE(store.queryInt("SELECT count(*) FROM helpids WHERE k_helpids = 'X'"), qint64(1));
    // Other tests' stores on the same server have their own schema, and a key of the same name.
    QCOMPARE(store.queryInt("SELECT count(*) FROM pg_indexes WHERE schemaname = current_schema() AND "
                            "indexname = 'helpids_helpkey'"),
             qint64(1));
}

// Reads end silently in the browses; a server gone away is told all the same, once until it is
// back, and the next read after its return takes up a new session.
void PostgresOpenTableTest::serverOutOfReachIsToldOncePerOutage()
{
    // A server of the test's own, because stopping the shared one would cut off the other tests'
    // stores.
    qbtest::PrivateCluster cluster;
    QVERIFY(cluster.ok());
    Station st(postgresServer(cluster.conninfo()));
    Context ctx(st);
    qbtest::ScriptedDialogs dialogs;
    TableUse use(ctx, {TableId::Helpids});
    QCOMPARE(addRecord(ctx, TableId::Helpids, {"HLP_MAIN", "P1", "Main"}), 0);
    // Gives the result of the read, or -1 if the positioning before it already failed.
    auto readFirst = [&] {
        return ctx.setStart(TableId::Helpids, HEL::HELPKEY) == 0 ? ctx.next(TableId::Helpids) : -1;
    };
    // The second round shows that the return of the server makes the next outage worth a message
    // again.
    for (int outage = 0; outage < 2; ++outage) {
        QVERIFY(cluster.halt());
        dialogs.expectMessage(QStringLiteral("File Load Error"), AnswerOk);
        QCOMPARE(readFirst(), int(DriverFailure));
        // Tells a lost server apart from other failures that carry the same driver error code.
        QCOMPARE(ctx.error().fault, Fault::Unreachable);
        QCOMPARE(readFirst(), int(DriverFailure));
        // Runs the event loop until the expected message has been taken; the short wait after it
        // gives a surplus message time to turn up before the count.
        QTRY_COMPARE(dialogs.pending(), 0);
        QTest::qWait(50);
        QCOMPARE(dialogs.messages.size(), size_t(outage + 1)); // the second read said nothing more
        QVERIFY2(dialogs.messages.back().text.startsWith(helpName + " File Load Error.  Error: "),
                 qPrintable(dialogs.messages.back().text));
        QVERIFY(cluster.resume());
        // The same station, context and table use carry on here; nothing is opened again by the
        // test.
        QCOMPARE(readFirst(), 0);
        QCOMPARE(trimmedQ(ctx.field(TableId::Helpids, HEL::HELPIDS)), QStringLiteral("HLP_MAIN"));
    }
}

QB_TEST(PostgresOpenTableTest)
#include "tst_open_server_table.moc"
