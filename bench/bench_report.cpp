// A help-ID report of one project's 1,000 records, in a table of 1,000,000 records against a
// table holding only those 1,000, each run from start to the PDF written.
//
// Figures: the run with the progress window's own 10 ms timer (what the user waits), and with the
// timer at 0 ms, which leaves the reading, the page layout and the drawing (the work itself).
// Target: the work on the large table takes at most 1.5 times the work on the small one.
//
// Then one project's 100,000 help IDs (and with --million, 1,000,000) printed from start to end
// with the 10 ms timer, each in a process of its own: the time the user waits and the peak memory,
// beside a plain program that draws the same lines into a PDF a page at a time. Target: seconds,
// not the 40 s of 25 records a tick; memory that does not grow with the pages (near the plain
// program's).
//
// Usage: bench_report [directory] [--million]   (default /tmp/quillbox_bench_report; the
// databases are built there once and reused)
#include "data/context.h"
#include "data/globals.h"
#include "desktop/print_model.h"
#include "dialogs/dialogs.h"
#include "reports/report_run.h"
#include "store/text_qstring.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using namespace qb;

constexpr int ProjectRecords = 1000;
constexpr int Runs = 5;

// Notices are counted, not shown.
class QuietDialogs final : public Dialogs {
public:
    int message(const MessageRequest&) override { return AnswerOk; }
    std::optional<QString> openFile(const QString&, const FileFilters&, const QString&) override { return {}; }
    [[noreturn]] void halt(const QString& text) override
    {
        std::fprintf(stderr, "halt: %s\n", qPrintable(text));
        std::exit(1);
    }
    void notice(const QString&, const QString& text) override { lastNotice = text; }
    QString lastNotice;
};

// Every thousandth help ID in key order belongs to "Target"; the rest to 999 other projects.
// `projectRecords` of them: all of them belong to "Target" when it equals `records`.
void build(const QString& path, int records, int projectRecords = ProjectRecords)
{
    QFile::remove(path);
    Station st(path.toStdString());
    Context ctx(st);
    TableUse use(ctx, {TableId::Projects, TableId::Helpids});
    ctx.clear(TableId::Projects);
    ctx.set({TableId::Projects, PRJ::PROJECTNAME}, T("Target"));
    ctx.add(TableId::Projects);
    const int step = records / projectRecords;
    ctx.begin(TableId::Helpids, 2);
    for (int i = 0; i < records; ++i) {
        const bool target = i % step == 0;
        ctx.clear(TableId::Helpids);
        ctx.set({TableId::Helpids, HEL::HELPIDS}, fromQString(QStringLiteral("H%1").arg(i, 7, 10, QLatin1Char('0'))));
        ctx.set({TableId::Helpids, HEL::PROJECTNAME},
                target ? T("Target") : fromQString(QStringLiteral("P%1").arg(i % 1000, 3, 10, QLatin1Char('0'))));
        ctx.set({TableId::Helpids, HEL::PROCEDURENAME}, fromQString(QStringLiteral("Proc%1").arg(i % 5000)));
        if (ctx.add(TableId::Helpids) != 0) {
            std::fprintf(stderr, "add failed at %d: %d\n", i, ctx.errorCode());
            std::exit(1);
        }
        if (i % 50000 == 49999) {
            ctx.commit(TableId::Helpids);
            ctx.begin(TableId::Helpids, 2);
        }
    }
    ctx.commit(TableId::Helpids);
}

void ensure(const QString& dir, const QString& name, int records, int projectRecords = ProjectRecords)
{
    const QString path = dir + QLatin1Char('/') + name;
    const QString marker = path + QStringLiteral(".built");
    if (QFileInfo::exists(path) && QFileInfo::exists(marker))
        return;
    std::printf("building %s (%d records)...\n", qPrintable(path), records);
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    build(path, records, projectRecords);
    QFile m(marker);
    m.open(QIODevice::WriteOnly);
    std::printf("  built in %.1f s\n", t.elapsed() / 1000.0);
}

// One run, in milliseconds from start() to the PDF written and the run ended.
double runOnce(Station& st, const QString& pdf, int timerMs, int& printed)
{
    Station::setMain(&st);
    setPrintPdfOverride(pdf);
    QFile::remove(pdf);
    globals().SelectedProject = fitted(T("Target"), 20);
    ReportRun run(ReportId::PrnHelpId, st);
    QEventLoop loop;
    QObject::connect(&run, &ReportRun::finished, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    run.start();
    run.window()->timer().setInterval(timerMs);
    loop.exec();
    const double ms = t.nsecsElapsed() / 1e6;
    printed = run.recordsPrinted();
    if (!run.outcome().ok || !QFileInfo::exists(pdf)) {
        std::fprintf(stderr, "the run did not print: %s\n", qPrintable(run.outcome().error));
        std::exit(1);
    }
    Station::setMain(nullptr);
    return ms;
}

long long statusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(static_cast<qsizetype>(std::strlen(key))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// A child's run: the report of the project's records, or the plain program drawing as many lines.
// Prints "milliseconds peak-kB start-kB".
int child(const char* mode, const QString& db, const QString& pdf, int records)
{
    const long long startKb = statusKb("VmRSS:");
    QElapsedTimer t;
    t.start();
    // The GUI thread's longest stall: the widest gap between two ticks of a 1 ms timer.
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    qint64 last = 0, longest = 0, longestAt = 0;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = t.nsecsElapsed();
        if (now - last > longest)
            longest = now - last, longestAt = last;
        last = now;
    });
    beat.start(1);
    if (std::strcmp(mode, "report") == 0) {
        Station st(db.toStdString());
        int printed = 0;
        runOnce(st, pdf, ProgressWindow::TimerIntervalMs, printed);
        if (printed != records) {
            std::fprintf(stderr, "printed %d of %d\n", printed, records);
            return 1;
        }
    } else {
        // The same lines at the same places, a page of 33 at a time (7000 / 208), nothing kept.
        QPdfWriter writer(pdf);
        writer.setResolution(1200);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        QPainter p(&writer);
        const QFont font = makeFont(FontSpec{QStringLiteral("Arial"), 10, false});
        p.setFont(font);
        const double dot = 1.2; // dots a thousandth of an inch
        for (int i = 0; i < records; ++i) {
            const int line = i % 33;
            if (i > 0 && line == 0)
                writer.newPage();
            if (line == 0)
                p.drawText(QPointF(1000 * dot, 1300 * dot), QStringLiteral("Help Ids"));
            const double y = (2000 + line * 208 + 160) * dot;
            p.drawText(QPointF(1000 * dot, y), QStringLiteral("H%1").arg(i, 7, 10, QLatin1Char('0')));
            p.drawText(QPointF(2875 * dot, y), QStringLiteral("Proc%1").arg(i % 5000));
        }
        p.end();
    }
    if (t.nsecsElapsed() - last > longest)
        longest = t.nsecsElapsed() - last, longestAt = last;
    std::printf("%.1f %lld %lld %.1f %.1f\n", t.nsecsElapsed() / 1e6, statusKb("VmHWM:"), startKb, longest / 1e6,
                longestAt / 1e6);
    return 0;
}

