// The icons browse: the icon preview, the fixed thumbs, the reload on entering the project list
// and the icon form reached from the project list.
#include "store/text_qstring.h"
#include "support/file_locks.h"
#include "support/pending_events.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"
#include "ui/icon_preview.h"
#include "windows_fixture.h"

#include <QAbstractItemView>
#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace qb;
using namespace wintest;
namespace Ctl = IconsControls;

namespace {

const QString FormTitle = QStringLiteral("Add/Edit Icons");

bool addIcon(Db& db, const QString& project, const QString& file)
{
    return db.add(TableId::Icons, {{ICO::PROJECTNAME, project}, {ICO::ICONS, file}});
}

QImage picture(QSize size, QColor color)
{
    QImage img(size, QImage::Format_ARGB32);
    img.fill(color);
    return img;
}

// A minimal icon file by hand: the ICONDIR header, one entry, and a PNG payload.
bool writeIco(const QString& path, const QImage& img)
{
    QByteArray png;
    {
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        if (!img.save(&buf, "PNG"))
            return false;
    }
    QByteArray ico;
    auto le16 = [&](int v) { ico.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
    auto le32 = [&](qint64 v) { le16(int(v & 0xffff)), le16(int((v >> 16) & 0xffff)); };
    le16(0), le16(1), le16(1); // reserved, type icon, one image
    ico.append(char(img.width() & 0xff)).append(char(img.height() & 0xff));
    ico.append(char(0)).append(char(0)); // no palette, reserved
    le16(1), le16(32);                   // planes, bits per pixel
    le32(png.size()), le32(6 + 16);      // payload size and offset
    ico.append(png);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(ico) == ico.size();
}

// The preview once the picture it was last asked for has been decoded (off the GUI thread).
IconPreview* preview(const Browse& b)
{
    auto* p = b.control<IconPreview>(Ctl::Preview);
    if (p && p->isLoading())
        (void)QTest::qWaitFor([p] { return !p->isLoading(); }, 20000);
    return p;
}

QRgb centre(const IconPreview* p)
{
    const QImage& img = p->image();
    return img.pixel(img.width() / 2, img.height() / 2);
}

} // namespace

class IconsBrowseTest : public QObject {
    Q_OBJECT
private slots:
    // The process-wide values as the next test expects them.
    void cleanup() { wintest::resetGlobals(); }
    void previewFormats_data();
    void previewFormats();
    void previewFollowsOnlyTheIconList();
    void previewShowsTheFileLastAskedFor();
    void thumbsMoveOnlyAtTheirEnds_data();
    void thumbsMoveOnlyAtTheirEnds();
    void enteringTheProjectListReloadsBoth();
    void projectListInsertKeepsTheProject();
    void cancellingTheFormAfterTyping();
    void buttonsHaveNoKeys();
};

// What the preview shows of each kind of file: a picture scaled to fit, keeping its aspect, or
// nothing at all for a file it cannot read.
void IconsBrowseTest::previewFormats_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format"); // how the test writes it; "" writes `bytes`
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("shows");
    QTest::newRow("png") << "a.png" << QByteArray("PNG") << QSize(16, 16) << QByteArray() << true;
    QTest::newRow("ico") << "a.ico" << QByteArray("ICO-by-hand") << QSize(32, 32) << QByteArray() << true;
    QTest::newRow("bmp") << "a.bmp" << QByteArray("BMP") << QSize(48, 24) << QByteArray() << true;
    QTest::newRow("large jpeg") << "big.jpg" << QByteArray("JPG") << QSize(1200, 600) << QByteArray() << true;
    // Over the pixel budget by its stored size: not decoded at all, however small it would show.
    QTest::newRow("9000 x 9000 png") << "huge.png" << QByteArray("PNG-mono") << QSize(9000, 9000) << QByteArray()
                                     << false;
    // Over the budget, though well within what the decoder itself would take on.
    QTest::newRow("6000 x 6000 png") << "large.png" << QByteArray("PNG-mono") << QSize(6000, 6000) << QByteArray()
                                     << false;
    QTest::newRow("svg") << "a.svg" << QByteArray() << QSize()
                         << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='20'>"
                                       "<rect width='10' height='20' fill='red'/></svg>")
                         << true;
    QTest::newRow("png name, text inside")
        << "fake.png" << QByteArray() << QSize() << QByteArray("not a picture") << false;
    QTest::newRow("empty file") << "empty.ico" << QByteArray() << QSize() << QByteArray("") << false;
    QTest::newRow("missing file") << "missing.png" << QByteArray("none") << QSize() << QByteArray() << false;
    // Read, closed again, it would take the program's locks on the database with it.
    QTest::newRow("the database itself") << "tallydb.sqlite" << QByteArray("none") << QSize() << QByteArray() << false;
    QTest::newRow("the database's shared memory")
        << "tallydb.sqlite-shm" << QByteArray("none") << QSize() << QByteArray() << false;
}

