// BrowseList against a real table through a list-control double: paging, seeking, type-ahead,
// both thumbs, the range of a record list and the memo row field.
#include "browse/browse_params.h"
#include "browse/helpids_window.h"
#include "browse_fixture.h"
#include "store/text_qstring.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

#include <QTest>

using namespace qb;
using namespace browsetest;

namespace {

// The project whose help IDs most of the record lists here show. The runner's add and ren steps,
// and del on a help ID list, edit this project whatever the list is ranged on.
const QString Beta = QStringLiteral("BETA");

// Runs a script of list operations: "fill", "down", "up", "pgdn", "pgup", "top", "bottom",
// "hl:N" (the user highlights row N), "select" (a new selection of the same row), "thumb:N", "seek:VALUE", "type:C",
// "del:ITEM" (another window deletes it), "add:ITEM" (adds it), "ren:ITEM=NEW" (renames it), "reload", "follow" (the
// page follows a save elsewhere), "size:N" (the control's height changes). After each operation a posted new
// selection is handled, as the window's event loop would.
class Runner {
public:
    // Keeps references alone, so the context, database, control and list must outlive the runner.
    Runner(Context& ctx, Db& db, FakeList& control, BrowseList& list) : ctx_(ctx), db_(db), fl_(control), list_(list) {}

    // Posts made by the last operation.
    int lastPosts = 0;

    // The script is split at commas, so an operation's argument cannot hold one. "seek:" with
    // nothing after the colon is still a part of its own and seeks a blank value. A failed check
    // leaves just the function it stands in: after a failure inside step() the script goes on with
    // the next operation.
    void run(const QString& script)
    {
        for (const QString& op : script.split(u',', Qt::SkipEmptyParts)) {
            const int before = fl_.posts();
            step(op);
            // Counted before the pending selection is handled below, so posts made while handling
            // it are left out. Each operation overwrites the number, and a test sees that of the
            // script's last one.
            lastPosts = fl_.posts() - before;
            QVERIFY2(fl_.waitBalanced(), qPrintable(op));
            // The quick-scan hint must be off after each operation, whichever way it ended, or
            // later single reads on the same cursor would run under it.
            QVERIFY2(!ctx_.cursor(list_.params().table).quickScan, qPrintable(op));
            if (list_.selectionPending())
                list_.newSelection();
        }
    }

    // One operation, its new selection left pending.
    void step(const QString& op)
    {
        // All that follows the first colon, or an empty string where there is none: "ren:H05=H055"
        // gives "H05=H055", which the ren step splits again at the equals sign.
        const QString arg = op.section(u':', 1);
        const FieldRef locate = list_.params().locateField;
        if (op == u"fill")
            list_.reloadPage();
        else if (op == u"reload")
            list_.reloadPage();
        else if (op == u"down")
            list_.lineDown();
        else if (op == u"up")
            list_.lineUp();
        else if (op == u"pgdn")
            list_.pageDown();
        else if (op == u"pgup")
            list_.pageUp();
        else if (op == u"top")
            list_.toTop();
        else if (op == u"bottom")
            list_.toBottom();
        else if (op.startsWith(u"hl:")) {
            // Moving the highlight in the control tells the list nothing, so the new selection is
            // posted here by hand. Rows count from 1.
            fl_.highlight(arg.toInt());
            list_.postNewSelection();
        } else if (op == u"select")
            list_.postNewSelection();
        else if (op.startsWith(u"thumb:"))
            list_.thumbReleased(arg.toInt());
        else if (op.startsWith(u"seek:")) {
            // The seek starts from the values in the table's buffer. After other operations, or on
            // an empty page, the range field there may be blank, so it is first set to the current
            // project; otherwise the seek could start in another project's records. The project
            // list has no range field and skips this.
            if (list_.params().rangeField)
                ctx_.set(*list_.params().rangeField, ctx_.field(TableId::Projects, PRJ::PROJECTNAME));
            ctx_.set(locate, fromQString(arg));
            ctx_.forget(list_.params().table);
            list_.seekRecord();
        } else if (op.startsWith(u"type:"))
            list_.typeAhead(arg.toUcs4().value(0, U' '));
        else if (op.startsWith(u"del:"))
            QVERIFY(list_.isProjectList() ? db_.removeProject(arg) : db_.removeHelpId(Beta, arg));
        else if (op.startsWith(u"add:"))
            db_.addHelpId(Beta, arg, QStringLiteral("Proc ") + arg);
        else if (op.startsWith(u"ren:"))
            QVERIFY(db_.renameHelpId(Beta, arg.section(u'=', 0, 0), arg.section(u'=', 1)));
        else if (op == u"follow")
            list_.followChange();
        else if (op.startsWith(u"size:"))
            fl_.setPageSize(arg.toInt());
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + op));
    }

private:
    Context& ctx_;
    Db& db_;
    FakeList& fl_;
    BrowseList& list_;
};

// Help IDs of BETA between neighbours of other projects, so that a list leaving its range shows.
void seedHelpIds(Db& db, const QStringList& ids)
{
    for (const QString& p : {QStringLiteral("ALPHA"), Beta, QStringLiteral("GAMMA")})
        db.addProject(p);
    // In an order by project and then help ID, ALPHA's ZZ9 stands directly before BETA's first
    // record and GAMMA's A1 directly after its last, so a read one step too far in either
    // direction meets a foreign record.
    db.addHelpId(QStringLiteral("ALPHA"), QStringLiteral("A1"));
    db.addHelpId(QStringLiteral("ALPHA"), QStringLiteral("ZZ9"));
    // The procedure name is derived from the ID, so a test can tell whether both fields in the
    // buffer or on a row come from the same record.
    for (const QString& id : ids)
        db.addHelpId(Beta, id, QStringLiteral("Proc ") + id);
    db.addHelpId(QStringLiteral("GAMMA"), QStringLiteral("A1"));
    db.addHelpId(QStringLiteral("GAMMA"), QStringLiteral("G2"));
}

