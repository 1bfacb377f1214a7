// Loading a large text file into the viewer, against a plain reader that only splits it into
// lines with memchr. Each run happens in a child process of its own, so that its peak memory
// (VmHWM) is its own.
//
// Targets: the viewer's throughput at least half the plain reader's; its peak memory above the
// process's start at most 1.3 times the file size plus 16 bytes a line.
//
// Usage: bench_viewer [file] [megabytes]   (default /tmp/quillbox_bench_viewer.txt, 200 MB)
#include "data/globals.h"
#include "viewer/text_viewer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include "viewer/viewer_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Result {
    double seconds = 0;
    long long lines = 0;
    long long startKb = 0;    // resident memory before the load
    long long peakKb = 0;     // VmHWM after it
    double layoutSeconds = 0; // the list laying out its rows after the load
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

void generate(const std::string& path, long long megabytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(2);
    }
    std::mt19937_64 rng(20261222);
    std::uniform_int_distribution<int> length(0, 200);
    std::uniform_int_distribution<int> letter(32, 126);
    const long long target = megabytes * 1000 * 1000;
    std::string line;
    long long written = 0;
    while (written < target) {
        line.assign(static_cast<size_t>(length(rng)), ' ');
        for (char& c : line)
            c = static_cast<char>(letter(rng));
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), f);
        written += static_cast<long long>(line.size());
    }
    std::fclose(f);
}

Result plainReader(const std::string& path)
{
    Result r;
    r.startKb = statusKb("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<char> buf(size_t(1) << 20);
    ssize_t n;
    bool open = false; // bytes after the last line end
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
        const char* p = buf.data();
        const char* end = p + n;
        while (const void* q = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
            ++r.lines;
            p = static_cast<const char*>(q) + 1;
        }
        open = p != end;
    }
    if (open)
        ++r.lines;
    ::close(fd);
    r.seconds = clock.nsecsElapsed() / 1e9;
    r.peakKb = statusKb("VmHWM:");
    return r;
}

Result viewerLoad(const std::string& path, int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QWidget window;
    qb::ControlSpec spec;
    spec.number = 10;
    spec.kind = qb::ControlKind::Custom;
    auto* list = static_cast<qb::ViewerList*>(qb::makeViewerList(spec, &window));
    list->setGeometry(0, 0, 600, 400);
    window.resize(600, 400);
    window.show();
    qb::TextViewer viewer(list);
    QCoreApplication::processEvents();

    Result r;
    r.startKb = statusKb("VmRSS:");
    QEventLoop loop;
    QObject::connect(&viewer, &qb::TextViewer::loadFinished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    viewer.CheckViewerFile(qb::fitted(qb::fromUtf8(path), 48));
    if (viewer.isLoading())
        loop.exec();
    r.seconds = clock.nsecsElapsed() / 1e9;
    // Let the list lay out its rows, as the user would see them.
    QElapsedTimer layout;
    layout.start();
    QCoreApplication::processEvents();
    r.layoutSeconds = layout.nsecsElapsed() / 1e9;
    r.lines = viewer.viewerLines().count();
    r.peakKb = statusKb("VmHWM:");
    return r;
}

// Runs one measurement in a child process and reads its result through a pipe.
Result inChild(const std::string& mode, const std::string& path, int argc, char** argv)
{
    int fds[2];
    if (::pipe(fds) != 0)
        std::exit(2);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const Result r = mode == "plain" ? plainReader(path) : viewerLoad(path, argc, argv);
        if (::write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r))
            _exit(3);
        _exit(0);
    }
    ::close(fds[1]);
    Result r;
    if (::read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r))
        std::fprintf(stderr, "%s run failed\n", mode.c_str());
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : "/tmp/quillbox_bench_viewer.txt";
    const long long megabytes = argc > 2 ? std::atoll(argv[2]) : 200;
    QFile existing(QString::fromStdString(path));
    if (!existing.exists() || existing.size() < megabytes * 1000 * 1000) {
        std::printf("generating %s (%lld MB)\n", path.c_str(), megabytes);
        generate(path, megabytes);
    }
    const double size = static_cast<double>(QFile(QString::fromStdString(path)).size());

    // Warm the page cache, then five runs of each, taken in turn; the best and the median count.
    inChild("plain", path, argc, argv);
    std::vector<Result> plains, viewers;
    for (int i = 0; i < 5; ++i) {
        plains.push_back(inChild("plain", path, argc, argv));
        viewers.push_back(inChild("viewer", path, argc, argv));
    }
    auto byTime = [](const Result& a, const Result& b) { return a.seconds < b.seconds; };
    std::sort(plains.begin(), plains.end(), byTime);
    std::sort(viewers.begin(), viewers.end(), byTime);
    const Result plain = plains.front(), viewer = viewers.front();
    const double medianRatio = plains[2].seconds / viewers[2].seconds;
    const double mb = size / 1e6;
    const double plainRate = mb / plain.seconds, viewerRate = mb / viewer.seconds;
    const double usedMb = static_cast<double>(viewer.peakKb - viewer.startKb) * 1024.0 / 1e6;
    const double allowedMb = (1.3 * size + 16.0 * static_cast<double>(viewer.lines)) / 1e6;
    std::printf("file: %.1f MB, %lld lines\n", mb, plain.lines);
    std::printf("plain memchr reader: %.3f s, %.0f MB/s, peak %lld kB\n", plain.seconds, plainRate, plain.peakKb);
    std::printf("viewer with progress window: %.3f s, %.0f MB/s, %lld lines, peak %lld kB (%lld kB at start)\n",
                viewer.seconds, viewerRate, viewer.lines, viewer.peakKb, viewer.startKb);
    const bool fastEnough = viewerRate >= 0.5 * plainRate;
    const bool smallEnough = usedMb <= allowedMb;
    const bool sameLines = viewer.lines == plain.lines;
    std::printf("throughput: %.2f of the plain reader's, best runs (median runs %.2f; target >= 0.50): %s\n",
                viewerRate / plainRate, medianRatio, fastEnough ? "met" : "MISSED");
    std::printf("list layout after the load: %.3f s\n", viewer.layoutSeconds);
    std::printf("memory: %.1f MB above the start, allowed %.1f MB (1.3 x size + 16 B a line): %s\n", usedMb, allowedMb,
                smallEnough ? "met" : "MISSED");
    std::printf("lines: %s\n", sameLines ? "both readers agree" : "DIFFER");
    return fastEnough && smallEnough && sameLines ? 0 : 1;
}
