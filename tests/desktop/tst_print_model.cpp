// Printing: the page flow, the print job and where its pages go when there is no printer.
#include "desktop/launcher.h"
#include "desktop/print_model.h"
#include "dialogs/dialogs.h"
#include "support/scripted_dialogs.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFileInfo>
#include <QPrinterInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

using namespace qb;

namespace {

FontSpec arial10()
{
    return FontSpec{QStringLiteral("Arial"), 10, false, false, false};
}

QString runTool(const QString& tool, const QStringList& args)
{
    QProcess p;
    p.start(tool, args);
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Restores the default destination however a test ends.
struct PdfTo {
    explicit PdfTo(const QString& path) { setPrintPdfOverride(path); }
    ~PdfTo() { setPrintPdfOverride(QString()); }
};

} // namespace

class PrintModelTest : public QObject {
    Q_OBJECT
private slots:
    void flowBreaksPages_data();
    void flowBreaksPages();
    void headerShowsWhatIsCurrentWhenAPageBegins();
    void oversizedBandGetsAPageOfItsOwn();
    void lineHeightIsTheFontsLineSpacing();
    void pdfHoldsTextsWherePlaced();
    void pagesAddedOneAtATime();
    void emptyDocumentPrintsNothing();
    void jobBegunWithoutPagesLeavesNothing();
    void unwritablePdfFails();
    void pdfIsNamedAfterWhatWasPrinted_data();
    void pdfIsNamedAfterWhatWasPrinted();
    void pdfGoesToTheDocumentsFolder();
    void stationsPrintingAtOnceTakeTwoNames();
    void outcomeNotice_data();
    void outcomeNotice();
    void noticeOpensThePdf();
    void spoolDrawsOffTheGuiThread();
    void spoolSourceRunsOnThePrintThread();
    void spoolHoldsOnlyAFewPages();
    void spoolGoneHalfwayPrintsWhatItHad();
};

void PrintModelTest::flowBreaksPages_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bands");
    QTest::addColumn<QList<int>>("perPage");
    QTest::newRow("none") << 188 << 0 << QList<int>{};
    QTest::newRow("one") << 188 << 1 << QList<int>{1};
    QTest::newRow("37 fill a page") << 188 << 37 << QList<int>{37};
    QTest::newRow("40 run over") << 188 << 40 << QList<int>{37, 3};
    QTest::newRow("208 high") << 208 << 67 << QList<int>{33, 33, 1};
    QTest::newRow("exact fit") << 1000 << 14 << QList<int>{7, 7};
}

void PrintModelTest::flowBreaksPages()
{
    QFETCH(int, height);
    QFETCH(int, bands);
    QFETCH(QList<int>, perPage);

    int headers = 0;
    PageFlow flow({1000, 1000, 6000, 1000}, {1000, 2000, 6000, 7000}, [&] {
        ++headers;
        return std::vector<PrintItem>{{0, 104, QStringLiteral("Title"), arial10()}};
    });
    for (int i = 0; i < bands; ++i)
        flow.addBand(height, {{0, 0, QString::number(i), arial10()}});

    QList<int> got;
    for (int p = 0; p < int(flow.pages().size()); ++p)
        got << flow.bandsOnPage(p);
    QCOMPARE(got, perPage);
    QCOMPARE(headers, perPage.size());
    QCOMPARE(flow.finishedPages(), std::max(0, int(perPage.size()) - 1));
    for (const auto& page : flow.pages()) {
        // Header at the header area's corner, then the bands one under the other from the detail area.
        QCOMPARE(page.items.front().text, QStringLiteral("Title"));
        QCOMPARE(page.items.front().y, 1104);
        for (size_t i = 1; i < page.items.size(); ++i) {
            QCOMPARE(page.items[i].x, 1000);
            QCOMPARE(page.items[i].y, 2000 + int(i - 1) * height);
            QVERIFY(page.items[i].y + height <= 9000);
        }
    }

    // Taken as they are finished, the same pages come out, and the flow never holds more than one.
    PageFlow streamed({1000, 1000, 6000, 1000}, {1000, 2000, 6000, 7000}, [&] {
        return std::vector<PrintItem>{{0, 104, QStringLiteral("Title"), arial10()}};
    });
    std::vector<PrintPage> taken;
    auto take = [&](bool all) {
        for (PrintPage& page : streamed.takePages(all))
            taken.push_back(std::move(page));
    };
    for (int i = 0; i < bands; ++i) {
        streamed.addBand(height, {{0, 0, QString::number(i), arial10()}});
        take(false);
        QVERIFY(streamed.pages().size() <= 1);
    }
    take(true);
    QVERIFY(streamed.pages().empty());
    QCOMPARE(int(taken.size()), perPage.size());
    for (size_t p = 0; p < taken.size(); ++p) {
        QCOMPARE(int(taken[p].items.size()), perPage[int(p)] + 1);
        QCOMPARE(taken[p].items.back().y, flow.pages()[p].items.back().y);
    }
}