// BETA's help IDs H01, H02, ... on a database of their own, and its record list run by scripts.
struct BetaList {
    // The list is built on a still empty database and the records are added in the body, so a
    // script has to begin with "fill" before there is a page to work on.
    BetaList(int count, int pageSize, ThumbMode thumb = ThumbMode::Distribution)
        : ctx(db.station()), fl(pageSize), list(ctx, helpIdParams(thumb), fl), run(ctx, db, fl, list)
    {
        seedHelpIds(db, numbered(QStringLiteral("H"), count));
        // The record list takes its range from the project in this buffer, as the projects list of
        // a window would leave it there.
        ctx.set({TableId::Projects, PRJ::PROJECTNAME}, fromQString(Beta));
    }
    // The order of these members matters twice. Each is initialised from those above it, the
    // context from the database and the list from the context and control. The tests also take
    // them apart with a structured binding, which gives out names by position, so a member moved
    // or added here means changing those bindings too.
    Db db;
    Context ctx;
    FakeList fl;
    BrowseList list;
    Runner run;
};

} // namespace

// Qt Test calls each _data slot first and then the slot of the same name once per row it added;
// slots without a _data partner run once. Tests that need a database build a new one on each call,
// so the deletions and renames of one row cannot reach the next.
class TestBrowseList : public QObject {
    Q_OBJECT
private slots:
    void paging_data();
    void paging();
    void theBufferHoldsTheLastRecordRead_data();
    void theBufferHoldsTheLastRecordRead();
    void controlShrinksDuringAFill_data();
    void controlShrinksDuringAFill();
    void fixedThumb_data();
    void fixedThumb();
    void prefixes_data();
    void prefixes();
    void distributionThumb_data();
    void distributionThumb();
    void thumbRelease_data();
    void thumbRelease();
    void typeAhead_data();
    void typeAhead();
    void quickScanBrackets_data();
    void quickScanBrackets();
    void blankItemBelongsToTheRange();
    void projectRenamedInLetterCaseKeepsItsRecords_data();
    void projectRenamedInLetterCaseKeepsItsRecords();
    void memoTravelsInRows();
    void rowFieldsOnlyOverwriteTheirFields();
};

