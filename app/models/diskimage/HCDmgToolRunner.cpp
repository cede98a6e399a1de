#include "HCDmgToolRunner.h"

#include "HCDmgPropertyList.h"
#include "HdiutilLocation.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QThread>

QString HCDmgToolRunner::commandPath()
{
    return QString::fromStdString(halcyon::hdiutilCommandPath());
}

HCDmgRunResult HCDmgToolRunner::run(const QStringList& arguments, const std::optional<QByteArray>& feed)
{
    HCDmgRunResult result;
    QProcess process;
    process.setProgram(commandPath());
    process.setArguments(arguments);
    if (!feed)
        process.setStandardInputFile(QProcess::nullDevice());
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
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
    const bool mainThread = QCoreApplication::instance() && QThread::currentThread() == qApp->thread();
    if (mainThread) {
        if (process.state() != QProcess::NotRunning)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    } else {
        process.waitForFinished(-1);
    }
    // Whatever the command wrote last is still in the pipes.
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    result.succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (process.exitStatus() != QProcess::NormalExit && result.standardError.isEmpty())
        result.standardError = QCoreApplication::translate("HCDmgToolRunner", "The disk-image command was stopped.").toUtf8();
    return result;
}

QString HCDmgRunResult::reason() const
{
    if (succeeded)
        return {};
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