void IconsBrowseTest::previewFormats()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    QFETCH(QSize, size);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, shows);
    Db db;
    const QString path = db.filePath(name);
    QImage source = size.isValid() && format != "PNG-mono" ? picture(size, Qt::red) : QImage();
    if (format == "PNG-mono") {
        // A bit a pixel keeps the file and the test small.
        source = QImage(size, QImage::Format_Mono);
        source.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 0)});
        source.fill(0);
        QVERIFY(source.save(path, "PNG"));
    } else if (format == "ICO-by-hand")
        QVERIFY(writeIco(path, source));
    else if (format == "none")
        ;
    else if (!format.isEmpty())
        QVERIFY(source.save(path, format.constData()));
    else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    db.addProject("First");
    addIcon(db, "First", path);
    qbtest::ScriptedDialogs dialogs; // an unreadable file raises nothing
    Browse b(iconsBrowse());
    QVERIFY(b.ready());
    clickRow(b.records(), 1);
    IconPreview* p = preview(b);
    QCOMPARE(p->file(), path);
    QCOMPARE(p->isEmpty(), !shows);
    QVERIFY(qbtest::holdsLockOn(db.filePath("tallydb.sqlite")));
    QVERIFY(qbtest::holdsLockOn(db.filePath("tallydb.sqlite-shm")));
    if (!shows)
        return;
    // Fitted into the control, the aspect kept.
    const QSize box = p->contentsRect().size() * p->devicePixelRatioF();
    const QSize got = p->image().size();
    QVERIFY2(got.width() <= box.width() && got.height() <= box.height(),
             qPrintable(QString("%1x%2").arg(got.width()).arg(got.height())));
    QVERIFY(got.width() == box.width() || got.height() == box.height());
    const QSize natural = size.isValid() ? size : QSize(10, 20);
    QVERIFY(qAbs(double(got.width()) / got.height() - double(natural.width()) / natural.height()) < 0.1);
    QVERIFY(QColor(centre(p)).red() > 240); // red, give or take the jpeg's rounding
}

// Only a new selection in the icon list changes the picture.
void IconsBrowseTest::previewFollowsOnlyTheIconList()
{
    Db db;
    const QString red = db.filePath("red.png");
    const QString blue = db.filePath("blue.png");
    QVERIFY(picture({16, 16}, Qt::red).save(red));
    QVERIFY(picture({16, 16}, Qt::blue).save(blue));
    db.addProject("First");
    db.addProject("Second");
    addIcon(db, "First", red);
    addIcon(db, "Second", blue);
    Browse b(iconsBrowse());
    QVERIFY(b.ready());
    // The first fill's new selection of the icon list shows its first icon.
    QCOMPARE(preview(b)->file(), red);

    key(b.projects(), Qt::Key_Down);
    QCOMPARE(rows(b.records()), QStringList{blue});
    QCOMPARE(preview(b)->file(), red); // still the icon highlighted last
    QCOMPARE(QColor(centre(preview(b))), QColor(Qt::red));

    clickRow(b.records(), 1);
    QCOMPARE(preview(b)->file(), blue);
    QCOMPARE(QColor(centre(preview(b))), QColor(Qt::blue));
}