// The expected values describe the state after the whole script, with the last selection handled.
// The highlight counts from 1 and is 0 on an empty page; lastPosts covers the last operation
// alone; buffer is the help ID then in the record buffer.
void TestBrowseList::paging_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("page");
    QTest::addColumn<int>("highlight");
    QTest::addColumn<int>("lastPosts");
    QTest::addColumn<QString>("buffer");

    // Pads the numbers to two digits, so that text order equals number order: H({9, 10}) gives H09
    // and H10, where H9 would sort after H10. This holds up to 99.
    const auto H = [](std::initializer_list<int> n) {
        QStringList out;
        for (int i : n)
            out << QStringLiteral("H%1").arg(i, 2, 10, QLatin1Char('0'));
        return out;
    };
    // clang-format off
    QTest::newRow("empty range: every scroll does nothing")
        << 0 << 5 << "fill,pgdn,down,bottom,top,up,pgup,thumb:50,thumb:100,type:h" << QStringList() << 0 << 0 << "";
    // The page itself cannot move, yet the highlight goes to the last row and one new selection is
    // posted.
    QTest::newRow("fewer than a page: to bottom") << 3 << 5 << "fill,bottom" << H({1, 2, 3}) << 3 << 1 << "H03";
    QTest::newRow("fewer than a page: page down") << 3 << 5 << "fill,pgdn" << H({1, 2, 3}) << 3 << 1 << "H03";
    QTest::newRow("exactly a page: page down") << 5 << 5 << "fill,pgdn" << H({1, 2, 3, 4, 5}) << 5 << 1 << "H05";
    // The highlight moves by a page of records, not by rows. From H02 five records on is H07.
    // Three records were left, so the page has moved by three to H04..H08, where H07 is row 2 + 5
    // - 3 = 4.
    QTest::newRow("page down with three left") << 8 << 5 << "fill,hl:2,pgdn" << H({4, 5, 6, 7, 8}) << 4 << 1 << "H07";
    // The second page down finds two records, giving H08..H12 with H11 on row 4. The page up then
    // brings in H07 down to H03, and five records back from H11 is H06, again on row 4.
    QTest::newRow("page down twice, page up") << 12 << 5 << "fill,pgdn,pgdn,pgup" << H({3, 4, 5, 6, 7}) << 4 << 1 << "H06";
    QTest::newRow("page up near the start")
        << 12 << 5 << "fill,down,down,down,down,down,down,pgup" << H({1, 2, 3, 4, 5}) << 2 << 1 << "H02";
    // Nothing is left to scroll to, but the selection is still posted once; line up at the start
    // behaves the same way.
    QTest::newRow("line down on the last row at the end") << 5 << 5 << "fill,bottom,down" << H({1, 2, 3, 4, 5}) << 5 << 1 << "H05";
    QTest::newRow("line down at the page edge") << 8 << 5 << "fill,hl:5,down" << H({2, 3, 4, 5, 6}) << 5 << 1 << "H06";
    QTest::newRow("line up at the start") << 8 << 5 << "fill,up" << H({1, 2, 3, 4, 5}) << 1 << 1 << "H01";
    QTest::newRow("line up at the page edge") << 12 << 5 << "fill,pgdn,up" << H({5, 6, 7, 8, 9}) << 1 << 1 << "H05";
    QTest::newRow("to bottom") << 12 << 5 << "fill,bottom" << H({8, 9, 10, 11, 12}) << 5 << 1 << "H12";
    QTest::newRow("to top after to bottom") << 12 << 5 << "fill,bottom,top" << H({1, 2, 3, 4, 5}) << 1 << 1 << "H01";
    // A seek puts the record found on the top row and posts nothing, since the buffer already
    // holds that record when the seek returns.
    QTest::newRow("seek within the range") << 12 << 5 << "fill,seek:H04" << H({4, 5, 6, 7, 8}) << 1 << 0 << "H04";
    // H10 has just two records after it, so the page is filled up with H08 and H09 from before it
    // and H10 ends up on row 3.
    QTest::newRow("seek where the range ends within a page") << 12 << 5 << "fill,seek:H10" << H({8, 9, 10, 11, 12}) << 3 << 0 << "H10";
    // No record of the range is at or after ZZZ, so the seek settles on the last page and its last
    // record, not on GAMMA's records behind it.
    QTest::newRow("seek past the end") << 12 << 5 << "fill,seek:ZZZ" << H({8, 9, 10, 11, 12}) << 5 << 0 << "H12";
    QTest::newRow("seek before the start") << 12 << 5 << "fill,bottom,seek:A" << H({1, 2, 3, 4, 5}) << 1 << 0 << "H01";
    // The reload starts from where the top row stood, so with H01 gone the next record, H02, moves
    // to the top.
    QTest::newRow("deleted top row") << 8 << 5 << "fill,del:H01,reload" << H({2, 3, 4, 5, 6}) << 1 << 0 << "H02";
    QTest::newRow("deleted top row after scrolling") << 12 << 5 << "fill,pgdn,del:H06,reload" << H({7, 8, 9, 10, 11}) << 1 << 0 << "H07";
    // Renamed to sort just after where it stood: the step lands on it again, now a row of its own.
    QTest::newRow("bottom row renamed meanwhile, page down")
        << 12 << 5 << "fill,ren:H05=H055,pgdn" << QStringList{"H055", "H06", "H07", "H08", "H09"} << 1 << 1 << "H055";
    // H055 sorts before the place H06 held, so stepping up from there meets it first. It takes one
    // of the five new rows, and the page reaches back to H02 instead of H01.
    QTest::newRow("top row renamed meanwhile, page up")
        << 12 << 5 << "fill,pgdn,ren:H06=H055,pgup" << QStringList{"H02", "H03", "H04", "H05", "H055"} << 1 << 1 << "H02";
    // Nothing is left at or after the old top row H08, so the page falls back to the last five
    // records that remain.
    QTest::newRow("whole last page deleted meanwhile")
        << 12 << 5 << "fill,bottom,del:H08,del:H09,del:H10,del:H11,del:H12,reload" << H({3, 4, 5, 6, 7}) << 5 << 0 << "H07";
    QTest::newRow("every record deleted meanwhile") << 2 << 5 << "fill,del:H01,del:H02,reload" << QStringList() << 0 << 0 << "";
    QTest::newRow("smaller control keeps full pages") << 12 << 5 << "fill,size:3,reload" << H({1, 2, 3}) << 1 << 0 << "H01";
    QTest::newRow("larger control fills up") << 12 << 3 << "fill,size:6,pgdn" << H({4, 5, 6, 7, 8, 9}) << 1 << 1 << "H04";
    // The page moves by the control's present height of three, from H01 to H04, while the five
    // rows loaded before the change stay five. A reload, two rows above, cuts the page to three.
    QTest::newRow("smaller control, page down") << 12 << 5 << "fill,size:3,pgdn" << H({4, 5, 6, 7, 8}) << 1 << 1 << "H04";
    QTest::newRow("smaller control, page up") << 12 << 5 << "fill,pgdn,size:3,pgup" << H({3, 4, 5, 6, 7}) << 1 << 1 << "H03";
    // A save elsewhere: the page stays, the highlighted record stays highlighted.
    QTest::newRow("follow: added above the highlighted")
        << 12 << 5 << "fill,hl:3,add:H025,follow" << QStringList{"H01", "H02", "H025", "H03", "H04"} << 4 << 0 << "H03";
    // H015 pushes the rows below it down by one, and H05 would drop off the page. The highlighted
    // record must stay in view, so the row at the top gives way instead and the page starts at
    // H015.
    QTest::newRow("follow: the highlighted pushed below the page")
        << 12 << 5 << "fill,hl:5,add:H015,follow" << QStringList{"H015", "H02", "H03", "H04", "H05"} << 5 << 0 << "H05";
    // With the highlighted record gone, the one that follows it moves into its row: H04 on row 3.
    QTest::newRow("follow: the highlighted deleted") << 12 << 5 << "fill,hl:3,del:H03,follow" << H({1, 2, 4, 5, 6}) << 3 << 0 << "H04";
    // No record follows the deleted one, so the highlight falls back to the one before it, H04.
    QTest::newRow("follow: the highlighted last one deleted") << 5 << 5 << "fill,hl:5,del:H05,follow" << H({1, 2, 3, 4}) << 4 << 0 << "H04";
    // The highlight goes with the record to its new place on row 4. It stays neither on row 2 nor
    // at the name H02.
    QTest::newRow("follow: the highlighted renamed within the page")
        << 12 << 5 << "fill,hl:2,ren:H02=H045,follow" << QStringList{"H01", "H03", "H04", "H045", "H05"} << 4 << 0 << "H045";
    // A page that shows the start of the range goes on showing it, so the new first record appears
    // and H01 moves to row 2. Further down, as in the next row, the same addition changes nothing
    // on the page.
    QTest::newRow("follow: added before the first record")
        << 12 << 5 << "fill,add:H00,follow" << QStringList{"H00", "H01", "H02", "H03", "H04"} << 2 << 0 << "H01";
    QTest::newRow("follow: added before a page further down")
        << 12 << 5 << "fill,pgdn,add:H00,follow" << H({6, 7, 8, 9, 10}) << 1 << 0 << "H06";
    QTest::newRow("follow: back at the start after scrolling")
        << 12 << 5 << "fill,pgdn,top,add:H00,follow" << QStringList{"H00", "H01", "H02", "H03", "H04"} << 2 << 0 << "H01";
    // clang-format on
}

