// Nothing but the database engine opens the database's files: the open-file dialog lists their
// folder without opening them, and the line reader, the icon preview and pictures named as icons
// refuse them unopened. One open and close of any of them would drop the engine's locks.
#include "dialogs/dialogs.h"
#include "store/keyed_table.h"
#include "store/sqlite/sqlite_database.h"
#include "store/text_qstring.h"
#include "support/file_locks.h"
#include "support/peer.h"
#include "support/test_registry.h"
#include "textfile/text_file.h"
#include "ui/icon_preview.h"
#include "ui/qt_dialogs.h"
#include "ui/window_layout.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

using namespace qb;

namespace {

const TableDef& notesDef()
{
    static const TableDef def{
        "notes", "test\\!notes", "Notes", {{"NOT:NAME", 20}}, "", 0, {KeyDef{"NOT:NAMEKEY", {0}, false}}};
    return def;
}

// A database in a folder of its own, with a table open and a record saved: the engine holds its
// locks on the file and on its shared memory, and the log exists.
struct OpenDatabase {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("tallydb.sqlite"));
    std::unique_ptr<Database> db = openSqliteDatabase(path.toStdString());
    KeyedTable& table = db->table(notesDef());
    Cursor cursor;

    bool start()
    {
        TableError err;
        return table.create(err) == 0 && table.open(err) == 0 && add(QStringLiteral("first"));
    }
    bool add(const QString& name)
    {
        RecordBuffer rec;
        rec.clear(notesDef());
        rec.fields[0] = fitted(fromQString(name), 20);
        TableError err;
        return table.add(cursor, rec, err) == 0;
    }
    bool locked() const { return qbtest::holdsLockOn(path) && qbtest::holdsLockOn(path + "-shm"); }
};

} // namespace

class DatabaseFilesTest : public QObject {
    Q_OBJECT
private slots:
    void fileDialogListsWithoutOpening_data();
    void fileDialogListsWithoutOpening();
    void readersRefuseTheDatabaseFiles_data();
    void readersRefuseTheDatabaseFiles();
};

void DatabaseFilesTest::fileDialogListsWithoutOpening_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("listed"); // the files the dialog shows
    const QStringList all{"tallydb.sqlite", "tallydb.sqlite-wal", "tallydb.sqlite-shm", "ledger.dic", "readme"};
    QTest::newRow("all files") << QStringLiteral("*.*") << all;
    QTest::newRow("dictionaries") << QStringLiteral("*.dic") << QStringList{"ledger.dic"};
}

// The dialog lists the database's folder, types and icons and all; then another station reads
// and closes. Had the dialog opened a database file, that station would take itself for the last
// one, fold the log into the file and delete it, and the next save would go nowhere.
void DatabaseFilesTest::fileDialogListsWithoutOpening()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, listed);
    OpenDatabase d;
    QVERIFY(d.start());
    for (const char* other : {"ledger.dic", "readme"}) {
        QFile f(d.dir.filePath(QLatin1String(other)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("text\n");
    }
    QVERIFY(d.locked());

    bool seen = false;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* model = dialog ? dialog->findChild<QFileSystemModel*>() : nullptr;
        if (!model)
            return;
        bool all = true;
        for (const QString& name : listed) {
            const QModelIndex i = model->index(d.dir.filePath(name));
            all = all && i.isValid() && !model->type(i).isEmpty() && !model->fileIcon(i).isNull();
        }
        if (all || clock.elapsed() > 20000) {
            seen = all;
            dialog->reject();
        }
    });
    poll.start(10);
    const auto chosen = qtDialogs().openFile(QStringLiteral("Choose a File"), {{"Files", filter}}, d.dir.path());
    poll.stop();
    QVERIFY2(seen, "the dialog did not list the folder");
    QVERIFY(!chosen);
    QVERIFY(d.locked());

    QCOMPARE(qbtest::peerSql(d.path, QStringLiteral("SELECT count(*) FROM notes")), QStringList{"1"});
    QVERIFY(d.add(QStringLiteral("second")));
    QCOMPARE(qbtest::peerSql(d.path, QStringLiteral("SELECT name FROM notes ORDER BY id")),
             QStringList({"first", "second"}));
}

void DatabaseFilesTest::readersRefuseTheDatabaseFiles_data()
{
    QTest::addColumn<QString>("suffix"); // added to the database's path
    QTest::addColumn<QString>("link");   // "", "symbolic", "hard"
    QTest::newRow("database") << ""
                              << "";
    QTest::newRow("log") << "-wal"
                         << "";
    QTest::newRow("shared memory") << "-shm"
                                   << "";
    QTest::newRow("rollback journal") << "-journal"
                                      << "";
    QTest::newRow("symbolic link to the database") << ""
                                                   << "symbolic";
    QTest::newRow("hard link to the log") << "-wal"
                                          << "hard";
}

void DatabaseFilesTest::readersRefuseTheDatabaseFiles()
{
    QFETCH(QString, suffix);
    QFETCH(QString, link);
    OpenDatabase d;
    QVERIFY(d.start());
    const QString target = d.path + suffix;
    if (suffix == QLatin1String("-journal")) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QTemporaryDir elsewhere;
    QString name = target;
    if (link == QLatin1String("symbolic")) {
        name = elsewhere.filePath(QStringLiteral("dictionary.txt"));
        QVERIFY(QFile::link(target, name));
    } else if (link == QLatin1String("hard")) {
        name = d.dir.filePath(QStringLiteral("copy.txt"));
        QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(name).constData()), 0);
    }
    QVERIFY(d.locked());

    TextFile file;
    TableError err;
    QVERIFY(!file.open(name, err));
    QCOMPARE(err.code, int(DriverFailure));
    QCOMPARE(QString::fromStdString(err.text), QStringLiteral("File belongs to the database in use"));
    QVERIFY(readFittedImage(name, QSize(32, 32)).isNull());
    QVERIFY(namedIcon(name).isNull());
    QVERIFY(d.locked());

    // Another file is read as ever, and once the database is closed its files are files again.
    const QString other = elsewhere.filePath(QStringLiteral("other.txt"));
    {
        QFile f(other);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x\n");
    }
    QVERIFY(file.open(other, err));
    d.table.close();
    QVERIFY(!qbtest::holdsLockOn(d.path));
    QVERIFY(QFile::exists(d.path));
    QVERIFY(file.open(d.path, err));
}

QB_TEST(DatabaseFilesTest)
#include "tst_database_files.moc"