// Pictures are decoded off the GUI thread: a decode overtaken by another selection, or by an
// emptied preview, never shows.
void IconsBrowseTest::previewShowsTheFileLastAskedFor()
{
    QTemporaryDir dir;
    const QString red = dir.filePath("red.png"), blue = dir.filePath("blue.png");
    QVERIFY(picture({16, 16}, Qt::red).save(red));
    QVERIFY(picture({16, 16}, Qt::blue).save(blue));
    QWidget window;
    auto* p = new IconPreview(&window);
    p->setGeometry(0, 0, 32, 32);
    window.show();
    p->showFile(red);
    p->showFile(blue);
    QVERIFY(p->isLoading());
    QTRY_VERIFY(!p->isLoading());
    QCOMPARE(QColor(centre(p)), QColor(Qt::blue));

    QSignalSpy shown(p, &IconPreview::pictureShown);
    p->showFile(red);
    p->clear();
    QVERIFY(!p->isLoading());
    // The decode under way has ended and said so.
    QThreadPool::globalInstance()->waitForDone();
    qbtest::handlePendingEvents();
    QVERIFY(p->isEmpty());
    QCOMPARE(shown.count(), 0);
}

void IconsBrowseTest::thumbsMoveOnlyAtTheirEnds_data()
{
    QTest::addColumn<bool>("projectList");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("top"); // the top row afterwards; "last" for the last page
    for (bool projects : {true, false}) {
        const char* l = projects ? "project list" : "icon list";
        QTest::addRow("%s, middle", l) << projects << 50 << "same";
        QTest::addRow("%s, near the start", l) << projects << 2 << "same";
        QTest::addRow("%s, near the end", l) << projects << 99 << "same";
        QTest::addRow("%s, end", l) << projects << 100 << "last";
        QTest::addRow("%s, start", l) << projects << 1 << "first";
    }
}

void IconsBrowseTest::thumbsMoveOnlyAtTheirEnds()
{
    QFETCH(bool, projectList);
    QFETCH(int, position);
    QFETCH(QString, top);
    Db db;
    for (int i = 0; i < 30; ++i) {
        db.addProject(QString("P%1").arg(i, 2, 10, QChar('0')));
        addIcon(db, "P00", QString("/i/%1.ico").arg(i, 2, 10, QChar('0')));
    }
    Browse b(iconsBrowse());
    QVERIFY(b.ready());
    PagedList* moved = projectList ? b.projects() : b.records();
    PagedList* other = projectList ? b.records() : b.projects();
    key(moved, Qt::Key_PageDown); // off the start, so that "start" moves too
    const QStringList before = rows(moved);
    const QStringList otherBefore = rows(other);
    QVERIFY(before.first() != (projectList ? "P00" : "/i/00.ico"));

    releaseThumb(moved, position);
    if (top == "same") {
        QCOMPARE(rows(moved), before);
    } else if (top == "first") {
        QCOMPARE(rows(moved).first(), projectList ? QStringLiteral("P00") : QStringLiteral("/i/00.ico"));
    } else {
        QCOMPARE(rows(moved).constLast(), projectList ? QStringLiteral("P29") : QStringLiteral("/i/29.ico"));
    }
    if (!projectList || top == "same")
        QCOMPARE(rows(other), otherBefore);
}

