#include "data/context.h"
#include "data/globals.h"
#include "desktop/launcher.h"
#include "desktop/print_model.h"
#include "store/text_qstring.h"
#include "support/file_locks.h"
#include "support/scripted_dialogs.h"
#include "support/stall_probe.h"
#include "support/test_registry.h"
#include "ui/progress_window.h"
#include "viewer/text_viewer.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <utime.h>

using namespace qb;
using qbtest::ScriptedDialogs;

namespace {

constexpr int FieldWidth = 48; // the file-name fields the browses pass

Text field(const QString& name)
{
    return fitted(fromQString(name), FieldWidth);
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Numbered lines of varied length: line i is "line <i>:" followed by i % 61 letters.
QByteArray numberedLine(int i)
{
    return "line " + QByteArray::number(i) + ':' + QByteArray(i % 61, char('a' + i % 26));
}

QByteArray numberedFile(int lines)
{
    QByteArray out;
    for (int i = 0; i < lines; ++i)
        out += numberedLine(i) + '\n';
    return out;
}

// A browse window's viewer part: a window, the viewer list in it, the viewer on the list.
struct ViewerWindow {
    ViewerWindow() : list(static_cast<ViewerList*>(makeViewerList(listSpec(), &window))), viewer(list)
    {
        window.resize(500, 300);
        list->setGeometry(0, 0, 500, 300);
        window.show();
        viewer.setProgressDelay(0); // the progress window at once, to be looked at
    }
    static ControlSpec listSpec()
    {
        ControlSpec s;
        s.number = 10;
        s.kind = ControlKind::Custom;
        s.font = FontSpec{QStringLiteral("Arial"), 8, true};
        return s;
    }
    // Checks the name and waits until the load it may start has ended; false when it did not end.
    bool check(const QString& name, int timeoutMs = 60000)
    {
        QSignalSpy done(&viewer, &TextViewer::loadFinished);
        viewer.CheckViewerFile(field(name));
        if (done.isEmpty() && viewer.isLoading())
            done.wait(timeoutMs);
        return !viewer.isLoading();
    }
    QStringList shown() const
    {
        QStringList out;
        for (int64_t i = 0; i < viewer.viewerLines().count(); ++i)
            out << trimmedQ(viewer.viewerLines().entry(i));
        return out;
    }

    // Every step reads `bytes` (lines may end past it): as many steps on any machine.
    void stepBy(int64_t bytes) { viewer.setStepBudget({bytes, 0}); }
    // Print, into `pdf` in place of a printer.
    void printTo(const QString& pdf)
    {
        setPrintPdfOverride(pdf);
        viewer.PrintViewerText();
        setPrintPdfOverride(QString());
    }

    QWidget window;
    ViewerList* list;
    TextViewer viewer;
};

class RecordingLauncher final : public Launcher {
public:
    RecordingLauncher() { setLauncher(this); }
    ~RecordingLauncher() override { setLauncher(nullptr); }
    bool start(const QString& p, const QStringList& a) override
    {
        starts.push_back({p, a});
        return true;
    }
    std::vector<std::pair<QString, QStringList>> starts;
};

} // namespace

class ViewerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void loads_data();
    void loads();
    void singleStepForASmallFile();
    void progressAcrossSteps();
    void rowsShownWhileLoading();
    void tooManyLinesToHold();
    void fileChangedAfterLoading_data();
    void fileChangedAfterLoading();
    void fileCutToNothingAfterLoading();
    void sizesPast2GiB();
    void loadReadsOffTheGuiThread();
    void progressWindowOnlyForALongLoad();
    void stopQuestion_data();
    void stopQuestion();
    void reloadOnlyOnAnotherName_data();
    void reloadOnlyOnAnotherName();
    void failedNameNotRetriedUntilAnother();
    void databaseFilesAreNotRead_data();
    void databaseFilesAreNotRead();
    void blankNameEmptiesSilently();
    void longLineCanBeScrolledToItsEnd_data();
    void longLineCanBeScrolledToItsEnd();
    void keysReachEveryRow_data();
    void keysReachEveryRow();
    void screenReaderReadsTheRows_data();
    void screenReaderReadsTheRows();
    void highlightStaysInViewWhenTheScrollBarComes();
    void twoWindowsLoadAtOnce();
    void windowClosedDuringLoad();
    void printsFiftyNineLinesAPage();
    void printKeepsTheLinesItStartedWith();
    void emptyViewerPrintsNothing();
    void printRunsOffTheGuiThread();
    void printOfAFileWrittenAnewStops();
    void stallProbeSeesAHeldThread();
    void notesPassesTheWholeName_data();
    void notesPassesTheWholeName();
};

void ViewerTest::initTestCase()
{
    qputenv("QUILLBOX_EDITOR", "true");
}

void ViewerTest::loads_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("missing");
    QTest::addColumn<QString>("message"); // after the file name; empty: none
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<bool>("filled");

    const QString noText = QStringLiteral(" File Load Error.  The file you've requested contains no text.");
    QTest::newRow("empty file") << QByteArray() << false << noText << QStringList{} << false;
    QTest::newRow("only line ends") << QByteArray("\n\r\n\r\r\n") << false << QString() << QStringList{"", "", "", ""}
                                    << true;
    QTest::newRow("missing file") << QByteArray() << true
                                  << QStringLiteral(" File Load Error.  Error: File Not Found (2).") << QStringList{}
                                  << false;
    QTest::newRow("CRLF and CR") << QByteArray("dos\r\nmac\runix\n\nlast") << false << QString()
                                 << QStringList{"dos", "mac", "unix", "", "last"} << true;
    QTest::newRow("tabs") << QByteArray("\tx\nab\tc\n12345678\ty") << false << QString()
                          << QStringList{"        x", "ab      c", "12345678        y"} << true;
    QTest::newRow("300-character line") << QByteArray(300, 'w') + "\nnext\n"
                                        << false << QString() << QStringList{QString(255, 'w'), "next"} << true;
    QTest::newRow("line of several megabytes")
        << QByteArray(5 << 20, 'm') + "\nnext" << false << QString() << QStringList{QString(255, 'm'), "next"} << true;
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9\n\xe2\x82\xac 5\n") << false << QString()
                           << QStringList{QString::fromUtf8("café"), QString::fromUtf8("€ 5")} << true;
    // Each line on its own: an invalid line is Windows-1252, the valid UTF-8 lines around it stay UTF-8.
    QTest::newRow("invalid UTF-8") << QByteArray("\xc3\xa9t\xc3\xa9\ncaf\xe9 \x80\n\xe2\x82\xac\n") << false
                                   << QString()
                                   << QStringList{QString::fromUtf8("été"), QString::fromUtf8("café €"),
                                                  QString::fromUtf8("€")}
                                   << true;
    QTest::newRow("UTF-16 with its byte-order mark")
        << QByteArray("\xff\xfeh\0e\0l\0l\0o\0\n\0\xac\x20", 16) << false << QString()
        << QStringList{"hello", QString::fromUtf8("€")} << true;
    QTest::newRow("NUL byte") << QByteArray("a\0b\n", 4) << false << QString() << QStringList{"a b"} << true;
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbfstart\n") << false << QString() << QStringList{"start"}
                                     << true;
}

