// What the program says about the display it starts on: none at all (a remote login, a container,
// a service), and native Wayland, where the toolbar cannot be kept above.
#include "program_run.h"
#include "shell/startup.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using shelltest::Run;
using shelltest::runProgram;

namespace {

// Builds an environment from nothing, so no variable of the machine running the test gets in. Each
// entry is split at its first equals sign: "DISPLAY=:4093" gives the name DISPLAY and the value
// ":4093", and a value with further equals signs stays whole.
QProcessEnvironment environmentWith(const QStringList& variables)
{
    QProcessEnvironment env;
    for (const QString& v : variables)
        env.insert(v.section(u'=', 0, 0), v.section(u'=', 1));
    return env;
}

// A Qt message handler is a plain function and cannot carry state, so what it saw lies in these
// two variables. The type starts as a debug message, which lets the test tell that a warning
// arrived.
QtMsgType lastType = QtDebugMsg;
QString lastText;
void recordMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    lastType = type;
    lastText = text;
}

} // namespace

class DisplayStartTest : public QObject {
    Q_OBJECT
private slots:
    void noDisplayIsExplainedInOurWords_data();
    void noDisplayIsExplainedInOurWords();
    void theTextNamesTheCause_data();
    void theTextNamesTheCause();
    void messagesOfAStartThatWorkedArePassedOn();
    void waylandNoticeNamesTheWayOut_data();
    void waylandNoticeNamesTheWayOut();
};

void DisplayStartTest::noDisplayIsExplainedInOurWords_data()
{
    QTest::addColumn<QStringList>("variables"); // NAME=value set for the program; the display's are removed
    QTest::addColumn<QString>("cause");
    QTest::newRow("none set") << QStringList{} << "DISPLAY is empty";
    // A display number no X server here answers on.
    QTest::newRow("an X display that does not answer") << QStringList{"DISPLAY=:4093"} << "X display :4093";
    QTest::newRow("xcb asked for, none set") << QStringList{"QT_QPA_PLATFORM=xcb"} << "DISPLAY is empty";
}

// Started where no window can open, the program says so in its own words, and how to get a
// graphical session, instead of Qt's plugin text and a crash.
void DisplayStartTest::noDisplayIsExplainedInOurWords()
{
    QFETCH(QStringList, variables);
    QFETCH(QString, cause);
    // Display :4093 has its socket under this name. If a server did answer there, the program
    // could open its window and the run would not end as expected.
    if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X4093")))
        QSKIP("an X server answers on :4093 here");
    // The program gets an empty runtime directory, away from a copy that may already run on this
    // machine, and an empty working directory whose files are looked at afterwards.
    QTemporaryDir runtime, work;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removal comes before the row's own variables go in; the other way round would wipe out the
    // DISPLAY or QT_QPA_PLATFORM under test.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("TMPDIR"), runtime.path());
    const QProcessEnvironment extra = environmentWith(variables);
    for (const QString& name : extra.keys())
        env.insert(name, extra.value(name));
    const Run r = runProgram({}, work.path(), env);
    QCOMPARE(r.status, qb::NoDisplayExitStatus);
    QVERIFY2(r.err.startsWith(QLatin1String("quillbox: Quillbox is a desktop program and needs a graphical session")),
             qPrintable(r.err));
    QVERIFY2(r.err.contains(cause), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("ssh -X")), qPrintable(r.err));
    for (const char* qtText : {"qt.qpa", "platform plugin", "could not connect", "Aborted"})
        QVERIFY2(!r.all().contains(QLatin1String(qtText), Qt::CaseInsensitive), qPrintable(r.all()));
    // A start that fails this early must not have created a file in its working directory.
    QVERIFY(QDir(work.path()).entryList(QDir::Files).isEmpty());
}

