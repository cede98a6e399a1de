#include "InstallerCommandLine.h"

#include "CMIDocument.h"

#include <QCoreApplication>

std::optional<InstallerOptions> parseInstallerArguments(const QStringList& arguments, QString* error)
{
    InstallerOptions options;
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("--privileged")) {
        options.mode = InstallerOptions::Mode::Privileged;
        options.privilegedArguments = arguments.mid(1);
        return options;
    }
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String("--uninstall")) {
            options.mode = InstallerOptions::Mode::Uninstall;
        } else if (argument == QLatin1String("--root") && i + 1 < arguments.size()) {
            options.allUsersRoot = arguments.at(++i);
        } else if (argument.startsWith(QLatin1Char('-')) || !options.bundle.isEmpty()) {
            if (error)
                *error = QStringLiteral("usage: PluginInstaller [BUNDLE] | PluginInstaller --uninstall [BUNDLE]");
            return std::nullopt;
        } else {
            options.bundle = argument;
        }
    }
    return options;
}

int runInstaller(const InstallerOptions& options, const QString& privilegedProgram)
{
    const QString bundle = options.bundle.isEmpty()
        ? QCoreApplication::applicationDirPath() + QLatin1Char('/') + defaultBundleFileName
        : options.bundle;
    CMIDocument document;
    document.setAllUsersRoot(options.allUsersRoot);
    document.setPrivilegedProgram(privilegedProgram);
    const bool done = options.mode == InstallerOptions::Mode::Uninstall ? document.uninstall(bundle)
                                                                         : document.readFromFile(bundle, CMIDocumentType);
    return done ? 0 : 1;
}
