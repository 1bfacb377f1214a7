// The printed pages of the three list reports, as laid out by a real run on a test database.
#include "report_fixture.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

#include <QTest>

using namespace qb;
using qbtest::ReportFixture;

// Lets a ReportId be held in a QVariant, which the data tables' columns and QFETCH need. The macro
// has to stand outside any namespace and before the first such use.
Q_DECLARE_METATYPE(qb::ReportId)

namespace {

// Compares the whole text and gives the first match, or null. The pointer leads into the page, so
// it is good only as long as the page log is neither changed nor destroyed.
const PrintItem* findText(const PrintPage& page, const QString& text)
{
    for (const auto& item : page.items)
        if (item.text == text)
            return &item;
    return nullptr;
}

} // namespace

// Qt Test pairs the slots by name: a slot ending in _data fills the rows, and the slot without the
// ending runs once for each. Tests that run a report make the dialogs before the fixture, so that
// they outlive it, then file records, select the project, attach a page log and start the run.
class ReportPagesTest : public QObject {
    Q_OBJECT
private slots:
    void fortyFilesMakeTwoPagesWithRepeatedHeaders();
    void missingProjectLeavesProjectBlank();
    void longPathIsPrintedWhole();
    void positionsAndFonts_data();
    void positionsAndFonts();
    void projectNameClearsItsLabel_data();
    void projectNameClearsItsLabel();
    void linesPerPage_data();
    void linesPerPage();
};

