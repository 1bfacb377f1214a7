// A help-ID report of one project's 1,000 records, in a table of 1,000,000 records against a
// table holding only those 1,000, each run from start to the PDF written.
//
// Figures: the run with the progress window's own 10 ms timer (what the user waits), and with the
// timer at 0 ms, which leaves the reading, the page layout and the drawing (the work itself).
// Target: the work on the large table takes at most 1.5 times the work on the small one.
//
// Usage: bench_report [directory]   (default /tmp/quillbox_bench_report; the two databases are
// built there once and reused)
#include "data/context.h"
#include "data/globals.h"
#include "desktop/print_model.h"
#include "reports/report_run.h"
#include "store/text_qstring.h"
#include "dialogs/dialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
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
void build(const QString& path, int records)
{
    QFile::remove(path);
    Station st(path.toStdString());
    Context ctx(st);
    TableUse use(ctx, {TableId::Projects, TableId::Helpids});
    ctx.clear(TableId::Projects);
    ctx.set({TableId::Projects, PRJ::PROJECTNAME}, T("Target"));
    ctx.add(TableId::Projects);
    const int step = records / ProjectRecords;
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

void ensure(const QString& dir, const QString& name, int records)
{
    const QString path = dir + QLatin1Char('/') + name;
    const QString marker = path + QStringLiteral(".built");
    if (QFileInfo::exists(path) && QFileInfo::exists(marker))
        return;
    std::printf("building %s (%d records)...\n", qPrintable(path), records);
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    build(path, records);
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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QuietDialogs quiet;
    setDialogs(&quiet);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/quillbox_bench_report");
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
    setDialogs(nullptr);
    return ratio <= 1.5 ? 0 : 1;
}