// Clicking into the project list shows what another window filed meanwhile, keeping both top rows.
void IconsBrowseTest::enteringTheProjectListReloadsBoth()
{
    Db db;
    for (int i = 0; i < 20; ++i) {
        db.addProject(QString("P%1").arg(i * 2, 2, 10, QChar('0')));
        addIcon(db, "P00", QString("/i/%1.ico").arg(i * 2, 2, 10, QChar('0')));
    }
    Browse b(iconsBrowse());
    QVERIFY(b.ready());
    key(b.records(), Qt::Key_PageDown);
    key(b.records(), Qt::Key_Down);
    const QString iconTop = rows(b.records()).first();
    const QString projectTop = rows(b.projects()).first();
    QVERIFY(b.records()->view()->hasFocus());

    // Another station files a project and an icon that sort just below the top rows.
    Station other(db.station().path());
    {
        Context ctx(other);
        TableUse use(ctx, {TableId::Projects, TableId::Icons});
        ctx.clear(TableId::Projects);
        ctx.set({TableId::Projects, PRJ::PROJECTNAME}, T("P01"));
        QCOMPARE(ctx.add(TableId::Projects), 0);
        ctx.clear(TableId::Icons);
        ctx.set({TableId::Icons, ICO::PROJECTNAME}, T("P00"));
        const QString icon = iconTop.left(iconTop.size() - 4) + "5.ico"; // just after the top row
        ctx.set({TableId::Icons, ICO::ICONS}, fromQString(icon));
        QCOMPARE(ctx.add(TableId::Icons), 0);
    }
    QVERIFY(!rows(b.projects()).contains("P01"));

    clickRow(b.projects(), 1);
    QCOMPARE(rows(b.projects()).first(), projectTop);
    QCOMPARE(rows(b.projects()).value(1), QStringLiteral("P01"));
    QCOMPARE(rows(b.records()).first(), iconTop);
    QCOMPARE(rows(b.records()).value(1), iconTop.left(iconTop.size() - 4) + "5.ico");
}

void IconsBrowseTest::projectListInsertKeepsTheProject()
{
    Db db;
    db.addProject("First");
    addIcon(db, "First", "/i/a.ico");
    qbtest::ScriptedDialogs dialogs;
    Browse b(iconsBrowse());
    QVERIFY(b.ready());
    key(b.projects(), Qt::Key_Insert);
    Window* form = waitForWindow(FormTitle);
    QVERIFY(form);
    // A new icon of the highlighted project, with nothing in the entry.
    QCOMPARE(form->controlAs<QLabel>(6)->text().trimmed(), QStringLiteral("First"));
    QCOMPARE(form->controlAs<QLineEdit>(1)->text(), QString());
    QTest::keyClick(form->controlAs<QLineEdit>(1), Qt::Key_Escape); // nothing typed: no question
    QVERIFY(noWindowTitled(FormTitle));
    QCOMPARE(db.records(TableId::Icons, ICO::ICONPROJECTKEY), QStringList{"/i/a.ico|First"});
}

void IconsBrowseTest::cancellingTheFormAfterTyping()
{
    Db db;
    db.addProject("First");
    qbtest::ScriptedDialogs dialogs;
    Browse b(iconsBrowse());
    QVERIFY(b.ready());
    press(b.window(), Ctl::Insert);
    Window* form = waitForWindow(FormTitle);
    QVERIFY(form);
    auto* entry = form->controlAs<QLineEdit>(1);
    QTest::keyClicks(entry, "/i/new.ico");

    dialogs.expectMessage("Update Cancelled", AnswerNo, "Are you sure you want to cancel?");
    press(form, 3);
    QTRY_COMPARE(dialogs.pending(), 0);
    QVERIFY(form->isVisible());
    QCOMPARE(entry->text(), QStringLiteral("/i/new.ico"));
    QTRY_VERIFY(entry->hasFocus());

    dialogs.expectMessage("Update Cancelled", AnswerYes, "Are you sure you want to cancel?");
    press(form, 3);
    QVERIFY(noWindowTitled(FormTitle));
    QVERIFY(db.records(TableId::Icons, ICO::ICONPROJECTKEY).isEmpty());
}

// Outside the lists the visible buttons are reached by mouse or mnemonic only: Insert pressed on
// a button opens no form.
void IconsBrowseTest::buttonsHaveNoKeys()
{
    Db db;
    db.addProject("First");
    qbtest::ScriptedDialogs dialogs;
    Browse b(iconsBrowse());
    QVERIFY(b.ready());
    QWidget* print = b.window()->control(Ctl::Print);
    for (int n : {Ctl::Insert, Ctl::Change, Ctl::Delete, Ctl::Print, Ctl::Close})
        QVERIFY(b.window()->controlSpec(n)->key.isEmpty());
    print->setFocus();
    QTest::keyClick(print, Qt::Key_Insert);
    QVERIFY(noWindowTitled(FormTitle));
    QVERIFY(b.window()->isVisible());
}

QB_TEST(IconsBrowseTest)
#include "tst_icons.moc"