// The detail area is 7000 high and a file's line takes 188, so 37 lines fit and 40 files leave 3
// for the second page.
void ReportPagesTest::fortyFilesMakeTwoPagesWithRepeatedHeaders()
{
    qbtest::ScriptedDialogs dialogs;
    ReportFixture fx;
    fx.addProject(QStringLiteral("Billing"));
    // Two digits with a leading zero make the order of the texts that of the numbers: FILE09 comes
    // before FILE10. The checks of the first and last line rest on this.
    for (int i = 0; i < 40; ++i)
        fx.addFile(QStringLiteral("C:\\SRC\\FILE%1.CLW").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Billing"));
    // Has to come after the fixture is made, since its constructor resets the globals and with
    // them the selection.
    ReportFixture::select(QStringLiteral("Billing"));

    ReportRun run(ReportId::PrnFiles);

    // Attached before start(), so that no page can go by unseen.
    qbtest::PageLog log(run);
    run.start();
    QVERIFY(ReportFixture::waitFinished(run));
    QCOMPARE(run.response(), int(RequestCompleted));

    const auto& pages = log.pages;
    QCOMPARE(int(pages.size()), 2);
    const QStringList first = ReportFixture::detailLines(pages[0]);
    const QStringList second = ReportFixture::detailLines(pages[1]);
    QCOMPARE(first.size(), 37);
    QCOMPARE(second.size(), 3);
    QCOMPARE(first.front(), QStringLiteral("C:\\SRC\\FILE00.CLW"));
    QCOMPARE(second.back(), QStringLiteral("C:\\SRC\\FILE39.CLW"));
    for (const auto& page : pages) {
        const QStringList t = ReportFixture::texts(page);
        QVERIFY(t.contains(QStringLiteral("Code and Text Files")));
        QVERIFY(t.contains(QStringLiteral("Project:")));
        QVERIFY(t.contains(QStringLiteral("Billing")));
        QVERIFY(t.contains(QStringLiteral("Code or Text File:")));
    }
    // The job holds the same two pages.
    QCOMPARE(run.outcome().pages, 2);
    const QString pdf = ReportFixture::pdfText(fx.pdfPath);
    // pdfText gives an empty string when pdftotext cannot be run or fails, so the counts would
    // then be 0 and the test would fail.
    QCOMPARE(pdf.count(QLatin1Char('\f')), 2);
    QCOMPARE(pdf.count(QStringLiteral("Code and Text Files")), 2);
    // The file paths do not contain the project's name, so only the two page headers count.
    QCOMPARE(pdf.count(QStringLiteral("Billing")), 2);
}

// The help ID names a project that has no record of its own. Its line is still printed, since the
// records are found by the selected name; only the name in the header stays away.
void ReportPagesTest::missingProjectLeavesProjectBlank()
{
    qbtest::ScriptedDialogs dialogs;
    ReportFixture fx;
    fx.addProject(QStringLiteral("Other"));
    fx.addHelpId(QStringLiteral("HLP_MAIN"), QStringLiteral("Gone"), QStringLiteral("Main"));
    ReportFixture::select(QStringLiteral("Gone"));

    ReportRun run(ReportId::PrnHelpId);

    qbtest::PageLog log(run);
    run.start();
    QVERIFY(ReportFixture::waitFinished(run));
    QCOMPARE(int(log.pages.size()), 1);
    const PrintPage& page = log.pages.front();
    QVERIFY(findText(page, QStringLiteral("Project:")));
    const auto& layout = listLayout(ReportId::PrnHelpId);
    // An item counts as the name only if both coordinates match, because the label stands at the
    // same height. For this report the name's x would be 1000 + 729 = 1729.
    for (const auto& item : page.items)
        QVERIFY2(!(item.y == layout.header.y + layout.projectY && item.x == layout.header.x + layout.projectX),
                 qPrintable(item.text));
    // detailLines joins texts of equal height with a bar, so the ID and its procedure have to
    // stand on one line.
    QCOMPARE(ReportFixture::detailLines(page), QStringList{QStringLiteral("HLP_MAIN|Main")});

    // On paper: "Project:" and nothing after it on its line.
    const QStringList lines = ReportFixture::pdfText(fx.pdfPath).split(QLatin1Char('\n'));
    const auto it = std::find_if(lines.begin(), lines.end(), [](const QString& l) { return l.contains("Project:"); });
    QVERIFY(it != lines.end());
    QCOMPARE(it->trimmed(), QStringLiteral("Project:"));
}

void ReportPagesTest::longPathIsPrintedWhole()
{
    qbtest::ScriptedDialogs dialogs;
    ReportFixture fx;
    const QString path = QStringLiteral("/home/developer/projects/billing/src/invoice.clw");
    // The test is only worth something with a long path, so its length is fixed here.
    QCOMPARE(path.size(), 48);
    fx.addProject(QStringLiteral("Billing"));
    fx.addFile(path, QStringLiteral("Billing"));
    ReportFixture::select(QStringLiteral("Billing"));

    ReportRun run(ReportId::PrnFiles);

    qbtest::PageLog log(run);
    run.start();
    QVERIFY(ReportFixture::waitFinished(run));
    // A path broken over two lines would give two entries, and a shortened one another text.
    QCOMPARE(ReportFixture::detailLines(log.pages.front()), QStringList{path});
    const PrintItem* item = findText(log.pages.front(), path);
    QVERIFY(item);
    // It fits on its line in the detail area.
    QVERIFY(item->x + textWidth(item->font, path) <= 1000 + 6000);
    QVERIFY(ReportFixture::pdfText(fx.pdfPath).contains(path));
}

void ReportPagesTest::positionsAndFonts_data()
{
    // Each row has to give its values in the order and with the types of these columns; a plain
    // string literal is accepted for the QString column.
    QTest::addColumn<ReportId>("report");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("underline");

    // Two records each, "A..." before "B...": the second line shows the height of a detail.
    const int helpLine = lineHeight(FontSpec{QStringLiteral("Arial"), 10, false, false, false});
    QTest::newRow("files title") << ReportId::PrnFiles << "Code and Text Files" << 1000 << 1104 << 14 << true << true;
    // The files report has no row for the project's name. Its place can depend on the label's
    // width, which projectNameClearsItsLabel takes into account.
    QTest::newRow("files project label") << ReportId::PrnFiles << "Project:" << 1000 << 1417 << 12 << true << false;
    QTest::newRow("files heading") << ReportId::PrnFiles << "Code or Text File:" << 1000 << 1729 << 10 << true << true;
    QTest::newRow("files first line") << ReportId::PrnFiles << "A.TXT" << 1000 << 2000 << 10 << false << false;
    // One line of 188 below the first: 2000 + 188. For the icons it is 2000 + 208.
    QTest::newRow("files second line") << ReportId::PrnFiles << "B.TXT" << 1000 << 2188 << 10 << false << false;
    QTest::newRow("icons title") << ReportId::PrnIcons << "Icon List" << 1000 << 1104 << 14 << true << true;
    QTest::newRow("icons project label") << ReportId::PrnIcons << "Project:" << 1000 << 1417 << 12 << true << false;
    QTest::newRow("icons project") << ReportId::PrnIcons << "Proj" << 1729 << 1417 << 12 << true << false;
    QTest::newRow("icons heading") << ReportId::PrnIcons << "Icon Files:" << 1000 << 1729 << 10 << true << true;
    QTest::newRow("icons first line") << ReportId::PrnIcons << "A.ICO" << 1000 << 2000 << 10 << false << false;
    QTest::newRow("icons second line") << ReportId::PrnIcons << "B.ICO" << 1000 << 2208 << 10 << false << false;
    QTest::newRow("help title") << ReportId::PrnHelpId << "Help Ids" << 1000 << 1000 << 14 << true << true;
    QTest::newRow("help project label") << ReportId::PrnHelpId << "Project:" << 1000 << 1313 << 12 << true << false;
    QTest::newRow("help project") << ReportId::PrnHelpId << "Proj" << 1729 << 1313 << 12 << true << false;
    QTest::newRow("help id heading") << ReportId::PrnHelpId << "Help ID:" << 1000 << 1625 << 10 << true << true;
    QTest::newRow("help procedure heading")
        << ReportId::PrnHelpId << "Procedure or Control:" << 2875 << 1625 << 10 << true << true;
    QTest::newRow("help first id") << ReportId::PrnHelpId << "A_ID" << 1000 << 2000 << 10 << false << false;
    QTest::newRow("help first procedure") << ReportId::PrnHelpId << "AProc" << 2875 << 2000 << 10 << false << false;
    // The height of a help ID's line is measured from the font, not fixed, so the expected place
    // is worked out. The plus binds tighter than <<, so the sum goes in as one value.
    QTest::newRow("help second id") << ReportId::PrnHelpId << "B_ID" << 1000 << 2000 + helpLine << 10 << false << false;
    QTest::newRow("help second procedure")
        << ReportId::PrnHelpId << "BProc" << 2875 << 2000 + helpLine << 10 << false << false;
}

void ReportPagesTest::positionsAndFonts()
{
    QFETCH(ReportId, report);
    QFETCH(QString, text);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, points);
    QFETCH(bool, bold);
    QFETCH(bool, underline);

    qbtest::ScriptedDialogs dialogs;
    ReportFixture fx;
    fx.addProject(QStringLiteral("Proj"));
    switch (report) {
    case ReportId::PrnFiles:
        // B is filed before A in each case, so A can only come first if the report follows the key
        // and not the order of filing.
        fx.addFile(QStringLiteral("B.TXT"), QStringLiteral("Proj"));
        fx.addFile(QStringLiteral("A.TXT"), QStringLiteral("Proj"));
        break;
    case ReportId::PrnIcons:
        fx.addIcon(QStringLiteral("B.ICO"), QStringLiteral("Proj"));
        fx.addIcon(QStringLiteral("A.ICO"), QStringLiteral("Proj"));
        break;
    case ReportId::PrnHelpId:
        fx.addHelpId(QStringLiteral("B_ID"), QStringLiteral("Proj"), QStringLiteral("BProc"));
        fx.addHelpId(QStringLiteral("A_ID"), QStringLiteral("Proj"), QStringLiteral("AProc"));
        break;
    }
    ReportFixture::select(QStringLiteral("Proj"));
    ReportRun run(report);
    qbtest::PageLog log(run);
    run.start();
    QVERIFY(ReportFixture::waitFinished(run));
    QCOMPARE(int(log.pages.size()), 1);

    // As whole texts are compared, looking for "Proj" does not stop at the label "Project:".
    const PrintItem* item = findText(log.pages.front(), text);
    QVERIFY(item);
    QCOMPARE(item->x, x);
    QCOMPARE(item->y, y);
    QCOMPARE(item->font.face, QStringLiteral("Arial"));
    QCOMPARE(item->font.points, points);
    QCOMPARE(item->font.bold, bold);
    QCOMPARE(item->font.underline, underline);
}