void TestBrowseList::paging()
{
    qbtest::ScriptedDialogs dialogs; // opening a table asks nothing here
    QFETCH(int, count);
    QFETCH(int, pageSize);
    QFETCH(QString, script);
    QFETCH(QStringList, page);
    QFETCH(int, highlight);
    QFETCH(int, lastPosts);
    QFETCH(QString, buffer);

    BetaList beta(count, pageSize);
    // The names follow the order in which BetaList declares its members. The binding is by
    // reference because the list and runner refer to these very members.
    auto& [db, ctx, fl, list, run] = beta;
    run.run(script);

    QCOMPARE(fl.column(0), page);
    QCOMPARE(fl.highlighted(), highlight);
    QCOMPARE(run.lastPosts, lastPosts);
    // The control is enabled exactly when it has rows.
    QCOMPARE(fl.enabled(), !page.isEmpty());
    QCOMPARE(trimmedQ(ctx.field(TableId::Helpids, HEL::HELPIDS)), buffer);
    if (page.isEmpty()) {
        // On an empty range the whole record must be blank, not the help ID alone, or the fields
        // of a record shown earlier would seem to belong to the selection.
        QVERIFY(isBlank(ctx.field(TableId::Helpids, HEL::PROCEDURENAME)));
        QVERIFY(isBlank(ctx.field(TableId::Helpids, HEL::PROJECTNAME)));
    } else {
        // The buffer holds the whole highlighted row, and the page never leaves the range.
        QCOMPARE(trimmedQ(ctx.field(TableId::Helpids, HEL::PROCEDURENAME)), QStringLiteral("Proc ") + buffer);
        QCOMPARE(fl.column(1).first(), QStringLiteral("Proc ") + page.first());
        QCOMPARE(list.page().size(), static_cast<size_t>(page.size()));
        // The project is the third field of a help ID row. It is read from the list's own rows;
        // ALPHA or GAMMA here would mean that the page ran past the range.
        for (const auto& row : list.page())
            QCOMPARE(trimmedQ(row.fields[2]), Beta);
    }
}

// Between a scroll and its new selection the buffer holds the last record a fill read, or, where
// the fill ended on a record out of range, the row at the page's edge.
void TestBrowseList::theBufferHoldsTheLastRecordRead_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("buffer");
    // clang-format off
    QTest::newRow("page down") << 12 << "fill" << "pgdn" << "H10";
    QTest::newRow("page up") << 12 << "fill,bottom" << "pgup" << "H03";
    QTest::newRow("line down") << 12 << "fill,hl:5" << "down" << "H06";
    // To bottom reads backwards from the end, H12 down to H08, so the last record read is the top
    // row, although the highlight is on H12.
    QTest::newRow("to bottom") << 12 << "fill" << "bottom" << "H08";
    // After H06, H07 and H08 the next record is one of GAMMA's. It must not stay in the buffer, so
    // the row at the page's lower edge, H08, is put back.
    QTest::newRow("page down to the range's end") << 8 << "fill" << "pgdn" << "H08";
    QTest::newRow("page up to the range's start") << 8 << "fill,bottom" << "pgup" << "H01";
    // clang-format on
}

void TestBrowseList::theBufferHoldsTheLastRecordRead()
{
    qbtest::ScriptedDialogs dialogs; // opening a table asks nothing here
    QFETCH(int, count);
    QFETCH(QString, before);
    QFETCH(QString, op);
    QFETCH(QString, buffer);
    BetaList beta(count, 5);
    auto& [db, ctx, fl, list, run] = beta;
    run.run(before);
    // Uses step() and not run(), because run() would handle the posted selection at once and load
    // the highlighted row over the record examined here.
    run.step(op);
    QVERIFY(list.selectionPending());
    QCOMPARE(trimmedQ(ctx.field(TableId::Helpids, HEL::HELPIDS)), buffer);
    QCOMPARE(trimmedQ(ctx.field(TableId::Helpids, HEL::PROCEDURENAME)), QStringLiteral("Proc ") + buffer);
    QCOMPARE(trimmedQ(ctx.field(TableId::Helpids, HEL::PROJECTNAME)), Beta);
}

// The control may shrink while a fill is under way: each new row still finds room by dropping the
// row at the far edge, even one the same fill has just read.
void TestBrowseList::controlShrinksDuringAFill_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("page");
    // The fill still goes through the five records it set out to read, H01 to H05, but from the
    // second on there is room for two rows, so the last two read remain. To bottom reads H12 down
    // to H08 and keeps H09 and H08.
    QTest::newRow("from the start") << "fill" << QStringList{"H04", "H05"};
    QTest::newRow("to bottom") << "bottom" << QStringList{"H08", "H09"};
}

void TestBrowseList::controlShrinksDuringAFill()
{
    qbtest::ScriptedDialogs dialogs; // opening a table asks nothing here
    QFETCH(QString, op);
    QFETCH(QStringList, page);
    BetaList beta(12, 5);
    auto& [db, ctx, fl, list, run] = beta;
    run.run(QStringLiteral("fill"));
    // Without its rows the list has no top row to reload from, so the fill under test begins at
    // the start of the range. For "bottom" the page is filled again first, before the hook is set,
    // so that the hook counts the size queries of the tested operation alone.
    list.clearPage();
    if (op == u"bottom")
        run.run(QStringLiteral("fill"));
    int asked = 0;
    fl.onPageSize = [&] {
        if (++asked == 3) // the fill has taken one row and asks about the second
            fl.setPageSize(2);
    };
    run.run(op);
    // The hook refers to the local counter, which is destroyed before the control in beta is, so
    // it is taken off as soon as the operation is done.
    fl.onPageSize = nullptr;
    QCOMPARE(fl.column(0), page);
    QCOMPARE(list.page().size(), size_t(2));
}

// The fixed thumb knows three places: 0 for the start or when all records fit, 100 for the end,
// and 50 for anything else. It follows what the last operation found out, not the exact position
// in the range.
void TestBrowseList::fixedThumb_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("thumb");

    QTest::newRow("all fit") << 3 << "fill" << 0;
    // The page starts at the first record, yet the thumb is at 50: a plain fill with more records
    // to come counts as the middle.
    QTest::newRow("more than a page") << 8 << "fill" << 50;
    QTest::newRow("to bottom") << 8 << "fill,bottom" << 100;
    QTest::newRow("to bottom, all fit") << 3 << "fill,bottom" << 0;
    QTest::newRow("page down reaching the end") << 8 << "fill,pgdn" << 100;
    QTest::newRow("page down in the middle") << 12 << "fill,pgdn" << 50;
    // The page up gets all five records it asks for, H05 back to H01, and so does not run into the
    // start: the thumb stays at 50 with H01 on top. The next page up, in the row below, finds
    // nothing more and sets 0.
    QTest::newRow("page up refilled completely") << 12 << "fill,pgdn,pgup" << 50;
    QTest::newRow("page up at the start") << 12 << "fill,pgdn,pgup,pgup" << 0;
    QTest::newRow("to top") << 12 << "fill,bottom,top" << 0;
    QTest::newRow("line down past the end") << 12 << "fill,bottom,down" << 100;
    QTest::newRow("line down bringing a record") << 12 << "fill,hl:5,down" << 50;
    QTest::newRow("line up at the start") << 12 << "fill,up" << 0;
    QTest::newRow("seek in the middle") << 12 << "fill,seek:H04" << 50;
    QTest::newRow("seek near the end") << 12 << "fill,seek:H10" << 100;
    // Releasing the thumb at 50 is no request to move, so the page stays at the bottom and the
    // thumb returns to 100.
    QTest::newRow("released in the middle does not move") << 12 << "fill,bottom,thumb:50" << 100;
}

