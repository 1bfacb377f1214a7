// What screen readers are told of the windows beyond what Qt tells them: the role of each
// top-level window, and no stop of its own for a control that hands its focus to an inner one.
#include "support/test_registry.h"
#include "ui/accessibility.h"
#include "ui/paged_list.h"
#include "ui/window_layout.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QMessageBox>
#include <QTest>

#include <memory>

using namespace qb;

class AccessibilityTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { installAccessibility(); }
    void windowsHaveTheRolesOfWindows_data();
    void windowsHaveTheRolesOfWindows();
    void aListIsOneStopItsViewNamed();
};

void AccessibilityTest::windowsHaveTheRolesOfWindows_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("role");
    QTest::newRow("a window of the program") << 0 << int(QAccessible::Window);
    QTest::newRow("a form") << 1 << int(QAccessible::Dialog);
    QTest::newRow("a window-modal window") << 2 << int(QAccessible::Dialog);
    QTest::newRow("a message box") << 3 << int(QAccessible::AlertMessage);
}

// Screen readers tell windows apart by role: a window the user works in is a frame, one that waits
// for an answer a dialog (a message box Qt's alert, which they read out at once).
void AccessibilityTest::windowsHaveTheRolesOfWindows()
{
    QFETCH(int, kind);
    QFETCH(int, role);
    WindowSpec spec;
    spec.title = QStringLiteral("Some Window");
    spec.w = 100;
    spec.h = 40;
    std::unique_ptr<QWidget> w;
    if (kind == 3) {
        w = std::make_unique<QMessageBox>(QMessageBox::Warning, spec.title, QStringLiteral("Text"));
    } else {
        w = std::make_unique<Window>(spec);
        // A role asked for before the window became a dialog follows it.
        QCOMPARE(QAccessible::queryAccessibleInterface(w.get())->role(), QAccessible::Window);
        if (kind == 1)
            w->setWindowFlags(Qt::Dialog);
        if (kind == 2)
            w->setWindowModality(Qt::WindowModal);
    }
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w.get());
    QVERIFY(iface);
    QCOMPARE(int(iface->role()), role);
    QCOMPARE(iface->text(QAccessible::Name), spec.title);
}

// A list hands its focus to its view: the view is where a screen reader lands, named after the
// list; the list around it is no stop of its own.
void AccessibilityTest::aListIsOneStopItsViewNamed()
{
    QWidget window;
    auto* list = new PagedList(QStringLiteral("80L(4)|~Help Ids~C(0)@s20@"), &window);
    list->setAccessibleName(QStringLiteral("Help ID List: help IDs"));
    list->view()->setAccessibleName(list->accessibleName());
    list->setGeometry(0, 0, 200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QAccessibleInterface* outer = QAccessible::queryAccessibleInterface(list);
    QAccessibleInterface* inner = QAccessible::queryAccessibleInterface(list->view());
    QVERIFY(outer && inner);
    QVERIFY(!outer->state().focusable);
    QCOMPARE(outer->role(), QAccessible::Grouping);
    QVERIFY(inner->state().focusable);
    QCOMPARE(inner->text(QAccessible::Name), QStringLiteral("Help ID List: help IDs"));
    QVERIFY(inner->role() == QAccessible::Tree || inner->role() == QAccessible::List ||
            inner->role() == QAccessible::Table);
    // What is not ours keeps Qt's own.
    QWidget plain(&window);
    plain.setFocusProxy(list->view());
    QVERIFY(QAccessible::queryAccessibleInterface(&plain)->role() != QAccessible::Grouping);
}

QB_TEST(AccessibilityTest)
#include "tst_accessibility.moc"