void PrintModelTest::headerShowsWhatIsCurrentWhenAPageBegins()
{
    QString current = QStringLiteral("one");
    PageFlow flow({1000, 1000, 6000, 1000}, {1000, 2000, 6000, 7000}, [&] {
        return std::vector<PrintItem>{{625, 417, current, arial10()}};
    });
    for (int i = 0; i < 40; ++i) {
        if (i == 10)
            current = QStringLiteral("two"); // changes in the middle of page 1: page 2 shows it
        flow.addBand(188, {{0, 0, QString::number(i), arial10()}});
    }
    QCOMPARE(int(flow.pages().size()), 2);
    QCOMPARE(flow.pages()[0].items.front().text, QStringLiteral("one"));
    QCOMPARE(flow.pages()[1].items.front().text, QStringLiteral("two"));
    QCOMPARE(flow.pages()[1].items.front().x, 1625);
    QCOMPARE(flow.pages()[1].items.front().y, 1417);
}

void PrintModelTest::oversizedBandGetsAPageOfItsOwn()
{
    PageFlow flow({1000, 1000, 6000, 1000}, {1000, 2000, 6000, 7000}, {});
    flow.addBand(188, {{0, 0, QStringLiteral("a"), arial10()}});
    flow.addBand(8000, {{0, 0, QStringLiteral("tall"), arial10()}});
    flow.addBand(188, {{0, 0, QStringLiteral("b"), arial10()}});
    QCOMPARE(int(flow.pages().size()), 3);
    QCOMPARE(flow.pages()[1].items.front().text, QStringLiteral("tall"));
    QCOMPARE(flow.pages()[1].items.front().y, 2000);
}

void PrintModelTest::lineHeightIsTheFontsLineSpacing()
{
    // Liberation Sans (Arial's stand-in) spaces its lines at about 1.15 of its size: 10 points is
    // 139 thousandths of an inch, so a line is about 160.
    const int h10 = lineHeight(arial10());
    QVERIFY2(h10 >= 155 && h10 <= 165, qPrintable(QString::number(h10)));
    FontSpec f20 = arial10();
    f20.points = 20;
    QVERIFY(qAbs(lineHeight(f20) - 2 * h10) <= 2);
    QVERIFY(textWidth(arial10(), QStringLiteral("WWWW")) > textWidth(arial10(), QStringLiteral("iiii")));
}

void PrintModelTest::pdfHoldsTextsWherePlaced()
{
    qbtest::ScriptedDialogs dialogs;
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("placed.pdf"));
    PdfTo to(pdf);

    PrintDocument doc{QStringLiteral("PLACED"), {}};
    doc.pages.push_back({{{1000, 2000, QStringLiteral("OneTwo"), arial10()}}});
    doc.pages.push_back({{{4000, 5000, QStringLiteral("Second"), arial10()}}});
    const PrintOutcome out = printDocument(doc);
    QVERIFY2(out.ok, qPrintable(out.error));
    QCOMPARE(out.pdfPath, pdf);
    QCOMPARE(out.pages, 2);

    // Word boxes in points (72 to the inch) from the paper's top left corner.
    const QString bbox = runTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    QVERIFY(!bbox.isEmpty());
    QVERIFY(bbox.contains(QStringLiteral("width=\"612.000000\" height=\"792.000000\""))); // letter
    const QRegularExpression word(
        QStringLiteral("xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" yMax=\"[0-9.]+\">(\\w+)<"));
    QMap<QString, QPointF> at;
    for (auto it = word.globalMatch(bbox); it.hasNext();) {
        const auto m = it.next();
        at[m.captured(3)] = QPointF(m.captured(1).toDouble(), m.captured(2).toDouble());
    }
    QVERIFY(at.contains(QStringLiteral("OneTwo")));
    QVERIFY(at.contains(QStringLiteral("Second")));
    // x at 1 inch exactly; the top of the text box a little below 2 inches (the ascent's gap).
    QVERIFY(qAbs(at[QStringLiteral("OneTwo")].x() - 72.0) < 1.0);
    QVERIFY(qAbs(at[QStringLiteral("OneTwo")].y() - 144.0) < 4.0);
    QVERIFY(qAbs(at[QStringLiteral("Second")].x() - 288.0) < 1.0);
    QVERIFY(qAbs(at[QStringLiteral("Second")].y() - 360.0) < 4.0);
    QCOMPARE(runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).count(QLatin1Char('\f')), 2);
}

