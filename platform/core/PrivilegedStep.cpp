/*
 * Starts pkexec with the program and its arguments, spins a local event loop until it finishes,
 * and turns the exit status into an outcome. Failures before the start return the default result,
 * NotGranted with exit code -1, and a text.
 */
#include "PrivilegedStep.h"

#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>

namespace PrivilegedStep {

Outcome outcomeForExitStatus(int status)
{
    if (status == 0)
        return Outcome::Succeeded;
    // A step that itself exits with 126 or 127 cannot be told apart from a refusal, so it should
    // use other codes.
    if (status == 126 || status == 127)
        return Outcome::NotGranted;
    return Outcome::Failed;
}

Result run(const QString& program, const QStringList& arguments)
{
    Result result;
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty()) {
        result.errorOutput = QStringLiteral("pkexec is not installed");
        return result;
    }
    QProcess process;
    process.setProgram(pkexec);
    process.setArguments(QStringList{program} + arguments);
    // From a terminal without a graphical agent, pkexec asks on the terminal.
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start();
    if (!process.waitForStarted(-1)) {
        result.errorOutput = process.errorString();
        return result;
    }
    // If the process has already finished, its signal is past and the loop would never quit.
    if (process.state() != QProcess::NotRunning) {
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    result.errorOutput = QString::fromLocal8Bit(process.readAllStandardError());
    // After a crash there is no meaningful exit code, so it stays -1.
    if (process.exitStatus() != QProcess::NormalExit) {
        result.outcome = Outcome::Failed;
        return result;
    }
    result.exitCode = process.exitCode();
    result.outcome = outcomeForExitStatus(result.exitCode);
    return result;
}

}  // namespace PrivilegedStep