struct ChildResult {
    double ms = -1;
    double peakMb = 0; // above the child's start
    double stallMs = 0;
    double stallAtMs = 0; // when the longest stall began
};

ChildResult runChild(const QString& mode, const QString& db, const QString& pdf, int records)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--child"), mode, db, pdf, QString::number(records)});
    ChildResult r;
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s run failed: %s\n", qPrintable(mode), p.readAllStandardError().constData());
        return r;
    }
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
    if (f.size() == 5) {
        r.ms = f[0].toDouble();
        r.peakMb = (f[1].toDouble() - f[2].toDouble()) / 1024.0;
        r.stallMs = f[3].toDouble();
        r.stallAtMs = f[4].toDouble();
    }
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::strcmp(argv[1], "--child") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        QuietDialogs quiet;
        setDialogs(&quiet);
        const int rc =
            child(argv[2], QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]), std::atoi(argv[5]));
        setDialogs(nullptr);
        return rc;
    }
    QApplication app(argc, argv);
    QuietDialogs quiet;
    setDialogs(&quiet);
    bool million = false;
    QString dir = QStringLiteral("/tmp/quillbox_bench_report");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--million") == 0)
            million = true;
        else
            dir = QString::fromLocal8Bit(argv[i]);
    }
    QDir().mkpath(dir);
    ensure(dir, QStringLiteral("small.sqlite"), ProjectRecords);
    ensure(dir, QStringLiteral("big.sqlite"), 1000000);

    Station small((dir + QStringLiteral("/small.sqlite")).toStdString());
    Station big((dir + QStringLiteral("/big.sqlite")).toStdString());
    struct Case {
        const char* name;
        Station* st;
    };
    const Case cases[] = {{"1,000-record table", &small}, {"1,000,000-record table", &big}};

    double work[2] = {0, 0};
    for (int timerMs : {0, ProgressWindow::TimerIntervalMs}) {
        std::printf("\ntimer %d ms, median of %d runs:\n", timerMs, Runs);
        for (int c = 0; c < 2; ++c) {
            std::vector<double> times;
            int printed = 0;
            runOnce(*cases[c].st, dir + QStringLiteral("/warm.pdf"), timerMs, printed); // warm the caches
            for (int r = 0; r < Runs; ++r)
                times.push_back(runOnce(*cases[c].st, dir + QStringLiteral("/out.pdf"), timerMs, printed));
            const double m = median(times);
            if (timerMs == 0)
                work[c] = m;
            std::printf("  %-24s %8.1f ms  (%d records printed)\n", cases[c].name, m, printed);
        }
    }
    const double ratio = work[1] / work[0];
    std::printf("\nwork, large table / small table: %.2f (target at most 1.50): %s\n", ratio,
                ratio <= 1.5 ? "met" : "NOT MET");

    // Large reports, each in a process of its own.
    std::vector<int> sizes{100000};
    if (million)
        sizes.push_back(1000000);
    for (int records : sizes) {
        const QString name = QStringLiteral("project%1.sqlite").arg(records);
        ensure(dir, name, records, records);
        const QString db = dir + QLatin1Char('/') + name, pdf = dir + QStringLiteral("/large.pdf");
        const int runs = records > 100000 ? 1 : 3;
        std::vector<double> rt, rm, rs, ra, pt, pm;
        for (int r = 0; r < runs; ++r) {
            const ChildResult rep = runChild(QStringLiteral("report"), db, pdf, records);
            const ChildResult plain = runChild(QStringLiteral("plain"), db, pdf, records);
            rt.push_back(rep.ms), rm.push_back(rep.peakMb), rs.push_back(rep.stallMs), ra.push_back(rep.stallAtMs);
            pt.push_back(plain.ms), pm.push_back(plain.peakMb);
        }
        std::printf("\none project's %d help IDs, 10 ms timer, median of %d:\n", records, runs);
        std::printf("  report run       %9.1f ms, peak memory %7.1f MB above its start, longest stall %.1f ms "
                    "(from %.0f ms)\n",
                    median(rt), median(rm), median(rs), median(ra));
        std::printf("  plain PDF writer %9.1f ms, peak memory %7.1f MB above its start\n", median(pt), median(pm));
        QFile::remove(pdf);
    }
    setDialogs(nullptr);
    return ratio <= 1.5 ? 0 : 1;
}