void TestBrowseList::fixedThumb()
{
    qbtest::ScriptedDialogs dialogs; // opening a table asks nothing here
    QFETCH(int, count);
    QFETCH(QString, script);
    QFETCH(int, thumb);

    BetaList beta(count, 5, ThumbMode::Fixed);
    auto& [db, ctx, fl, list, run] = beta;
    run.run(script);
    QCOMPARE(list.thumbPos(), thumb);
}

void TestBrowseList::prefixes_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("prefix");
    // Entries are numbered from 1, as thumb positions are, while the array starts at 0: entry 34
    // is ThumbPrefixes[33]. A single letter is padded with a blank, which sorts before the
    // letters, so "I " comes before "IF".
    const std::pair<int, const char*> rows[] = {{1, "  "},  {2, "AF"},  {3, "AN"},  {4, "AT"},  {5, "B "},
                                                {8, "BT"},  {33, "I "}, {34, "IF"}, {49, "M "}, {50, "MF"},
                                                {61, "P "}, {64, "PT"}, {65, "Q "}, {66, "QN"}, {67, "R "},
                                                {70, "RT"}, {95, "Y "}, {98, "YT"}, {99, "Z "}, {100, "ZN"}};
    for (const auto& [entry, prefix] : rows)
        QTest::newRow(qPrintable(QString::number(entry))) << entry << QString::fromLatin1(prefix);
}

void TestBrowseList::prefixes()
{
    QFETCH(int, entry);
    QFETCH(QString, prefix);
    QCOMPARE(QString::fromLatin1(ThumbPrefixes[static_cast<size_t>(entry - 1)]), prefix);
    // Each entry is two characters and sorts above the one before it.
    for (size_t i = 1; i < ThumbPrefixes.size(); ++i) {
        QCOMPARE(std::strlen(ThumbPrefixes[i]), size_t(2));
        // The comparison is strict, so a repeated prefix fails as well as one out of order.
        QVERIFY2(std::strcmp(ThumbPrefixes[i - 1], ThumbPrefixes[i]) < 0, ThumbPrefixes[i]);
    }
}

void TestBrowseList::distributionThumb_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("thumb");
    // The thumb is the number of the first entry that is not below the name's first two letters in
    // capitals. AP comes after AN, entry 3, and before AT, entry 4, so the result is 4.
    QTest::newRow("Apple") << "Apple" << 4;
    QTest::newRow("Mango") << "Mango" << 50;
    QTest::newRow("Zebra") << "Zebra" << 100;
    // A blank name gives 0, although the first entry is itself two blanks.
    QTest::newRow("blank") << "" << 0;
    QTest::newRow("digit") << "1st project" << 2;
    QTest::newRow("ID") << "ID_MAIN" << 34;
    QTest::newRow("id in lower case") << "idle" << 34;
    // One letter counts as padded with a blank: "I " equals entry 33 exactly, whereas "ID" is
    // above it and goes on to "IF", entry 34.
    QTest::newRow("I alone") << "I" << 33;
    // ZZ is above the last entry, ZN, so the thumb stops at the end of its scale.
    QTest::newRow("past every entry") << "ZZTOP" << 100;
    // QZ is above "Q " and "QN", entries 65 and 66, so the first entry not below it is already "R
    // ", 67.
    QTest::newRow("Q has no F") << "QZ" << 67;
}

void TestBrowseList::distributionThumb()
{
    qbtest::ScriptedDialogs dialogs; // opening a table asks nothing here
    QFETCH(QString, name);
    QFETCH(int, thumb);

    Db db;
    db.addProject(QStringLiteral("Kiwi"));
    db.addProject(name);
    Context ctx(db.station());
    FakeList fl(5);
    BrowseList list(ctx, projectParams(ThumbMode::Distribution), fl);
    Runner run(ctx, db, fl, list);
    // A seek posts no new selection, so "select" posts one for the row it found, and the thumb is
    // read after that has been handled.
    run.run(QStringLiteral("fill,seek:") + name + QStringLiteral(",select"));
    QCOMPARE(fl.column(0).value(fl.highlighted() - 1), name);
    QCOMPARE(list.thumbPos(), thumb);
}

void TestBrowseList::thumbRelease_data()
{
    QTest::addColumn<bool>("distribution");
    QTest::addColumn<int>("pos");
    QTest::addColumn<QStringList>("page");
    QTest::addColumn<int>("highlight");
    QTest::addColumn<int>("posts");

    const QStringList start{"Mango", "Melon", "Nectarine"};
    // A release looks up the entry with the thumb's number and seeks it: 50 is MF. Melon begins
    // with ME and sorts before that, so Nectarine is the first record found.
    QTest::newRow("distribution 50 seeks MF") << true << 50 << QStringList{"Nectarine", "Orange", "Peach"} << 1 << 1;
    QTest::newRow("distribution 34 seeks IF") << true << 34 << QStringList{"Lemon", "Mango", "Melon"} << 1 << 1;
    // Entry 99 is "Z ", and Zucchini alone is at or after it. The page is filled up with the two
    // records before, which puts Zucchini on row 3.
    QTest::newRow("distribution 99: range ends within the page")
        << true << 99 << QStringList{"Pear", "Plum", "Zucchini"} << 3 << 1;
    QTest::newRow("distribution 1 goes to the top") << true << 1 << QStringList{"Apple", "Cherry", "Lemon"} << 1 << 1;
    QTest::newRow("distribution 100 goes to the bottom")
        << true << 100 << QStringList{"Pear", "Plum", "Zucchini"} << 3 << 1;
    QTest::newRow("fixed 50 does not move") << false << 50 << start << 1 << 0;
    QTest::newRow("fixed 1 goes to the top") << false << 1 << QStringList{"Apple", "Cherry", "Lemon"} << 1 << 1;
    QTest::newRow("fixed 100 goes to the bottom") << false << 100 << QStringList{"Pear", "Plum", "Zucchini"} << 3 << 1;
}

