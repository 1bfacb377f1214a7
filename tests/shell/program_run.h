#pragma once
// The real program started by a test: with these arguments, in this folder and environment, until
// it ends or shows its toolbar.
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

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
