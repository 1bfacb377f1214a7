// The text viewer against the fastest plain indexers, each load in a fresh process of its own:
// wall time from CheckViewerFile until the rows are on screen (the load, the rows painted and the
// loop come to rest: all the user waits for), the load's memory and the longest GUI-thread stall;
// then the list's key response against a plain QListView, and the longest stall while a file prints.
//
// Anchors, each in a fresh process, run in turn with ours (interleaved), medians over the runs:
// - a pre-faulted mmap (MAP_POPULATE) searched with memchr, each line's offset kept (8 bytes a line);
// - pread in 128 KiB reads searched with memchr, the offsets kept the same way.
// Their time runs from open() to the last offset kept, the page cache warm for every run.
//
// Figures (one FIGURE line each, for bench/run-all):
// - load speed at 2 MB, 20 MB, 200 MB and 2 GB of source-like text, and a file of line ends only:
//   anchor time / ours, goal at least 0.90;
// - load memory: the whole process's peak resident memory (VmHWM, anonymous and file-backed pages,
//   exact, reset just before the load) above its resident memory then, against the file's size
//   plus 8 bytes a line; goal at most 1.00;
// - the longest GUI-thread stall of each load (stall probe: a call posted every millisecond from
//   another thread; runs of their own, so that its calls do not slow the timed ones), against a
//   frame of 16 ms;
// - End, Ctrl+End and PageDown on 2 million lines against a plain QListView: goal at most 1.50;
// - the longest GUI-thread stall while 437,000 lines print to a PDF, against 16 ms.
//
// Usage: bench_viewer [--dir DIR] [--runs N] [--quick] [--only TEXT]
//   DIR (default /tmp/quillbox_bench_viewer) gets the test files, made once and reused; --quick
//   leaves out the 2 GB file; --only runs the loads whose file name holds TEXT, and nothing else.
#include "../tests/support/stall_probe.h"
#include "data/globals.h"
#include "desktop/print_model.h"
#include "dialogs/dialogs.h"
#include "viewer/text_viewer.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QListView>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Result {
    double seconds = 0;
    long long lines = 0;
    long long peakKb = 0;        // VmHWM above the resident memory when the load began
    double stallMs = -1;         // longest GUI-thread stall (-1: no GUI thread)
    double keyMs[3] = {0, 0, 0}; // End, Ctrl+End, PageDown: median response
    bool ok = false;
};

long long statusKb(const char* key)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long long kb = -1;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0) {
            kb = std::atoll(line + n + 1);
            break;
        }
    std::fclose(f);
    return kb;
}

// The peak resident memory starts again from the present (Linux 4.0 and later); returns the
// resident memory now.
long long resetPeak()
{
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    return statusKb("VmRSS:");
}

// ---------------------------------------------------------------------------------------------
// Test files

// Source-like text: files of a few hundred to a few thousand lines one after the other, each
// with LF or CRLF line ends, indented statements, comments, blank lines, and now and then a very
// long line (generated data). About 20,000 lines a megabyte, as source code has.
void generateSource(const std::string& path, long long bytes, long long maxLines = -1)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(2);
    }
    std::mt19937_64 rng(20261222);
    static const char* words[] = {"index", "count",  "result", "value", "buffer", "record", "field",  "project",
                                  "name",  "length", "offset", "table", "key",    "list",   "window", "control",
                                  "error", "status", "page",   "row",   "column", "text",   "file",   "line"};
    static const char* keywords[] = {"if (", "for (", "while (", "return ", "auto ", "const int ", "case ", ""};
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::string out, line;
    long long written = 0, lines = 0;
    while (written < bytes && (maxLines < 0 || lines < maxLines)) {
        const bool crlf = pick(2) == 0;
        const int fileLines = 200 + pick(2800);
        for (int i = 0; i < fileLines && written < bytes && (maxLines < 0 || lines < maxLines); ++i) {
            line.clear();
            const int kind = pick(100);
            const int indent = pick(5) * 4;
            if (kind < 12) {
                // blank
            } else if (kind < 24) {
                line.assign(indent, ' ');
                line += "// ";
                for (int w = 2 + pick(8); w > 0; --w)
                    line += std::string(words[pick(24)]) + ' ';
            } else if (kind < 32) {
                line.assign(indent, ' ');
                line += pick(2) ? "}" : "{";
            } else if (kind == 99 && pick(4000) == 0) {
                line.assign(static_cast<size_t>(10000 + pick(1000000)), 'A' + static_cast<char>(pick(26)));
            } else {
                line.assign(indent, ' ');
                line += keywords[pick(8)];
                line += words[pick(24)];
                line += " = ";
                line += words[pick(24)];
                line += '(';
                line += words[pick(24)];
                line += ", ";
                line += std::to_string(pick(1000));
                line += ") + ";
                line += words[pick(24)];
                line += " * ";
                line += words[pick(24)];
                line += ';';
            }
            line += crlf ? "\r\n" : "\n";
            out += line;
            written += static_cast<long long>(line.size());
            ++lines;
            if (out.size() > (1 << 20)) {
                std::fwrite(out.data(), 1, out.size(), f);
                out.clear();
            }
        }
    }
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
}