void PrintModelTest::pagesAddedOneAtATime()
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("job.pdf"));
    PdfTo to(pdf);
    {
        PrintJob job(QStringLiteral("JOB"));
        QVERIFY(!job.isOpen());
        QVERIFY(job.addPage({{{1000, 1000, QStringLiteral("First"), arial10()}}}));
        QVERIFY(job.isOpen());
        QVERIFY(job.addPage({{{1000, 1000, QStringLiteral("Last"), arial10()}}}));
        QCOMPARE(job.pageCount(), 2);
        // Left open: going out of scope ends the job with what it holds.
    }
    const QString text = runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY(text.contains(QStringLiteral("First")));
    QVERIFY(text.contains(QStringLiteral("Last")));

    PrintJob again(QStringLiteral("JOB"));
    QVERIFY(again.addPage({{{1000, 1000, QStringLiteral("Only"), arial10()}}}));
    const PrintOutcome out = again.finish();
    QVERIFY(out.ok);
    QCOMPARE(out.pages, 1);
    // A finished job takes no more pages.
    QVERIFY(!again.addPage({{{1000, 1000, QStringLiteral("Late"), arial10()}}}));
}

void PrintModelTest::emptyDocumentPrintsNothing()
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("empty.pdf"));
    PdfTo to(pdf);
    const PrintOutcome out = printDocument(PrintDocument{QStringLiteral("EMPTY"), {}});
    QVERIFY(out.ok);
    QCOMPARE(out.pages, 0);
    QVERIFY(out.pdfPath.isEmpty());
    QVERIFY(!QFileInfo::exists(pdf));
}

void PrintModelTest::jobBegunWithoutPagesLeavesNothing()
{
    // Begun (so that a failure shows early) but given no page: no blank sheet, no file.
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("none.pdf"));
    PdfTo to(pdf);
    PrintJob job(QStringLiteral("NONE"));
    QVERIFY(job.begin());
    const PrintOutcome out = job.finish();
    QVERIFY(out.ok);
    QCOMPARE(out.pages, 0);
    QVERIFY(out.pdfPath.isEmpty());
    QVERIFY(!QFileInfo::exists(pdf));
}

void PrintModelTest::unwritablePdfFails()
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("missing/dir/out.pdf"));
    PdfTo to(pdf);
    PrintJob job(QStringLiteral("BAD"));
    QVERIFY(!job.begin());
    QVERIFY(!job.addPage({{{1000, 1000, QStringLiteral("x"), arial10()}}}));
    const PrintOutcome out = job.finish();
    QVERIFY(!out.ok);
    QCOMPARE(out.pages, 0);
    QVERIFY(out.error.contains(QDir::toNativeSeparators(pdf)));
    QVERIFY(!QFileInfo::exists(pdf));

    PrintDocument doc{QStringLiteral("BAD"), {}};
    doc.pages.push_back({{{1000, 1000, QStringLiteral("x"), arial10()}}});
    QVERIFY(!printDocument(doc).ok);
}