void TestBrowseList::thumbRelease()
{
    qbtest::ScriptedDialogs dialogs; // opening a table asks nothing here
    QFETCH(bool, distribution);
    QFETCH(int, pos);
    QFETCH(QStringList, page);
    QFETCH(int, highlight);
    QFETCH(int, posts);

    Db db;
    for (const char* n :
         {"Apple", "Cherry", "Lemon", "Mango", "Melon", "Nectarine", "Orange", "Peach", "Pear", "Plum", "Zucchini"})
        db.addProject(QString::fromLatin1(n));
    Context ctx(db.station());
    FakeList fl(3);
    BrowseList list(ctx, projectParams(distribution ? ThumbMode::Distribution : ThumbMode::Fixed), fl);
    Runner run(ctx, db, fl, list);
    // Starts from a page in the middle, so that a release that moves to either end can be told
    // from one that does nothing. It is a script of its own, which leaves lastPosts to the
    // release.
    run.run(QStringLiteral("fill,seek:Mango"));
    run.run(QStringLiteral("thumb:%1").arg(pos));
    QCOMPARE(fl.column(0), page);
    QCOMPARE(fl.highlighted(), highlight);
    QCOMPARE(run.lastPosts, posts);
    QCOMPARE(trimmedQ(ctx.field(TableId::Projects, PRJ::PROJECTNAME)), page.value(highlight - 1));
}

void TestBrowseList::typeAhead_data()
{
    QTest::addColumn<bool>("projectList");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("page");
    QTest::addColumn<int>("highlight");
    QTest::addColumn<QString>("locateAsSought"); // the locate field when the seek began

    // Keys ignore case, so "m" finds Mango, and melon follows it on the page. The character itself
    // must reach the locate field as typed, in lower case.
    QTest::newRow("lower case kept") << false << "m" << QStringList{"Mango", "melon", "Peach"} << 1 << "m";
    QTest::newRow("upper case kept") << false << "C" << QStringList{"cherry", "Mango", "melon"} << 1 << "C";
    QTest::newRow("space does nothing") << false << " " << QStringList{"apple", "Banana", "cherry"} << 1 << "";
    // Characters do not add up to a word: "b" and then "m" are two seeks, and the second looks for
    // "m" alone.
    QTest::newRow("second character alone") << false << "bm" << QStringList{"Mango", "melon", "Peach"} << 1 << "m";
    QTest::newRow("past the last record") << false << "z" << QStringList{"melon", "Peach", "zulu"} << 3 << "z";
    QTest::newRow("before the first record") << false << "0" << QStringList{"apple", "Banana", "cherry"} << 1 << "0";
    QTest::newRow("project list") << true << "g" << QStringList{"GAMMA"} << 1 << "g";
}

void TestBrowseList::typeAhead()
{
    qbtest::ScriptedDialogs dialogs; // opening a table asks nothing here
    QFETCH(bool, projectList);
    QFETCH(QString, typed);
    QFETCH(QStringList, page);
    QFETCH(int, highlight);
    QFETCH(QString, locateAsSought);

    Db db;
    seedHelpIds(db, {"apple", "Banana", "cherry", "Mango", "melon", "Peach", "zulu"});
    Context ctx(db.station());
    ctx.set({TableId::Projects, PRJ::PROJECTNAME}, fromQString(Beta));
    FakeList fl(3);
    BrowseList list(ctx, projectList ? projectParams() : helpIdParams(), fl);
    Runner run(ctx, db, fl, list);
    run.run(QStringLiteral("fill"));
    if (projectList)
        run.run(QStringLiteral("seek:GAMMA"));

    QString sought;
    // The list turns on the wait cursor before it reads, so here the locate field still holds the
    // typed character; after the seek it holds the record found. A space starts no seek, and
    // sought stays empty.
    fl.onWait = [&] { sought = trimmedQ(ctx.field(list.params().locateField)); };
    // Splitting at an empty separator gives the single characters plus an empty part at each end,
    // which are skipped.
    for (const QString& c : typed.split(QString(), Qt::SkipEmptyParts))
        run.run(QStringLiteral("type:") + c);
    fl.onWait = nullptr;

    // All three projects fit on one page, so the one found need not be on the top row; the
    // highlighted row is compared instead.
    if (projectList) {
        QCOMPARE(fl.column(0).value(fl.highlighted() - 1), page.first());
    } else {
        QCOMPARE(fl.column(0), page);
        QCOMPARE(fl.highlighted(), highlight);
    }
    QCOMPARE(sought, locateAsSought);
}

void TestBrowseList::quickScanBrackets_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("bracketed");
    QTest::addColumn<int>("readAhead"); // the rows the driver is told the fill takes
    QTest::newRow("fill") << ""
                          << "fill" << true << 5;
    // Six, not five: the first read steps back onto the row at the page's edge, and the five
    // records of the new page follow.
    QTest::newRow("page down: the step and a page") << "fill"
                                                    << "pgdn" << true << 6;
    QTest::newRow("to bottom") << "fill"
                               << "bottom" << true << 5;
    QTest::newRow("seek") << "fill"
                          << "seek:H05" << true << 5;
    // A single record is not worth announcing to the driver, so the hint stays off and no row
    // count is set.
    QTest::newRow("line down at the edge reads one record") << "fill,hl:5"
                                                            << "down" << false << 0;
    QTest::newRow("line up at the edge reads one record") << "fill,pgdn"
                                                          << "up" << false << 0;
}

