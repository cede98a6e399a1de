// Runs the installer with the alerts answered from the command line and
// prints them, for tests that run it as another user:
//   installer_alert_driver "Answer|Answer|..." [PluginInstaller arguments]
// Prints "ALERT<TAB>title<TAB>text" and "PROMPT<TAB>text" lines.
#include "AlertAnswerer.h"
#include "InstallerCommandLine.h"

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("PluginInstaller"));
    QStringList arguments = QApplication::arguments().mid(1);
    if (arguments.isEmpty())
        return 2;
    AlertAnswerer answerer(arguments.takeFirst().split(QLatin1Char('|'), Qt::SkipEmptyParts));
    QString error;
    const std::optional<InstallerOptions> options = parseInstallerArguments(arguments, &error);
    if (!options)
        return 2;
    const int status = runInstaller(*options, QStringLiteral(PLUGININSTALLER));
    for (const QString& event : answerer.events)
        std::printf("%s\n", qPrintable(event));
    for (const QString& problem : answerer.problems)
        std::printf("PROBLEM\t%s\n", qPrintable(problem));
    return status;
}
