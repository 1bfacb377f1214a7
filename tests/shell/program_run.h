#pragma once
// The real program started by a test: with these arguments, in this folder and environment, until
// it ends or shows its toolbar.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <functional>

namespace shelltest {

// How the program ended: its exit status (-1 when it crashed or ran past the time) and both outputs.
struct Run {
    int status = -1;
    QString out, err;
    QString all() const { return out + err; }
};

inline Run runProgram(const QStringList& args, const QString& workDir, const QProcessEnvironment& env,
                      int timeoutMs = 30000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(workDir);
    p.start(QStringLiteral(QUILLBOX_BIN), args);
    Run r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// The real program started and left running, in this folder and environment, until the object
// goes; `beforeStart` runs in the new process before the program does (to change its user, say).
struct RunningProgram {
    RunningProgram(const QStringList& args, const QString& workDir, const QProcessEnvironment& env,
                   const std::function<void()>& beforeStart = {})
    {
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(workDir);
        if (beforeStart)
            process.setChildProcessModifier(beforeStart);
        process.start(QStringLiteral(QUILLBOX_BIN), args);
        started = process.waitForStarted();
    }
    ~RunningProgram()
    {
        process.terminate();
        process.waitForFinished(15000);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    QProcess process;
    bool started = false;
};

// With QUILLBOX_TRACE=1 in its environment: whether the started program reports its toolbar shown
// within 30 seconds (false too when it ends before).
inline bool toolbarShown(QProcess& p)
{
    QByteArray out;
    for (int i = 0; i < 300 && !out.contains("shown\n") && p.state() == QProcess::Running; ++i) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
    }
    return out.contains("shown\n");
}

} // namespace shelltest
