/*
 * Checks which Qt platform qb::preferredPlatform() picks from a set of variables: xcb when Wayland
 * and X displays are both named and the user has chosen no platform, otherwise nothing. Each row
 * fills a fresh environment, so the machine's own display settings do not count, and compares the
 * result, where an empty one means no preference.
 */
#include "shell/startup.h"
#include "support/test_registry.h"

#include <QTest>

class PlatformChoiceTest : public QObject {
    Q_OBJECT
private slots:
    void choosesXcbOnlyUnderWaylandWithAnXDisplay_data();
    void choosesXcbOnlyUnderWaylandWithAnXDisplay();
};

void PlatformChoiceTest::choosesXcbOnlyUnderWaylandWithAnXDisplay_data()
{
    QTest::addColumn<QStringList>("variables"); // NAME=value
    QTest::addColumn<QByteArray>("platform");
    QTest::newRow("wayland with XWayland")
        << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"} << QByteArray("xcb");
    QTest::newRow("wayland without X") << QStringList{"WAYLAND_DISPLAY=wayland-0"} << QByteArray();
    QTest::newRow("X only") << QStringList{"DISPLAY=:0"} << QByteArray();
    // Has both displays, like the first row, and differs by QT_QPA_PLATFORM alone.
    QTest::newRow("user's choice wins") << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0",
                                                       "QT_QPA_PLATFORM=wayland"}
                                        << QByteArray();
    QTest::newRow("offscreen stays") << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0",
                                                    "QT_QPA_PLATFORM=offscreen"}
                                     << QByteArray();
    // WAYLAND_DISPLAY is present but empty, so this counts as X alone and gets no xcb.
    QTest::newRow("empty values count as none") << QStringList{"WAYLAND_DISPLAY=", "DISPLAY=:0"} << QByteArray();
    QTest::newRow("nothing") << QStringList{} << QByteArray();
}

void PlatformChoiceTest::choosesXcbOnlyUnderWaylandWithAnXDisplay()
{
    QFETCH(QStringList, variables);
    QFETCH(QByteArray, platform);
    QProcessEnvironment env;
    for (const QString& v : variables)
        env.insert(v.section(u'=', 0, 0), v.section(u'=', 1));
    QCOMPARE(qb::preferredPlatform(env), platform);
}

QB_TEST(PlatformChoiceTest)
#include "tst_startup.moc"
