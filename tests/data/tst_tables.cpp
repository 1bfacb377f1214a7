// The five tables: layouts, fixed-width values through real files, key order, use counters.
#include "data/context.h"
#include "data_fixture.h"
#include "store/text_qstring.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

#include <QDir>

using namespace qb;
using namespace datatest;

// QVariant carries the test data between addColumn<TableId> and QFETCH, so the enum has to be
// declared to Qt's type system, at global scope.
Q_DECLARE_METATYPE(qb::TableId)

class TablesTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs a slot named with _data before the test of the same name, then calls that test
    // once for each row it added.
    void layouts_data();
    void layouts();
    void fullWidthValuesComeBackWhole_data();
    void fullWidthValuesComeBackWhole();
    void keyOrderIgnoresCase();
    void duplicatesFollowTheKeyKind_data();
    void duplicatesFollowTheKeyKind();
    void contextBuffersStartBlank();
    void useCountersOpenOnceAndCloseLast();
    void stationMainUsesTheWorkingDirectory();
};

void TablesTest::layouts_data()
{
    QTest::addColumn<TableId>("table");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("declared");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("keys"); // name(fields)! for unique
    // The length is the sum of the field widths: 20 for the name and 48 for the path make 68.
    QTest::newRow("projects") << TableId::Projects << "projects"
                              << "tallydb\\!projects"
                              << "Projects" << 68 << "PRJ:PROJECTKEY(0)";
    // The keys column reads as key name, field indexes in key order, then "!" if unique.
    // TEX:TEXTPROJECTKEY(1,0)! sorts by field 1, then field 0, and refuses a second record with
    // the same pair. The length of 68 leaves out the memo, which is checked on its own.
    QTest::newRow("ctext") << TableId::Ctext << "ctext"
                           << "tallydb\\!ctext"
                           << "ctext" << 68 << "TEX:TEXTKEY(0) TEX:TEXTPROJECTKEY(1,0)!";
    QTest::newRow("icons") << TableId::Icons << "icons"
                           << "tallydb\\!icons"
                           << "icons" << 68 << "ICO:ICONKEY(0) ICO:ICONPROJECTKEY(1,0)!";
    QTest::newRow("procedures") << TableId::Procedures << "procedures"
                                << "tallydb\\!procedures"
                                << "Procedures" << 88 << "PRC:PROCEDUREKEY(0) PRC:PROCEDUREPROJECTKEY(1,0)!";
    QTest::newRow("helpids") << TableId::Helpids << "helpids"
                             << "tallydb\\!helpids"
                             << "HelpIds" << 60 << "HEL:HELPKEY(0) HEL:HELPPROJECTKEY(1,0)!";
}

void TablesTest::layouts()
{
    QFETCH(TableId, table);
    QFETCH(QString, name);
    QFETCH(QString, declared);
    QFETCH(QString, label);
    QFETCH(int, length);
    QFETCH(QString, keys);
    const TableDef& d = tableDef(table);
    QCOMPARE(QString::fromStdString(d.name), name);
    QCOMPARE(QString::fromStdString(d.declaredName), declared);
    QCOMPARE(QString::fromStdString(d.label), label);
    QCOMPARE(d.recordLength(), length);
    QStringList got;
    // Renders each key into the same text form as the data rows, so one string comparison covers
    // the names, field order, uniqueness and order of the keys.
    for (const auto& k : d.keys) {
        QStringList f;
        for (int i : k.fields)
            f << QString::number(i);
        got << QString::fromStdString(k.name) + "(" + f.join(',') + ")" + (k.unique ? "!" : "");
    }
    QCOMPARE(got.join(' '), keys);
    // Ctext is the one table with a memo; the others must report a width of 0.
    QCOMPARE(d.memoWidth, table == TableId::Ctext ? 1000 : 0);
}