void ViewerTest::loads()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, missing);
    QFETCH(QString, message);
    QFETCH(QStringList, rows);
    QFETCH(bool, filled);

    QTemporaryDir dir;
    const QString path = missing ? dir.filePath("none.txt") : writeFile(dir, "v.txt", content);
    QVERIFY(path.size() <= FieldWidth);
    ScriptedDialogs dialogs;
    if (!message.isEmpty())
        dialogs.expectMessage("File Load Error", AnswerOk, path + message);

    ViewerWindow w;
    QCOMPARE(w.viewer.state(), TextViewer::State::Initial);
    QVERIFY(w.check(path));
    QCOMPARE(w.viewer.state(), filled ? TextViewer::State::Filled : TextViewer::State::EmptyDisabled);
    QCOMPARE(w.list->isEnabled(), filled);
    // A load error opens over the window whose viewer it is.
    for (const auto& owner : dialogs.owners)
        QCOMPARE(owner.data(), &w.window);
    QCOMPARE(w.shown(), rows);
    QCOMPARE(w.list->rowCount(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(w.viewer.viewerLines().entry(i).size(), size_t(ViewerLines::EntryWidth));
        QCOMPARE(w.list->rowText(i), trimmedQ(w.viewer.viewerLines().entry(i)));
    }
    QCOMPARE(globals().ViewFileName, fitted(fromQString(path), 80));
    QCOMPARE(w.viewer.LastViewedFile(), fitted(fromQString(path), 80));
    QVERIFY(!w.viewer.progressWindow());
}

void ViewerTest::singleStepForASmallFile()
{
    QTemporaryDir dir;
    const QByteArray content = numberedFile(300); // well under 20000 bytes
    QVERIFY(content.size() < TextViewer::StepBytes);
    const QString path = writeFile(dir, "small.txt", content);
    ViewerWindow w;
    QSignalSpy done(&w.viewer, &TextViewer::loadFinished);
    w.viewer.CheckViewerFile(field(path));

    QPointer<ProgressWindow> progress = w.viewer.progressWindow();
    QVERIFY(progress);
    QCOMPARE(progress->windowTitle(), QStringLiteral("Reading File"));
    QCOMPARE(progress->text3(), QStringLiteral("0% Completed"));
    QCOMPARE(progress->text1(), QString());
    QCOMPARE(progress->barPercent(), 0);
    QSignalSpy steps(&w.viewer, &TextViewer::stepTaken);
    QString afterTick;
    connect(&w.viewer, &TextViewer::stepTaken, this, [&] { afterTick = progress->text3(); });

    QVERIFY(done.wait(10000));
    QCOMPARE(steps.count(), 1);
    QCOMPARE(afterTick, QStringLiteral("100% Completed (%1) bytes").arg(content.size()));
    QCOMPARE(w.viewer.viewerLines().count(), 300);
    QCOMPARE(w.shown().last(), QString::fromLatin1(numberedLine(299)));
    QVERIFY(!w.viewer.progressWindow());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!progress);
}

void ViewerTest::progressAcrossSteps()
{
    QTemporaryDir dir;
    const int lineCount = 10000; // about 340 KB: 17 steps of 20000 bytes
    const QByteArray content = numberedFile(lineCount);
    const QString path = writeFile(dir, "steps.txt", content);
    ViewerWindow w;
    w.stepBy(TextViewer::StepBytes);
    QSignalSpy done(&w.viewer, &TextViewer::loadFinished);
    w.viewer.CheckViewerFile(field(path));
    ProgressWindow* progress = w.viewer.progressWindow();
    QVERIFY(progress);
    QStringList texts;
    QList<int> bars;
    connect(&w.viewer, &TextViewer::stepTaken, this, [&] {
        texts << progress->text3();
        bars << progress->barPercent();
    });
    QVERIFY(done.wait(120000));

    QCOMPARE(texts.size(), int((content.size() + TextViewer::StepBytes - 1) / TextViewer::StepBytes));
    static const QRegularExpression format(QStringLiteral("^([ \\d]{2}\\d)% Completed \\((\\d+)\\) bytes$"));
    qint64 before = 0;
    for (int i = 0; i < texts.size(); ++i) {
        const auto m = format.match(texts[i]);
        QVERIFY2(m.hasMatch(), qPrintable(texts[i]));
        const int percent = m.captured(1).trimmed().toInt();
        const qint64 bytes = m.captured(2).toLongLong();
        QCOMPARE(percent, int(bytes * 100 / content.size()));
        QCOMPARE(bars[i], percent);
        if (i + 1 < texts.size())
            QVERIFY2(bytes - before >= TextViewer::StepBytes, qPrintable(texts[i]));
        before = bytes;
    }
    QCOMPARE(before, content.size());
    QVERIFY(texts.last().startsWith(QStringLiteral("100% Completed")));
    QCOMPARE(w.viewer.viewerLines().count(), lineCount);
    for (int i : {0, 1, 1234, lineCount / 2, lineCount - 1})
        QCOMPARE(trimmedQ(w.viewer.viewerLines().entry(i)), QString::fromLatin1(numberedLine(i)));
    QCOMPARE(w.list->rowCount(), lineCount);
}

