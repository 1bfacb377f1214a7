// Files dragged from a file manager onto a widget.
#include "support/test_registry.h"
#include "ui/file_drop.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {

std::unique_ptr<QMimeData> mimeOf(const QList<QUrl>& urls, const QString& text = {})
{
    auto mime = std::make_unique<QMimeData>();
    if (!urls.isEmpty())
        mime->setUrls(urls);
    if (!text.isEmpty())
        mime->setText(text);
    return mime;
}

// A drag as a file manager offers it: copy or move, with move proposed.
constexpr Qt::DropActions Offered = Qt::CopyAction | Qt::MoveAction;

} // namespace

class FileDropTest : public QObject {
    Q_OBJECT
private slots:
    void drags_data();
    void drags();
    void dropOnWidgetItself();
    void proposedMoveIsTakenAsCopy();
    void refusedWhileNotAccepting();
    void disabledListStillTakesDrops_data();
    void disabledListStillTakesDrops();
};

void FileDropTest::drags_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("delivered");

    QTest::newRow("one file") << QList<QUrl>{QUrl::fromLocalFile("/tmp/a.ico")} << QString()
                              << QStringList{"/tmp/a.ico"};
    QTest::newRow("three files, in order")
        << QList<QUrl>{QUrl::fromLocalFile("/tmp/c.txt"), QUrl::fromLocalFile("/tmp/a.txt"),
                       QUrl::fromLocalFile("/tmp/b.txt")}
        << QString() << QStringList{"/tmp/c.txt", "/tmp/a.txt", "/tmp/b.txt"};
    QTest::newRow("spaces and non-ascii")
        << QList<QUrl>{QUrl::fromLocalFile(QString::fromUtf8("/tmp/my dir/Ünï cödé.txt"))} << QString()
        << QStringList{QString::fromUtf8("/tmp/my dir/Ünï cödé.txt")};
    QTest::newRow("web link left out of a mixed drag")
        << QList<QUrl>{QUrl("https://example.com/x.ico"), QUrl::fromLocalFile("/tmp/x.ico")} << QString()
        << QStringList{"/tmp/x.ico"};
    QTest::newRow("only a web link") << QList<QUrl>{QUrl("https://example.com/x.ico")} << QString() << QStringList{};
    QTest::newRow("remote file share") << QList<QUrl>{QUrl("sftp://host/home/u/x.ico")} << QString() << QStringList{};
    QTest::newRow("plain text, no urls") << QList<QUrl>{} << QString("/tmp/a.ico") << QStringList{};
}

// Enter, move and drop on a list's viewport, where a person's drop lands.
void FileDropTest::drags()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, text);
    QFETCH(QStringList, delivered);

    QListWidget list;
    list.resize(200, 120);
    QList<QStringList> received;
    qb::acceptFileDrops(&list, [&](const QStringList& paths) { received << paths; });
    QVERIFY(list.acceptDrops());
    QVERIFY(list.viewport()->acceptDrops());

    const auto mime = mimeOf(urls, text);
    const bool wanted = !delivered.isEmpty();
    const QPoint at(20, 20);

    QDragEnterEvent enter(at, Offered, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &enter);
    QCOMPARE(enter.isAccepted(), wanted);
    if (wanted)
        QCOMPARE(enter.dropAction(), Qt::CopyAction);

    QDragMoveEvent move(at + QPoint(5, 5), Offered, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &move);
    QCOMPARE(move.isAccepted(), wanted);
    if (wanted)
        QCOMPARE(move.dropAction(), Qt::CopyAction);

    QDropEvent drop(QPointF(at + QPoint(5, 5)), Offered, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &drop);
    QCOMPARE(drop.isAccepted(), wanted);
    if (wanted) {
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
        QCOMPARE(received.size(), 1); // one delivery per drop, whatever it holds
        QCOMPARE(received.first(), delivered);
    } else {
        QVERIFY(received.isEmpty());
    }
}