void generateLineEnds(const std::string& path, long long bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const std::string block(1 << 20, '\n');
    for (long long left = bytes; left > 0; left -= static_cast<long long>(block.size()))
        std::fwrite(block.data(), 1, static_cast<size_t>(std::min<long long>(left, block.size())), f);
    std::fclose(f);
}

long long fileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// ---------------------------------------------------------------------------------------------
// The anchors: plain indexers that keep each line's offset. A CRLF file has the same line starts
// whether CR is looked for or not; a lone CR does not occur in the files here.

void keepStarts(const char* p, const char* end, uint64_t base, bool& atStart, std::vector<uint64_t>& starts,
                const char* origin)
{
    while (p < end) {
        if (atStart)
            starts.push_back(base + static_cast<uint64_t>(p - origin));
        const void* q = std::memchr(p, '\n', static_cast<size_t>(end - p));
        if (!q) {
            atStart = false;
            return;
        }
        p = static_cast<const char*>(q) + 1;
        atStart = true;
    }
}

// An anchor's run: from open() to the last offset kept, and its peak memory above its start. The
// indexer gives back what it holds until then (a mapping); nothing when it failed.
using Indexer = std::function<std::optional<std::function<void()>>(int fd, std::vector<uint64_t>& starts)>;

Result indexerRun(const std::string& path, const Indexer& index)
{
    Result r;
    const long long before = resetPeak();
    QElapsedTimer clock;
    clock.start();
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<uint64_t> starts;
    const auto release = index(fd, starts);
    r.seconds = clock.nsecsElapsed() / 1e9;
    r.ok = fd >= 0 && release.has_value();
    r.lines = static_cast<long long>(starts.size());
    r.peakKb = statusKb("VmHWM:") - before;
    if (release && *release)
        (*release)();
    ::close(fd);
    return r;
}

Result mmapIndexer(const std::string& path)
{
    return indexerRun(path, [](int fd, std::vector<uint64_t>& starts) -> std::optional<std::function<void()>> {
        struct stat st {};
        ::fstat(fd, &st);
        const size_t size = static_cast<size_t>(st.st_size);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (mapped == MAP_FAILED)
            return std::nullopt;
        const char* data = static_cast<const char*>(mapped);
        bool atStart = true;
        keepStarts(data, data + size, 0, atStart, starts, data);
        return [mapped, size] { ::munmap(mapped, size); };
    });
}

Result preadIndexer(const std::string& path)
{
    return indexerRun(path, [](int fd, std::vector<uint64_t>& starts) -> std::optional<std::function<void()>> {
        constexpr size_t Block = 128 << 10;
        std::vector<char> buf(Block);
        bool atStart = true;
        uint64_t offset = 0;
        for (ssize_t n; (n = ::pread(fd, buf.data(), Block, static_cast<off_t>(offset))) > 0;
             offset += static_cast<uint64_t>(n))
            keepStarts(buf.data(), buf.data() + n, offset, atStart, starts, buf.data());
        return std::function<void()>();
    });
}

// ---------------------------------------------------------------------------------------------
// Ours

qb::ControlSpec listSpec()
{
    qb::ControlSpec spec;
    spec.number = 10;
    spec.kind = qb::ControlKind::Custom;
    return spec;
}

// Notices are dropped, not shown.
class QuietDialogs final : public qb::Dialogs {
public:
    int message(const qb::MessageRequest&) override { return qb::AnswerOk; }
    std::optional<QString> openFile(const QString&, const qb::FileFilters&, const QString&) override { return {}; }
    [[noreturn]] void halt(const QString&) override { std::exit(1); }
    void notice(const QString&, const QString&) override {}
};