void ViewerTest::rowsShownWhileLoading()
{
    // The list shows the rows read so far behind the progress window, step by step.
    QTemporaryDir dir;
    const QString path = writeFile(dir, "rows.txt", numberedFile(5000));
    ViewerWindow w;
    w.stepBy(TextViewer::StepBytes);
    QSignalSpy done(&w.viewer, &TextViewer::loadFinished);
    w.viewer.CheckViewerFile(field(path));
    ProgressWindow* progress = w.viewer.progressWindow();
    QVERIFY(progress);
    QList<qint64> rows;
    connect(&w.viewer, &TextViewer::stepTaken, this, [&] { rows << w.list->rowCount(); });
    QVERIFY(done.wait(60000));
    QVERIFY(rows.size() >= 3);
    QVERIFY(rows.first() > 0 && rows.first() < 5000);
    for (qsizetype i = 1; i < rows.size(); ++i)
        QVERIFY(rows[i] > rows[i - 1]);
    QCOMPARE(w.list->rowCount(), 5000);
    QCOMPARE(w.list->rowText(0), QString::fromLatin1(numberedLine(0)));
}

void ViewerTest::tooManyLinesToHold()
{
    // A file whose lines need more memory than the viewer may take is refused with the load
    // error, not read until the program runs out of memory; the viewer is left empty.
    QTemporaryDir dir;
    const QString path = writeFile(dir, "ends.txt", QByteArray(3 << 20, '\n'));
    ScriptedDialogs dialogs;
    dialogs.expectMessage("File Load Error", AnswerOk,
                          path + " File Load Error.  Error: " + QString::fromLocal8Bit(std::strerror(ENOMEM)) + " (" +
                              QString::number(ENOMEM) + ").");
    ViewerWindow w;
    w.viewer.setMemoryLimit(2 << 20);
    QVERIFY(w.check(path));
    QCOMPARE(dialogs.pending(), 0);
    QCOMPARE(w.viewer.state(), TextViewer::State::EmptyDisabled);
    QVERIFY(!w.list->isEnabled());
    QCOMPARE(w.viewer.viewerLines().count(), 0);
    QCOMPARE(w.list->rowCount(), 0);
    QVERIFY(!w.viewer.progressWindow());

    // The same file within the limit loads, every line a row.
    w.viewer.setMemoryLimit(64 << 20);
    QVERIFY(w.check(writeFile(dir, "ends2.txt", QByteArray(3 << 20, '\n'))));
    QCOMPARE(w.list->rowCount(), 3 << 20);
}

void ViewerTest::fileChangedAfterLoading_data()
{
    QTest::addColumn<QString>("how");        // rewrite (truncate and write), append, save (a new file renamed over it)
    QTest::addColumn<QByteArray>("content"); // written, or added
    QTest::addColumn<bool>("comingBack");    // noticed when the browse looks again, else when rows are read
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("current");    // the highlighted row afterwards
    QTest::addColumn<bool>("sameLines"); // the lines shown before are kept (a file that only grew)

    QByteArray upper = numberedFile(2000);
    upper.replace("line", "LINE"); // the same size: only the times tell
    QTest::newRow("written again, same size") << "rewrite" << upper << false << 2000 << 1999 << false;
    QTest::newRow("cut short and written again") << "rewrite" << numberedFile(800) << false << 800 << 799 << false;
    QTest::newRow("written again, longer") << "rewrite"
                                           << "first\n" + numberedFile(2000) << false << 2001 << 1999 << false;
    QTest::newRow("written again, noticed coming back") << "rewrite" << upper << true << 2000 << 1500 << false;
    QTest::newRow("saved as a new file") << "save" << numberedFile(1000) << false << 1000 << 999 << false;
    QByteArray more;
    for (int i = 2000; i < 2100; ++i)
        more += numberedLine(i) + '\n';
    QTest::newRow("lines added") << "append" << more << false << 2100 << 1999 << true;
    QTest::newRow("lines added, noticed coming back") << "append" << more << true << 2100 << 1500 << true;
}

void ViewerTest::fileChangedAfterLoading()
{
    // A file changed by another program after it was read: the change is noticed before rows are
    // read from it, never shown as rows cut from the new bytes at the old line ends. Written anew,
    // it is read again and the user's line found again; only grown, its new lines are added.
    QFETCH(QString, how);
    QFETCH(QByteArray, content);
    QFETCH(bool, comingBack);
    QFETCH(int, rows);
    QFETCH(int, current);
    QFETCH(bool, sameLines);
    QTemporaryDir dir;
    const QString path = writeFile(dir, "changes.txt", numberedFile(2000));
    QVERIFY(::utime(QFile::encodeName(path).constData(), nullptr) == 0 || true);
    ScriptedDialogs dialogs; // no message expected
    ViewerWindow w;
    QVERIFY(w.check(path));
    w.list->setCurrentRow(1500);
    const auto before = w.viewer.viewerLines().source();

    if (how == "rewrite") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
        QCOMPARE(f.write(content), content.size());
    } else if (how == "append") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        QCOMPARE(f.write(content), content.size());
    } else {
        QSaveFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        QVERIFY(f.commit());
    }
    // Another time than the first write's, which a write within the same tick might keep.
    const struct utimbuf later {
        2000000000, 2000000000
    };
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &later), 0);

    QSignalSpy done(&w.viewer, &TextViewer::loadFinished);
    if (comingBack)
        w.viewer.CheckViewerFile(field(path)); // the same name: no reload for the name's sake
    else
        QTest::keyClick(w.list, Qt::Key_End); // rows at the end are read
    QVERIFY(done.count() || done.wait(30000));
    QVERIFY(!w.viewer.isLoading());
    QCOMPARE(w.viewer.state(), TextViewer::State::Filled);
    QCOMPARE(w.list->rowCount(), rows);
    QCOMPARE(w.list->currentRow(), current);
    QCOMPARE(w.viewer.viewerLines().source() == before, sameLines);
    // Every row as the file now holds it.
    const QByteArray now = sameLines ? numberedFile(2000) + content : content;
    QCOMPARE(w.shown(), QString::fromLatin1(now).split('\n', Qt::SkipEmptyParts));
    for (int64_t r = w.list->topRow(); r < std::min<int64_t>(rows, w.list->topRow() + w.list->visibleRows()); ++r)
        QCOMPARE(w.list->rowText(r), w.shown().at(int(r)));
    QVERIFY(dialogs.messages.empty());
}

