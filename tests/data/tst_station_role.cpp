// A team on a server with real roles: the owner makes the database and gets the grants a station's
// role needs; a login of that role then works with only those rights (and may make nothing); a
// role that lacks a right is told which, at the open or at the save that meets it, and work that
// only the owner may do (making a table, an upgrade, a rebuild) says so.
#include "data/create_database.h"
#include "data/guarded.h"
#include "data_fixture.h"
#include "messages/messages.h"
#include "store/layout.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

#include <unistd.h>

using namespace qb;
using namespace datatest;

namespace {

const QString helpName = QStringLiteral("tallydb\\!helpids");

// The store's schema made by an owner of its own, for a group role of stations and one login in
// it, each a role of the cluster that logs in over the socket without a password.
struct Team {
    explicit Team(const TempStore& store)
        : store(store), owner("qbt_own_" + std::to_string(::getpid())),
          stations("qbt_stations_" + std::to_string(::getpid())), login("qbt_ann_" + std::to_string(::getpid()))
    {
        problem = store.exec(QStringLiteral("DROP ROLE IF EXISTS %2; DROP ROLE IF EXISTS %3; DROP ROLE IF EXISTS %1; "
                                            "CREATE ROLE %1 LOGIN; GRANT USAGE, CREATE ON SCHEMA %4 TO %1; "
                                            "CREATE ROLE %2 NOLOGIN; CREATE ROLE %3 LOGIN IN ROLE %2")
                                 .arg(q(owner), q(stations), q(login), store.path()));
    }
    ~Team()
    {
        store.exec(QStringLiteral("DROP OWNED BY %1, %2, %3; DROP ROLE %3; DROP ROLE %2; DROP ROLE %1")
                       .arg(q(owner), q(stations), q(login)));
    }
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;
    static QString q(const std::string& s) { return QString::fromStdString(s); }

    DatabaseLocation as(const std::string& role) const
    {
        return postgresServer(store.location().name + " user=" + role);
    }
    // As the owner, the tables made and the grants printed run.
    CreateReport create() const
    {
        Station owners(as(owner));
        CreateReport report = createDatabase(owners, stations);
        if (report.ok)
            for (const std::string& grant : report.grants)
                if (const QString e = store.exec(QString::fromStdString(grant)); !e.isEmpty())
                    report.error += e.toStdString();
        return report;
    }
    // Runs SQL as the owner would (the cluster's superuser stands in for the owner's session).
    QString owners(const QString& sql) const { return store.exec(sql.arg(q(stations))); }

    const TempStore& store;
    std::string owner, stations, login;
    QString problem;
};

#define QB_TEAM(team) QVERIFY2((team).problem.isEmpty(), qPrintable((team).problem))

// The team's store on the server, its roles, and its tables made by the owner with the grants run.
#define QB_TEAM_MADE(store, team)                                                                                      \
    TempStore store(Engine::Postgres);                                                                                 \
    QB_READY(store);                                                                                                   \
    Team team(store);                                                                                                  \
    QB_TEAM(team);                                                                                                     \
    const CreateReport made = team.create();                                                                           \
    QVERIFY2(made.ok&& made.error.empty(), made.error.c_str())

// Opens `tables` at the station; the message the program ended after ("" when it did not end).
QString endingMessage(Station& station, std::initializer_list<TableId> tables, qbtest::ScriptedDialogs& dialogs)
{
    Context ctx(station);
    try {
        TableUse use(ctx, tables);
    } catch (const qbtest::Halted&) {
        return dialogs.messages.empty() ? QStringLiteral("<halted without a message>") : dialogs.messages.back().text;
    }
    return {};
}

} // namespace

class StationRoleTest : public QObject {
    Q_OBJECT
private slots:
    void stationsWorkWithTheGrantsPrinted();
    void lackingRightsAreNamedAtTheOpen_data();
    void lackingRightsAreNamedAtTheOpen();
    void rightRevokedWhileOpenIsNamedAtTheSave_data();
    void rightRevokedWhileOpenIsNamedAtTheSave();
};

