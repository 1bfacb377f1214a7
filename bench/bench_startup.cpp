// Start-up time: process start until the toolbar is on screen, beside bare Qt programs that show a
// window of ten tool buttons, with and without one text. The fair baseline is the one with a text:
// the first text shown pays for the font system, as the toolbar's texts do. Target: at most 1.5
// times that bare program.
//
//   bench_startup [--runs N] [--quillbox PATH] [--xvfb]
//
// Runs under QT_QPA_PLATFORM=offscreen unless a platform is set; --xvfb starts an X server of its
// own (Xvfb) and runs every program on it through xcb, as on a desktop. Each copy prints "shown"
// once its window has been painted; the time until that line arrives is taken.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The bare program: ten tool buttons with icons, nothing else.
class BareWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent* e) override
    {
        QWidget::paintEvent(e);
        if (!reported_) {
            reported_ = true;
            std::puts("shown");
            std::fflush(stdout);
        }
    }

private:
    bool reported_ = false;
};

int runBare(int argc, char** argv, bool withText)
{
    QApplication app(argc, argv);
    BareWindow w;
    auto* layout = new QHBoxLayout(&w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QStyle::StandardPixmap icons[] = {
        QStyle::SP_FileIcon,          QStyle::SP_DirIcon,          QStyle::SP_DialogHelpButton,
        QStyle::SP_ComputerIcon,      QStyle::SP_DesktopIcon,      QStyle::SP_TrashIcon,
        QStyle::SP_DialogSaveButton,  QStyle::SP_DialogOpenButton, QStyle::SP_FileDialogDetailedView,
        QStyle::SP_MessageBoxQuestion};
    for (auto icon : icons) {
        auto* b = new QToolButton(&w);
        b->setIcon(w.style()->standardIcon(icon));
        b->setIconSize(QSize(24, 24));
        layout->addWidget(b);
    }
    // The first text shown pays for the font system (fontconfig): a cost of any window with text.
    if (withText)
        layout->addWidget(new QLabel(QStringLiteral("Larkspur"), &w));
    w.setWindowFlag(Qt::WindowStaysOnTopHint);
    w.show();
    return app.exec();
}

// Milliseconds from start to the "shown" line; -1 when it never came.
double timeToShown(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                   const QString& workDir)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(workDir);
    QElapsedTimer t;
    p.start(program, args);
    t.start();
    QByteArray out;
    double ms = -1;
    while (t.elapsed() < 20000 && p.state() != QProcess::NotRunning) {
        if (p.waitForReadyRead(20)) {
            out += p.readAllStandardOutput();
            if (out.contains("shown\n")) {
                ms = t.nsecsElapsed() / 1e6;
                break;
            }
        }
    }
    p.kill();
    p.waitForFinished(5000);
    return ms;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bare") == 0)
            return runBare(argc, argv, false);
        if (std::strcmp(argv[i], "--bare-text") == 0)
            return runBare(argc, argv, true);
    }
    QCoreApplication app(argc, argv);
    int runs = 15;
    bool xvfb = false;
    for (int i = 1; i < argc; ++i)
        xvfb = xvfb || std::strcmp(argv[i], "--xvfb") == 0;
    QString quillbox = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../src/shell/quillbox"));
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        if (args[i] == QLatin1String("--quillbox"))
            quillbox = args[i + 1];
    }
    if (!QFileInfo(quillbox).isExecutable()) {
        std::fprintf(stderr, "no quillbox program at %s (build target quillbox, or pass --quillbox PATH)\n",
                     qPrintable(quillbox));
        return 2;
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
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QUILLBOX_TRACE"), QStringLiteral("1"));

    const QString self = QCoreApplication::applicationFilePath();
    // One of each first, so that both start from a warm file cache.
    timeToShown(self, {QStringLiteral("--bare")}, env, work.path());
    timeToShown(quillbox, {}, env, work.path());

    std::vector<double> bare, bareText, ours;
    for (int i = 0; i < runs; ++i) {
        const double b = timeToShown(self, {QStringLiteral("--bare")}, env, work.path());
        const double t = timeToShown(self, {QStringLiteral("--bare-text")}, env, work.path());
        const double q = timeToShown(quillbox, {}, env, work.path());
        if (b < 0 || t < 0 || q < 0) {
            std::fprintf(stderr, "a run did not show its window (bare %.1f, with text %.1f, quillbox %.1f)\n", b, t, q);
            return 1;
        }
        bare.push_back(b);
        bareText.push_back(t);
        ours.push_back(q);
    }
    if (xvfb) {
        server.terminate();
        server.waitForFinished(5000);
    }
    const double mb = median(bare), mt = median(bareText), mq = median(ours);
    const double ratio = mq / mt;
    std::printf("platform            %s%s\n", qPrintable(env.value(QStringLiteral("QT_QPA_PLATFORM"))),
                xvfb ? " (Xvfb)" : "");
    std::printf("runtime directory   %s\n", qPrintable(runtimeParent));
    std::printf("runs                %d each, alternating\n", runs);
    std::printf("bare Qt, 10 buttons median %.1f ms  (min %.1f, max %.1f)\n", mb,
                *std::min_element(bare.begin(), bare.end()), *std::max_element(bare.begin(), bare.end()));
    std::printf("bare Qt + one label median %.1f ms  (min %.1f, max %.1f)\n", mt,
                *std::min_element(bareText.begin(), bareText.end()),
                *std::max_element(bareText.begin(), bareText.end()));
    std::printf("quillbox toolbar    median %.1f ms  (min %.1f, max %.1f)\n", mq,
                *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()));
    std::printf("ratio to the bare program with a label  %.2f  (target <= 1.50: %s)\n", ratio,
                ratio <= 1.5 ? "met" : "NOT met");
    std::printf("ratio to the bare program without text  %.2f\n", mq / mb);
    return ratio <= 1.5 ? 0 : 1;
}