void ViewerTest::fileCutToNothingAfterLoading()
{
    // Read again, an empty file is said to be empty, once, and the viewer left empty.
    QTemporaryDir dir;
    const QString path = writeFile(dir, "shrinks.txt", numberedFile(2000));
    ScriptedDialogs dialogs;
    ViewerWindow w;
    QVERIFY(w.check(path));
    QVERIFY(QFile::resize(path, 0));
    dialogs.expectMessage("File Load Error", AnswerOk,
                          path + " File Load Error.  The file you've requested contains no text.");
    QSignalSpy done(&w.viewer, &TextViewer::loadFinished);
    w.list->setCurrentRow(1999);
    QCOMPARE(done.count(), 1);
    QCOMPARE(dialogs.pending(), 0);
    QCOMPARE(w.viewer.state(), TextViewer::State::EmptyDisabled);
    QCOMPARE(w.list->rowCount(), 0);
    (void)w.list->grab(); // nothing to paint, nothing breaks
}

void ViewerTest::sizesPast2GiB()
{
    // A sparse file: past 2 GiB, so 32-bit counters would go wrong.
    QTemporaryDir dir;
    const QString path = writeFile(dir, "big.txt", "first\n");
    const qint64 size = (qint64(1) << 31) + 4096;
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        if (!f.resize(size - 5))
            QSKIP("the file system holds no file this big");
        QVERIFY(f.seek(size - 5));
        QCOMPARE(f.write("\nlast"), qint64(5));
    }
    ViewerWindow w;
    QSignalSpy done(&w.viewer, &TextViewer::loadFinished);
    w.viewer.CheckViewerFile(field(path));
    ProgressWindow* progress = w.viewer.progressWindow();
    QVERIFY(progress);
    QString lastText;
    connect(&w.viewer, &TextViewer::stepTaken, this, [&] { lastText = progress->text3(); });
    QVERIFY(done.wait(300000));
    QCOMPARE(lastText, QStringLiteral("100% Completed (%1) bytes").arg(size));
    QCOMPARE(w.shown(), (QStringList{"first", "", "last"}));
}

void ViewerTest::loadReadsOffTheGuiThread()
{
    // With the default budget the file is read on a thread of its own: while this thread is held
    // from the start of the load, taking no event at all, the reading goes on to the end of the
    // file. The steps that show it are taken afterwards.
    QTemporaryDir dir;
    const QByteArray content = numberedFile(200000);
    const QString path = writeFile(dir, "big.txt", content);
    ViewerWindow w;
    QSignalSpy done(&w.viewer, &TextViewer::loadFinished);
    w.viewer.CheckViewerFile(field(path));
    QElapsedTimer waited;
    waited.start();
    while (w.viewer.bytesRead() < content.size() && waited.elapsed() < 60000)
        QThread::msleep(2);
    QCOMPARE(w.viewer.bytesRead(), content.size());
    QVERIFY(done.wait(60000));
    QCOMPARE(w.viewer.viewerLines().count(), 200000);
    QCOMPARE(trimmedQ(w.viewer.viewerLines().entry(199999)), QString::fromLatin1(numberedLine(199999)));
}

void ViewerTest::progressWindowOnlyForALongLoad()
{
    // The progress window comes only once a load has taken a while, then showing how far it is;
    // a load done before never shows it.
    QTemporaryDir dir;
    const QByteArray content = numberedFile(100000);
    const QString path = writeFile(dir, "slow.txt", content);
    ViewerWindow quick;
    quick.viewer.setProgressDelay(600000);
    bool shown = false;
    connect(&quick.viewer, &TextViewer::stepTaken, this, [&] { shown = shown || quick.viewer.progressWindow(); });
    QVERIFY(quick.check(path));
    QVERIFY(!shown);
    QCOMPARE(quick.viewer.viewerLines().count(), 100000);

    ViewerWindow slow;
    slow.viewer.setProgressDelay(20);
    slow.stepBy(1000); // a hundred steps and more, each waiting to be taken
    QString text;
    bool stalled = false;
    connect(&slow.viewer, &TextViewer::stepTaken, this, [&] {
        if (!std::exchange(stalled, true))
            QThread::msleep(50); // the browse busy past the delay in the first step
        if (ProgressWindow* p = slow.viewer.progressWindow(); p && text.isEmpty())
            text = p->text3();
    });
    QVERIFY(slow.check(path));
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("^ *\\d+% Completed \\([1-9]\\d*\\) bytes$"))),
             qPrintable(text));
}

void ViewerTest::stopQuestion_data()
{
    QTest::addColumn<bool>("beforeFirstStep");
    QTest::addColumn<int>("answer");

    QTest::newRow("OK before the first step") << true << int(AnswerOk);
    QTest::newRow("OK after the first step") << false << int(AnswerOk);
    QTest::newRow("Cancel before the first step") << true << int(AnswerCancel);
    QTest::newRow("Cancel after the first step") << false << int(AnswerCancel);
}