void StationRoleTest::stationsWorkWithTheGrantsPrinted()
{
    QB_TEAM_MADE(store, team);
    QCOMPARE(made.done.size(), size_t(TableCount));
    QCOMPARE(made.done.front(), std::string("made projects"));
    const QString s = store.path(), to = " TO " + Team::q(team.stations) + ";";
    QStringList grants;
    for (const std::string& g : made.grants)
        grants << QString::fromStdString(g).replace(s, "S");
    QCOMPARE(grants,
             (QStringList{"GRANT USAGE ON SCHEMA S" + to,
                          "GRANT SELECT, INSERT, UPDATE, DELETE ON TABLE S.ctext, S.helpids, S.icons, S.procedures, "
                          "S.projects" +
                              to,
                          "GRANT SELECT ON TABLE S.quillbox_layout" + to,
                          "GRANT SELECT, INSERT, UPDATE ON TABLE S.quillbox_changes" + to}));
    QCOMPARE(
        store.queryTexts(QStringLiteral("SELECT DISTINCT tableowner FROM pg_tables WHERE schemaname = '%1'").arg(s)),
        QStringList{Team::q(team.owner)});
    // Made again, it finds nothing to make and gives the same grants.
    const CreateReport again = team.create();
    QVERIFY2(again.ok, again.error.c_str());
    QVERIFY(again.done.empty());
    QCOMPARE(again.grants, made.grants);

    // A login of the stations' role reads and writes rows, and may make nothing.
    QCOMPARE(store.queryTexts(
                 QStringLiteral("SELECT has_schema_privilege('%1', '%2', 'CREATE')").arg(Team::q(team.login), s)),
             QStringList{"f"});
    {
        Station st(team.as(team.login));
        Context ctx(st);
        qbtest::ScriptedDialogs dialogs; // asks nothing, tells nothing
        TableUse use(ctx, {TableId::Projects, TableId::Ctext, TableId::Icons, TableId::Procedures, TableId::Helpids});
        QCOMPARE(addRecord(ctx, TableId::Projects, {"Ledger", "ledger.dct"}), 0);
        for (const char* h : {"H1", "H2"})
            QCOMPARE(addRecord(ctx, TableId::Helpids, {h, "Ledger", "proc"}), 0);
        QVERIFY(find(ctx, TableId::Helpids, HEL::HELPIDS, "H1"));
        const RecordBuffer saved = ctx.rec(TableId::Helpids);
        ctx.set({TableId::Helpids, HEL::PROCEDURENAME}, T("changed"));
        QCOMPARE(GuardedUpdate(ctx, TableId::Helpids, saved), 0);
        QVERIFY(find(ctx, TableId::Helpids, HEL::HELPIDS, "H2"));
        QCOMPARE(GuardedDelete(ctx, TableId::Helpids), 0);
        QCOMPARE(readAll(ctx, TableId::Helpids, HEL::HELPKEY, HEL::PROCEDURENAME), QStringList{"changed"});
        QVERIFY(dialogs.messages.empty());
    }
}

void StationRoleTest::lackingRightsAreNamedAtTheOpen_data()
{
    QTest::addColumn<QString>("change"); // run as the owner; %1 is the stations' role
    QTest::addColumn<int>("table");      // opened at the station
    QTest::addColumn<QString>("title");  // of the message the program ends after
    QTest::addColumn<QString>("text");   // LOGIN and SCHEMA stand for the login's and the schema's names
    const int help = int(TableId::Helpids);
    const QString access = "File (" + helpName + ") could not be opened.  Error: ";
    const QString owners = ": the database's owner does (quillbox --create-database) (42501)";
    QTest::newRow("one right") << "REVOKE DELETE ON helpids FROM %1" << help << "File Access Error"
                               << access + "role LOGIN lacks the DELETE right on table helpids; the database's owner "
                                           "grants it (42501).";
    QTest::newRow("two rights") << "REVOKE SELECT, INSERT ON helpids FROM %1" << help << "File Access Error"
                                << access + "role LOGIN lacks the SELECT and INSERT rights on table helpids; the "
                                            "database's owner grants them (42501).";
    QTest::newRow("the layout's record unreadable")
        << "REVOKE SELECT ON quillbox_layout FROM %1" << help << "File Access Error"
        << access + "role LOGIN lacks the SELECT right on table quillbox_layout; the database's owner grants it "
                    "(42501).";
    QTest::newRow("a table missing") << "DROP TABLE icons" << int(TableId::Icons) << "File Creation Error"
                                     << "Error: (role LOGIN may not make tables in schema SCHEMA" + owners +
                                            ") creating tallydb\\!icons.  Press OK to end this application.";
    QTest::newRow("an earlier layout") << "DROP TABLE quillbox_layout" << help << "File Access Error"
                                       << access + "role LOGIN may not bring the database to layout " +
                                              QString::number(CurrentLayout) + owners + ".";
    QTest::newRow("keys to rebuild") << "DROP INDEX helpids_helpkey" << help << "Key Rebuild Error"
                                     << "Error: (role LOGIN may not rebuild the keys of table helpids" + owners +
                                            ") repairing key for " + helpName + ".  Press OK to end this application.";
}