void DisplayStartTest::theTextNamesTheCause_data()
{
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<bool>("waylandInstalled");
    QTest::addColumn<QString>("cause");
    QTest::newRow("no display") << QStringList{} << QByteArray() << true << "DISPLAY is empty";
    QTest::newRow("X display gone") << QStringList{"DISPLAY=:7"} << QByteArray() << true
                                    << "X display :7 does not answer";
    QTest::newRow("Wayland only, no Qt support")
        << QStringList{"WAYLAND_DISPLAY=wayland-0"} << QByteArray() << false << "qt6-wayland";
    // DISPLAY is set too, but the platform asked for decides which cause is named.
    QTest::newRow("Wayland asked for, no Qt support")
        << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"} << QByteArray("wayland") << false << "qt6-wayland";
    QTest::newRow("Wayland compositor gone") << QStringList{"WAYLAND_DISPLAY=wayland-3"} << QByteArray("wayland")
                                             << true << "Wayland display wayland-3 does not answer";
    QTest::newRow("Wayland asked for, none set")
        << QStringList{} << QByteArray("wayland") << true << "WAYLAND_DISPLAY is not set";
    QTest::newRow("another platform") << QStringList{"DISPLAY=:0"} << QByteArray("eglfs") << true
                                      << "\"eglfs\" cannot start";
}

void DisplayStartTest::theTextNamesTheCause()
{
    QFETCH(QStringList, variables);
    QFETCH(QByteArray, platform);
    QFETCH(bool, waylandInstalled);
    QFETCH(QString, cause);
    // Calls the function directly with a made-up environment, so causes such as missing Wayland
    // support in Qt can be tried without arranging them on the machine.
    const QString text = qb::noDisplayText(environmentWith(variables), platform, waylandInstalled);
    QVERIFY2(text.contains(cause), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("graphical session")), qPrintable(text));
    QVERIFY(text.endsWith(u'\n'));
}

void DisplayStartTest::messagesOfAStartThatWorkedArePassedOn()
{
    // Installed before the PlatformStart below, so that it is the handler messages go to once that
    // object lets them through.
    const QtMessageHandler before = qInstallMessageHandler(recordMessage);
    lastText.clear();
    {
        // While this object lives, a message is held back; the end of the block destroys it, and
        // the checks after the block expect the warning to have reached recordMessage with its
        // type and formatted text unchanged.
        qb::PlatformStart start(QStringLiteral("unused"));
        qWarning("held back %d", 1);
        QVERIFY(lastText.isEmpty());
    }
    QCOMPARE(lastType, QtWarningMsg);
    QCOMPARE(lastText, QStringLiteral("held back 1"));
    qInstallMessageHandler(before);
}

void DisplayStartTest::waylandNoticeNamesTheWayOut_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QString>("says"); // empty: nothing is said
    QTest::newRow("native Wayland") << "wayland" << QStringList{"WAYLAND_DISPLAY=wayland-0"} << "XWayland";
    // Both displays exist here, so the notice is expected to name the setting that chose Wayland.
    QTest::newRow("Wayland chosen over XWayland")
        << "wayland" << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"} << "QT_QPA_PLATFORM=wayland";
    QTest::newRow("Wayland with EGL") << "wayland-egl" << QStringList{"WAYLAND_DISPLAY=wayland-0"} << "kept above";
    QTest::newRow("XWayland") << "xcb" << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"} << "";
    QTest::newRow("offscreen") << "offscreen" << QStringList{} << "";
}

void DisplayStartTest::waylandNoticeNamesTheWayOut()
{
    QFETCH(QString, platform);
    QFETCH(QStringList, variables);
    QFETCH(QString, says);
    const QString text = qb::notKeptAboveText(platform, environmentWith(variables));
    // Has to return here: a null QString compares equal to an empty one, which settles the case,
    // while the checks below look for a notice that such a row does not have.
    if (says.isEmpty()) {
        QCOMPARE(text, QString());
        return;
    }
    QVERIFY2(text.startsWith(QLatin1String("quillbox: on Wayland the toolbar cannot be kept above")), qPrintable(text));
    QVERIFY2(text.contains(says), qPrintable(text));
}

QB_TEST(DisplayStartTest)
#include "tst_display_start.moc"
