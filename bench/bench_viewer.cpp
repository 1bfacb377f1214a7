// The text viewer against plain tools, on source-like text and on a file of line ends only: wall
// time until the rows are on screen (the load and its first paint, all the user waits for), peak
// memory and the longest stall of the GUI thread; and the list's key response against a plain
// QListView over the same lines. Each run is a child process of its own, so that its memory is its
// own; every figure is the median of several runs, taken in turn with its baselines.
//
// Baselines: `cat file`, `wc -l file` and a plain indexer that maps the file and records each line's
// offset with memchr (8 bytes a line).
// Targets: the viewer loads at least half as fast as the plain indexer; its anonymous memory stays
// within the file's size plus 8 bytes a line (file-backed pages counted apart); no GUI-thread stall
// over 50 ms; End, Ctrl+End and PageDown on 2 million lines within 1.5 times a plain QListView.
//
// With --print, only printing the 2 million lines (33,899 pages, to a PDF): time, memory and the longest
// stall while it prints. Target: memory that does not grow with the pages; no stall over 50 ms.
//
// Usage: bench_viewer [--dir DIR] [--runs N] [--quick] [--print]
//   DIR (default /tmp/quillbox_bench_viewer) gets the test files, made once and reused; --quick
//   leaves out the 2 GB file.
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
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Result {
    double seconds = 0;
    long long lines = 0;
    long long peakKb = 0;        // peak resident memory, file-backed pages included
    long long peakAnonKb = 0;    // peak anonymous memory (-1: not sampled)
    double stallMs = -1;         // longest GUI-thread stall (-1: no GUI thread)
    double stallAt = 0;          // seconds into the run when it began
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
// The runs

Result plainIndexer(const std::string& path)
{
    Result r;
    const long long startAnon = statusKb("RssAnon:");
    QElapsedTimer clock;
    clock.start();
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct stat st {};
    ::fstat(fd, &st);
    const size_t size = static_cast<size_t>(st.st_size);
    const char* data = static_cast<const char*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
    std::vector<uint64_t> starts;
    const char* p = data;
    const char* end = data + size;
    while (p < end) {
        starts.push_back(static_cast<uint64_t>(p - data));
        const void* q = std::memchr(p, '\n', static_cast<size_t>(end - p));
        p = q ? static_cast<const char*>(q) + 1 : end;
    }
    r.seconds = clock.nsecsElapsed() / 1e9;
    r.lines = static_cast<long long>(starts.size());
    r.peakAnonKb = statusKb("RssAnon:") - startAnon;
    ::munmap(const_cast<char*>(data), size);
    ::close(fd);
    r.ok = true;
    return r;
}

// Samples the GUI thread: the longest gap between two ticks of a 1 ms timer, and the peak of
// anonymous memory.
class Monitor {
public:
    Monitor()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    void tick()
    {
        const qint64 now = clock_.nsecsElapsed();
        if (now - last_ > longest_) {
            longest_ = now - last_;
            longestAt_ = last_;
        }
        last_ = now;
        if (++ticks_ % 10 == 0)
            sample();
    }
    void sample() { peakAnon_ = std::max(peakAnon_, statusKb("RssAnon:")); }
    double longestMs() const { return longest_ / 1e6; }
    double longestAtSeconds() const { return longestAt_ / 1e9; } // when the longest stall began
    long long peakAnonKb() const { return peakAnon_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    qint64 longestAt_ = 0;
    long long peakAnon_ = 0;
    long long ticks_ = 0;
};

qb::ControlSpec listSpec()
{
    qb::ControlSpec spec;
    spec.number = 10;
    spec.kind = qb::ControlKind::Custom;
    return spec;
}

// The viewer in a window: from CheckViewerFile to the first paint of the list after the load.
Result viewerRun(const std::string& path, int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QWidget window;
    auto* list = static_cast<qb::ViewerList*>(qb::makeViewerList(listSpec(), &window));
    list->setGeometry(0, 0, 600, 400);
    window.resize(600, 400);
    window.show();
    qb::TextViewer viewer(list);
    QCoreApplication::processEvents();

    Result r;
    Monitor monitor;
    bool loaded = false, painted = false;
    struct PaintWatch : QObject {
        bool* loaded;
        bool* painted;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint && *loaded)
                *painted = true;
            return false;
        }
    } watch;
    watch.loaded = &loaded;
    watch.painted = &painted;
    list->viewport()->installEventFilter(&watch);
    QObject::connect(&viewer, &qb::TextViewer::loadFinished, [&] {
        loaded = true;
        list->viewport()->update();
    });
    QElapsedTimer clock;
    const long long startAnon = statusKb("RssAnon:");
    monitor.start();
    clock.start();
    viewer.CheckViewerFile(qb::fitted(qb::fromUtf8(path), 48));
    // On until the paint has been done and the loop has come round once more.
    while (!painted)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
    r.seconds = clock.nsecsElapsed() / 1e9;
    monitor.tick(); // the time since the last tick counts too
    monitor.sample();
    r.stallMs = monitor.longestMs();
    r.peakAnonKb = monitor.peakAnonKb() - startAnon; // the load's own, above the window's
    r.lines = viewer.viewerLines().count();
    r.ok = viewer.state() == qb::TextViewer::State::Filled;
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
    QWidget window;
    window.resize(600, 400);
    Result r;
    if (plain) {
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
        auto* list = static_cast<qb::ViewerList*>(qb::makeViewerList(listSpec(), &window));
        list->setGeometry(0, 0, 600, 400);
        window.show();
        qb::TextViewer viewer(list);
        QEventLoop loop;
        QObject::connect(&viewer, &qb::TextViewer::loadFinished, &loop, &QEventLoop::quit);
        viewer.CheckViewerFile(qb::fitted(qb::fromUtf8(path), 48));
        if (viewer.isLoading())
            loop.exec();
        QCoreApplication::processEvents();
        r.lines = viewer.viewerLines().count();
        timeKeys(list, r);
    }
    r.ok = true;
    return r;
}

