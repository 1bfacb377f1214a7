// Files dragged from the file manager onto the record list of the files and icons browses.
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"
#include "windows_fixture.h"

#include <QPlainTextEdit>
#include <QTest>

using namespace qb;
using namespace wintest;

namespace {

enum class Kind { Files, Icons };

struct Subject {
    BrowseSpec spec;
    TableId table;
    int key;
    int fileField;
    int projectField;
};

Subject subject(Kind kind)
{
    if (kind == Kind::Files)
        return {filesBrowse(), TableId::Ctext, TEX::TEXTPROJECTKEY, TEX::TEXTFILE, TEX::PROJECTNAME};
    return {iconsBrowse(), TableId::Icons, ICO::ICONPROJECTKEY, ICO::ICONS, ICO::PROJECTNAME};
}

QList<QUrl> urls(const QStringList& paths)
{
    QList<QUrl> out;
    for (const QString& p : paths)
        out << (p.contains("://") ? QUrl(p) : QUrl::fromLocalFile(p));
    return out;
}

// "/d/" followed by the letter repeated up to `length` characters.
QString pathOf(int length, char letter = 'x')
{
    return "/d/" + QString(length - 3, QChar(letter));
}

} // namespace

using Drops = QList<QStringList>;

class FileDropBrowseTest : public QObject {
    Q_OBJECT
private slots:
    // The process-wide values as the next test expects them.
    void cleanup() { wintest::resetGlobals(); }
    void drops_data();
    void drops();
    void dropWithinOrBeyondThePage_data();
    void dropWithinOrBeyondThePage();
    void dropsAreRefusedWhileAFormIsOpen();
    void filesDropShowsBlankNotes();
};

void FileDropBrowseTest::drops_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<Drops>("drops");        // one list of paths a drop
    QTest::addColumn<QStringList>("stored"); // file names of the highlighted project, key order
    QTest::addColumn<QStringList>("shown");  // the record list afterwards

    const QString long60 = pathOf(60);
    const QString cut48 = long60.left(48);
    for (Kind kind : {Kind::Files, Kind::Icons}) {
        const char* k = kind == Kind::Files ? "files" : "icons";
        const int n = int(kind);
        QTest::addRow("%s: first file of a project", k)
            << n << Drops{{"/src/a.ico"}} << QStringList{"/src/a.ico"} << QStringList{"/src/a.ico"};
        QTest::addRow("%s: 60 characters stored as 48", k)
            << n << Drops{{long60}} << QStringList{cut48} << QStringList{cut48};
        QTest::addRow("%s: the same file twice", k)
            << n << Drops{{"/src/a.ico"}, {"/src/a.ico"}} << QStringList{"/src/a.ico"} << QStringList{"/src/a.ico"};
        QTest::addRow("%s: three files in one drop", k) << n << Drops{{"/src/c.ico", "/src/a.ico", "/src/b.ico"}}
                                                        << QStringList{"/src/a.ico", "/src/b.ico", "/src/c.ico"}
                                                        << QStringList{"/src/a.ico", "/src/b.ico", "/src/c.ico"};
        QTest::addRow("%s: a web link is ignored", k)
            << n << Drops{{"https://example.com/a.ico"}} << QStringList{} << QStringList{};
        QTest::addRow("%s: web link beside a file", k) << n << Drops{{"https://example.com/z.ico", "/src/z.ico"}}
                                                       << QStringList{"/src/z.ico"} << QStringList{"/src/z.ico"};
    }
}

// On the highlighted project "Second" (the project list was moved there), with "First" holding a
// file of the same name: a file may be filed under several projects but only once under one.
void FileDropBrowseTest::drops()
{
    QFETCH(int, kind);
    QFETCH(Drops, drops);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, shown);
    Db db;
    Subject s = subject(Kind(kind));
    db.addProject("First");
    db.addProject("Second");
    db.add(s.table, {{s.projectField, "First"}, {s.fileField, "/src/a.ico"}});
    qbtest::ScriptedDialogs dialogs; // a refused add says nothing
    Browse b(std::move(s.spec));
    QVERIFY(b.ready());
    key(b.projects(), Qt::Key_Down);
    QCOMPARE(highlightedCell(b.projects()), QStringLiteral("Second"));
    QVERIFY(rows(b.records()).isEmpty());

    for (const QStringList& drop : drops) {
        const bool anyLocal =
            std::any_of(drop.begin(), drop.end(), [](const QString& p) { return !p.contains("://"); });
        QCOMPARE(dropOn(b.records(), urls(drop)), anyLocal);
    }

    QStringList expected{"First|/src/a.ico"};
    for (const QString& f : stored)
        expected << "Second|" + f;
    QStringList actual;
    Context ctx(db.station());
    for (const QString& r : db.records(s.table, s.key)) {
        const QStringList f = r.split('|');
        actual << f.value(s.projectField) + "|" + f.value(s.fileField);
        if (s.table == TableId::Ctext)
            QCOMPARE(f.value(2), QString()); // blank notes
    }
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    QCOMPARE(actual, expected);
    QCOMPARE(rows(b.records()), shown);
    QCOMPARE(b.records()->isEnabled(), !shown.isEmpty());
    QCOMPARE(highlightedCell(b.projects()), QStringLiteral("Second"));
}

