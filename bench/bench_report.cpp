// The help-ID report of one project's 10,000, 100,000 and 1,000,000 records, from start to the PDF
// written, against a plain program that draws the same pages with QPdfWriter: the title, the
// project line and the headings on every page, 43 lines a page, each line the help ID and the
// procedure. Each run is a process of its own; ours and the plain program run in turn, medians over
// the runs. Memory is the whole process's peak (VmHWM) above its resident memory at the start of
// main.
//
// Figures (one FIGURE line each, for bench/run-all):
// - time: ours / the plain program's, goal at most 1.10 (runs without the stall probe, whose calls
//   would wake our GUI thread and not the plain program's);
// - memory: ours above the plain program's, goal at most 5 MB more;
// - the longest GUI-thread stall of the report (stall probe: a call posted every millisecond from
//   another thread; runs of their own), against a frame of 16 ms;
// - a project's 1,000 records in a table of 1,000,000 against a table of those 1,000 only: goal at
//   most 1.50 (the report reads the project's range, not the table).
//
// Usage: bench_report [directory] [--quick]   (default /tmp/quillbox_bench_report; the databases
// are built there once and reused; --quick leaves out the 1,000,000 records)
#include "../tests/support/stall_probe.h"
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
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using namespace qb;

// Notices are dropped, not shown.
class QuietDialogs final : public Dialogs {
public:
    int message(const MessageRequest&) override { return AnswerOk; }
    std::optional<QString> openFile(const QString&, const FileFilters&, const QString&) override { return {}; }
    [[noreturn]] void halt(const QString& text) override
    {
        std::fprintf(stderr, "halt: %s\n", qPrintable(text));
        std::exit(1);
    }
    void notice(const QString&, const QString&) override {}
};

QString helpId(int i)
{
    return QStringLiteral("H%1").arg(i, 7, 10, QLatin1Char('0'));
}

QString procedure(int i)
{
    return QStringLiteral("Proc%1").arg(i % 5000);
}

