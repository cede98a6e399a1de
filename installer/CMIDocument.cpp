/*
 * Installs or removes a plug-in bundle and talks to the user meanwhile. readFromFile checks the
 * bundle, gathers what it learns in a Run and passes that to one of two install paths, chosen by
 * the answer about the audience. Either path asks before replacing a newer version, reads the new
 * copy's manifest back from disk, and normally ends in showSuccess, which reloads the bus's
 * service files before offering to restart the file managers. Questions go through alert, which
 * takes its answer from m_answers when they are set, so setAnswers must come before readFromFile
 * or uninstall.
 */
#include "CMIDocument.h"

#include "BundleInstallation.h"
#include "FileManagerRestart.h"
#include "PluginManifest.h"
#include "PrivilegedMode.h"
#include "SessionBus.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>

#include <unistd.h>

#include <cstdio>

// Filled once by readFromFile and then passed on as const. `all` starts out default-constructed
// because its places depend on m_allUsersRoot, so userCopy() works at once but allCopy() only
// after `all` has been assigned.
struct CMIDocument::Run {
    QString path;      // the bundle being installed
    QString fileName;  // its folder's name, which the copies take
    QString name;      // the plug-in's name in every message
    int version = 0;
    InstallPlaces user = InstallPlaces::forCurrentUser();
    InstallPlaces all;
    QString userCopy() const { return user.copyPath(fileName); }
    QString allCopy() const { return all.copyPath(fileName); }
};

