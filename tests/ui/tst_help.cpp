// The help window: each section opens at the top of the view, F1 in a message box opens the
// section about it, and screen readers get the help as a document with its links.
#include "dialogs/dialogs.h"
#include "support/test_registry.h"
#include "support/window_checks.h"
#include "ui/accessibility.h"
#include "ui/help.h"

#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

using namespace qb;

namespace {

void closeHelp()
{
    if (QTextBrowser* b = helpBrowser())
        b->close();
    QTRY_VERIFY(!helpBrowser());
}

// Presses F1 in the message box once it is up, looks at the help it opened, closes the help and
// answers the box with Enter. `seen` gets the section shown at the top, empty when none was.
void pressF1InTheBox(QString* seen, bool* helpModal)
{
    QTimer::singleShot(0, [seen, helpModal] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        box->activateWindow();
        if (!QTest::qWaitForWindowActive(box))
            return;
        QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_F1);
        if (QTest::qWaitFor([] { return helpBrowser() && helpBrowser()->isVisible(); }, 2000)) {
            for (const QString& k : {shownHelpKeyword()})
                if (qbtest::helpShowsSection(k))
                    *seen = k;
            // The box blocks every other window: the help must not be one of them.
            *helpModal = QApplication::activeModalWidget() == helpBrowser()->window() &&
                         helpBrowser()->window()->windowModality() == Qt::ApplicationModal;
            helpBrowser()->close();
            [[maybe_unused]] const bool gone = QTest::qWaitFor([] { return !helpBrowser(); }, 2000);
        }
        if (QApplication::activeModalWidget() == box)
            QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return);
    });
    // A box that did not take the keys is closed by a later timer, so the test cannot hang.
    QTimer::singleShot(5000, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->done(-1);
    });
}

} // namespace

class HelpTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void everySectionComesToTheTop_data();
    void everySectionComesToTheTop();
    void anUnknownKeywordShowsTheContents();
    void f1InAMessageBoxOpensItsSection_data();
    void f1InAMessageBoxOpensItsSection();
    void theHelpIsADocumentWithItsLinks();
};

void HelpTest::initTestCase()
{
    installAccessibility();
}

void HelpTest::cleanup()
{
    closeHelp();
}

void HelpTest::everySectionComesToTheTop_data()
{
    QTest::addColumn<QStringList>("keywords"); // opened one after the other in one help window
    QTest::newRow("the toolbar") << QStringList{"Quillbox"};
    QTest::newRow("a browse") << QStringList{"Icon Files"};
    // Near the end of the document, where the view could not scroll far enough.
    QTest::newRow("the last form") << QStringList{"Add/Edit Files"};
    QTest::newRow("the last message") << QStringList{"Text Editor"};
    QTest::newRow("down, up and down again")
        << QStringList{"Add/Edit Files", "Quillbox", "Add/Edit help ID", "Add/Edit help ID", "Messages"};
}

void HelpTest::everySectionComesToTheTop()
{
    QFETCH(QStringList, keywords);
    for (const QString& k : keywords) {
        QVERIFY2(hasHelpSection(k), qPrintable(k));
        showHelp(k);
        QVERIFY(helpBrowser() && helpBrowser()->isVisible());
        QCOMPARE(shownHelpKeyword(), k);
        QVERIFY2(qbtest::helpShowsSection(k), qPrintable(k));
    }
    // Also once the window is made smaller or larger.
    QWidget* window = helpBrowser()->window();
    for (const QSize size : {QSize(400, 200), QSize(700, 700)}) {
        window->resize(size);
        QTRY_COMPARE(window->size(), size);
        showHelp(keywords.constLast());
        QVERIFY2(qbtest::helpShowsSection(keywords.constLast()), qPrintable(keywords.constLast()));
    }
}

void HelpTest::anUnknownKeywordShowsTheContents()
{
    showHelp(QStringLiteral("Add/Edit Files"));
    showHelp(QStringLiteral("No Such Window"));
    QVERIFY(qbtest::helpShowsSection(QStringLiteral("contents")));
}

