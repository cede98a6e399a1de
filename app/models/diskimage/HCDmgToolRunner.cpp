/*
 * Starts the disk-image command as a child process, waits for it in a way that suits the calling
 * thread, and hands back its output, error text and outcome in one result. On the main thread the
 * wait is an event loop with a timer that asks about cancelling; on other threads it is a loop of
 * short blocking waits. Both paths meet again to empty the pipes before the outcome is judged. The
 * result's own methods then read the collected bytes: a reason to show, a property list, or the
 * sign of a refused password.
 */
#include "HCDmgToolRunner.h"

#include "HCDmgPropertyList.h"
#include "HdiutilLocation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
// False too when there is no application object, so qApp is not dereferenced before one exists.
bool onMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == qApp->thread();
}
}  // namespace

std::chrono::milliseconds& HCDmgToolRunner::pollInterval()
{
    // Handed out by reference, so an assignment through pollInterval() changes every later wait in
    // the process.
    static std::chrono::milliseconds interval(200);
    return interval;
}

bool HCDmgToolRunner::keepWorking(quint64 done, quint64 total, const CancelFunction& cancelled, const ProgressFunction& progress)
{
    // One clock for the process's work: the first call starts it.
    thread_local QElapsedTimer sinceServed;
    // Calls that come too soon return true without asking `cancelled`, so a stop is noticed only
    // at the next served call. The first call on a thread finds the clock invalid and is served at
    // once.
    if (sinceServed.isValid() && sinceServed.elapsed() < pollInterval().count())
        return true;
    sinceServed.start();
    // `done` is capped, so 300 of 200 is told as 100; a total of 0 tells nothing and avoids the
    // division.
    if (progress && total > 0)
        progress(int(std::min(done, total) * 100 / total));
    if (onMainThread())
        QCoreApplication::processEvents(cancelled ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    return !(cancelled && cancelled());
}

QString HCDmgToolRunner::commandPath()
{
    return QString::fromStdString(halcyon::hdiutilCommandPath());
}

HCDmgRunResult HCDmgToolRunner::run(const QStringList& arguments, const std::optional<QByteArray>& feed,
                                    const CancelFunction& cancelled, const ProgressFunction& progress)
{
    HCDmgRunResult result;
    // Output as it comes, its progress lines told at once.
    qsizetype scanned = 0;
    // `scanned` is the start of the first line not yet complete. If "PERCENT:4" arrives first and
    // "2\n" later, nothing is told until the newline is there, and then 42 once.
    const auto drainOutput = [&](QProcess& process) {
        result.standardOutput += process.readAllStandardOutput();
        if (!progress)
            return;
        for (qsizetype end; (end = result.standardOutput.indexOf('\n', scanned)) >= 0; scanned = end + 1) {
            const QByteArray line = result.standardOutput.mid(scanned, end - scanned);
            if (line.startsWith("PERCENT:"))
                progress(line.mid(8).toInt());
        }
    };
    QProcess process;
    process.setProgram(commandPath());
    process.setArguments(arguments);
    // Without a feed the command reads an immediate end of input instead of waiting for somebody
    // to type.
    if (!feed)
        process.setStandardInputFile(QProcess::nullDevice());
    // The command goes when the application goes, crash or not: it then
    // clears away what it had half made and stops its own helpers.
    const pid_t application = ::getpid();
    // Runs in the child before the command replaces it. The death signal covers only a parent that
    // dies after prctl(); if the application was gone already, the child has another parent by
    // now, and the comparison ends it.
    process.setChildProcessModifier([application] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != application)
            ::_exit(127);
    });
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // QProcess does not send finished() for a command that failed to start, so that error has to
    // end the loop itself.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    const bool mainThread = onMainThread();
    if (progress)
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, [&] { drainOutput(process); });
    QTimer poll;
    if (cancelled && mainThread) {
        // `result.cancelled` makes this a single request: terminate() is sent once, and the loop
        // goes on until the command has really ended.
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!result.cancelled && cancelled()) {
                result.cancelled = true;
                process.terminate();
            }
        });
        poll.start(pollInterval());
    }
    process.start();
    if (!process.waitForStarted(-1)) {
        result.standardError = QCoreApplication::translate("HCDmgToolRunner", "The disk-image command cannot be started: %1")
                                   .arg(process.errorString())
                                   .toUtf8();
        return result;
    }
    if (feed) {
        process.write(*feed);
        process.closeWriteChannel();
    }
    if (mainThread) {
        // The command may have ended while waitForStarted() ran. Its quit() would then have come
        // before exec() and been lost, and the loop would never return.
        if (process.state() != QProcess::NotRunning)
            loop.exec(cancelled ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    } else {
        // waitForFinished() answers false for a timeout and also for a process that is no longer
        // running; the state check tells the two apart.
        while (!process.waitForFinished(int(pollInterval().count()))) {
            if (process.state() == QProcess::NotRunning)
                break;
            if (progress)
                drainOutput(process);
            if (!result.cancelled && cancelled && cancelled()) {
                result.cancelled = true;
                process.terminate();
            }
        }
    }
    // Whatever the command wrote last is still in the pipes.
    drainOutput(process);
    result.standardError = process.readAllStandardError();
    result.succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // A command may still exit with 0 after it was asked to stop; a cancelled run never counts as
    // a success.
    if (result.cancelled)
        result.succeeded = false;
    if (process.exitStatus() != QProcess::NormalExit && result.standardError.isEmpty())
        result.standardError = QCoreApplication::translate("HCDmgToolRunner", "The disk-image command was stopped.").toUtf8();
    return result;
}

QString HCDmgRunResult::reason() const
{
    if (succeeded)
        return {};
    // Only the last line counts. "hdiutil: create failed - No space left" gives "No space left":
    // 10 is the length of " failed - ".
    const QList<QByteArray> lines = standardError.trimmed().split('\n');
    QString last = QString::fromUtf8(lines.isEmpty() ? QByteArray() : lines.last()).trimmed();
    // "hdiutil: VERB failed - REASON": the reason alone.
    const qsizetype dash = last.indexOf(QLatin1String(" failed - "));
    if (last.startsWith(QLatin1String("hdiutil: ")) && dash >= 0)
        last = last.mid(dash + 10);
    if (last.isEmpty())
        last = QCoreApplication::translate("HCDmgToolRunner", "The disk-image command failed.");
    return last;
}

std::optional<QVariant> HCDmgRunResult::propertyList() const
{
    // A licence text may come before the list.
    const qsizetype start = standardOutput.indexOf("<?xml");
    if (start < 0)
        return std::nullopt;
    return HCDmgParsePropertyList(standardOutput.mid(start));
}

bool HCDmgRunResult::isAuthenticationError() const
{
    return !succeeded && standardError.endsWith("Authentication error\n");
}