void TablesTest::fullWidthValuesComeBackWhole_data()
{
    QTest::addColumn<TableId>("table");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("memo");
    const QString path48 = QStringLiteral("/home/dev/projects/tally/source/dictionary01.dct"); // 48
    const QString name20 = QStringLiteral("ProjectNameOf20Chars");
    QTest::newRow("projects") << TableId::Projects << QStringList{name20, path48} << QString();
    // The phrase has 21 characters, so 48 copies give 1008. Cutting to 999 and adding "!" makes
    // exactly 1000, and the last one is not a blank, so trimming cannot hide the loss of the final
    // character.
    QTest::newRow("ctext, 1000-character notes")
        << TableId::Ctext << QStringList{path48, name20}
        << QString::fromUtf8("Notizen über Größe – ").repeated(48).left(999) + QStringLiteral("!");
    // The emoji takes two UTF-16 units in a QString but is one character of the 32-bit Text, so
    // widths must be counted in characters.
    QTest::newRow("icons, non-ASCII") << TableId::Icons
                                      << QStringList{QString::fromUtf8("/srv/图标/ikonë-😀.ico"),
                                                     QString::fromUtf8("Ωμέγα")}
                                      << QString();
    // A value may begin with U+FEFF: it is a character of the value, not a byte-order mark to drop.
    const QString bom(QChar(0xFEFF));
    QTest::newRow("icons, leading U+FEFF")
        << TableId::Icons << QStringList{bom + QStringLiteral("/srv/a.ico"), bom + "P"} << QString();
    QTest::newRow("procedures") << TableId::Procedures << QStringList{name20, name20, path48} << QString();
    QTest::newRow("helpids") << TableId::Helpids << QStringList{name20, name20, name20} << QString();
}

void TablesTest::fullWidthValuesComeBackWhole()
{
    QFETCH(TableId, table);
    QFETCH(QStringList, fields);
    QFETCH(QString, memo);
    TempFile file;
    const TableDef& d = tableDef(table);
    // Proves first that the row itself fits the field widths. Otherwise a later mismatch could
    // come from truncation of the test data and not from storage.
    for (int i = 0; i < fields.size(); ++i)
        QVERIFY(fromQString(fields[i]).size() <= size_t(d.fields[size_t(i)].width));
    RecordBuffer written;
    {
        // The inner block ends the table use, the context and the station, in that order, before
        // the file is opened again. The second half therefore reads what reached the file and not
        // what a live station still holds.
        auto st = file.station();
        Context ctx(*st);
        qbtest::ScriptedDialogs quiet;
        TableUse use(ctx, {table});
        QCOMPARE(addRecord(ctx, table, fields, memo), 0);
        written = ctx.rec(table);
    }
    // A new station on the same file reads it back.
    auto st = file.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs quiet;
    TableUse use(ctx, {table});
    QCOMPARE(ctx.setStart(table, 0), 0);
    QCOMPARE(ctx.next(table), 0);
    // Comparing the buffers covers the padding too, but it would also pass if addRecord had
    // altered a value before storing it. The comparisons with the original strings below catch
    // that; they trim because fields are padded with blanks.
    QVERIFY(ctx.rec(table) == written);
    for (int i = 0; i < fields.size(); ++i)
        QCOMPARE(trimmedQ(ctx.field(table, i)), fields[i]);
    if (!memo.isEmpty()) {
        // Counts code points, not UTF-16 units, to confirm that the notes fill the memo width of
        // 1000.
        QCOMPARE(memo.toUcs4().size(), 1000);
        QCOMPARE(trimmedQ(ctx.memo()), memo);
    }
}

