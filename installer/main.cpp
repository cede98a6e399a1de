// PluginInstaller: installs the contextual-menu plug-in for the current user
// or for all users, or removes it; see InstallerCommandLine.h.
#include "InstallerCommandLine.h"
#include "PrivilegedMode.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QString error;
    std::optional<InstallerOptions> options = parseInstallerArguments(arguments, &error);
    if (!options || !answerWithoutDisplay(*options, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    if (options->mode == InstallerOptions::Mode::Privileged) {
        // No display and no user interface as root.
        QCoreApplication app(argc, argv);
        return PrivilegedMode::run(options->privilegedArguments);
    }
    if (options->answers) {
        // Nothing is asked: no display is needed.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("PluginInstaller"));
        return runInstaller(*options);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("PluginInstaller"));
    return runInstaller(*options);
}
