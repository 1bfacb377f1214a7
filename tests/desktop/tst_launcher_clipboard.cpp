#include "desktop/clipboard_viewer.h"
#include "desktop/launcher.h"
#include "support/test_registry.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QTest>

using namespace qb;

class ClipboardViewerTest : public QObject {
    Q_OBJECT
private slots:
    void followsTheClipboard();
    void oneViewerAtATime();
};

void ClipboardViewerTest::followsTheClipboard()
{
    QClipboard* cb = QGuiApplication::clipboard();
    cb->clear();
    ClipboardViewer viewer;
    QCOMPARE(viewer.showing(), QStringLiteral("empty"));

    cb->setText(QStringLiteral("first line\nsecond line"));
    QTRY_COMPARE(viewer.showing(), QStringLiteral("text"));
    QCOMPARE(viewer.shownText(), QStringLiteral("first line\nsecond line"));

    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::green);
    cb->setImage(img);
    QTRY_COMPARE(viewer.showing(), QStringLiteral("image"));
    QCOMPARE(viewer.shownImageSize(), QSize(40, 30));

    cb->setText(QStringLiteral("back to text"));
    QTRY_COMPARE(viewer.showing(), QStringLiteral("text"));
    QCOMPARE(viewer.shownText(), QStringLiteral("back to text"));

    cb->clear();
    QTRY_COMPARE(viewer.showing(), QStringLiteral("empty"));
}

void ClipboardViewerTest::oneViewerAtATime()
{
    QGuiApplication::clipboard()->setText(QStringLiteral("shown"));
    startClipboardViewer();
    startClipboardViewer();
    QList<ClipboardViewer*> open;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* v = qobject_cast<ClipboardViewer*>(w); v && v->isVisible())
            open << v;
    }
    QCOMPARE(open.size(), 1);
    QCOMPARE(open.constFirst()->shownText(), QStringLiteral("shown"));
    open.constFirst()->close();
}

QB_TEST(ClipboardViewerTest)
#include "tst_launcher_clipboard.moc"
