/*
 * Checks the clipboard viewer against the application's real clipboard: each test puts content
 * there, then reads back what a viewer shows. One test keeps a single viewer open while the
 * content changes between nothing, text and an image. The others fill the clipboard before opening
 * a viewer, so they cover its initial read. Since the clipboard is shared, each test sets its own
 * starting content.
 */
#include "desktop/clipboard_viewer.h"
#include "desktop/launcher.h"
#include "support/test_registry.h"
#include "ui/accessibility.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>

using namespace qb;

class ClipboardViewerTest : public QObject {
    Q_OBJECT
private slots:
    void followsTheClipboard();
    void oneViewerAtATime();
    void screenReadersNameWhatItShows();
};

void ClipboardViewerTest::followsTheClipboard()
{
    QClipboard* cb = QGuiApplication::clipboard();
    cb->clear();
    ClipboardViewer viewer;
    QCOMPARE(viewer.showing(), QStringLiteral("empty"));

    cb->setText(QStringLiteral("first line\nsecond line"));
    // Retries while events are processed, since the viewer may learn of the change later; once the
    // kind matches, the content is compared without waiting.
    QTRY_COMPARE(viewer.showing(), QStringLiteral("text"));
    QCOMPARE(viewer.shownText(), QStringLiteral("first line\nsecond line"));

    // Unequal sides, so a swapped width and height would fail the size check.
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
        // Hidden viewers don't count: only a second visible window breaks the rule.
        if (auto* v = qobject_cast<ClipboardViewer*>(w); v && v->isVisible())
            open << v;
    }
    QCOMPARE(open.size(), 1);
    QCOMPARE(open.constFirst()->shownText(), QStringLiteral("shown"));
    open.constFirst()->close();
}

// A screen reader hears what the viewer shows and that it is a window of its own.
void ClipboardViewerTest::screenReadersNameWhatItShows()
{
    installAccessibility();
    QGuiApplication::clipboard()->setText(QStringLiteral("copied words"));
    ClipboardViewer viewer;
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&viewer);
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Clipboard Viewer"));
    auto* text = viewer.findChild<QPlainTextEdit*>();
    // The null test comes first, so a missing text widget fails here instead of being
    // dereferenced.
    QVERIFY(text && text->isVisible());
    QAccessibleInterface* area = QAccessible::queryAccessibleInterface(text);
    QCOMPARE(area->text(QAccessible::Name), QStringLiteral("Clipboard Viewer: text"));
    QVERIFY(area->state().focusable);
    // The end offset is exclusive: "copied words" has 12 characters, so this reads 0 to 12, the
    // whole text.
    QCOMPARE(area->textInterface()->text(0, area->textInterface()->characterCount()), QStringLiteral("copied words"));
}

QB_TEST(ClipboardViewerTest)
#include "tst_launcher_clipboard.moc"