void TestBrowseList::quickScanBrackets()
{
    qbtest::ScriptedDialogs dialogs; // opening a table asks nothing here
    QFETCH(QString, setup);
    QFETCH(QString, op);
    QFETCH(bool, bracketed);
    QFETCH(int, readAhead);

    BetaList beta(12, 5);
    auto& [db, ctx, fl, list, run] = beta;
    run.run(setup);
    bool seenOn = false;
    int rows = 0;
    // The list asks for the control's height while it fills, which makes this a place to look at
    // the cursor in mid-operation. The highest count seen is kept, as a single query might fall
    // outside the announced stretch.
    fl.onPageSize = [&] {
        const Cursor& c = ctx.cursor(TableId::Helpids);
        seenOn = seenOn || c.quickScan;
        if (c.quickScan)
            rows = std::max(rows, c.aheadRows);
    };
    run.run(op); // the runner checks that the hint is off again afterwards
    fl.onPageSize = nullptr;
    QCOMPARE(seenOn, bracketed);
    QCOMPARE(rows, readAhead);
    // The row count must be withdrawn together with the hint, or the next scan could start with an
    // old number.
    QCOMPARE(ctx.cursor(TableId::Helpids).aheadRows, 0);
}

void TestBrowseList::blankItemBelongsToTheRange()
{
    qbtest::ScriptedDialogs dialogs; // opening a table asks nothing here
    Db db;
    // A blank help ID sorts before H01 and has the same key value as the start of BETA's range.
    // Taking that start as exclusive would lose the record.
    seedHelpIds(db, {"", "H01", "H02"});
    Context ctx(db.station());
    ctx.set({TableId::Projects, PRJ::PROJECTNAME}, fromQString(Beta));
    FakeList fl(2);
    BrowseList list(ctx, helpIdParams(), fl);
    Runner run(ctx, db, fl, list);
    run.run(QStringLiteral("fill"));
    QCOMPARE(fl.column(0), (QStringList{"", "H01"}));
    // With two rows to a page, going to the bottom shows H01 and H02, so the blank record has to
    // be read again on the way to the top. Page down and page up then test the same from a step
    // backwards.
    run.run(QStringLiteral("bottom,top"));
    QCOMPARE(fl.column(0), (QStringList{"", "H01"}));
    run.run(QStringLiteral("pgdn,pgup"));
    QCOMPARE(fl.column(0), (QStringList{"", "H01"}));
}

void TestBrowseList::projectRenamedInLetterCaseKeepsItsRecords_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("page");
    QTest::addColumn<QString>("shownName");  // as the projects list shows it
    QTest::addColumn<QString>("storedName"); // as its records carry it
    const QStringList X = numbered(QStringLiteral("X"), 8);
    // Of X01 to X08 a page of five shows X01..X05 first and X04..X08 last. Seeking X07 also ends
    // on the last page, since just one record follows it.
    const QStringList first = X.mid(0, 5), last = X.mid(3, 5);
    const struct {
        const char* what;
        const char* script;
        QStringList page;
    } cases[] = {
        {"fill", "fill", first},
        {"page down", "fill,pgdn", last},
        {"to bottom, to top", "fill,bottom,top", first},
        {"line down at the page edge", "fill,hl:5,down", X.mid(1, 5)},
        {"seek", "fill,seek:X07", last},
        {"thumb", "fill,thumb:100", last},
        {"reload after scrolling", "fill,pgdn,reload", last},
    };
    // The position of a name here is the index into the specs array of the test, so both must keep
    // the same order.
    const char* windows[] = {"help IDs", "procedures", "files", "icons"};
    for (int window = 0; window < 4; ++window)
        for (const auto& c : cases)
            QTest::addRow("%s: %s", windows[window], c.what) << window << QString::fromLatin1(c.script) << c.page
                                                             << QStringLiteral("Beta") << QStringLiteral("beta");
    // Casing beyond ASCII, which may change a name's length ("ß" is "SS" in capitals), on either side.
    const std::pair<const char*, const char*> names[] = {{"STRASSE", "straße"}, {"Straße", "STRASSE"}};
    // These names go through fromUtf8, since the source holds ß in UTF-8 and reading it as Latin-1
    // would give two other characters. Each is tried with the longer form once on the projects'
    // side and once on the records'.
    for (const auto& [shown, stored] : names)
        for (const auto& c : cases)
            QTest::addRow("help IDs of %s: %s", shown, c.what) << 0 << QString::fromLatin1(c.script) << c.page
                                                               << QString::fromUtf8(shown) << QString::fromUtf8(stored);
}

// The projects list shows "Beta", the records still say "beta": renaming a project in letter case
// only leaves them where they were, since keys ignore case, and every record list must still show
// them. Names cased beyond ASCII belong together the same way.
void TestBrowseList::projectRenamedInLetterCaseKeepsItsRecords()
{
    qbtest::ScriptedDialogs dialogs; // opening a table asks nothing here
    QFETCH(int, window);
    QFETCH(QString, script);
    QFETCH(QStringList, page);
    QFETCH(QString, shownName);
    QFETCH(QString, storedName);
    // Indexed by the window column. Each of these specs must have a record list, and that list a
    // range field, as both are dereferenced without a check.
    const BrowseSpec specs[] = {helpIdsSpec(), proceduresBrowse(), filesBrowse(), iconsBrowse()};
    const ListParams params = *specs[window].recordList;
    const FieldRef project = *params.rangeField;

    Db db;
    for (const QString& p : {QStringLiteral("ALPHA"), shownName, QStringLiteral("GAMMA")})
        db.addProject(p);
    // The records are written through a context of their own, so the buffers of the one under test
    // hold nothing left over from adding them.
    Context writer(db.station());
    TableUse use(writer, {params.table});
    const auto add = [&](const QString& projectName, const QString& item) {
        // The buffer keeps the values of the record added before, so it is cleared before the
        // project and item are set; the remaining fields are stored blank.
        writer.clear(params.table);
        writer.set(project, fromQString(projectName));
        writer.set(params.locateField, fromQString(item));
        QCOMPARE(writer.add(params.table), 0);
    };
    add(QStringLiteral("ALPHA"), QStringLiteral("A1"));
    add(QStringLiteral("ALPHA"), QStringLiteral("ZZ9"));
    for (const QString& item : numbered(QStringLiteral("X"), 8))
        add(storedName, item);
    add(QStringLiteral("GAMMA"), QStringLiteral("A1"));

    Context ctx(db.station());
    ctx.set({TableId::Projects, PRJ::PROJECTNAME}, fromQString(shownName));
    FakeList fl(5);
    BrowseList list(ctx, params, fl);
    Runner run(ctx, db, fl, list);
    run.run(script);
    // Where the item stands among the row fields differs from window to window, so its index is
    // looked up by table and field. The check below comes before that index is used, since end()
    // would point past the row's fields.
    const auto item = std::find_if(params.rowFields.begin(), params.rowFields.end(), [&](const FieldRef& f) {
        return f.table == params.locateField.table && f.field == params.locateField.field;
    });
    QVERIFY(item != params.rowFields.end());
    QStringList shown;
    for (const BrowseList::Row& r : list.page())
        shown << trimmedQ(r.fields[static_cast<size_t>(item - params.rowFields.begin())]);
    QCOMPARE(shown, page);
    QVERIFY(fl.enabled());
}