void PrintModelTest::pdfIsNamedAfterWhatWasPrinted_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name"); // before the date
    QTest::newRow("report and project") << "Help Ids - Payroll"
                                        << "Help Ids - Payroll";
    QTest::newRow("a folder separator") << "Icon List - A/B"
                                        << "Icon List - A-B";
    QTest::newRow("a control character") << QStringLiteral("Files - x\ty") << "Files - x-y";
    QTest::newRow("a hidden file's name") << ".profile"
                                          << "profile";
    QTest::newRow("nothing left") << " / "
                                  << "-";
}

void PrintModelTest::pdfIsNamedAfterWhatWasPrinted()
{
    QFETCH(QString, title);
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const PrintTarget target{QStringLiteral("PRN_HELPID"), title, PdfPlace::WorkingDirectory, std::nullopt};
    const QString first = reservePdfPath(target);
    // Printed again the same day: another file, the first one left as it is.
    const QString second = reservePdfPath(target);
    const QString third = reservePdfPath(target);
    QVERIFY(QDir::setCurrent(old));

    const QString day = QDate::currentDate().toString(Qt::ISODate);
    const QFileInfo fi(first);
    QCOMPARE(QDir(fi.absolutePath()).canonicalPath(), QDir(dir.path()).canonicalPath());
    QCOMPARE(fi.fileName(), name + " " + day + ".pdf");
    QCOMPARE(QFileInfo(second).fileName(), name + " " + day + " (2).pdf");
    QCOMPARE(QFileInfo(third).fileName(), name + " " + day + " (3).pdf");
    QVERIFY(QFileInfo::exists(first) && QFileInfo::exists(second));
}

void PrintModelTest::pdfGoesToTheDocumentsFolder()
{
    // The folder the desktop's user folders name, made when missing; the report's PDF lands there.
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(".config")));
    QVERIFY(QDir().mkpath(home.filePath(".config")));
    {
        QFile dirs(home.filePath(".config/user-dirs.dirs"));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    }
    const QString folder = pdfFolder(PdfPlace::Documents);
    const QString path = reservePdfPath(
        {QStringLiteral("PRNFILES"), QStringLiteral("Code and Text Files - Alpha"), PdfPlace::Documents, std::nullopt});
    qputenv("HOME", oldHome);
    oldConfig.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", oldConfig);
    QCOMPARE(folder, home.filePath("Papers"));
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(QFileInfo(path).absolutePath(), folder);
    QVERIFY(QFileInfo(path).fileName().startsWith("Code and Text Files - Alpha "));
}

void PrintModelTest::stationsPrintingAtOnceTakeTwoNames()
{
    // Each name is taken by making the file, which only one can do: stations printing the same
    // report at the same moment never write into one file.
    QTemporaryDir dir;
    const PrintTarget target{QStringLiteral("PRN_ICONS"), QStringLiteral("Icon List - P"), PdfPlace::WorkingDirectory,
                             std::nullopt, dir.path()};
    constexpr int Stations = 4, Prints = 60;
    std::vector<QStringList> taken(Stations);
    std::atomic<int> ready{0};
    std::vector<std::thread> stations;
    for (int s = 0; s < Stations; ++s)
        stations.emplace_back([&, s] {
            ++ready;
            while (ready < Stations) {
            }
            for (int i = 0; i < Prints; ++i)
                taken[size_t(s)] << reservePdfPath(target);
        });
    for (auto& t : stations)
        t.join();
    QStringList all;
    for (const QStringList& t : taken)
        all += t;
    QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), Stations * Prints);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), Stations * Prints);
}

void PrintModelTest::outcomeNotice_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("pdfPath");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("notice"); // empty: none

    QTest::newRow("printer") << true << ""
                             << "" << 3 << "";
    QTest::newRow("pdf") << true << "/tmp/R-1.pdf"
                         << "" << 3 << "No printer is installed.  The pages were written to /tmp/R-1.pdf.";
    QTest::newRow("printer failed, pdf instead")
        << true << "/tmp/R-1.pdf"
        << "The printer lp could not be started." << 3
        << "The printer lp could not be started.  The pages were written to /tmp/R-1.pdf.";
    QTest::newRow("failed at the start") << false << ""
                                         << "The file /x.pdf could not be written." << 0
                                         << "Nothing was printed.  The file /x.pdf could not be written.";
    QTest::newRow("failed after a page") << false << "/x.pdf"
                                         << "A new page could not be started." << 1
                                         << "Printing stopped after 1 page.  A new page could not be started.";
    QTest::newRow("failed after pages") << false << "/x.pdf"
                                        << "A new page could not be started." << 4
                                        << "Printing stopped after 4 pages.  A new page could not be started.";
}