// Notices are dropped, not shown.
class QuietDialogs final : public qb::Dialogs {
public:
    int message(const qb::MessageRequest&) override { return qb::AnswerOk; }
    std::optional<QString> openFile(const QString&, const qb::FileFilters&, const QString&) override { return {}; }
    [[noreturn]] void halt(const QString&) override { std::exit(1); }
    void notice(const QString&, const QString&) override {}
};

// Loads the file, then prints it to a PDF: from Print to the job's end.
Result printRun(const std::string& path, const std::string& pdf, int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QuietDialogs quiet;
    qb::setDialogs(&quiet);
    QWidget window;
    auto* list = static_cast<qb::ViewerList*>(qb::makeViewerList(listSpec(), &window));
    list->setGeometry(0, 0, 600, 400);
    window.resize(600, 400);
    window.show();
    qb::TextViewer viewer(list);
    QEventLoop loop;
    QObject::connect(&viewer, &qb::TextViewer::loadFinished, &loop, &QEventLoop::quit);
    viewer.CheckViewerFile(qb::fitted(qb::fromUtf8(path), 48));
    if (viewer.isLoading())
        loop.exec();
    QCoreApplication::processEvents();
    qb::setPrintPdfOverride(QString::fromStdString(pdf));
    Result r;
    Monitor monitor;
    const long long startAnon = statusKb("RssAnon:");
    QElapsedTimer clock;
    monitor.start();
    clock.start();
    bool printed = false;
    QObject::connect(&viewer, &qb::TextViewer::printFinished, [&] { printed = true; });
    viewer.PrintViewerText();
    // The pages go out from the event loop; the job ends with printFinished.
    while (!printed)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    r.seconds = clock.nsecsElapsed() / 1e9;
    monitor.tick(); // the time since the last tick counts too
    monitor.sample();
    r.stallMs = monitor.longestMs();
    r.stallAt = monitor.longestAtSeconds();
    r.peakAnonKb = monitor.peakAnonKb() - startAnon;
    r.lines = viewer.viewerLines().count();
    r.ok = fileSize(pdf) > 0;
    qb::setDialogs(nullptr);
    return r;
}

// A child process: either a function of ours, or a program.
Result inChild(const std::function<Result()>& run)
{
    int fds[2];
    if (::pipe(fds) != 0)
        std::exit(2);
    QElapsedTimer clock;
    clock.start();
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
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    r.peakKb = usage.ru_maxrss;
    return r;
}