void TablesTest::keyOrderIgnoresCase()
{
    TempFile file;
    auto st = file.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs quiet;
    TableUse use(ctx, {TableId::Projects, TableId::Procedures});
    // Mixed case makes the rule visible: plain character order would put "ALPHA" before "Alpha"
    // and "Beta2" before "alpha".
    for (const char* p : {"beta", "Alpha", "gamma", "ALPHA", "Beta2", "alpha"})
        QCOMPARE(addRecord(ctx, TableId::Projects, {p, ""}), 0);
    // Equal values in any case keep the order they were stored in.
    QCOMPARE(readAll(ctx, TableId::Projects, PRJ::PROJECTKEY, PRJ::PROJECTNAME),
             QStringList({"Alpha", "ALPHA", "alpha", "beta", "Beta2", "gamma"}));
    // The key compares the project first, then the procedure. "abc" comes before the three
    // spellings of tally, which count as equal, so their procedures sort by name: close, Open,
    // save. A case-sensitive order would give close, Open, Main, save.
    for (auto [proc, prj] : {std::pair{"save", "tally"}, std::pair{"Open", "Tally"}, std::pair{"close", "TALLY"},
                             std::pair{"Main", "abc"}})
        QCOMPARE(addRecord(ctx, TableId::Procedures, {proc, prj, ""}), 0);
    QCOMPARE(readAll(ctx, TableId::Procedures, PRC::PROCEDUREPROJECTKEY, PRC::PROCEDURENAME),
             QStringList({"Main", "close", "Open", "save"}));
}

void TablesTest::duplicatesFollowTheKeyKind_data()
{
    QTest::addColumn<TableId>("table");
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    QTest::addColumn<int>("result");
    // PRJ:PROJECTKEY is not unique, so the same name in another case is accepted.
    QTest::newRow("two projects of one name")
        << TableId::Projects << QStringList{"Tally", "a"} << QStringList{"TALLY", "b"} << 0;
    QTest::newRow("one file under two projects")
        << TableId::Ctext << QStringList{"a.txt", "One"} << QStringList{"a.txt", "Two"} << 0;
    // Both parts of the unique key differ only in case, so the second record collides with the
    // first.
    QTest::newRow("one file twice under a project")
        << TableId::Ctext << QStringList{"a.txt", "One"} << QStringList{"A.TXT", "one"} << int(DuplicateKey);
    QTest::newRow("icon twice") << TableId::Icons << QStringList{"x.ico", "P"} << QStringList{"X.ico", "p"}
                                << int(DuplicateKey);
    // The third field differs, but it is not part of the key and does not save the record from
    // being refused.
    QTest::newRow("procedure twice") << TableId::Procedures << QStringList{"Main", "P", "a"}
                                     << QStringList{"MAIN", "P", "b"} << int(DuplicateKey);
    QTest::newRow("help ID twice") << TableId::Helpids << QStringList{"H1", "P", "a"} << QStringList{"h1", "P", "b"}
                                   << int(DuplicateKey);
    QTest::newRow("help ID in two projects")
        << TableId::Helpids << QStringList{"H1", "P", "a"} << QStringList{"H1", "Q", "a"} << 0;
}

void TablesTest::duplicatesFollowTheKeyKind()
{
    QFETCH(TableId, table);
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(int, result);
    TempFile file;
    auto st = file.station();
    Context ctx(*st);
    qbtest::ScriptedDialogs quiet;
    TableUse use(ctx, {table});
    QCOMPARE(addRecord(ctx, table, first), 0);
    QCOMPARE(addRecord(ctx, table, second), result);
    QCOMPARE(ctx.errorCode(), result);
    // Reading the table back shows that a refused record left nothing behind: two records after
    // success, one after DuplicateKey.
    const int items = readAll(ctx, table, 0, 0).size();
    QCOMPARE(items, result == 0 ? 2 : 1);
}