// A browse window's viewer part, up and painted before anything is timed.
struct ViewerWindow {
    ViewerWindow() : list(static_cast<qb::ViewerList*>(qb::makeViewerList(listSpec(), &window))), viewer(list)
    {
        list->setGeometry(0, 0, 600, 400);
        window.resize(600, 400);
        window.show();
        QCoreApplication::processEvents();
    }
    // Loads and waits for the end.
    void load(const std::string& path)
    {
        QEventLoop loop;
        QObject::connect(&viewer, &qb::TextViewer::loadFinished, &loop, &QEventLoop::quit);
        viewer.CheckViewerFile(qb::fitted(qb::fromUtf8(path), 48));
        if (viewer.isLoading())
            loop.exec();
        QCoreApplication::processEvents();
    }
    QWidget window;
    qb::ViewerList* list;
    qb::TextViewer viewer;
};

// `watched`: with the stall probe running (its calls wake the GUI thread: runs of their own).
Result viewerRun(const std::string& path, bool watched, int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QuietDialogs quiet;
    qb::setDialogs(&quiet);
    ViewerWindow w;
    // The rows are on screen once the list has painted some after the load began.
    struct PaintWatch : QObject {
        qb::ViewerList* list = nullptr;
        bool painted = false;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint && list->rowCount() > 0)
                painted = true;
            return false;
        }
    } watch;
    watch.list = w.list;
    w.list->viewport()->installEventFilter(&watch);
    bool loaded = false;
    QObject::connect(&w.viewer, &qb::TextViewer::loadFinished, [&] { loaded = true; });

    Result r;
    qbtest::StallProbe probe;
    const long long before = resetPeak();
    if (watched)
        probe.start();
    QElapsedTimer clock;
    clock.start();
    w.viewer.CheckViewerFile(qb::fitted(qb::fromUtf8(path), 48));
    while (!loaded || !watch.painted)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents(); // what the end of the load set in motion
    r.seconds = clock.nsecsElapsed() / 1e9;
    probe.stop();
    r.peakKb = statusKb("VmHWM:") - before;
    r.stallMs = probe.longestMs();
    r.lines = w.viewer.viewerLines().count();
    r.ok = w.viewer.state() == qb::TextViewer::State::Filled;
    qb::setDialogs(nullptr);
    return r;
}

// The plain baseline for key response: a QListView with uniform rows over a model that holds the
// lines as strings.
class PlainLines : public QAbstractListModel {
public:
    explicit PlainLines(std::vector<QString> lines) : lines_(std::move(lines)) {}
    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(lines_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        return lines_[static_cast<size_t>(index.row())];
    }

private:
    std::vector<QString> lines_;
};

// Median milliseconds from a key press to the list painted again, for End, Ctrl+End, PageDown.
void timeKeys(QAbstractScrollArea* list, Result& r)
{
    list->setFocus();
    auto press = [&](int key, Qt::KeyboardModifiers mods) {
        QKeyEvent down(QEvent::KeyPress, key, mods);
        QElapsedTimer t;
        t.start();
        QCoreApplication::sendEvent(list, &down);
        QCoreApplication::processEvents();
        list->viewport()->repaint();
        return t.nsecsElapsed() / 1e6;
    };
    std::vector<double> times[3];
    for (int i = 0; i < 15; ++i) {
        press(Qt::Key_Home, Qt::NoModifier);
        times[0].push_back(press(Qt::Key_End, Qt::NoModifier));
        press(Qt::Key_Home, Qt::ControlModifier);
        times[1].push_back(press(Qt::Key_End, Qt::ControlModifier));
        press(Qt::Key_Home, Qt::NoModifier);
        for (int k = 0; k < 5; ++k)
            times[2].push_back(press(Qt::Key_PageDown, Qt::NoModifier));
    }
    for (int k = 0; k < 3; ++k) {
        std::sort(times[k].begin(), times[k].end());
        r.keyMs[k] = times[k][times[k].size() / 2];
    }
}

Result keysRun(const std::string& path, bool plain, int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Result r;
    if (plain) {
        QWidget window;
        window.resize(600, 400);
        std::vector<QString> lines;
        {
            std::ifstream in(path, std::ios::binary);
            std::string l;
            while (std::getline(in, l)) {
                if (!l.empty() && l.back() == '\r')
                    l.pop_back();
                lines.push_back(QString::fromUtf8(l.data(), static_cast<qsizetype>(std::min<size_t>(l.size(), 1024))));
            }
        }
        auto* model = new PlainLines(std::move(lines));
        auto* view = new QListView(&window);
        view->setUniformItemSizes(true);
        view->setFont(qb::makeFont(qb::FontSpec{QStringLiteral("Arial"), 8, true}));
        view->setModel(model);
        view->setGeometry(0, 0, 600, 400);
        window.show();
        QCoreApplication::processEvents();
        view->setCurrentIndex(model->index(0, 0));
        r.lines = model->rowCount({});
        timeKeys(view, r);
    } else {
        ViewerWindow w;
        w.load(path);
        r.lines = w.viewer.viewerLines().count();
        timeKeys(w.list, r);
    }
    r.ok = true;
    return r;
}

