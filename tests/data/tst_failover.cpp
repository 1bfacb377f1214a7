// A team's server with a standby, named as both hosts: with two stations saving throughout, the
// primary stops at once (as in a crash, while the stations' saves wait for the standby to have them)
// and the standby is promoted. An operation under way when
// the primary went is refused as unreachable, the user's edits kept; the next operations reach the
// new primary by themselves, the retry saves; and with synchronous replication every save a
// station was told was done is on the new primary.
#include "data/guarded.h"
#include "data_fixture.h"
#include "saver.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

#include <QDir>
#include <QProcess>

#include <signal.h>

using namespace qb;
using namespace datatest;

namespace {

QString standbyState()
{
    return qEnvironmentVariable("QUILLBOX_TEST_STANDBY_STATE");
}

std::string pairConninfo()
{
    QFile f(QDir(standbyState()).filePath(QStringLiteral("conninfo")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed().toStdString() : std::string();
}

// The rows of a query on one server of the pair ("primary", "standby"), over its own socket.
QStringList onServer(const QString& which, const QString& sql)
{
    auto read = [&](const char* name) {
        QFile f(QDir(standbyState()).filePath(which + '/' + name));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    };
    QProcess p;
    p.start(QStringLiteral("psql"), {"-X", "-q", "-t", "-A", "-h", read("base"), "-p", read("port"), "-U", "quillbox",
                                     "-d", "quillbox", "-c", sql});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {QStringLiteral("<psql failed: %1>").arg(QString::fromUtf8(p.readAllStandardError()))};
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return out.isEmpty() ? QStringList() : out.split(u'\n');
}

// pg_standby.sh's `what` (halt, promote) on the tests' pair.
bool pair(const QString& what)
{
    QProcess p;
    p.start(QStringLiteral("bash"), {qEnvironmentVariable("QUILLBOX_PG_STANDBY_SCRIPT"), what, standbyState()});
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

class FailoverTest : public QObject {
    Q_OBJECT
private slots:
    void savesReachTheNewPrimary();
};

void FailoverTest::savesReachTheNewPrimary()
{
    const std::string conninfo = pairConninfo();
    QVERIFY2(!conninfo.empty(), "no primary and standby (run the tests through ctest, which starts them)");
    const DatabaseLocation where = postgresServer(conninfo);
    Station st(where);
    Context ctx(st);
    qbtest::ScriptedDialogs dialogs;
    TableUse use(ctx, {TableId::Projects, TableId::Helpids});
    QCOMPARE(addRecord(ctx, TableId::Helpids, {"Form", "Load", "as read"}), 0);

    Saver a, b;
    QVERIFY(a.start(QString::fromStdString(conninfo), "A"));
    QVERIFY(b.start(QString::fromStdString(conninfo), "B"));
    QVERIFY(a.waitAcked(20));
    QVERIFY(b.waitAcked(20));

    // A form's save under way: its transaction holds the record when the primary goes.
    QVERIFY(find(ctx, TableId::Helpids, HEL::HELPIDS, "Form"));
    const RecordBuffer saved = ctx.rec(TableId::Helpids);
    const Position where0 = ctx.position(TableId::Helpids, 0);
    ctx.set({TableId::Helpids, HEL::PROCEDURENAME}, T("edited"));
    const RecordBuffer edited = ctx.rec(TableId::Helpids);
    KeyedTable& table = st.table(TableId::Helpids);
    Cursor inFlight;
    RecordBuffer row;
    TableError err;
    QCOMPARE(table.begin(2, err), 0);
    QCOMPARE(table.reget(inFlight, where0, row, err), 0);

    // The standby stops taking the log in: the stations' next saves wait for it, none reported
    // done, until the primary goes with them. A commit counts its change in the stations' shared
    // counter and sends its notice, both held until the commit is done: the first save waits for
    // the standby, the other for the first.
    const QStringList receiver =
        onServer(QStringLiteral("standby"), QStringLiteral("SELECT pid FROM pg_stat_wal_receiver"));
    QCOMPARE(receiver.size(), 1);
    const pid_t receiverPid = receiver.first().toInt();
    QVERIFY(receiverPid > 0 && ::kill(receiverPid, SIGSTOP) == 0);
    bool waiting = false;
    for (int i = 0; i < 600 && !waiting; ++i) {
        waiting = onServer(QStringLiteral("primary"),
                           QStringLiteral("SELECT count(*) FILTER (WHERE wait_event = 'SyncRep') > 0 AND count(*) = 2 "
                                          "FROM pg_stat_activity WHERE (wait_event = 'SyncRep' OR wait_event_type = "
                                          "'Lock') AND application_name = 'quillbox'")) == QStringList{"t"};
        if (!waiting)
            QTest::qSleep(50);
    }
    ::kill(receiverPid, SIGCONT);
    QVERIFY2(waiting, "the stations' saves did not wait for the standby");
    QVERIFY(pair(QStringLiteral("halt")));
    QCOMPARE(table.put(inFlight, edited, err), int(DriverFailure));
    QCOMPARE(err.fault, Fault::Unreachable);
    table.rollback(err);

    // Until the standby is promoted there is no primary: the save is refused, the edits kept.
    dialogs.expectMessage("Update Operation Error", AnswerOk);
    QCOMPARE(GuardedUpdate(ctx, TableId::Helpids, saved), 1);
    QVERIFY2(dialogs.messages.back().text.contains(QStringLiteral("Probable Cause: Database Server Unreachable.")),
             qPrintable(dialogs.messages.back().text));
    QCOMPARE(ctx.rec(TableId::Helpids), edited);

    QVERIFY(pair(QStringLiteral("promote")));
    // The retry reaches the new primary by itself; so do the stations' saves.
    QCOMPARE(GuardedUpdate(ctx, TableId::Helpids, saved), 0);
    a.drain();
    b.drain();
    QVERIFY(a.waitAcked(a.acked.size() + 20));
    QVERIFY(b.waitAcked(b.acked.size() + 20));
    QVERIFY(a.stop());
    QVERIFY(b.stop());
    QVERIFY(dialogs.messages.size() == 1);

    // Every save a station was told was done is on the new primary.
    const QStringList stored = [&] {
        QStringList out;
        Context reader(st);
        reader.option(TableId::Helpids, "QUICKSCAN=on");
        if (reader.setStart(TableId::Helpids, HEL::HELPKEY) == 0)
            while (reader.next(TableId::Helpids) == 0)
                out << trimmedQ(reader.field(TableId::Helpids, HEL::HELPIDS));
        return out;
    }();
    QVERIFY(stored.contains(QStringLiteral("Form")));
    for (const Saver* s : {&a, &b}) {
        QStringList missing;
        for (int n : s->acked)
            if (!stored.contains(s->name() + '-' + QString::number(n)))
                missing << QString::number(n);
        QVERIFY2(missing.isEmpty(), qPrintable(s->name() + ": " + missing.join(' ')));
        QVERIFY2(!s->refused.isEmpty(), "no save of the station met the failover");
    }
    QVERIFY(find(ctx, TableId::Helpids, HEL::HELPIDS, "Form"));
    QCOMPARE(trimmedQ(ctx.field(TableId::Helpids, HEL::PROCEDURENAME)), QStringLiteral("edited"));
}

QB_TEST(FailoverTest)
#include "tst_failover.moc"