void ViewerTest::stopQuestion()
{
    QFETCH(bool, beforeFirstStep);
    QFETCH(int, answer);
    QTemporaryDir dir;
    const int lineCount = 200000; // about 7 MB
    const QByteArray content = numberedFile(lineCount);
    const QString path = writeFile(dir, "stop.txt", content);
    ScriptedDialogs dialogs;
    dialogs.expectMessage("Cancel Request", answer, "Are you certain you want to stop loading " + path + "?");

    ViewerWindow w;
    w.stepBy(256 * 1024); // 27 steps
    QSignalSpy done(&w.viewer, &TextViewer::loadFinished);
    w.viewer.CheckViewerFile(field(path));
    ProgressWindow* progress = w.viewer.progressWindow();
    QVERIFY(progress);
    auto* cancel = progress->controlAs<QAbstractButton>(ProgressWindow::CancelButton);
    QVERIFY(cancel);

    int64_t linesWhenAsked = -1;
    bool timerAfterAnswer = false;
    auto pressCancel = [&] {
        linesWhenAsked = w.viewer.viewerLines().count();
        QTest::mouseClick(cancel, Qt::LeftButton);
        timerAfterAnswer = w.viewer.state() == TextViewer::State::Loading;
    };
    if (beforeFirstStep) {
        pressCancel();
    } else {
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(&w.viewer, &TextViewer::stepTaken, this, [&, once] {
            disconnect(*once);
            pressCancel();
        });
    }
    if (done.isEmpty())
        QVERIFY(done.wait(120000));
    QCOMPARE(dialogs.pending(), 0);
    // The question came over the progress window whose Cancel raised it.
    QCOMPARE(dialogs.ownerTitles, QStringList{QStringLiteral("Reading File")});
    QCOMPARE(w.viewer.state(), TextViewer::State::Filled);
    QVERIFY(w.list->isEnabled());
    if (beforeFirstStep)
        QCOMPARE(linesWhenAsked, 0);
    else
        QVERIFY(linesWhenAsked > 0 && linesWhenAsked < lineCount);

    const auto& lines = w.viewer.viewerLines();
    if (answer == AnswerOk) {
        QCOMPARE(lines.count(), linesWhenAsked);
        if (linesWhenAsked > 0)
            QCOMPARE(trimmedQ(lines.entry(linesWhenAsked - 1)),
                     QString::fromLatin1(numberedLine(int(linesWhenAsked - 1))));
    } else {
        // On from where it was: every line once, in order.
        QVERIFY(timerAfterAnswer);
        QCOMPARE(lines.count(), lineCount);
        for (int64_t i : {int64_t(0), linesWhenAsked, int64_t(lineCount - 1)})
            QCOMPARE(trimmedQ(lines.entry(i)), QString::fromLatin1(numberedLine(int(i))));
    }
    QCOMPARE(w.list->rowCount(), lines.count());
}

void ViewerTest::reloadOnlyOnAnotherName_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("same name") << "a.txt" << QStringList{"lower"};
    QTest::newRow("differs only in case") << "A.txt" << QStringList{"upper"};
}

void ViewerTest::reloadOnlyOnAnotherName()
{
    QFETCH(QString, second);
    QFETCH(QStringList, rows);
    QTemporaryDir dir;
    const QString first = writeFile(dir, "a.txt", "lower\n");
    writeFile(dir, "A.txt", "upper\n");
    ViewerWindow w;
    QVERIFY(w.check(first));
    QCOMPARE(w.shown(), QStringList{"lower"});
    // A load shows itself by its end, a progress window and rows set anew (the highlight goes).
    w.list->setCurrentRow(0);
    QSignalSpy loads(&w.viewer, &TextViewer::loadFinished);
    QVERIFY(w.check(dir.filePath(second)));
    QCOMPARE(loads.count(), rows == QStringList{"lower"} ? 0 : 1);
    QCOMPARE(w.list->currentRow(), rows == QStringList{"lower"} ? 0 : -1);
    QCOMPARE(w.shown(), rows);
}

void ViewerTest::databaseFilesAreNotRead_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("database") << "";
    QTest::newRow("log") << "-wal";
    QTest::newRow("shared memory") << "-shm";
}

// A dictionary named tallydb.sqlite (or its log) is refused with the load error and never opened:
// closing it again would drop the program's locks on the database in use.
void ViewerTest::databaseFilesAreNotRead()
{
    QFETCH(QString, suffix);
    QTemporaryDir dir;
    const QString database = dir.filePath("tallydb.sqlite");
    Station station(database.toStdString());
    Context ctx(station);
    ScriptedDialogs dialogs;
    TableUse use(ctx, {TableId::Projects});
    ctx.clear(TableId::Projects);
    ctx.set({TableId::Projects, PRJ::PROJECTNAME}, T("Ledger"));
    QCOMPARE(ctx.add(TableId::Projects), 0);
    QVERIFY(qbtest::holdsLockOn(database) && qbtest::holdsLockOn(database + "-shm"));

    const QString name = database + suffix;
    dialogs.expectMessage("File Load Error", AnswerOk,
                          name + " File Load Error.  Error: File belongs to the database in use (16).");
    ViewerWindow w;
    QVERIFY(w.check(name));
    QCOMPARE(w.viewer.state(), TextViewer::State::EmptyDisabled);
    QVERIFY(qbtest::holdsLockOn(database) && qbtest::holdsLockOn(database + "-shm"));
}

void ViewerTest::failedNameNotRetriedUntilAnother()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("gone.txt");
    const QString other = writeFile(dir, "here.txt", "text\n");
    const QString loadError = missing + " File Load Error.  Error: File Not Found (2).";
    ScriptedDialogs dialogs;
    dialogs.expectMessage("File Load Error", AnswerOk, loadError);
    ViewerWindow w;
    QVERIFY(w.check(missing));
    // The same name again: no second message (the script would fail on one), still empty.
    QVERIFY(w.check(missing));
    QCOMPARE(dialogs.messages.size(), size_t(1));
    QCOMPARE(w.viewer.state(), TextViewer::State::EmptyDisabled);

    QVERIFY(w.check(other));
    QCOMPARE(w.shown(), QStringList{"text"});
    dialogs.expectMessage("File Load Error", AnswerOk, loadError);
    QVERIFY(w.check(missing));
    QCOMPARE(dialogs.messages.size(), size_t(2));
    QVERIFY(!w.list->isEnabled());
    QCOMPARE(w.viewer.viewerLines().count(), 0);
}

void ViewerTest::blankNameEmptiesSilently()
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "t.txt", "one\ntwo\n");
    ScriptedDialogs dialogs; // no message expected
    ViewerWindow w;
    // Blank names before any load leave the viewer as it started.
    QVERIFY(w.check(QString()));
    QCOMPARE(w.viewer.state(), TextViewer::State::Initial);

    QVERIFY(w.check(path));
    QCOMPARE(w.viewer.viewerLines().count(), 2);
    QVERIFY(w.check(QString()));
    QCOMPARE(w.viewer.state(), TextViewer::State::EmptyDisabled);
    QVERIFY(!w.list->isEnabled());
    QCOMPARE(w.viewer.viewerLines().count(), 0);
    QCOMPARE(w.list->rowCount(), 0);
    QVERIFY(dialogs.messages.empty());
}

