// Start-up time: process start until the toolbar is on screen, against a bare Qt Widgets program
// showing one label (bench_startup_label, linked to Qt Widgets only). Goal: at most 1.1 times it.
//
//   bench_startup [--runs N] [--quillbox PATH] [--xvfb]
//
// Runs under QT_QPA_PLATFORM=offscreen unless a platform is set; --xvfb starts an X server of its
// own (Xvfb) and runs both programs on it through xcb, as on a desktop. Each prints "shown" once
// its first paint is done (the program with QUILLBOX_TRACE=1); the time from its start until that
// line arrives is taken. The two take turns, in the order A B B A, and the medians are compared.
// The program is ended as a desktop ends it (SIGTERM), so that every start finds what a start
// after a clean exit finds: no lock file, no socket.
#include "figures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Milliseconds from start to the "shown" line; -1 when it never came.
double timeToShown(const QString& program, const QProcessEnvironment& env, const QString& workDir, bool gently)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(workDir);
    QElapsedTimer t;
    p.start(program, {});
    t.start();
    QByteArray out;
    double ms = -1;
    while (t.elapsed() < 20000 && p.state() != QProcess::NotRunning) {
        if (p.waitForReadyRead(20)) {
            out += p.readAllStandardOutput();
            if (out.contains("shown\n")) {
                ms = double(t.nsecsElapsed()) / 1e6;
                break;
            }
        }
    }
    if (gently && p.state() != QProcess::NotRunning) {
        p.terminate();
        if (p.waitForFinished(5000))
            return ms;
        std::fprintf(stderr, "%s did not end on SIGTERM\n", qPrintable(program));
    }
    p.kill();
    p.waitForFinished(5000);
    return ms;
}

// Files a run left in the runtime directory (a lock or socket it did not remove), removed.
int clearLeftovers(const QString& dir)
{
    int n = 0;
    for (const QFileInfo& f : QDir(dir).entryInfoList(QDir::Files | QDir::System | QDir::Hidden)) {
        QFile::remove(f.filePath());
        ++n;
    }
    return n;
}

void describe(const char* what, const std::vector<double>& v)
{
    std::printf("%-34s median %6.1f ms  (min %.1f, max %.1f)\n", what, bench::median(v), bench::lowest(v),
                bench::highest(v));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 21;
    bool xvfb = false;
    QString quillbox = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../src/shell/quillbox"));
    const QString anchor = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bench_startup_label"));
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--xvfb"))
            xvfb = true;
        else if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--quillbox") && i + 1 < args.size())
            quillbox = QFileInfo(args[++i]).absoluteFilePath(); // the programs start in a folder of their own
    }
    for (const QString& p : {quillbox, anchor}) {
        if (!QFileInfo(p).isExecutable()) {
            std::fprintf(stderr, "no program at %s (build the target bench_startup, or pass --quillbox PATH)\n",
                         qPrintable(p));
            return 2;
        }
    }

    // A desktop session's runtime directory is a tmpfs (/run/user/UID); so is the one used here, so
    // that the lock file costs what it costs there and not a disk sync.
    const QString sessionRuntime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString runtimeParent = !sessionRuntime.isEmpty()                            ? sessionRuntime
                                  : QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm")
                                                                                       : QDir::tempPath();
    QTemporaryDir runtime(runtimeParent + QStringLiteral("/quillbox-bench-XXXXXX")), work;
    if (!runtime.isValid() || !work.isValid()) {
        std::fprintf(stderr, "cannot make the bench directories\n");
        return 2;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QProcess server;
    if (xvfb) {
        // The server says which display it took once it is ready to take clients.
        server.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                      QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("1280x1024x24")});
        if (!server.waitForStarted(5000) || !server.waitForReadyRead(10000)) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return 2;
        }
        const QByteArray display = server.readLine().trimmed();
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(display));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    } else if (!env.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QUILLBOX_DATABASE"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QUILLBOX_TRACE"), QStringLiteral("1"));

    auto ours = [&] { return timeToShown(quillbox, env, work.path(), true); };
    auto bare = [&] { return timeToShown(anchor, env, work.path(), false); };
    // Two of each first, so that both start from a warm file cache.
    for (int i = 0; i < 2; ++i)
        bare(), ours();
    int leftovers = clearLeftovers(runtime.path());

    std::vector<double> anchorMs, oursMs;
    for (int i = 0; i < runs; ++i) {
        double a, q;
        if (i % 2 == 0) {
            a = bare();
            q = ours();
        } else {
            q = ours();
            a = bare();
        }
        leftovers += clearLeftovers(runtime.path());
        if (a < 0 || q < 0) {
            std::fprintf(stderr, "a run did not show its window (one label %.1f, quillbox %.1f)\n", a, q);
            return 1;
        }
        anchorMs.push_back(a);
        oursMs.push_back(q);
    }
    if (xvfb) {
        server.terminate();
        server.waitForFinished(5000);
    }
    const QString platform = env.value(QStringLiteral("QT_QPA_PLATFORM"));
    std::printf("platform %s%s, runtime directory %s, %d runs each, taking turns\n", qPrintable(platform),
                xvfb ? " (Xvfb)" : "", qPrintable(runtimeParent), runs);
    describe("bare Qt program showing one label", anchorMs);
    describe("quillbox toolbar", oursMs);
    if (leftovers)
        std::printf("warning: %d files were left in the runtime directory by runs that did not end cleanly\n",
                    leftovers);
    const std::string name = "start-up to the toolbar shown, " + (xvfb ? std::string("Xvfb") : platform.toStdString());
    const bool met = bench::atMost(name, "bare Qt program showing one label", bench::median(oursMs),
                                   bench::median(anchorMs), "ms", 1.10);
    return met ? 0 : 1;
}