void ReportPagesTest::projectNameClearsItsLabel_data()
{
    QTest::addColumn<ReportId>("report");
    QTest::addColumn<int>("layoutX"); // where the layout puts the name, within the header band
    // Counted from the left of the header band, which starts at 1000 on the page: the 729 of the
    // next two rows is the 1729 in positionsAndFonts_data.
    QTest::newRow("files") << ReportId::PrnFiles << 625;
    QTest::newRow("icons") << ReportId::PrnIcons << 729;
    QTest::newRow("help ids") << ReportId::PrnHelpId << 729;
}

// Takes the header's items straight from the layout, with no database and no run, so the
// coordinates here are those within the band.
void ReportPagesTest::projectNameClearsItsLabel()
{
    QFETCH(ReportId, report);
    QFETCH(int, layoutX);
    const auto& layout = listLayout(report);
    const QString name = QStringLiteral("Billing System");
    const auto items = headerItems(layout, name);
    const auto label =
        std::find_if(items.begin(), items.end(), [](const PrintItem& i) { return i.text == "Project:"; });
    const auto value = std::find_if(items.begin(), items.end(), [&](const PrintItem& i) { return i.text == name; });
    // Both have to be found before they are used below, as a failed search gives the end of the
    // list, which must not be dereferenced.
    QVERIFY(label != items.end());
    QVERIFY(value != items.end());
    QCOMPARE(value->y, label->y);
    QCOMPARE(value->font.points, 12);
    QVERIFY(value->font.bold);
    // At the layout's place, or just far enough right that a space separates it from the label.
    const int labelEnd = label->x + textWidth(label->font, label->text);
    const int space = textWidth(label->font, QStringLiteral(" "));
    QVERIFY2(value->x >= labelEnd + space, qPrintable(QStringLiteral("%1 < %2").arg(value->x).arg(labelEnd + space)));
    QVERIFY(value->x >= layoutX);
    // With layoutX 625, a label and space ending at 600 leave the name at exactly 625. If they end
    // at 640, the name has to start at 640 or later.
    if (labelEnd + space <= layoutX)
        QCOMPARE(value->x, layoutX);
    // Limits the shift to the right: with layoutX 625 the name has to start before 725.
    QVERIFY(value->x < layoutX + 100);
}

