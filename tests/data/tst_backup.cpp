// A backup of a live database on either engine, with two stations saving throughout: it holds
// every save done before it began, none of those done while it ran (it is the database of one
// moment, without a gap), the stations' saves went on meanwhile, it passes the integrity check,
// and a restore from it gives it back whole. A backup never takes the name of a file already there.
#include "data/backup_database.h"
#include "data/copy_database.h"
#include "data_fixture.h"
#include "saver.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

#include <QDir>
#include <QElapsedTimer>

using namespace qb;
using namespace datatest;

Q_DECLARE_METATYPE(qb::Engine)

namespace {

// The help IDs of a copy, by the station that saved them: its numbers.
QMap<QString, QList<int>> savedBy(const QString& file)
{
    QMap<QString, QList<int>> out;
    for (const QString& id : rawTexts(file, QStringLiteral("SELECT helpids FROM helpids"))) {
        const qsizetype dash = id.lastIndexOf(u'-');
        out[id.left(dash)] << id.mid(dash + 1).toInt();
    }
    for (auto& numbers : out)
        std::sort(numbers.begin(), numbers.end());
    return out;
}

} // namespace

class BackupTest : public QObject {
    Q_OBJECT
private slots:
    void copyOfOneMomentWhileStationsSave_data();
    void copyOfOneMomentWhileStationsSave();
    void neverTakesTheNameOfAFileThere();
};

void BackupTest::copyOfOneMomentWhileStationsSave_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::newRow("sqlite") << Engine::Sqlite;
    QTest::newRow("postgres") << Engine::Postgres;
}

void BackupTest::copyOfOneMomentWhileStationsSave()
{
    QFETCH(Engine, engine);
    TempStore store(engine);
    QB_READY(store);
    {
        auto st = store.station();
        Context ctx(*st);
        qbtest::ScriptedDialogs quiet;
        TableUse use(ctx, {TableId::Projects, TableId::Ctext, TableId::Helpids});
        QCOMPARE(addRecord(ctx, TableId::Projects, {"Load", "load.dct"}), 0);
        QCOMPARE(addRecord(ctx, TableId::Ctext, {"notes.txt", "Load"}, QString::fromUtf8("Straße, 東京")), 0);
    }
    const QString database = QString::fromStdString(store.location().name);
    Saver a, b;
    QVERIFY(a.start(database, "A"));
    QVERIFY(b.start(database, "B"));
    QVERIFY(a.waitAcked(30));
    QVERIFY(b.waitAcked(30));
    // Every save these were told of was done before the backup began.
    const int beforeA = a.lastAcked, beforeB = b.lastAcked;

    QTemporaryDir out;
    const std::string file = out.filePath("backup.sqlite").toStdString();
    QStringList lines;
    int heldA = -1, heldB = -1; // the saves known done when the backup had begun its moment
    bool wentOn = false;
    const BackupReport report = backupDatabase(store.location(), file, [&](const std::string& line) {
        lines << QString::fromStdString(line);
        if (lines.size() != 2)
            return;
        // The second line comes once the backup reads its moment: the stations go on saving
        // while it holds it, each at least 20 saves more.
        a.drain();
        b.drain();
        heldA = a.lastAcked;
        heldB = b.lastAcked;
        wentOn = a.waitAcked(a.acked.size() + 20) && b.waitAcked(b.acked.size() + 20);
    });
    QVERIFY2(report.ok, report.error.c_str());
    QVERIFY2(wentOn, "the stations' saves waited for the backup");
    QVERIFY(a.stop());
    QVERIFY(b.stop());
    QVERIFY2(a.refused.isEmpty() && b.refused.isEmpty(), qPrintable((a.refused + b.refused).join(u'\n')));
    QVERIFY2(lines.first().startsWith(QStringLiteral("Backing up ")) &&
                 lines.last().startsWith(QStringLiteral("Records in the copy: projects 1, ctext 1, icons 0, "
                                                        "procedures 0, helpids ")) &&
                 lines.last().endsWith(QStringLiteral("; it passes the integrity check")),
             qPrintable(lines.join(u'\n')));

    const QString copy = QString::fromStdString(file);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{"backup.sqlite"});
    QCOMPARE(rawText(copy, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    const auto saved = savedBy(copy);
    QCOMPARE(saved.keys(), (QStringList{"A", "B"}));
    for (const auto& [numbers, before, held, total] :
         {std::tuple{saved["A"], beforeA, heldA, a.lastAcked}, std::tuple{saved["B"], beforeB, heldB, b.lastAcked}}) {
        // Its first saves without a gap: the database as it was at one moment ...
        QCOMPARE(numbers.first(), 0);
        QCOMPARE(numbers.last(), int(numbers.size()) - 1);
        // ... that came after every save done before the backup began, and before the saves
        // done while the backup held it (one may have been under way as the moment began).
        QVERIFY2(numbers.last() >= before, qPrintable(QStringLiteral("%1 < %2").arg(numbers.last()).arg(before)));
        QVERIFY2(numbers.last() <= held + 1, qPrintable(QStringLiteral("%1 > %2").arg(numbers.last()).arg(held + 1)));
        QVERIFY(total >= held + 20);
    }
    QCOMPARE(report.counts[size_t(TableId::Helpids)], qint64(saved["A"].size() + saved["B"].size()));
    QCOMPARE(QFileInfo(copy).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    // Restored into an empty database of the same engine, it is all there.
    TempStore restored(engine);
    QB_READY(restored);
    {
        Station from(sqliteFile(file)), to(restored.location());
        const CopyReport back = copyDatabase(from, to, [](const std::string&) {});
        QVERIFY2(back.ok, back.error.c_str());
        QCOMPARE(back.target, report.counts);
    }
    QCOMPARE(restored.queryTexts(QStringLiteral("SELECT helpids FROM helpids ORDER BY helpids")).size(),
             int(report.counts[size_t(TableId::Helpids)]));
    QCOMPARE(restored.queryTexts(QStringLiteral("SELECT filenotes FROM ctext")),
             QStringList{QString::fromUtf8("Straße, 東京")});
}

// A file of that name is kept as it is, and nothing is left beside it.
void BackupTest::neverTakesTheNameOfAFileThere()
{
    TempStore store(Engine::Sqlite);
    {
        auto st = store.station();
        Context ctx(*st);
        qbtest::ScriptedDialogs quiet;
        TableUse use(ctx, {TableId::Projects});
        QCOMPARE(addRecord(ctx, TableId::Projects, {"Ledger", ""}), 0);
    }
    QTemporaryDir out;
    const QString there = out.filePath("backup.sqlite");
    QFile f(there);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("last week's");
    f.close();
    const BackupReport report = backupDatabase(store.location(), there.toStdString(), [](const std::string&) {});
    QVERIFY(!report.ok);
    QCOMPARE(QString::fromStdString(report.error), there + " already exists: a backup is written into a new file");
    QCOMPARE(fileBytes(there), QByteArray("last week's"));
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{"backup.sqlite"});
}

QB_TEST(BackupTest)
#include "tst_backup.moc"