void HelpTest::f1InAMessageBoxOpensItsSection_data()
{
    QTest::addColumn<bool>("notice");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("section");
    QTest::newRow("a catalogue message") << false << "Confirm Delete"
                                         << "Confirm Delete";
    QTest::newRow("a question") << false << "Update Cancelled"
                                << "Update Cancelled";
    QTest::newRow("a notice") << true << "Printing Report"
                              << "Printing Report";
    QTest::newRow("a title without a section") << false << "Something Else"
                                               << "Messages";
}

void HelpTest::f1InAMessageBoxOpensItsSection()
{
    QFETCH(bool, notice);
    QFETCH(QString, title);
    QFETCH(QString, section);
    setDialogs(nullptr);
    QWidget owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QString seen;
    bool helpModal = false;
    pressF1InTheBox(&seen, &helpModal);
    if (notice) {
        dialogs().notice(title, QStringLiteral("The pages were written to /tmp/x.pdf."));
    } else {
        QCOMPARE(dialogs().message(
                     {title, QStringLiteral("Sure?"), MessageIcon::Question, AnswerOk | AnswerCancel, AnswerOk}),
                 int(AnswerOk));
    }
    QCOMPARE(seen, section);
    QVERIFY(helpModal);
    // Opened from a window again, the help stands beside the others.
    showHelp(QStringLiteral("Quillbox"));
    QCOMPARE(helpBrowser()->window()->windowModality(), Qt::NonModal);
}

void HelpTest::theHelpIsADocumentWithItsLinks()
{
    showHelp(QString()); // the contents, with their links, at the top
    QTextBrowser* b = helpBrowser();
    QAccessibleInterface* doc = QAccessible::queryAccessibleInterface(b);
    QVERIFY(doc);
    QCOMPARE(doc->role(), QAccessible::Document);
    QCOMPARE(doc->text(QAccessible::Name), QStringLiteral("Quillbox Help"));
    QAccessibleTextInterface* text = doc->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), int(b->toPlainText().size()));
    QVERIFY(text->text(0, text->characterCount()).startsWith(QLatin1String("Quillbox Help")));
    // Offsets are the document's positions: a word found in the text is found there.
    const int at = int(b->toPlainText().indexOf(QLatin1String("Working in the lists")));
    QVERIFY(at > 0);
    QCOMPARE(text->text(at, at + 7), QStringLiteral("Working"));
    // The window holding the document is a window.
    QAccessibleInterface* window = doc->parent();
    QVERIFY(window);
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Quillbox Help"));

    // One child per link, in reading order, each named by its text and pointing where it says.
    QStringList names, targets;
    for (int i = 0; i < doc->childCount(); ++i) {
        QAccessibleInterface* link = doc->child(i);
        QVERIFY(link && link->isValid());
        QCOMPARE(link->role(), QAccessible::Link);
        QCOMPARE(link->parent(), doc);
        QCOMPARE(doc->indexOfChild(link), i);
        QVERIFY(link->state().focusable);
        names << link->text(QAccessible::Name);
        targets << link->text(QAccessible::Value);
        QVERIFY(link->actionInterface());
        QCOMPARE(link->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    }
    QVERIFY2(names.size() >= 10, qPrintable(names.join(u'|')));
    QCOMPARE(names.first(), QStringLiteral("The toolbar"));
    QCOMPARE(targets.first(), QStringLiteral("#Quillbox"));
    QVERIFY(names.contains(QStringLiteral("Working in the lists")));
    QVERIFY(!names.contains(QString()));
    // The same link is the same object each time it is asked for.
    QCOMPARE(doc->child(0), doc->child(0));

    // Following a link as a screen reader does: its section comes to the top.
    const int printing = int(names.indexOf(QStringLiteral("Printing")));
    QVERIFY(printing >= 0);
    QAccessibleInterface* link = doc->child(printing);
    QVERIFY(b->viewport()->rect().translated(b->viewport()->mapToGlobal(QPoint())).intersects(link->rect()));
    link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(qbtest::helpShowsSection(QStringLiteral("Printing")));
    QVERIFY(link->state().offscreen); // the contents have scrolled away
}

QB_TEST(HelpTest)
#include "tst_help.moc"