void StationRoleTest::lackingRightsAreNamedAtTheOpen()
{
    QFETCH(QString, change);
    QFETCH(int, table);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QB_TEAM_MADE(store, team);
    QCOMPARE(team.owners(change), QString());
    Station st(team.as(team.login));
    qbtest::ScriptedDialogs dialogs;
    if (title == QLatin1String("Key Rebuild Error"))
        dialogs.expectMessage("Invalid Key", AnswerYes);
    dialogs.expectMessage(title, AnswerOk,
                          QString(text).replace("LOGIN", Team::q(team.login)).replace("SCHEMA", store.path()));
    QVERIFY(!endingMessage(st, {static_cast<TableId>(table)}, dialogs).isEmpty());
    QVERIFY(!st.table(static_cast<TableId>(table)).isOpen());
}

void StationRoleTest::rightRevokedWhileOpenIsNamedAtTheSave_data()
{
    QTest::addColumn<QString>("right");
    QTest::newRow("adding") << "INSERT";
    QTest::newRow("changing") << "UPDATE";
    QTest::newRow("deleting") << "DELETE";
}

// The open found every right; one taken away since is named by the save that needs it.
void StationRoleTest::rightRevokedWhileOpenIsNamedAtTheSave()
{
    QFETCH(QString, right);
    QB_TEAM_MADE(store, team);
    Station st(team.as(team.login));
    Context ctx(st);
    qbtest::ScriptedDialogs dialogs;
    TableUse use(ctx, {TableId::Helpids});
    QCOMPARE(addRecord(ctx, TableId::Helpids, {"H1", "Ledger", "proc"}), 0);
    QVERIFY(find(ctx, TableId::Helpids, HEL::HELPIDS, "H1"));
    QCOMPARE(team.owners("REVOKE " + right + " ON helpids FROM %1"), QString());
    const QString named = "role " + Team::q(team.login) + " lacks the " + right +
                          " right on table helpids; the database's owner grants it (42501)";
    if (right == QLatin1String("INSERT")) {
        QCOMPARE(addRecord(ctx, TableId::Helpids, {"H2", "Ledger", "proc"}), int(DriverFailure));
        QCOMPARE(ErrorText(ctx.error()), named);
        return;
    }
    const QString title = right == QLatin1String("UPDATE") ? "Update Operation Error" : "Delete Operation Error";
    dialogs.expectMessage(title, AnswerOk);
    if (right == QLatin1String("UPDATE")) {
        const RecordBuffer saved = ctx.rec(TableId::Helpids);
        ctx.set({TableId::Helpids, HEL::PROCEDURENAME}, T("changed"));
        QCOMPARE(GuardedUpdate(ctx, TableId::Helpids, saved), 1);
    } else {
        QCOMPARE(GuardedDelete(ctx, TableId::Helpids), 1);
    }
    QVERIFY2(dialogs.messages.back().text.contains(named), qPrintable(dialogs.messages.back().text));
}

QB_TEST(StationRoleTest)
#include "tst_station_role.moc"