void ViewerTest::longLineCanBeScrolledToItsEnd_data()
{
    QTest::addColumn<int>("row"); // where the long line stands, after short ones

    QTest::newRow("in view at once") << 1;
    QTest::newRow("scrolled to") << 500;
}

void ViewerTest::longLineCanBeScrolledToItsEnd()
{
    QFETCH(int, row);
    QTemporaryDir dir;
    const QByteArray wide(200, 'W');
    QByteArray content;
    for (int i = 0; i < row; ++i)
        content += "\n";
    content += wide + "\nshort\n";
    const QString path = writeFile(dir, "wide.txt", content);
    ViewerWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QVERIFY(w.check(path));
    w.list->scrollToRow(row);
    // The horizontal scroll bar reaches the end of the line the user sees.
    const int needed = QFontMetrics(w.list->font()).horizontalAdvance(QString::fromLatin1(wide));
    QTRY_VERIFY2(w.list->horizontalScrollBar()->maximum() + w.list->viewport()->width() >= needed,
                 qPrintable(QStringLiteral("%1 + %2 < %3")
                                .arg(w.list->horizontalScrollBar()->maximum())
                                .arg(w.list->viewport()->width())
                                .arg(needed)));
}

void ViewerTest::keysReachEveryRow_data()
{
    QTest::addColumn<qint64>("rows");
    QTest::newRow("a file's 100000 lines") << qint64(100000);
    // More rows than an int counts and than a list's height in pixels could hold.
    QTest::newRow("five billion rows") << qint64(5000000000);
}

void ViewerTest::keysReachEveryRow()
{
    QFETCH(qint64, rows);
    QWidget window;
    auto* list = static_cast<ViewerList*>(makeViewerList(ViewerWindow::listSpec(), &window));
    list->setGeometry(0, 0, 400, 200);
    window.resize(400, 200);
    window.show();
    list->setRows(rows, [](int64_t row) { return QStringLiteral("row %1").arg(row); });
    list->setFocus();
    QCOMPARE(list->rowCount(), rows);
    QCOMPARE(list->currentRow(), -1);
    QSignalSpy moves(list, &ViewerList::currentRowChanged); // what a screen reader announces
    const qint64 page = list->viewport()->height() / list->rowHeight();
    QVERIFY(page >= 2);

    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentRow(), 0);
    QTest::keyClick(list, Qt::Key_PageDown);
    QCOMPARE(list->currentRow(), page);
    QCOMPARE(list->topRow(), 1); // the highlighted row is the last whole row in view
    QTest::keyClick(list, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(list->currentRow(), rows - 1);
    QCOMPARE(list->topRow(), rows - page);
    QCOMPARE(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
    QCOMPARE(list->rowText(list->currentRow()), QStringLiteral("row %1").arg(rows - 1));
    QTest::keyClick(list, Qt::Key_PageUp);
    QCOMPARE(list->currentRow(), rows - 1 - page);
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(list->currentRow(), rows - 2 - page);
    QTest::keyClick(list, Qt::Key_Home);
    QCOMPARE(list->currentRow(), 0);
    QCOMPARE(list->topRow(), 0);
    QCOMPARE(moves.count(), 6);
    QCOMPARE(moves.last().first().toLongLong(), 0);
    QCOMPARE(moves.at(2).first().toLongLong(), rows - 1);
    QTest::keyClick(list, Qt::Key_Home); // no move, no word
    QCOMPARE(moves.count(), 6);

    // The thumb in the middle shows the middle rows; a click highlights the row under it.
    auto* bar = list->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    QVERIFY(qAbs(list->topRow() - (rows - page) / 2) <= rows / bar->maximum() + 1);
    const qint64 top = list->topRow();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(10, list->rowHeight() * 3 / 2));
    QCOMPARE(list->currentRow(), top + 1);
    QWheelEvent wheel(QPointF(10, 10), list->viewport()->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, -120),
                      Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list->viewport(), &wheel);
    QCOMPARE(list->topRow(), top + QApplication::wheelScrollLines());
    (void)list->grab(); // draws the rows in view
}

void ViewerTest::screenReaderReadsTheRows_data()
{
    QTest::addColumn<qint64>("rows"); // 0: a file of 300 lines, loaded
    QTest::newRow("a file's lines") << qint64(0);
    // More rows than a reader's child index counts: the first ones are its children.
    QTest::newRow("five billion rows") << qint64(5000000000);
}

void ViewerTest::screenReaderReadsTheRows()
{
    QFETCH(qint64, rows);
    ViewerWindow w;
    w.list->setAccessibleName(QStringLiteral("dictionary file"));
    std::function<QString(int64_t)> expected;
    if (rows == 0) {
        QTemporaryDir dir;
        const QString path = writeFile(dir, "lines.txt", numberedFile(300));
        QVERIFY(w.check(path));
        rows = 300;
        expected = [](int64_t r) { return QString::fromLatin1(numberedLine(int(r))); };
    } else {
        w.list->setRows(rows, [](int64_t r) { return QStringLiteral("row %1   ").arg(r); });
        expected = [](int64_t r) { return QStringLiteral("row %1").arg(r); };
    }
    w.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.window));

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(w.list);
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->text(QAccessible::Name), QStringLiteral("dictionary file"));
    QCOMPARE(qint64(list->childCount()), std::min<qint64>(rows, INT_MAX));

    // The rows in view, each read by its text (no padding), at its place on screen.
    const int inView = w.list->visibleRows();
    QVERIFY(inView >= 5);
    for (int i = 0; i < inView; ++i) {
        QAccessibleInterface* row = list->child(i);
        QVERIFY(row && row->isValid());
        QCOMPARE(row->role(), QAccessible::ListItem);
        QCOMPARE(row->text(QAccessible::Name), expected(i));
        QCOMPARE(row->parent(), list);
        QCOMPARE(list->indexOfChild(row), i);
        QVERIFY(!row->state().offscreen);
        QCOMPARE(list->childAt(row->rect().center().x(), row->rect().center().y()), row);
    }
    // A row further down is read too, and known to be out of view.
    QAccessibleInterface* far = list->child(int(std::min<qint64>(rows, INT_MAX) - 1));
    QCOMPARE(far->text(QAccessible::Name), expected(std::min<qint64>(rows, INT_MAX) - 1));
    QVERIFY(far->state().offscreen);
    QVERIFY(!list->child(-1));

    // The current row: focused and selected, and announced as it moves.
    w.list->setFocus();
    QTRY_VERIFY(w.list->hasFocus());
    QTest::keyClick(w.list, Qt::Key_Down);
    QTest::keyClick(w.list, Qt::Key_Down);
    QTest::keyClick(w.list, Qt::Key_Down);
    QCOMPARE(w.list->currentRow(), 2);
    QAccessibleInterface* current = list->focusChild();
    QVERIFY(current);
    QCOMPARE(current, list->child(2));
    QCOMPARE(current->text(QAccessible::Name), expected(2));
    QVERIFY(current->state().focused && current->state().selected);
    QVERIFY(!list->child(1)->state().selected);
    // (The announcements reach a screen reader only on a real display: the display stage hears them.)

    // A reader walking many rows: each still reads its own row, those seen before too.
    for (int i = 0; i < int(std::min<qint64>(rows, 2000)); ++i)
        QCOMPARE(list->child(i)->text(QAccessible::Name), expected(i));
    QCOMPARE(list->child(7)->text(QAccessible::Name), expected(7));

    // Other rows (another file): the children follow them.
    w.list->setRows(3, [](int64_t r) { return QStringLiteral("other %1").arg(r); });
    QCOMPARE(list->childCount(), 3);
    QCOMPARE(list->child(1)->text(QAccessible::Name), QStringLiteral("other 1"));
    QVERIFY(!list->child(3));
}