void TablesTest::contextBuffersStartBlank()
{
    TempFile file;
    auto st = file.station();
    Context ctx(*st);
    // There is no TableUse in this test, so the buffers must come from the table definitions
    // alone. The loop relies on the TableId values running from 0 to TableCount - 1.
    for (int i = 0; i < TableCount; ++i) {
        const auto id = static_cast<TableId>(i);
        const TableDef& d = tableDef(id);
        QCOMPARE(ctx.rec(id).fields.size(), d.fields.size());
        for (size_t f = 0; f < d.fields.size(); ++f)
            QCOMPARE(ctx.rec(id).fields[f], Text(size_t(d.fields[f].width), U' '));
        QCOMPARE(ctx.rec(id).memo.size(), size_t(d.memoWidth));
    }
    // The field is 20 wide, so the value is cut after "a value longer than ", including the blank
    // that is its 20th character.
    ctx.set({TableId::Helpids, HEL::HELPIDS}, T("a value longer than twenty characters"));
    QCOMPARE(ctx.field(TableId::Helpids, HEL::HELPIDS), T("a value longer than "));
    // A shorter value must overwrite the whole field; without padding, the tail of the long value
    // would remain behind "short".
    ctx.set({TableId::Helpids, HEL::HELPIDS}, T("short"));
    QCOMPARE(ctx.field(TableId::Helpids, HEL::HELPIDS), fitted(T("short"), 20));
    ctx.clear(TableId::Helpids);
    QVERIFY(isBlank(ctx.field(TableId::Helpids, HEL::HELPIDS)));
    QVERIFY(!QFile::exists(file.path)); // buffers alone never touch the file
}

void TablesTest::useCountersOpenOnceAndCloseLast()
{
    TempFile file;
    auto st = file.station();
    // Both contexts share one station, and the use counters belong to the station, not to a
    // context.
    Context one(*st), two(*st);
    qbtest::ScriptedDialogs quiet;
    // The reference is kept while the table closes and opens again, so the station has to keep the
    // same table object throughout.
    KeyedTable& t = st->table(TableId::Icons);
    {
        TableUse a(one, {TableId::Icons});
        QVERIFY(t.isOpen());
        QCOMPARE(st->useCount(TableId::Icons), 1);
        {
            // Icons goes from 1 to 2 and Projects from 0 to 1. When b ends, Icons falls back to 1
            // and stays open, while Projects reaches 0 and closes.
            TableUse b(two, {TableId::Icons, TableId::Projects});
            QCOMPARE(st->useCount(TableId::Icons), 2);
            QCOMPARE(st->useCount(TableId::Projects), 1);
        }
        // The first window still works on the table the second one left.
        QVERIFY(t.isOpen());
        QVERIFY(!st->table(TableId::Projects).isOpen());
        QCOMPARE(addRecord(one, TableId::Icons, {"a.ico", "P"}), 0);
    }
    QVERIFY(!t.isOpen());
    QCOMPARE(st->useCount(TableId::Icons), 0);
    // A release without its acquire leaves the counter at 0 and harms nothing.
    releaseTable(one, TableId::Icons);
    QCOMPARE(st->useCount(TableId::Icons), 0);
    // With no TableUse here, the acquire needs its own release. The record added before the table
    // closed must still be found after it reopens.
    acquireTable(one, TableId::Icons);
    QCOMPARE(readAll(one, TableId::Icons, ICO::ICONKEY, ICO::ICONS), QStringList({"a.ico"}));
    releaseTable(one, TableId::Icons);
    QVERIFY(!t.isOpen());
}

void TablesTest::stationMainUsesTheWorkingDirectory()
{
    TempFile file;
    Station mine(file.path.toStdString());
    // The main station is held as a pointer to a local object, so it has to be reset before mine
    // goes out of scope.
    Station::setMain(&mine);
    QCOMPARE(&Station::main(), &mine);
    Context ctx; // a context without a station uses the program's
    QCOMPARE(&ctx.station(), &mine);
    // With null set, main() falls back to a default station whose path is the bare
    // DatabaseFileName.
    Station::setMain(nullptr);
    QCOMPARE(QString::fromStdString(Station::main().path()), QString::fromLatin1(DatabaseFileName));

    // The default station finds its file in the working directory when a table is first opened.
    const QString old = QDir::currentPath();
    QVERIFY(QDir::setCurrent(file.dir.path()));
    {
        // The block closes the table before the working directory changes back.
        Context program;
        qbtest::ScriptedDialogs quiet;
        TableUse use(program, {TableId::Helpids});
        QVERIFY(QFile::exists(file.dir.filePath(DatabaseFileName)));
    }
    QVERIFY(QDir::setCurrent(old));
}

QB_TEST(TablesTest)
#include "tst_tables.moc"