// Loads the file, then prints it to a PDF: the longest stall from Print to the job's end.
Result printRun(const std::string& path, const std::string& pdf, int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QuietDialogs quiet;
    qb::setDialogs(&quiet);
    ViewerWindow w;
    w.load(path);
    qb::setPrintPdfOverride(QString::fromStdString(pdf));
    Result r;
    qbtest::StallProbe probe;
    probe.start();
    QElapsedTimer clock;
    clock.start();
    bool printed = false;
    QObject::connect(&w.viewer, &qb::TextViewer::printFinished, [&] { printed = true; });
    w.viewer.PrintViewerText();
    while (!printed)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    r.seconds = clock.nsecsElapsed() / 1e9;
    probe.stop();
    r.stallMs = probe.longestMs();
    r.lines = w.viewer.viewerLines().count();
    r.ok = fileSize(pdf) > 0;
    qb::setDialogs(nullptr);
    return r;
}

// A run in a fresh process of its own.
Result inChild(const std::function<Result()>& run)
{
    int fds[2];
    if (::pipe(fds) != 0)
        std::exit(2);
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const Result r = run();
        if (::write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r))
            _exit(3);
        _exit(0);
    }
    ::close(fds[1]);
    Result r;
    if (::read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r))
        r.ok = false;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return r;
}

double medianOf(std::vector<Result>& runs, double Result::*field)
{
    std::vector<double> v;
    for (const Result& r : runs)
        v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Result median(std::vector<Result> runs)
{
    Result m;
    m.seconds = medianOf(runs, &Result::seconds);
    m.stallMs = medianOf(runs, &Result::stallMs);
    std::vector<long long> peaks;
    for (const Result& r : runs)
        peaks.push_back(r.peakKb);
    std::sort(peaks.begin(), peaks.end());
    m.peakKb = peaks[peaks.size() / 2];
    for (int k = 0; k < 3; ++k) {
        std::vector<double> v;
        for (const Result& r : runs)
            v.push_back(r.keyMs[k]);
        std::sort(v.begin(), v.end());
        m.keyMs[k] = v[v.size() / 2];
    }
    m.lines = runs.front().lines;
    m.ok = true;
    for (const Result& r : runs)
        m.ok = m.ok && r.ok && r.lines == m.lines;
    return m;
}

// One line for bench/run-all: name, anchor, ours, the anchor's value, the ratio, the goal, met.
bool figure(const std::string& name, const char* anchor, const std::string& ours, const std::string& anchorValue,
            double ratio, bool atLeast, double goal)
{
    const bool met = atLeast ? ratio >= goal : ratio <= goal;
    std::printf("FIGURE\t%s\t%s\t%s\t%s\t%.2f\t%s %.2f\t%s\n", name.c_str(), anchor, ours.c_str(), anchorValue.c_str(),
                ratio, atLeast ? ">=" : "<=", goal, met ? "yes" : "no");
    std::fflush(stdout);
    return met;
}

std::string ms(double seconds)
{
    return QByteArray::number(seconds * 1000, 'f', 2).toStdString() + " ms";
}

std::string mb(double kb)
{
    return QByteArray::number(kb / 1024, 'f', 1).toStdString() + " MB";
}

} // namespace