void ViewerTest::highlightStaysInViewWhenTheScrollBarComes()
{
    // Only the last rows are wider than the list: going to the end brings the horizontal scroll
    // bar, which takes a row's height; the highlighted last row is still wholly in view.
    QWidget window;
    auto* list = static_cast<ViewerList*>(makeViewerList(ViewerWindow::listSpec(), &window));
    list->setGeometry(0, 0, 300, 150);
    window.resize(300, 150);
    window.show();
    list->setRows(200, [](int64_t row) { return row < 150 ? QStringLiteral("short") : QString(200, 'W'); });
    QVERIFY(!list->horizontalScrollBar()->isVisible());
    list->setFocus();
    QTest::keyClick(list, Qt::Key_End);
    QCOMPARE(list->currentRow(), 199);
    QTRY_VERIFY(list->horizontalScrollBar()->isVisible());
    QVERIFY((list->currentRow() - list->topRow() + 1) * list->rowHeight() <= list->viewport()->height());
}

void ViewerTest::twoWindowsLoadAtOnce()
{
    // Each window reads through its own handle: loads of one file at the same time both succeed.
    QTemporaryDir dir;
    const int lineCount = 150000;
    const QString path = writeFile(dir, "shared.txt", numberedFile(lineCount));
    const QString other = writeFile(dir, "other.txt", numberedFile(10));
    ScriptedDialogs dialogs; // no message expected
    ViewerWindow a, b, c;
    QSignalSpy doneA(&a.viewer, &TextViewer::loadFinished);
    QSignalSpy doneB(&b.viewer, &TextViewer::loadFinished);
    QSignalSpy doneC(&c.viewer, &TextViewer::loadFinished);
    a.viewer.CheckViewerFile(field(path));
    b.viewer.CheckViewerFile(field(path));
    c.viewer.CheckViewerFile(field(other));
    QVERIFY(a.viewer.isLoading() && b.viewer.isLoading());
    QVERIFY(QTest::qWaitFor([&] { return doneA.count() && doneB.count() && doneC.count(); }, 120000));
    QCOMPARE(a.viewer.viewerLines().count(), lineCount);
    QCOMPARE(b.viewer.viewerLines().count(), lineCount);
    QCOMPARE(c.viewer.viewerLines().count(), 10);
    QVERIFY(dialogs.messages.empty());
}

void ViewerTest::windowClosedDuringLoad()
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "long.txt", numberedFile(200000));
    auto w = std::make_unique<ViewerWindow>();
    w->stepBy(TextViewer::StepBytes);
    w->viewer.CheckViewerFile(field(path));
    QPointer<ProgressWindow> progress = w->viewer.progressWindow();
    QVERIFY(progress);
    QSignalSpy steps(&w->viewer, &TextViewer::stepTaken);
    QVERIFY(steps.wait(10000));
    w.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!progress);
    QTest::qWait(30); // no timer step may come to the gone viewer
}

void ViewerTest::printsFiftyNineLinesAPage()
{
    QTemporaryDir dir;
    QByteArray content;
    for (int i = 1; i <= 60; ++i)
        content += "row " + QByteArray::number(i).rightJustified(2, '0') + "\tend\n";
    const QString path = writeFile(dir, "sixty.txt", content);
    ViewerWindow w;
    QVERIFY(w.check(path));

    QCOMPARE(w.viewer.printedPageCount(), 2);
    const PrintPage page1 = w.viewer.printedPage(0), page2 = w.viewer.printedPage(1);
    QCOMPARE(page1.items.size(), size_t(59));
    QCOMPARE(page2.items.size(), size_t(1));
    const auto& first = page1.items.front();
    QCOMPARE(first.x, 604);
    QCOMPARE(first.y, 500);
    QCOMPARE(first.text, QStringLiteral("row 01  end"));
    QCOMPARE(first.font.face, QStringLiteral("Fixedsys"));
    QCOMPARE(first.font.points, 9);
    QVERIFY(!first.font.bold);
    QCOMPARE(page1.items.back().y, 500 + 58 * 167);
    QCOMPARE(page1.items.back().text, QStringLiteral("row 59  end"));
    QCOMPARE(page2.items.front().y, 500);
    QCOMPARE(page2.items.front().text, QStringLiteral("row 60  end"));

    // End to end: the pages reach the PDF that stands in for the printer.
    const QString pdf = dir.filePath("out.pdf");
    setPrintPdfOverride(pdf);
    ScriptedDialogs dialogs;
    QSignalSpy printed(&w.viewer, &TextViewer::printFinished);
    w.viewer.PrintViewerText();
    setPrintPdfOverride(QString());
    // The pages go out from the event loop, under the busy cursor until the last.
    QCOMPARE(printed.count(), 0);
    QVERIFY(QGuiApplication::overrideCursor());
    QVERIFY(printed.wait(30000));
    QVERIFY(QFile::exists(pdf));
    QVERIFY(!QGuiApplication::overrideCursor());
    auto pageText = [&](int page) {
        QProcess p;
        p.start("pdftotext", {"-layout", "-f", QString::number(page), "-l", QString::number(page), pdf, "-"});
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        QSKIP("pdftotext is not installed");
    const QString one = pageText(1), two = pageText(2);
    QVERIFY(one.contains("row 01") && one.contains("row 59") && !one.contains("row 60"));
    QVERIFY(two.contains("row 60") && !two.contains("row 59"));
}

void ViewerTest::emptyViewerPrintsNothing()
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath("out.pdf");
    setPrintPdfOverride(pdf);
    ScriptedDialogs dialogs; // no notice or message expected
    ViewerWindow w;
    w.viewer.PrintViewerText(); // before any load
    dialogs.expectMessage("File Load Error", AnswerOk);
    QVERIFY(w.check(writeFile(dir, "empty.txt", {})));
    w.viewer.PrintViewerText(); // after an empty file
    setPrintPdfOverride(QString());
    QVERIFY(!QFile::exists(pdf));
    QVERIFY(dialogs.notices.isEmpty());
    QCOMPARE(w.viewer.printedPageCount(), 0);
    QVERIFY(w.viewer.printedPage(0).items.empty());
}

