/*
 * Turns the command line into InstallerOptions and carries out an install or uninstall with them.
 * Parsing settles the mode, the bundle and any answers given in advance; answerWithoutDisplay then
 * fills in or demands what a run without a display lacks; runInstaller hands everything to a
 * CMIDocument. Whether answers is set decides between a run that asks and one that does not. The
 * display check can set QT_QPA_PLATFORM, which Qt reads when the application object is built, so
 * it has to come before that.
 */
#include "InstallerCommandLine.h"

#include "CMIDocument.h"
#include "DisplayProbe.h"

#include <QCoreApplication>

namespace {

const QString usage = QStringLiteral(
    "usage: PluginInstaller [--for current-user|all-users [--newer replace|keep] [--restart now|later]] [BUNDLE]\n"
    "       PluginInstaller --uninstall [--restart now|later] [BUNDLE]");

}  // namespace

std::optional<InstallerOptions> parseInstallerArguments(const QStringList& arguments, QString* error)
{
    InstallerOptions options;
    // Counts only as the first word. Everything after it is passed on unparsed, because the
    // privileged mode has its own grammar; anywhere later the word is refused like an unknown
    // option.
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("--privileged")) {
        options.mode = InstallerOptions::Mode::Privileged;
        options.privilegedArguments = arguments.mid(1);
        return options;
    }
    // Each refusal gives the same usage text and an empty result; error may be null.
    const auto fail = [error] {
        if (error)
            *error = usage;
        return std::nullopt;
    };
    // These stay unset until their option is seen, which lets the checks below tell an option left
    // out from one given, and lets the loop refuse a repeated one.
    std::optional<QString> audience, newer, restart;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // An option that needs a value but stands last matches none of its branches and falls
        // through to the refusal of words starting with a dash. A second --for, --newer or
        // --restart ends there too.
        const bool hasValue = i + 1 < arguments.size();
        if (argument == QLatin1String("--uninstall")) {
            options.mode = InstallerOptions::Mode::Uninstall;
        } else if (argument == QLatin1String("--root") && hasValue) {
            options.allUsersRoot = arguments.at(++i);
        } else if (argument == QLatin1String("--for") && hasValue && !audience) {
            audience = arguments.at(++i);
        } else if (argument == QLatin1String("--newer") && hasValue && !newer) {
            newer = arguments.at(++i);
        } else if (argument == QLatin1String("--restart") && hasValue && !restart) {
            restart = arguments.at(++i);
        } else if (argument.startsWith(QLatin1Char('-')) || !options.bundle.isEmpty()) {
            // This also catches a second bundle path, since only one is taken.
            return fail();
        } else {
            options.bundle = argument;
        }
    }
    if ((audience && *audience != QLatin1String("current-user") && *audience != QLatin1String("all-users"))
        || (newer && *newer != QLatin1String("replace") && *newer != QLatin1String("keep"))
        || (restart && *restart != QLatin1String("now") && *restart != QLatin1String("later")))
        return fail();
    // Checked after the loop so that the order of the options does not matter. "--newer keep"
    // alone is refused, "--for all-users --newer keep" is accepted, and "--uninstall" goes with
    // --restart but not with --for or --newer.
    const bool uninstalling = options.mode == InstallerOptions::Mode::Uninstall;
    // An install asks first for whom: an answer to the later questions alone
    // would leave that one to a dialog. An uninstall asks nothing else.
    if (uninstalling ? bool(audience || newer) : bool((newer || restart) && !audience))
        return fail();
    // An unset optional compares unequal to any text, so answers not given become false: "--for
    // all-users" alone yields all users, keep a newer copy, do not restart. With neither option,
    // answers stays unset and the run asks.
    if (audience || restart)
        options.answers = InstallerAnswers{audience == QLatin1String("all-users"), newer == QLatin1String("replace"),
                                           restart == QLatin1String("now")};
    return options;
}

bool hasDisplay()
{
    const QByteArray platform = DisplayProbe::usablePlatform();
    if (platform.isEmpty())
        return false;
    // Qt is sent straight to the display that opens, past one that is gone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", platform);
    return true;
}

bool answerWithoutDisplay(InstallerOptions& options, QString* error)
{
    // The display is probed last, so a run that already has its answers, or is privileged, neither
    // opens one nor changes the environment.
    if (options.answers || options.mode == InstallerOptions::Mode::Privileged || hasDisplay())
        return true;
    if (options.mode == InstallerOptions::Mode::Uninstall) {
        // The default answers are all false, which means no restart.
        options.answers = InstallerAnswers{};
        return true;
    }
    if (error)
        *error = QStringLiteral("PluginInstaller: there is no display to ask on: say who to install for with "
                                "--for current-user or --for all-users.\n")
            + usage;
    return false;
}

int runInstaller(const InstallerOptions& options, const QString& privilegedProgram)
{
    // The default bundle is looked for beside the program, not in the working folder;
    // applicationDirPath needs the application object to exist.
    const QString bundle = options.bundle.isEmpty()
        ? QCoreApplication::applicationDirPath() + QLatin1Char('/') + defaultBundleFileName
        : options.bundle;
    CMIDocument document;
    document.setAllUsersRoot(options.allUsersRoot);
    document.setPrivilegedProgram(privilegedProgram);
    // Must be set before the install or uninstall starts, as the document asks its questions
    // during that call.
    if (options.answers)
        document.setAnswers(*options.answers);
    const bool done = options.mode == InstallerOptions::Mode::Uninstall ? document.uninstall(bundle)
                                                                         : document.readFromFile(bundle, CMIDocumentType);
    return done ? 0 : 1;
}