int main(int argc, char** argv)
{
    std::string dir = "/tmp/quillbox_bench_viewer";
    int runs = 0;
    bool quick = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            dir = argv[++i];
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
    }
    ::mkdir(dir.c_str(), 0755);
    struct File {
        std::string name;
        std::string label;
        long long bytes;
        bool lineEnds;
        int runs;
    };
    std::vector<File> files = {{"source-2MB.txt", "2 MB", 2000000, false, 15},
                               {"source-20MB.txt", "20 MB", 20000000, false, 9},
                               {"source-200MB.txt", "200 MB", 200000000, false, 5},
                               {"source-2GB.txt", "2 GB", 2000000000, false, 3},
                               {"line-ends-256MB.txt", "256 MB of line ends", 256LL << 20, true, 3}};
    if (quick)
        files.erase(files.begin() + 3);
    if (!only.empty())
        files.erase(std::remove_if(files.begin(), files.end(),
                                   [&](const File& f) { return f.name.find(only) == std::string::npos; }),
                    files.end());
    bool allMet = true;
    for (const File& f : files) {
        const std::string path = dir + "/" + f.name;
        if (fileSize(path) < f.bytes) {
            std::fprintf(stderr, "generating %s\n", path.c_str());
            if (f.lineEnds)
                generateLineEnds(path, f.bytes);
            else
                generateSource(path, f.bytes);
        }
        // Read once to warm the page cache, then ours and the anchors in turn.
        inChild([&] { return preadIndexer(path); });
        std::vector<Result> mapped, read, viewer;
        for (int i = 0; i < (runs > 0 ? runs : f.runs); ++i) {
            mapped.push_back(inChild([&] { return mmapIndexer(path); }));
            read.push_back(inChild([&] { return preadIndexer(path); }));
            viewer.push_back(inChild([&] { return viewerRun(path, false, argc, argv); }));
        }
        std::vector<Result> watched;
        for (int i = 0; i < 3; ++i)
            watched.push_back(inChild([&] { return viewerRun(path, true, argc, argv); }));
        const double stallMs = median(watched).stallMs;
        const Result m = median(mapped), p = median(read), v = median(viewer);
        if (!m.ok || !p.ok || !v.ok || v.lines != m.lines || p.lines != m.lines)
            std::fprintf(stderr, "%s: lines differ or a run failed: ours %lld, mmap %lld, pread %lld\n", f.name.c_str(),
                         v.lines, m.lines, p.lines);
        allMet = v.ok && v.lines == m.lines && allMet;
        const std::string what = "viewer load " + f.label;
        allMet =
            figure(what, "pre-faulted mmap + memchr", ms(v.seconds), ms(m.seconds), m.seconds / v.seconds, true, 0.9) &&
            allMet;
        allMet =
            figure(what, "pread + memchr", ms(v.seconds), ms(p.seconds), p.seconds / v.seconds, true, 0.9) && allMet;
        const double allowedKb = (static_cast<double>(fileSize(path)) + 8.0 * static_cast<double>(m.lines)) / 1024;
        allMet = figure("viewer load memory " + f.label, "file + 8 bytes a line", mb(double(v.peakKb)), mb(allowedKb),
                        double(v.peakKb) / allowedKb, false, 1.0) &&
                 allMet;
        allMet = figure("viewer load longest GUI step " + f.label, "a frame", ms(stallMs / 1000), "16.00 ms",
                        stallMs / 16.0, false, 1.0) &&
                 allMet;
        std::fprintf(stderr, "%s: %lld lines; mmap %.1f MB, pread %.1f MB above their start\n", f.name.c_str(), m.lines,
                     m.peakKb / 1024.0, p.peakKb / 1024.0);
    }

    if (!only.empty())
        return allMet ? 0 : 1;

    // Key response on 2 million lines of source-like text.
    const std::string keysPath = dir + "/source-2M-lines.txt";
    if (fileSize(keysPath) <= 0) {
        std::fprintf(stderr, "generating %s\n", keysPath.c_str());
        generateSource(keysPath, INT64_MAX, 2000000);
    }
    std::vector<Result> plainKeys, viewerKeys;
    for (int i = 0; i < 3; ++i) {
        plainKeys.push_back(inChild([&] { return keysRun(keysPath, true, argc, argv); }));
        viewerKeys.push_back(inChild([&] { return keysRun(keysPath, false, argc, argv); }));
    }
    const Result pk = median(plainKeys), vk = median(viewerKeys);
    const char* keys[] = {"End", "Ctrl+End", "PageDown"};
    for (int k = 0; k < 3; ++k)
        allMet = figure(std::string("viewer key ") + keys[k] + " on 2M lines", "plain QListView",
                        ms(vk.keyMs[k] / 1000), ms(pk.keyMs[k] / 1000), vk.keyMs[k] / pk.keyMs[k], false, 1.5) &&
                 allMet;

    // The longest stall while the 20 MB file prints.
    const std::string pdf = dir + "/printed.pdf";
    std::vector<Result> prints;
    for (int i = 0; i < 3; ++i)
        prints.push_back(inChild([&] { return printRun(dir + "/source-20MB.txt", pdf, argc, argv); }));
    ::unlink(pdf.c_str());
    const Result pr = median(prints);
    std::fprintf(stderr, "printing %lld lines: %.1f s\n", pr.lines, pr.seconds);
    allMet = figure("viewer print longest GUI step", "a frame", ms(pr.stallMs / 1000), "16.00 ms", pr.stallMs / 16.0,
                    false, 1.0) &&
             pr.ok && allMet;
    return allMet ? 0 : 1;
}