Result program(const char* name, const std::string& path)
{
    Result r;
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        if (std::strcmp(name, "wc") == 0)
            ::execlp("wc", "wc", "-l", path.c_str(), static_cast<char*>(nullptr));
        else
            ::execlp(name, name, path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    r.seconds = clock.nsecsElapsed() / 1e9;
    r.peakKb = usage.ru_maxrss;
    r.peakAnonKb = -1;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

Result median(std::vector<Result> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Result& a, const Result& b) { return a.seconds < b.seconds; });
    Result m = runs[runs.size() / 2];
    auto mid = [&](auto get) {
        std::vector<double> v;
        for (const Result& r : runs)
            v.push_back(get(r));
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    m.peakKb = static_cast<long long>(mid([](const Result& r) { return double(r.peakKb); }));
    m.peakAnonKb = static_cast<long long>(mid([](const Result& r) { return double(r.peakAnonKb); }));
    m.stallMs = mid([](const Result& r) { return r.stallMs; });
    for (int k = 0; k < 3; ++k)
        m.keyMs[k] = mid([k](const Result& r) { return r.keyMs[k]; });
    for (const Result& r : runs)
        m.ok = m.ok && r.ok;
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    std::string dir = "/tmp/quillbox_bench_viewer";
    int runs = 5;
    bool quick = false, print = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            dir = argv[++i];
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--print") == 0)
            print = true;
    }
    ::mkdir(dir.c_str(), 0755);
    const std::string keysPath = dir + "/source-2M-lines.txt";
    if (fileSize(keysPath) <= 0) {
        std::fprintf(stderr, "generating %s\n", keysPath.c_str());
        generateSource(keysPath, INT64_MAX, 2000000);
    }
    if (print) {
        const Result pr = inChild([&] { return printRun(keysPath, dir + "/printed.pdf", argc, argv); });
        std::printf("printing %lld lines to a PDF: %.1f s, anonymous memory %.1f MB above the loaded viewer, longest "
                    "stall %.1f ms (%.2f s in)%s\n",
                    pr.lines, pr.seconds, pr.peakAnonKb / 1024.0, pr.stallMs, pr.stallAt, pr.ok ? "" : " (FAILED)");
        ::unlink((dir + "/printed.pdf").c_str());
        return pr.ok && pr.stallMs <= 50 ? 0 : 1;
    }
    struct File {
        std::string name;
        long long bytes;
        bool lineEnds;
    };
    std::vector<File> files = {{"source-2MB.txt", 2000000, false},
                               {"source-200MB.txt", 200000000, false},
                               {"source-2GB.txt", 2000000000, false},
                               {"line-ends-256MB.txt", 256LL << 20, true}};
    if (quick)
        files.erase(files.begin() + 2);
    bool allMet = true;
    std::printf("%-20s %-16s %9s %9s %11s %11s %9s\n", "file", "run", "seconds", "MB/s", "peak RSS MB", "anon MB",
                "stall ms");
    for (const File& f : files) {
        const std::string path = dir + "/" + f.name;
        if (fileSize(path) != f.bytes && !(fileSize(path) > 0 && !f.lineEnds && fileSize(path) >= f.bytes)) {
            std::fprintf(stderr, "generating %s\n", path.c_str());
            if (f.lineEnds)
                generateLineEnds(path, f.bytes);
            else
                generateSource(path, f.bytes);
        }
        const double mb = static_cast<double>(fileSize(path)) / 1e6;
        // One of each to warm the page cache, then the runs in turn.
        program("cat", path);
        std::vector<Result> cat, wc, plain, viewer;
        for (int i = 0; i < runs; ++i) {
            cat.push_back(program("cat", path));
            wc.push_back(program("wc", path));
            plain.push_back(inChild([&] { return plainIndexer(path); }));
            viewer.push_back(inChild([&] { return viewerRun(path, argc, argv); }));
        }
        const Result c = median(cat), w = median(wc), p = median(plain), v = median(viewer);
        auto row = [&](const char* what, const Result& r) {
            std::printf("%-20s %-16s %9.3f %9.0f %11.1f %11s %9s%s\n", f.name.c_str(), what, r.seconds, mb / r.seconds,
                        r.peakKb / 1024.0,
                        r.peakAnonKb < 0 ? "-" : QByteArray::number(r.peakAnonKb / 1024.0, 'f', 1).constData(),
                        r.stallMs < 0 ? "-" : QByteArray::number(r.stallMs, 'f', 1).constData(),
                        r.ok ? "" : "  (FAILED)");
        };
        row("cat", c);
        row("wc -l", w);
        row("mmap+memchr index", p);
        row("viewer", v);
        const double allowedMb = (static_cast<double>(fileSize(path)) + 8.0 * static_cast<double>(p.lines)) / (1 << 20);
        const bool fast = v.seconds <= 2.0 * p.seconds;
        const bool small = v.peakAnonKb / 1024.0 <= allowedMb;
        const bool smooth = v.stallMs <= 50.0;
        const bool same = v.lines == p.lines;
        std::printf("%-20s lines %lld; viewer at %.2f of the indexer's throughput (>= 0.50: %s); anonymous memory "
                    "%.1f MB of %.1f allowed (%s); longest stall %.1f ms (<= 50: %s); lines %s\n",
                    f.name.c_str(), p.lines, p.seconds / v.seconds, fast ? "met" : "MISSED", v.peakAnonKb / 1024.0,
                    allowedMb, small ? "met" : "MISSED", v.stallMs, smooth ? "met" : "MISSED",
                    same ? "agree" : "DIFFER");
        allMet = allMet && fast && small && smooth && same;
    }

    // Key response on 2 million lines of source-like text.
    std::vector<Result> plainKeys, viewerKeys;
    for (int i = 0; i < std::min(runs, 3); ++i) {
        plainKeys.push_back(inChild([&] { return keysRun(keysPath, true, argc, argv); }));
        viewerKeys.push_back(inChild([&] { return keysRun(keysPath, false, argc, argv); }));
    }
    const Result pk = median(plainKeys), vk = median(viewerKeys);
    const char* keys[] = {"End", "Ctrl+End", "PageDown"};
    std::printf("key response on %lld lines, ms (median): plain QListView / viewer\n", pk.lines);
    for (int k = 0; k < 3; ++k) {
        const double ratio = vk.keyMs[k] / pk.keyMs[k];
        std::printf("  %-9s %7.3f / %7.3f  x%.2f (<= 1.50: %s)\n", keys[k], pk.keyMs[k], vk.keyMs[k], ratio,
                    ratio <= 1.5 ? "met" : "MISSED");
        allMet = allMet && ratio <= 1.5;
    }
    return allMet ? 0 : 1;
}