void TestBrowseList::memoTravelsInRows()
{
    qbtest::ScriptedDialogs dialogs; // opening a table asks nothing here
    Db db;
    db.addProject(QStringLiteral("P"));
    db.addProject(QStringLiteral("Q"));
    Context writer(db.station());
    TableUse use(writer, {TableId::Ctext});
    const std::pair<const char*, const char*> files[] = {{"a.txt", "notes of a"}, {"b.txt", "notes of b"}};
    for (const auto& [file, notes] : files) {
        writer.clear(TableId::Ctext);
        writer.set({TableId::Ctext, TEX::PROJECTNAME}, T("P"));
        writer.set({TableId::Ctext, TEX::TEXTFILE}, T(file));
        // The memo is not set as a field but through memo(), and has to be brought to the table's
        // memo width first.
        writer.memo() = fitted(T(notes), writer.def(TableId::Ctext).memoWidth);
        QCOMPARE(writer.add(TableId::Ctext), 0);
    }

    ListParams p;
    p.table = TableId::Ctext;
    p.key = TEX::TEXTPROJECTKEY;
    // The memo stands second, between two ordinary fields, while a single field is shown. The
    // control therefore displays file names alone and the notes travel in the rows unseen.
    p.rowFields = {{TableId::Ctext, TEX::TEXTFILE}, {TableId::Ctext, MemoField}, {TableId::Ctext, TEX::PROJECTNAME}};
    p.shownFields = 1;
    p.rangeField = FieldRef{TableId::Ctext, TEX::PROJECTNAME};
    p.locateField = {TableId::Ctext, TEX::TEXTFILE};
    p.thumb = ThumbMode::Fixed;

    Context ctx(db.station());
    ctx.set({TableId::Projects, PRJ::PROJECTNAME}, T("P"));
    FakeList fl(5);
    BrowseList list(ctx, p, fl);
    list.reloadPage();
    QCOMPARE(fl.column(0), (QStringList{"a.txt", "b.txt"}));
    QCOMPARE(trimmedQ(ctx.memo()), QStringLiteral("notes of a"));
    fl.highlight(2);
    // The new selection is handled directly, with no post before it; it has to load the memo of
    // row 2 along with the fields.
    QVERIFY(list.newSelection());
    QCOMPARE(trimmedQ(ctx.memo()), QStringLiteral("notes of b"));

    // Another project without files: the page empties and the memo with it.
    ctx.set({TableId::Projects, PRJ::PROJECTNAME}, T("Q"));
    // The rows still belong to P. They are dropped first, so that the reload does not start from
    // one of them but from the range of the new project.
    list.clearPage();
    list.reloadPage();
    QVERIFY(list.empty());
    QVERIFY(!fl.enabled());
    QVERIFY(isBlank(ctx.memo()));
}

// Rows that carry only some fields: loading a row into the buffer writes those fields alone, yet
// each row keeps its whole record, which a delete compares with the record stored now.
void TestBrowseList::rowFieldsOnlyOverwriteTheirFields()
{
    qbtest::ScriptedDialogs dialogs; // opening a table asks nothing here
    Db db;
    seedHelpIds(db, {"H1", "H2", "H3"});
    Context ctx(db.station());
    ctx.set({TableId::Projects, PRJ::PROJECTNAME}, fromQString(Beta));
    ListParams p = helpIdParams();
    // The procedure name is left out of the rows on purpose: it is the field that shows whether a
    // load wrote the row's fields or the whole record.
    p.rowFields = {{TableId::Helpids, HEL::HELPIDS}, {TableId::Helpids, HEL::PROJECTNAME}};
    p.shownFields = 1;
    FakeList fl(5);
    BrowseList list(ctx, p, fl);
    list.reloadPage();
    ctx.set({TableId::Helpids, HEL::PROCEDURENAME}, T("kept"));
    fl.highlight(2);
    // Brings in H2's ID but leaves the procedure name set above, so for a moment the buffer mixes
    // two sources.
    list.loadBufferFromRow(2);
    QCOMPARE(trimmedQ(ctx.field(TableId::Helpids, HEL::HELPIDS)), QStringLiteral("H2"));
    QCOMPARE(trimmedQ(ctx.field(TableId::Helpids, HEL::PROCEDURENAME)), QStringLiteral("kept"));

    // Goes down, up and down again, so the record must come from the row itself and not from the
    // one loaded last. "stale" is written before each load; if it survived, the record would have
    // been loaded in part.
    for (int row : {2, 1, 3}) {
        ctx.set({TableId::Helpids, HEL::PROCEDURENAME}, T("stale"));
        fl.highlight(row);
        list.loadSeenRecord();
        const QString id = QStringLiteral("H") + QString::number(row);
        QCOMPARE(trimmedQ(ctx.field(TableId::Helpids, HEL::HELPIDS)), id);
        QCOMPARE(trimmedQ(ctx.field(TableId::Helpids, HEL::PROCEDURENAME)), QStringLiteral("Proc ") + id);
    }
}

// A Q_OBJECT class defined in a source file needs its moc output included in that same file, after
// the class, which is why the include stands at the very end.
QB_TEST(TestBrowseList)
#include "tst_browse_list.moc"