// A plain widget (not a scroll area) takes the drop on itself, and the signal carries it too.
void FileDropTest::dropOnWidgetItself()
{
    QWidget w;
    auto* target = qb::acceptFileDrops(&w, nullptr);
    QSignalSpy spy(target, &qb::FileDropTarget::filesDropped);
    const auto mime = mimeOf({QUrl::fromLocalFile("/tmp/one.bmp")});
    QDragEnterEvent enter(QPoint(3, 3), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(3, 3), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().first().toStringList(), QStringList{"/tmp/one.bmp"});
}

// A file manager proposing a move (Shift held) must never be told the file was moved: it would
// delete the source file.
void FileDropTest::proposedMoveIsTakenAsCopy()
{
    QListWidget list;
    qb::acceptFileDrops(&list, [](const QStringList&) {});
    const auto mime = mimeOf({QUrl::fromLocalFile("/tmp/keep.txt")});
    QDragEnterEvent enter(QPoint(4, 4), Offered, mime.get(), Qt::LeftButton, Qt::ShiftModifier);
    enter.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(list.viewport(), &enter);
    QCOMPARE(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(4, 4), Offered, mime.get(), Qt::LeftButton, Qt::ShiftModifier);
    drop.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(list.viewport(), &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(drop.dropAction(), Qt::CopyAction);
}

// A target told to refuse (a form is editing the buffers) refuses the drag and delivers nothing;
// once it accepts again, the next drop arrives.
void FileDropTest::refusedWhileNotAccepting()
{
    QListWidget list;
    int drops = 0;
    bool open = false;
    auto* target = qb::acceptFileDrops(&list, [&](const QStringList&) { ++drops; });
    target->setAcceptWhen([&] { return !open; });
    const auto mime = mimeOf({QUrl::fromLocalFile("/tmp/f.txt")});

    open = true;
    QDragEnterEvent enter(QPoint(4, 4), Offered, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &enter);
    QVERIFY(!enter.isAccepted());
    QDropEvent refused(QPointF(4, 4), Offered, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &refused);
    QVERIFY(!refused.isAccepted());
    QCOMPARE(drops, 0);

    open = false;
    QDragEnterEvent again(QPoint(4, 4), Offered, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &again);
    QVERIFY(again.isAccepted());
    QDropEvent taken(QPointF(4, 4), Offered, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &taken);
    QVERIFY(taken.isAccepted());
    QCOMPARE(drops, 1);
}

// An empty browse list is disabled, and Qt hands drags over a disabled widget to its enabled
// parents: the window takes them within the list's area, and only there.
void FileDropTest::disabledListStillTakesDrops_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::newRow("enabled list") << true;
    QTest::newRow("disabled list") << false;
}

void FileDropTest::disabledListStillTakesDrops()
{
    QFETCH(bool, enabled);
    QWidget window;
    window.resize(300, 200);
    auto* list = new QListWidget(&window);
    list->setGeometry(10, 10, 150, 100);
    auto* other = new QListWidget(&window);
    other->setGeometry(170, 10, 100, 100);
    QStringList got;
    qb::acceptFileDrops(list, [&](const QStringList& paths) { got << paths; });
    list->setEnabled(enabled);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto mime = mimeOf({QUrl::fromLocalFile("/tmp/first.txt")});

    // Over the list, where the person lets go of the file.
    QDragEnterEvent enter(QPoint(20, 20), Offered, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Offered, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(got, QStringList{"/tmp/first.txt"});

    // Over another control of the window: not ours.
    other->setEnabled(false);
    QDragEnterEvent elsewhere(QPoint(20, 20), Offered, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(other->viewport(), &elsewhere);
    QVERIFY(!elsewhere.isAccepted());
    QDropEvent lost(QPointF(20, 20), Offered, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(other->viewport(), &lost);
    QCOMPARE(got.size(), 1);
}

QB_TEST(FileDropTest)
#include "tst_file_drop.moc"
