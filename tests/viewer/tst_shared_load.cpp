// Two stations changing and deleting the same records at once, one of them listing the
// database's folder in the file dialog and pointing the viewer at its files meanwhile, and a third
// process reading and closing over and over: no save that was reported is lost, no refusal goes
// untold, and the file stays sound.
#include "../data/data_fixture.h"
#include "support/peer.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

#include <QHash>
#include <QProcess>
#include <QSet>

using namespace qb;
using namespace datatest;

namespace {

constexpr int Records = 400;
constexpr int Writes = 1000; // per station

struct Outcomes {
    QHash<QString, QString> saves; // from -> to, each reported success
    QStringList deletes;           // the value each deleted record had when its form began
    QHash<QString, int> refusals;  // by message title and text
    QStringList faults;            // silent refusals, told successes, duplicate sources
    int writes = 0;
    QString summary;
};

void collect(QProcess& p, Outcomes& out)
{
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QString kind = line.section(' ', 0, 0);
        const QString rest = line.section(' ', 1);
        if (kind == QLatin1String("saved")) {
            const QString from = rest.section(' ', 0, 0);
            // Two saves from one version: the later one overwrote the earlier unseen.
            if (out.saves.contains(from))
                out.faults << "two saves from " + from;
            out.saves.insert(from, rest.section(' ', 1));
        } else if (kind == QLatin1String("deleted")) {
            out.deletes << rest;
        } else if (kind == QLatin1String("refused")) {
            ++out.refusals[rest];
        } else if (kind == QLatin1String("silent") || kind == QLatin1String("noisy") || kind == QLatin1String("halt")) {
            out.faults << line;
        } else {
            out.summary += line + QLatin1Char(' ');
            continue;
        }
        ++out.writes;
    }
}

} // namespace

class SharedLoadTest : public QObject {
    Q_OBJECT
private slots:
    void twoStationsAndAReader();
};

void SharedLoadTest::twoStationsAndAReader()
{
    TempFile file;
    {
        auto st = file.station();
        Context ctx(*st);
        qbtest::ScriptedDialogs quiet;
        TableUse use(ctx, {TableId::Helpids});
        QCOMPARE(ctx.begin(TableId::Helpids, 2), 0);
        for (int i = 0; i < Records; ++i) {
            const QString n = QString::asprintf("%03d", i);
            QCOMPARE(addRecord(ctx, TableId::Helpids, {"H" + n, "Load", "init-" + n}), 0);
        }
        QCOMPARE(ctx.commit(TableId::Helpids), 0);
    }
    {
        QFile notes(file.dir.filePath("notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("a text file beside the database\n");
    }

    QProcess reader, a, b;
    QVERIFY(qbtest::startPeer(reader, {"reader", file.path}));
    const QString count = QString::number(Writes), records = QString::number(Records);
    QVERIFY(qbtest::startPeer(a, {"load", file.path, "A", count, "1", records}));
    QVERIFY(qbtest::startPeer(b, {"load", file.path, "B", count, "2", records, "browse"}));
    Outcomes out;
    for (QProcess* p : {&a, &b}) {
        QVERIFY(p->waitForFinished(600000));
        QCOMPARE(p->exitCode(), 0);
        collect(*p, out);
    }
    reader.write("stop\n");
    QVERIFY(reader.waitForFinished());
    const QString read = QString::fromUtf8(reader.readAllStandardOutput()).trimmed();
    qInfo("writes %d, saved %d, deleted %d, refused %d %s; %s; %s", out.writes, int(out.saves.size()),
          int(out.deletes.size()), int(out.writes - out.saves.size() - out.deletes.size()),
          qPrintable(QStringList(out.refusals.keys()).join(" / ")), qPrintable(out.summary), qPrintable(read));

    QCOMPARE(out.writes, 2 * Writes);
    QCOMPARE(out.faults, QStringList());

    // Each record's saves form one line from its first value; its last value is in the file unless
    // the record was deleted, and nothing else is.
    QHash<QString, QString> expected; // help ID -> last value
    QSet<QString> reached;
    for (int i = 0; i < Records; ++i) {
        const QString n = QString::asprintf("%03d", i);
        QString v = "init-" + n;
        QSet<QString> chain{v};
        while (out.saves.contains(v)) {
            v = out.saves.value(v);
            chain.insert(v);
        }
        reached.unite(chain);
        bool deleted = false;
        for (const QString& d : out.deletes)
            if (chain.contains(d)) {
                QVERIFY2(!deleted, qPrintable("deleted twice: H" + n));
                deleted = true;
            }
        if (!deleted)
            expected.insert("H" + n, v);
    }
    for (auto it = out.saves.cbegin(); it != out.saves.cend(); ++it)
        QVERIFY2(reached.contains(it.key()), qPrintable("a save from a value never stored: " + it.key()));
    QHash<QString, QString> stored;
    for (const QString& row : qbtest::peerSql(file.path, "SELECT helpids, procedurename FROM helpids"))
        stored.insert(row.section('|', 0, 0), row.section('|', 1));
    QCOMPARE(stored, expected);
    QCOMPARE(qbtest::peerSql(file.path, "PRAGMA integrity_check"), QStringList{"ok"});

    // Both stations wrote and were refused now and then; the dialog listed the folder each time,
    // the viewer refused the database's three files each time, and no station ever lost its locks.
    QVERIFY(out.saves.size() > Writes);
    QVERIFY(!out.deletes.isEmpty());
    QVERIFY(!out.refusals.isEmpty());
    for (const QString& r : out.refusals.keys())
        QVERIFY2(!r.contains(QLatin1String("Underneath")), qPrintable(r));
    QVERIFY2(out.summary.contains(QStringLiteral("dialogs 20 viewer-refused 60 ")), qPrintable(out.summary));
    QVERIFY2(read.contains(QLatin1String(" errors 0")) && !read.startsWith(QLatin1String("reads 0 ")),
             qPrintable(read));
}

QB_TEST(SharedLoadTest)
#include "tst_shared_load.moc"