// `records` help IDs; every `step`-th in key order belongs to "Target", the others to 999 other
// projects.
void build(const QString& path, int records, int step)
{
    QFile::remove(path);
    Station st(path.toStdString());
    Context ctx(st);
    TableUse use(ctx, {TableId::Projects, TableId::Helpids});
    ctx.clear(TableId::Projects);
    ctx.set({TableId::Projects, PRJ::PROJECTNAME}, T("Target"));
    ctx.add(TableId::Projects);
    ctx.begin(TableId::Helpids, 2);
    for (int i = 0; i < records; ++i) {
        ctx.clear(TableId::Helpids);
        ctx.set({TableId::Helpids, HEL::HELPIDS}, fromQString(helpId(i)));
        ctx.set({TableId::Helpids, HEL::PROJECTNAME},
                i % step == 0 ? T("Target")
                              : fromQString(QStringLiteral("P%1").arg(i % 1000, 3, 10, QLatin1Char('0'))));
        ctx.set({TableId::Helpids, HEL::PROCEDURENAME}, fromQString(procedure(i)));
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

QString ensure(const QString& dir, const QString& name, int records, int step)
{
    const QString path = dir + QLatin1Char('/') + name;
    const QString marker = path + QStringLiteral(".built");
    if (QFileInfo::exists(path) && QFileInfo::exists(marker))
        return path;
    std::fprintf(stderr, "building %s (%d records)...\n", qPrintable(path), records);
    build(path, records, step);
    QFile m(marker);
    m.open(QIODevice::WriteOnly);
    return path;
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

// Ours: the report run on the database, to its end. Returns the records printed.
int reportRun(const QString& db, const QString& pdf)
{
    Station st(db.toStdString());
    Station::setMain(&st);
    setPrintPdfOverride(pdf);
    globals().SelectedProject = fitted(T("Target"), 20);
    ReportRun run(ReportId::PrnHelpId, st);
    QEventLoop loop;
    QObject::connect(&run, &ReportRun::finished, &loop, &QEventLoop::quit);
    run.start();
    if (!run.isFinished())
        loop.exec();
    Station::setMain(nullptr);
    return run.outcome().ok ? run.recordsPrinted() : -1;
}

// The plain program: the same pages, drawn straight into a PDF.
int plainRun(const QString& pdf, int records)
{
    QPdfWriter writer(pdf);
    writer.setResolution(1200);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    QPainter p(&writer);
    auto font = [&](int points, bool bold, bool underline) {
        return QFont(makeFont(FontSpec{QStringLiteral("Arial"), points, bold, false, underline}), &writer);
    };
    const QFont title = font(14, true, true), project = font(12, true, false), heading = font(10, true, true),
                detail = font(10, false, false);
    const double dot = 1.2; // dots a thousandth of an inch
    auto ascent = [&](const QFont& f) { return QFontMetricsF(f, &writer).ascent(); };
    const double titleAscent = ascent(title), projectAscent = ascent(project), headingAscent = ascent(heading),
                 detailAscent = ascent(detail);
    // Texts placed by their top left corner, as the report places them.
    auto text = [&](double fontAscent, int x, int y, const QString& s) {
        p.drawText(QPointF(x * dot, y * dot + fontAscent), s);
    };
    const int lineHeight = static_cast<int>(QFontMetricsF(detail, &writer).lineSpacing() / dot + 0.5);
    const int perPage = 7000 / lineHeight;
    for (int i = 0; i < records; ++i) {
        const int line = i % perPage;
        if (line == 0) {
            if (i > 0)
                writer.newPage();
            p.setFont(title);
            text(titleAscent, 1000, 1000, QStringLiteral("Help Ids"));
            p.setFont(project);
            text(projectAscent, 1000, 1313, QStringLiteral("Project:"));
            text(projectAscent, 1729, 1313, QStringLiteral("Target"));
            p.setFont(heading);
            text(headingAscent, 1000, 1625, QStringLiteral("Help ID:"));
            text(headingAscent, 2875, 1625, QStringLiteral("Procedure or Control:"));
            p.setFont(detail);
        }
        const int y = 2000 + line * lineHeight;
        text(detailAscent, 1000, y, helpId(i));
        text(detailAscent, 2875, y, procedure(i));
    }
    return p.end() ? records : -1;
}

// A child's run ("report", "plain", or "stall": the report watched by the stall probe). Prints
// "milliseconds peak-kB start-kB stall-ms records".
int child(const char* mode, const QString& db, const QString& pdf, int records, long long startKb)
{
    // The fonts ready, as in a program that has shown its windows: for both, before the clock.
    (void)QFontMetricsF(makeFont(FontSpec{QStringLiteral("Arial"), 10, false})).height();
    const bool watched = std::strcmp(mode, "stall") == 0;
    qbtest::StallProbe probe;
    if (watched)
        probe.start();
    QElapsedTimer t;
    t.start();
    const int printed = std::strcmp(mode, "plain") == 0 ? plainRun(pdf, records) : reportRun(db, pdf);
    const double ms = t.nsecsElapsed() / 1e6;
    probe.stop();
    std::printf("%.2f %lld %lld %.2f %d\n", ms, statusKb("VmHWM:"), startKb, probe.longestMs(), printed);
    return printed == records ? 0 : 1;
}

struct ChildResult {
    double ms = -1;
    double peakMb = 0; // above the child's start
    double stallMs = 0;
};

ChildResult runChild(const QString& mode, const QString& db, const QString& pdf, int records)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--child"), mode, db, pdf, QString::number(records)});
    ChildResult r;
    if (!p.waitForFinished(1200000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s run failed: %s\n", qPrintable(mode), p.readAllStandardError().constData());
        return r;
    }
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
    if (f.size() == 5) {
        r.ms = f[0].toDouble();
        r.peakMb = (f[1].toDouble() - f[2].toDouble()) / 1024.0;
        r.stallMs = f[3].toDouble();
    }
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One line for bench/run-all: name, anchor, ours, the anchor's value, the ratio, the goal, met.
bool figure(const QString& name, const char* anchor, const QString& ours, const QString& anchorValue, double ratio,
            const QString& goal, bool met)
{
    std::printf("FIGURE\t%s\t%s\t%s\t%s\t%.2f\t%s\t%s\n", qPrintable(name), anchor, qPrintable(ours),
                qPrintable(anchorValue), ratio, qPrintable(goal), met ? "yes" : "no");
    std::fflush(stdout);
    return met;
}

QString msText(double ms)
{
    return QString::number(ms, 'f', 1) + QStringLiteral(" ms");
}

QString mbText(double mb)
{
    return QString::number(mb, 'f', 1) + QStringLiteral(" MB");
}

} // namespace

int main(int argc, char** argv)
{
    const long long startKb = statusKb("VmRSS:"); // from the start of the process
    if (argc == 6 && std::strcmp(argv[1], "--child") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        QuietDialogs quiet;
        setDialogs(&quiet);
        const int rc = child(argv[2], QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]),
                             std::atoi(argv[5]), startKb);
        setDialogs(nullptr);
        return rc;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool quick = false;
    QString dir = QStringLiteral("/tmp/quillbox_bench_report");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else
            dir = QString::fromLocal8Bit(argv[i]);
    }
    QDir().mkpath(dir);
    const QString pdf = dir + QStringLiteral("/out.pdf");
    bool allMet = true;

    struct Size {
        int records;
        const char* label;
        int runs;
    };
    std::vector<Size> sizes{{10000, "10k", 7}, {100000, "100k", 5}, {1000000, "1M", 3}};
    if (quick)
        sizes.pop_back();
    for (const Size& s : sizes) {
        const QString db = ensure(dir, QStringLiteral("project%1.sqlite").arg(s.records), s.records, 1);
        runChild(QStringLiteral("report"), db, pdf, s.records); // the caches warmed
        std::vector<double> rt, rm, rs, pt, pm;
        for (int r = 0; r < s.runs; ++r) {
            const ChildResult ours = runChild(QStringLiteral("report"), db, pdf, s.records);
            const ChildResult plain = runChild(QStringLiteral("plain"), db, pdf, s.records);
            rt.push_back(ours.ms), rm.push_back(ours.peakMb);
            pt.push_back(plain.ms), pm.push_back(plain.peakMb);
        }
        for (int r = 0; r < std::min(s.runs, 3); ++r)
            rs.push_back(runChild(QStringLiteral("stall"), db, pdf, s.records).stallMs);
        const QString label = QString::fromLatin1(s.label);
        const double ourMs = median(rt), plainMs = median(pt), ourMb = median(rm), plainMb = median(pm);
        allMet = figure(QStringLiteral("report of %1 records").arg(label), "plain QPdfWriter program", msText(ourMs),
                        msText(plainMs), ourMs / plainMs, QStringLiteral("<= 1.10"), ourMs / plainMs <= 1.10) &&
                 allMet;
        allMet =
            figure(QStringLiteral("report memory, %1 records").arg(label), "plain QPdfWriter program", mbText(ourMb),
                   mbText(plainMb), ourMb / plainMb, QStringLiteral("<= +5.0 MB"), ourMb - plainMb <= 5.0) &&
            allMet;
        allMet = figure(QStringLiteral("report longest GUI step, %1 records").arg(label), "a frame", msText(median(rs)),
                        QStringLiteral("16.0 ms"), median(rs) / 16.0, QStringLiteral("<= 1.00"), median(rs) <= 16.0) &&
                 allMet;
    }

    // A project's 1,000 records: within a table of 1,000,000, and alone.
    const QString small = ensure(dir, QStringLiteral("small.sqlite"), 1000, 1);
    const QString big = ensure(dir, QStringLiteral("big.sqlite"), 1000000, 1000);
    runChild(QStringLiteral("report"), big, pdf, 1000);
    std::vector<double> st, bt;
    for (int r = 0; r < 7; ++r) {
        st.push_back(runChild(QStringLiteral("report"), small, pdf, 1000).ms);
        bt.push_back(runChild(QStringLiteral("report"), big, pdf, 1000).ms);
    }
    const double ratio = median(bt) / median(st);
    allMet = figure(QStringLiteral("report of 1,000 records in 1,000,000"), "the same 1,000 alone", msText(median(bt)),
                    msText(median(st)), ratio, QStringLiteral("<= 1.50"), ratio <= 1.5) &&
             allMet;
    QFile::remove(pdf);
    return allMet ? 0 : 1;
}