void ReportPagesTest::linesPerPage_data()
{
    QTest::addColumn<ReportId>("report");
    QTest::addColumn<int>("records");
    QTest::addColumn<QList<int>>("perPage");

    // 7000 / 188 = 37, 7000 / 208 = 33, 7000 / one line of Arial 10.
    const int help = 7000 / lineHeight(FontSpec{QStringLiteral("Arial"), 10, false, false, false});
    // 37 lines take 37 * 188 = 6956 of the 7000, and a 38th would end at 7144. A page that is just
    // full must not be followed by an empty one.
    QTest::newRow("files exactly one page") << ReportId::PrnFiles << 37 << QList<int>{37};
    QTest::newRow("files one over") << ReportId::PrnFiles << 38 << QList<int>{37, 1};
    // 33 lines take 6864 and a 34th would end at 7072, so 70 records make 33 + 33 + 4.
    QTest::newRow("icons three pages") << ReportId::PrnIcons << 70 << QList<int>{33, 33, 4};
    QTest::newRow("help ids two pages") << ReportId::PrnHelpId << help + 5 << QList<int>{help, 5};
}

void ReportPagesTest::linesPerPage()
{
    QFETCH(ReportId, report);
    QFETCH(int, records);
    QFETCH(QList<int>, perPage);

    qbtest::ScriptedDialogs dialogs;
    ReportFixture fx;
    fx.addProject(QStringLiteral("P"));
    const TableId table = listLayout(report).table;
    for (int i = 0; i < records; ++i) {
        // Three digits keep each value distinct and of one length, as in ITEM007.
        const QString value = QStringLiteral("ITEM%1").arg(i, 3, 10, QLatin1Char('0'));
        // Fields go in table order; a help ID gets a procedure as its third, which prints a second
        // text on the line.
        fx.add(table, table == TableId::Helpids ? QStringList{value, "P", "Proc"} : QStringList{value, "P"});
    }
    ReportFixture::select(QStringLiteral("P"));
    ReportRun run(report);
    qbtest::PageLog log(run);
    run.start();
    QVERIFY(ReportFixture::waitFinished(run));

    QList<int> got;
    // Texts of equal height make one detail line, so a help ID and its procedure count once.
    // Header texts, above 2000, are left out.
    for (const auto& page : log.pages)
        got << int(ReportFixture::detailLines(page).size());
    QCOMPARE(got, perPage);
    // The PDF has to have as many pages as the log, which shows that the job got each page laid
    // out.
    QCOMPARE(ReportFixture::pdfText(fx.pdfPath).count(QLatin1Char('\f')), perPage.size());
}

// The .moc include that follows is needed because a class with Q_OBJECT is defined in a .cpp file;
// without it the class's meta-object code would be missing at link time.
QB_TEST(ReportPagesTest)
#include "tst_report_pages.moc"