void PrintModelTest::outcomeNotice()
{
    QFETCH(bool, ok);
    QFETCH(QString, pdfPath);
    QFETCH(QString, error);
    QFETCH(int, pages);
    QFETCH(QString, notice);
    qbtest::ScriptedDialogs dialogs;
    PrintOutcome out;
    out.ok = ok;
    out.pdfPath = pdfPath;
    out.error = error;
    out.pages = pages;
    out.noPrinter = true;
    showPrintOutcome(out, QStringLiteral("Printing Report"));
    QCOMPARE(dialogs.notices, notice.isEmpty() ? QStringList{} : QStringList{notice});
}

void PrintModelTest::noticeOpensThePdf()
{
    // The notice offers to open the PDF; pressed, the desktop's viewer gets the whole path.
    struct Answering final : Dialogs {
        int message(const MessageRequest&) override { return AnswerOk; }
        std::optional<QString> openFile(const QString&, const FileFilters&, const QString&) override { return {}; }
        [[noreturn]] void halt(const QString&) override { std::abort(); }
        void notice(const QString&, const QString&) override { ++plain; }
        bool noticeWithAction(const QString&, const QString&, const QString& a) override
        {
            action = a;
            return open;
        }
        bool open = false;
        int plain = 0;
        QString action;
    } answering;
    struct Recording final : Launcher {
        bool start(const QString& p, const QStringList& a) override
        {
            started << (QStringList{p} + a);
            return true;
        }
        QList<QStringList> started;
    } recording;
    setDialogs(&answering);
    setLauncher(&recording);
    PrintOutcome out;
    out.ok = true;
    out.pdfPath = QStringLiteral("/home/ann/Documents/Help Ids - Payroll 2025-01-02.pdf");
    showPrintOutcome(out, QStringLiteral("Printing Report")); // OK pressed
    answering.open = true;
    showPrintOutcome(out, QStringLiteral("Printing Report"));
    out.pdfPath.clear(); // a printer's job: no notice at all
    showPrintOutcome(out, QStringLiteral("Printing Report"));
    setLauncher(nullptr);
    setDialogs(nullptr);
    QCOMPARE(answering.action, QStringLiteral("Open"));
    QCOMPARE(answering.plain, 0);
    QCOMPARE(recording.started,
             (QList<QStringList>{{"xdg-open", "/home/ann/Documents/Help Ids - Payroll 2025-01-02.pdf"}}));
}

namespace {

PrintPage numberedPage(int n)
{
    return PrintPage{{{1000, 1000, QStringLiteral("Page%1").arg(n), arial10()}}};
}

} // namespace

void PrintModelTest::spoolDrawsOffTheGuiThread()
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("spool.pdf"));
    PdfTo to(pdf);
    PrintSpool spool({QStringLiteral("SPOOL"), {}, PdfPlace::WorkingDirectory, std::nullopt});
    QSignalSpy done(&spool, &PrintSpool::finished);
    std::set<QThread*> drawnOn;
    std::mutex m;
    connect(
        &spool, &PrintSpool::pagePrinted, this,
        [&] {
            const std::lock_guard lock(m);
            drawnOn.insert(QThread::currentThread());
        },
        Qt::DirectConnection);
    for (int i = 1; i <= 5; ++i)
        QVERIFY(spool.add(numberedPage(i)));
    spool.close();
    QVERIFY(!spool.add(numberedPage(6))); // closed: takes no more
    QVERIFY(done.wait(30000));
    QVERIFY(spool.isFinished());
    const auto out = done.first().first().value<PrintOutcome>();
    QVERIFY2(out.ok, qPrintable(out.error));
    QCOMPARE(out.pages, 5);
    QCOMPARE(spool.pagesPrinted(), 5);
    QCOMPARE(drawnOn.size(), size_t(1));
    QVERIFY(*drawnOn.begin() != QThread::currentThread());
    const QString text = runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY(text.indexOf("Page1") < text.indexOf("Page5") && text.indexOf("Page1") >= 0);
    QCOMPARE(text.count(QLatin1Char('')), 5);
}