// A project with more files than the page shows: the reload keeps the top row, so a new file
// shows up in its place when it sorts within the page, and is filed but not shown beyond it.
void FileDropBrowseTest::dropWithinOrBeyondThePage_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("dropped");
    QTest::addColumn<bool>("shown");
    for (Kind kind : {Kind::Files, Kind::Icons}) {
        const char* k = kind == Kind::Files ? "files" : "icons";
        QTest::addRow("%s: within the page", k) << int(kind) << "/src/f005.ico" << true;
        QTest::addRow("%s: beyond the page", k) << int(kind) << "/src/zz.ico" << false;
    }
}

void FileDropBrowseTest::dropWithinOrBeyondThePage()
{
    QFETCH(int, kind);
    QFETCH(QString, dropped);
    QFETCH(bool, shown);
    Db db;
    Subject s = subject(Kind(kind));
    db.addProject("First");
    for (int i = 0; i < 40; ++i)
        db.add(s.table, {{s.projectField, "First"}, {s.fileField, QString("/src/f%1.ico").arg(i, 2, 10, QChar('0'))}});
    Browse b(std::move(s.spec));
    QVERIFY(b.ready());
    const QStringList before = rows(b.records());
    QVERIFY(before.size() > 2 && before.size() < 40);
    QCOMPARE(before.first(), QStringLiteral("/src/f00.ico"));

    QVERIFY(dropOn(b.records(), urls({dropped})));
    QCOMPARE(db.records(s.table, s.key).size(), 41);
    const QStringList after = rows(b.records());
    QCOMPARE(after.first(), QStringLiteral("/src/f00.ico")); // the top row stays
    QCOMPARE(after.size(), before.size());
    QCOMPARE(after.contains(dropped), shown);
    if (shown)
        QCOMPARE(after.value(1), dropped);
}

// A drop while a form edits the window's buffers would overwrite the record being edited.
void FileDropBrowseTest::dropsAreRefusedWhileAFormIsOpen()
{
    for (Kind kind : {Kind::Files, Kind::Icons}) {
        Db db;
        Subject s = subject(kind);
        db.addProject("First");
        qbtest::ScriptedDialogs dialogs;
        Browse b(std::move(s.spec));
        QVERIFY(b.ready());
        press(b.window(), kind == Kind::Files ? int(FilesControls::Insert) : int(IconsControls::Insert));
        QTRY_VERIFY(b->formOpen());
        QVERIFY(!dropOn(b.records(), urls({"/src/late.ico"})));
        QVERIFY(db.records(s.table, s.key).isEmpty());
        // Leave the untouched form.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != b.window() && qobject_cast<Window*>(w))
                QTest::keyClick(w, Qt::Key_Escape);
        QTRY_VERIFY(!b->formOpen());
    }
}

void FileDropBrowseTest::filesDropShowsBlankNotes()
{
    Db db;
    db.addProject("First");
    db.add(TableId::Ctext, {{TEX::PROJECTNAME, "First"}, {TEX::TEXTFILE, "/src/m.clw"}}, "kept notes");
    Browse b(filesBrowse());
    QVERIFY(b.ready());
    auto* box = b.control<QPlainTextEdit>(FilesControls::NotesBox);
    QCOMPARE(box->toPlainText(), QStringLiteral("kept notes"));
    // The new file sorts before the highlighted one and takes the highlighted row.
    QVERIFY(dropOn(b.records(), urls({"/src/a.clw"})));
    QCOMPARE(rows(b.records()), (QStringList{"/src/a.clw", "/src/m.clw"}));
    QCOMPARE(highlightedCell(b.records()), QStringLiteral("/src/a.clw"));
    QCOMPARE(box->toPlainText(), QString());
}

QB_TEST(FileDropBrowseTest)
#include "tst_files_drop.moc"