namespace {

// Whether a PDF has been written to its end.
bool pdfComplete(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() < 16)
        return false;
    f.seek(f.size() - 16);
    return f.readAll().contains("%%EOF");
}

} // namespace

void ViewerTest::printRunsOffTheGuiThread()
{
    // The pages are laid out, drawn and written on the print's own thread: the PDF is written to
    // its end while this thread takes no event; the notice and the end follow afterwards.
    QTemporaryDir dir;
    const QString path = writeFile(dir, "print.txt", numberedFile(3000));
    const QString pdf = dir.filePath("out.pdf");
    ViewerWindow w;
    QVERIFY(w.check(path));
    ScriptedDialogs dialogs;
    QSignalSpy printed(&w.viewer, &TextViewer::printFinished);
    w.printTo(pdf);
    QElapsedTimer waited;
    waited.start();
    while (!pdfComplete(pdf) && waited.elapsed() < 60000)
        QThread::msleep(5);
    QVERIFY(pdfComplete(pdf));
    QCOMPARE(printed.count(), 0);
    QVERIFY(printed.wait(30000));
    const auto outcome = printed.first().first().value<PrintOutcome>();
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.pages, (3000 + 58) / 59);
}

void ViewerTest::printOfAFileWrittenAnewStops()
{
    // Lines read from bytes written since would be others: the print stops and says why.
    QTemporaryDir dir;
    const QString path = writeFile(dir, "print.txt", numberedFile(3000));
    const QString pdf = dir.filePath("out.pdf");
    ViewerWindow w;
    QVERIFY(w.check(path));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
        f.write(numberedFile(3000).replace("line", "LINE"));
    }
    const struct utimbuf later {
        2000000000, 2000000000
    };
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &later), 0);
    ScriptedDialogs dialogs;
    QSignalSpy printed(&w.viewer, &TextViewer::printFinished);
    w.printTo(pdf);
    QVERIFY(printed.wait(30000));
    const auto outcome = printed.first().first().value<PrintOutcome>();
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.pages, 0);
    QCOMPARE(dialogs.notices, QStringList{"Nothing was printed.  The file changed while it was printed."});
    QVERIFY(!QFile::exists(pdf));
}

void ViewerTest::printKeepsTheLinesItStartedWith()
{
    // A print runs on while the viewer loads another file, and prints the lines it started with.
    QTemporaryDir dir;
    const QString first = writeFile(dir, "first.txt", numberedFile(200));
    const QString second = writeFile(dir, "second.txt", "other text\n");
    const QString pdf = dir.filePath("out.pdf");
    ViewerWindow w;
    QVERIFY(w.check(first));
    setPrintPdfOverride(pdf);
    ScriptedDialogs dialogs;
    QSignalSpy printed(&w.viewer, &TextViewer::printFinished);
    w.viewer.PrintViewerText();
    setPrintPdfOverride(QString());
    QVERIFY(w.check(second));
    QVERIFY(printed.count() || printed.wait(30000));
    const auto outcome = printed.first().first().value<PrintOutcome>();
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.pages, 4); // 200 lines, 59 a page
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        QSKIP("pdftotext is not installed");
    QProcess p;
    p.start("pdftotext", {"-layout", pdf, "-"});
    QVERIFY(p.waitForFinished(30000));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY(text.contains(QString::fromLatin1(numberedLine(199))));
    QVERIFY(!text.contains("other text"));
}

void ViewerTest::stallProbeSeesAHeldThread()
{
    // The probe the benches measure the viewer's steps with: a call it posts waits for as long as
    // this thread is held.
    qbtest::StallProbe probe;
    probe.start();
    QTest::qWait(20);
    QThread::msleep(300);
    QTest::qWait(20);
    probe.stop();
    QVERIFY2(probe.longestMs() >= 100, qPrintable(QString::number(probe.longestMs())));
    QVERIFY(probe.longestAtMs() >= 10);
}

void ViewerTest::notesPassesTheWholeName_data()
{
    QTest::addColumn<QString>("name");

    const QString name45 = QStringLiteral("/home/dev/projects/accounts/data/ledger45.txt");
    QTest::newRow("45 characters") << name45;
    QTest::newRow("48 characters") << name45 + "abc";
    QTest::newRow("spaces inside") << QStringLiteral("/home/dev/my files/a b.txt");
}

void ViewerTest::notesPassesTheWholeName()
{
    QFETCH(QString, name);
    QVERIFY(name.size() <= FieldWidth);
    RecordingLauncher recorder;
    ViewerWindow w;
    w.viewer.OpenViewerFileInEditor(field(name));
    QCOMPARE(recorder.starts.size(), size_t(1));
    QCOMPARE(recorder.starts[0].second, QStringList{name});
}

QB_TEST(ViewerTest)
#include "tst_viewer.moc"