// QFileInfo::exists() follows symbolic links and is false for a dangling one; the second test
// makes such a link count as an installed copy too.
static bool somethingAt(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

CMIDocument::CMIDocument(QObject* parent)
    : Document(parent)
{
}

// Requires m_answers to be set. The mapping follows the button order each caller gives alert: "All
// Users" is the second button of the audience question, so forAllUsers gives Alternate, while
// "Continue" and "Restart Now" come first, so their yes gives Default. A plain message has one
// button and gets Default.
CMIDocument::Answer CMIDocument::answerGiven(Question question) const
{
    switch (question) {
    case Question::Audience: return m_answers->forAllUsers ? Answer::Alternate : Answer::Default;
    case Question::ReplaceNewer: return m_answers->replaceNewer ? Answer::Default : Answer::Alternate;
    case Question::Restart: return m_answers->restartNow ? Answer::Default : Answer::Alternate;
    case Question::None: break;
    }
    return Answer::Default;
}

CMIDocument::Answer CMIDocument::alert(QMessageBox::Icon icon, const QString& title, const QString& message,
                                       const QString& defaultButton, const QString& alternateButton,
                                       bool alternateOnEscape, Question question)
{
    if (m_answers) {
        // Nothing is shown: the text goes to the terminal or the package's log.
        const Answer answer = answerGiven(question);
        // The audience question reports nothing. For the others the chosen button's label is added
        // in brackets, such as " [Continue]"; a plain message gets no suffix.
        if (question != Question::Audience)
            std::fprintf(stderr, "PluginInstaller: %s: %s%s\n", qPrintable(title), qPrintable(message),
                         question == Question::None ? ""
                                                    : qPrintable(QStringLiteral(" [%1]").arg(
                                                          answer == Answer::Default ? defaultButton : alternateButton)));
        return answer;
    }
    QMessageBox box(icon, title, message);
    QPushButton* first = box.addButton(defaultButton, QMessageBox::AcceptRole);
    // Qt lets Escape press a box's only button or its single RejectRole button. ActionRole
    // therefore keeps Escape from choosing the second button when alternateOnEscape is off.
    QPushButton* second = alternateButton.isEmpty()
        ? nullptr
        : box.addButton(alternateButton, alternateOnEscape ? QMessageBox::RejectRole : QMessageBox::ActionRole);
    box.setDefaultButton(first);
    box.show();
    box.activateWindow();
    box.exec();
    if (box.clickedButton() == first)
        return Answer::Default;
    // None means that neither button was clicked. Callers must treat it as a refusal to go on, not
    // as the default.
    return second && box.clickedButton() == second ? Answer::Alternate : Answer::None;
}

void CMIDocument::failure(const QString& message)
{
    alert(QMessageBox::Critical, tr("Installation failed"), message, tr("Quit"));
}

bool CMIDocument::readFromFile(const QString& givenPath, const QString&)
{
    Run run;
    // Cleaning the path drops a trailing slash, without which fileName() would be empty:
    // "/tmp/a.b.c/" becomes "/tmp/a.b.c", with file name "a.b.c" and, cut at the last dot, message
    // name "a.b".
    run.path = QDir::cleanPath(QFileInfo(givenPath).absoluteFilePath());
    run.fileName = QFileInfo(run.path).fileName();
    run.name = QFileInfo(run.path).completeBaseName();
    run.all = InstallPlaces::forAllUsers(m_allUsersRoot);
    // showSuccess derives the plug-in's name from fileName() and not from the Run, so this has to
    // be set before either install path starts.
    setFileName(run.path);
    // The tests run from left to right: the manifest is only read once the path is known to be a
    // folder whose name is a single ordinary component, because that name is later joined to the
    // install places.
    if (!QFileInfo(run.path).isDir() || !BundleInstallation::isValidBundleFileName(run.fileName)
        || PluginManifest::identifier(run.path) != HalcyonCMIdentifier) {
        failure(tr("Installation process cannot be initialised."));
        return false;
    }
    run.version = PluginManifest::version(run.path);
    // Escape must not choose an installation for all users: it chooses nothing here.
    const Answer type = alert(QMessageBox::Question, tr("Installation type"),
                              tr("Install %1 plug-in only for current user or for all users of this computer?").arg(run.name),
                              tr("Current User"), tr("All Users"), false, Question::Audience);
    if (type == Answer::None)
        return false;
    return type == Answer::Default ? installForCurrentUser(run) : installForAllUsers(run);
}

// True means the installation may go on. An equal or older copy is replaced without a question:
// with bundle version 3, an installed 3 passes silently and an installed 4 asks. `holder` names
// whose copy was found, `target` whom the new one is for; Escape counts as Cancel.
bool CMIDocument::askAboutNewer(const Run& run, const QString& holder, const QString& target, int installedVersion)
{
    if (installedVersion <= run.version)
        return true;
    return alert(QMessageBox::Warning, tr("Instalation of newer version found"),
                 tr("The newer version of %1 plug-in is already installed for %2 of this computer. Do you want to "
                    "uninstall it and continue installation for %3 of this computer?")
                     .arg(run.name, holder, target),
                 tr("Continue"), tr("Cancel"), true, Question::ReplaceNewer)
        == Answer::Default;
}

// Judges by what is on disk now, not by what a step reported: both the identifier and the version
// of the copy must match the bundle being installed.
bool CMIDocument::checkInstalled(const QString& copyPath, const Run& run) const
{
    return PluginManifest::identifier(copyPath) == HalcyonCMIdentifier && PluginManifest::version(copyPath) == run.version;
}

// Ends with a copy for this user and none for all users. Questions come first, then the hidden
// copy, then the privileged removal, and commit() last; returning early destroys `installation`,
// which discards a copy that was prepared but not committed.
bool CMIDocument::installForCurrentUser(const Run& run)
{
    // Looked up once and kept, as it decides both whether to ask and whether the privileged
    // removal is needed at all.
    const bool allCopyExists = somethingAt(run.allCopy());
    if (allCopyExists && !askAboutNewer(run, allUsers(), currentUser(), PluginManifest::version(run.allCopy())))
        return false;
    if (somethingAt(run.userCopy()) && !askAboutNewer(run, currentUser(), currentUser(), PluginManifest::version(run.userCopy())))
        return false;
    const QString cannotInstall = tr("%1 plug-in cannot be installed for %2 of this computer.").arg(run.name, currentUser());
    // The new copy is made first, so a refused or failed removal of the
    // all-users copy, or a failed copy, leaves everything as it was.
    BundleInstallation installation(run.user, run.fileName);
    if (!installation.prepare(run.path, CopyOptions{})) {
        std::fprintf(stderr, "PluginInstaller: %s\n", qPrintable(installation.errorString()));
        failure(cannotInstall);
        return false;
    }
    if (allCopyExists) {
        // The step gets only the bundle's file name, not a path; m_allUsersRoot is added by
        // runPrivileged when it matters.
        const PrivilegedStep::Outcome removed = runPrivileged(
            tr("%1 plug-in is already installed for all users of this computer. In order to install it for current user "
               "only, already installed plug-in for all users needs to be uninstalled first and for that")
                .arg(run.name),
            {QStringLiteral("remove"), run.fileName});
        if (removed == PrivilegedStep::Outcome::NotGranted) {
            failure(tr("Permissions needed to uninstall already instelled %1 plug-in for all users of this computer cannot be granted.")
                        .arg(run.name));
            return false;
        }
        // Even a step that reports success is checked against the disk, since going on with the
        // all-users copy still there would leave two copies installed.
        if (removed == PrivilegedStep::Outcome::Failed || somethingAt(run.allCopy())) {
            failure(tr("%1 plug-in already installed for %2 of this computer cannot be uninstalled.").arg(run.name, allUsers()));
            return false;
        }
    }
    if (!installation.commit() || !checkInstalled(run.userCopy(), run)) {
        std::fprintf(stderr, "PluginInstaller: %s\n", qPrintable(installation.errorString()));
        failure(cannotInstall);
        return false;
    }
    showSuccess(currentUser());
    return true;
}

// The reverse order of installForCurrentUser: the all-users copy is put in place and checked
// before this user's own copy is removed, so a refused or failed privileged step leaves the user's
// copy untouched.
bool CMIDocument::installForAllUsers(const Run& run)
{
    if (somethingAt(run.allCopy()) && !askAboutNewer(run, allUsers(), allUsers(), PluginManifest::version(run.allCopy())))
        return false;
    const bool userCopyExists = somethingAt(run.userCopy());
    if (userCopyExists && !askAboutNewer(run, currentUser(), allUsers(), PluginManifest::version(run.userCopy())))
        return false;
    // The privileged step copies the bundle beside the installed one and swaps
    // them, so the old copy stays until the new one is complete.
    const QString source = QFileInfo(run.path).canonicalFilePath();
    const PrivilegedStep::Outcome installed = runPrivileged(
        tr("In order to install %1 plug-in for all users of this computer,").arg(run.name), {QStringLiteral("install"), source});
    if (installed == PrivilegedStep::Outcome::NotGranted) {
        failure(tr("Permissions needed to install %1 plug-in for all users of this computer cannot be granted.").arg(run.name));
        return false;
    }
    if (installed == PrivilegedStep::Outcome::Failed || !checkInstalled(run.allCopy(), run)) {
        failure(tr("%1 plug-in cannot be installed for %2 of this computer.").arg(run.name, allUsers()));
        return false;
    }
    // From here on the plug-in is installed for all users, so trouble with the user's old copy is
    // only a warning and the result stays true.
    if (userCopyExists) {
        BundleInstallation userInstallation(run.user, run.fileName);
        if (userInstallation.remove() == BundleInstallation::Removal::Failed || somethingAt(run.userCopy())) {
            // This branch returns without showSuccess, which would otherwise do the reload.
            SessionBus::reloadServiceFiles();
            std::fprintf(stderr, "PluginInstaller: %s\n", qPrintable(userInstallation.errorString()));
            alert(QMessageBox::Warning, tr("Installation warning"),
                  tr("The already installed version of %1 plug-in for current user cannot be uninstalled. Please delete it manually.")
                      .arg(run.name),
                  tr("Quit"));
            return true;
        }
    }
    showSuccess(allUsers());
    return true;
}

void CMIDocument::showSuccess(const QString& audience)
{
    // Before the file managers can be restarted and ask for a menu.
    SessionBus::reloadServiceFiles();
    const QString name = QFileInfo(fileName()).completeBaseName();
    QString message = tr("%1 plug-in is successfully installed for %2 of this computer.").arg(name, audience);
    // The comparison works because callers pass the result of allUsers() itself, translated the
    // same way. A restart from here is for this user's session, hence the extra sentence about the
    // others.
    if (audience == allUsers())
        message += QLatin1Char(' ') + tr("Other users of this computer need to restart their file manager too.");
    message += QLatin1Char(' ') + tr("You need to restart your file manager before using it. Do you want to restart it now?");
    if (const QString notice = FileManagerRestart::notice(); !notice.isEmpty())
        message += QLatin1Char(' ') + notice;
    if (alert(QMessageBox::Information, tr("Installation successfull"), message, tr("Restart Now"), tr("Restart Later"),
              true, Question::Restart)
        == Answer::Default)
        FileManagerRestart::restart();
}

// Outcome of one privileged step, given as its verb and operand. NotGranted can only come from the
// PrivilegedStep branch; when already root, whatever is not `succeeded` is reported as Failed.
PrivilegedStep::Outcome CMIDocument::runPrivileged(const QString& prompt, const QStringList& step)
{
    QStringList arguments = step;
    // The root is passed on only when it differs from "/" once cleaned, so "/." adds nothing,
    // while "/tmp/r" turns "remove a.b" into "remove a.b --root /tmp/r".
    if (QDir::cleanPath(m_allUsersRoot) != QLatin1String("/"))
        arguments << QStringLiteral("--root") << m_allUsersRoot;
    if (::geteuid() == 0)
        return PrivilegedMode::run(arguments) == PrivilegedMode::succeeded ? PrivilegedStep::Outcome::Succeeded
                                                                            : PrivilegedStep::Outcome::Failed;
    // pkexec's agent asks in its own words; this sentence says why, as it asks.
    std::optional<QMessageBox> promptPanel;
    if (m_answers) {
        std::fprintf(stderr, "PluginInstaller: %s\n", qPrintable(prompt));
    } else {
        // Shown with show() rather than exec(), which would wait for the panel to close before the
        // step could start. It has no buttons and is taken down by the reset() after the step.
        promptPanel.emplace(QMessageBox::Information, QApplication::applicationName(), prompt, QMessageBox::NoButton);
        promptPanel->setStandardButtons(QMessageBox::NoButton);
        promptPanel->setWindowModality(Qt::NonModal);
        promptPanel->show();
    }
    // Without a program set, this same executable is started again, with --privileged ahead of the
    // step's arguments.
    const QString program = m_privilegedProgram.isEmpty() ? QCoreApplication::applicationFilePath() : m_privilegedProgram;
    const PrivilegedStep::Result result = PrivilegedStep::run(program, QStringList{QStringLiteral("--privileged")} + arguments);
    promptPanel.reset();
    if (!result.errorOutput.isEmpty())
        std::fprintf(stderr, "%s", qPrintable(result.errorOutput));
    return result.outcome;
}

// Uses only the last component of the path, so the bundle itself need not exist there. The
// all-users copy goes first, and a refusal or failure there returns before the user's own copy is
// touched.
bool CMIDocument::uninstall(const QString& givenPath)
{
    const QString path = QDir::cleanPath(QFileInfo(givenPath).absoluteFilePath());
    const QString fileName = QFileInfo(path).fileName();
    const QString name = QFileInfo(path).completeBaseName();
    const InstallPlaces all = InstallPlaces::forAllUsers(m_allUsersRoot);
    const QString title = tr("Uninstallation failed");
    QStringList removedFor;
    if (somethingAt(all.copyPath(fileName))) {
        const PrivilegedStep::Outcome removed = runPrivileged(
            tr("In order to uninstall %1 plug-in for all users of this computer,").arg(name), {QStringLiteral("remove"), fileName});
        if (removed == PrivilegedStep::Outcome::NotGranted) {
            alert(QMessageBox::Critical, title,
                  tr("Permissions needed to uninstall already instelled %1 plug-in for all users of this computer cannot be granted.").arg(name),
                  tr("Quit"));
            return false;
        }
        if (removed == PrivilegedStep::Outcome::Failed || somethingAt(all.copyPath(fileName))) {
            alert(QMessageBox::Critical, title,
                  tr("%1 plug-in already installed for %2 of this computer cannot be uninstalled.").arg(name, allUsers()), tr("Quit"));
            return false;
        }
        removedFor << allUsers();
    }
    BundleInstallation user(InstallPlaces::forCurrentUser(), fileName);
    // Called without looking first, because remove() tells NothingInstalled apart from Failed; the
    // former just adds nothing to removedFor.
    const BundleInstallation::Removal removal = user.remove();
    if (removal == BundleInstallation::Removal::Failed) {
        std::fprintf(stderr, "PluginInstaller: %s\n", qPrintable(user.errorString()));
        alert(QMessageBox::Critical, title,
              tr("%1 plug-in already installed for %2 of this computer cannot be uninstalled.").arg(name, currentUser()), tr("Quit"));
        return false;
    }
    if (removal == BundleInstallation::Removal::Removed)
        removedFor.prepend(currentUser());
    if (!removedFor.isEmpty())
        SessionBus::reloadServiceFiles();
    // Finding no copy counts as false, like a failure, though the alert is only informational.
    if (removedFor.isEmpty()) {
        alert(QMessageBox::Information, tr("Nothing to uninstall"),
              tr("%1 plug-in is not installed for current user or for all users of this computer.").arg(name), tr("Quit"));
        return false;
    }
    QString message = tr("%1 plug-in is successfully uninstalled for %2 of this computer. You need to restart your "
                         "file manager to remove it from its menus. Do you want to restart it now?")
                          .arg(name, removedFor.join(tr(" and ")));
    if (const QString notice = FileManagerRestart::notice(); !notice.isEmpty())
        message += QLatin1Char(' ') + notice;
    if (alert(QMessageBox::Information, tr("Uninstallation successful"), message, tr("Restart Now"), tr("Restart Later"),
              true, Question::Restart)
        == Answer::Default)
        FileManagerRestart::restart();
    return true;
}