void PrintModelTest::spoolSourceRunsOnThePrintThread()
{
    // The pages are made where they are drawn; a source that fails stops the job there and says why,
    // and the pages drawn before are kept.
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("source.pdf"));
    PdfTo to(pdf);
    QThread* madeOn = nullptr;
    int made = 0;
    PrintSpool spool({QStringLiteral("SOURCE"), {}, PdfPlace::WorkingDirectory, std::nullopt},
                     [&](QString& error) -> std::optional<PrintPage> {
                         madeOn = QThread::currentThread();
                         if (++made == 4) {
                             error = QStringLiteral("The file changed while it was printed.");
                             return std::nullopt;
                         }
                         return numberedPage(made);
                     });
    QSignalSpy done(&spool, &PrintSpool::finished);
    QVERIFY(done.wait(30000));
    const auto out = done.first().first().value<PrintOutcome>();
    QVERIFY(!out.ok);
    QCOMPARE(out.error, QStringLiteral("The file changed while it was printed."));
    QCOMPARE(out.pages, 3);
    QVERIFY(madeOn && madeOn != QThread::currentThread());
    QCOMPARE(runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).count(QLatin1Char('')), 3);
}

void PrintModelTest::spoolHoldsOnlyAFewPages()
{
    // While the printer is slow, the queue fills, says so, and tells when it has room again.
    QTemporaryDir dir;
    PdfTo to(dir.filePath(QStringLiteral("queue.pdf")));
    PrintSpool spool({QStringLiteral("QUEUE"), {}, PdfPlace::WorkingDirectory, std::nullopt});
    std::mutex gate;
    std::unique_lock held(gate); // the printer waits at its first page until this is let go
    connect(
        &spool, &PrintSpool::pagePrinted, this, [&] { const std::lock_guard wait(gate); }, Qt::DirectConnection);
    QSignalSpy room(&spool, &PrintSpool::room);
    QSignalSpy done(&spool, &PrintSpool::finished);
    QVERIFY(spool.add(numberedPage(0)));
    QVERIFY(QTest::qWaitFor([&] { return spool.pagesPrinted() == 1; }, 30000)); // drawn, waiting in the slot
    int added = 0;
    while (spool.hasRoom())
        QVERIFY(spool.add(numberedPage(++added)));
    QCOMPARE(added, PrintSpool::QueuedPages);
    QCOMPARE(room.count(), 0);
    held.unlock();
    QVERIFY(room.wait(30000));
    spool.close();
    QVERIFY(done.count() || done.wait(30000));
    QCOMPARE(done.first().first().value<PrintOutcome>().pages, added + 1);
}

void PrintModelTest::spoolGoneHalfwayPrintsWhatItHad()
{
    // The program ending while a print runs: the pages handed in are printed, a source makes no more.
    QTemporaryDir dir;
    const QString handed = dir.filePath(QStringLiteral("handed.pdf"));
    const QString made = dir.filePath(QStringLiteral("made.pdf"));
    {
        PdfTo to(handed);
        PrintSpool spool({QStringLiteral("HANDED"), {}, PdfPlace::WorkingDirectory, std::nullopt});
        for (int i = 1; i <= 3; ++i)
            spool.add(numberedPage(i));
    }
    QCOMPARE(runTool(QStringLiteral("pdftotext"), {handed, QStringLiteral("-")}).count(QLatin1Char('')), 3);
    std::atomic<int> pages{0};
    {
        PdfTo to(made);
        PrintSpool spool({QStringLiteral("MADE"), {}, PdfPlace::WorkingDirectory, std::nullopt},
                         [&](QString&) -> std::optional<PrintPage> { return numberedPage(++pages); });
        QVERIFY(QTest::qWaitFor([&] { return spool.pagesPrinted() >= 2; }, 30000));
    }
    const int printed = int(runTool(QStringLiteral("pdftotext"), {made, QStringLiteral("-")}).count(QLatin1Char('')));
    QVERIFY(printed >= 2 && printed <= pages);
}

QB_TEST(PrintModelTest)
#include "tst_print_model.moc"
