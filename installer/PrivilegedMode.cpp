/*
 * Carries out one privileged step, installing or removing the all-users copy, and reports the
 * outcome as an exit status with messages on standard error. Arguments are checked first, then the
 * effective user, and only then is a BundleInstallation created for the all-users places. An
 * install also works out whose rights the bundle is to be read with and passes them along in
 * CopyOptions; a removal reads no bundle and skips that.
 */
#include "PrivilegedMode.h"

#include "BundleInstallation.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

void report(const QString& text)
{
    std::fprintf(stderr, "PluginInstaller: %s\n", qPrintable(text));
}

// Under pkexec the bundle is read with the rights of the user who asked,
// never with root's, so nothing that user could not read ends up copied.
bool readAsInvokingUser(CopyOptions& options)
{
    const QByteArray invoking = qgetenv("PKEXEC_UID");
    // Without PKEXEC_UID the program was started directly by root, and the options keep their
    // defaults.
    if (invoking.isEmpty())
        return true;
    bool ok = false;
    const uid_t uid = invoking.toUInt(&ok);
    // A value that is not a number, or a user without an account entry, makes the step fail
    // instead of falling back to reading as root.
    const passwd* user = ok ? ::getpwuid(uid) : nullptr;
    if (!user)
        return false;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // getgrouplist returns a negative value when the array is too small and puts the needed size
    // in count, hence the second call. On success count is the number of groups found, so
    // setgroups below gets only the filled entries of the 64.
    if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        ::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count);
    }
    // Replaces the supplementary groups of the whole process, dropping root's own, so access
    // through a group matches the invoking user's. This needs root, which run has checked by now.
    if (::setgroups(size_t(count), groups.data()) != 0)
        return false;
    options.readAsUser = uid;
    options.readAsGroup = user->pw_gid;
    return true;
}

}  // namespace

namespace PrivilegedMode {

int run(const QStringList& arguments)
{
    QStringList words = arguments;
    QString root = QStringLiteral("/");
    // The option and its value are taken out wherever they stand, leaving just the verb and its
    // operand for the count check below.
    const qsizetype rootAt = words.indexOf(QStringLiteral("--root"));
    if (rootAt >= 0) {
        if (rootAt + 1 >= words.size() || !qEnvironmentVariableIsEmpty("PKEXEC_UID")) {
            report(QStringLiteral("--root is for tests and is not taken here"));
            return badArguments;
        }
        root = words.at(rootAt + 1);
        words.remove(rootAt, 2);
    }
    if (::geteuid() != 0) {
        report(QStringLiteral("the privileged steps need to run as root"));
        return failed;
    }
    if (words.size() != 2 || (words.at(0) != QLatin1String("install") && words.at(0) != QLatin1String("remove"))) {
        report(QStringLiteral("usage: --privileged install BUNDLE | --privileged remove BUNDLE-FILE-NAME"));
        return badArguments;
    }
    const InstallPlaces places = InstallPlaces::forAllUsers(root);
    if (words.at(0) == QLatin1String("remove")) {
        BundleInstallation installation(places, words.at(1));
        if (installation.remove() == BundleInstallation::Removal::Failed) {
            report(installation.errorString());
            return failed;
        }
        return succeeded;
    }
    // Cleaning drops a trailing slash. Without it "/a/HalcyonCM.plugin/" would give an empty
    // fileName, and that name is what the installed copy is known by.
    const QString bundle = QDir::cleanPath(words.at(1));
    if (!QFileInfo(bundle).isAbsolute()) {
        report(QStringLiteral("the bundle must be given by an absolute path"));
        return badArguments;
    }
    CopyOptions options;
    options.rootOwned = true;
    if (!readAsInvokingUser(options)) {
        report(QStringLiteral("cannot take the rights of the user who asked"));
        return failed;
    }
    BundleInstallation installation(places, QFileInfo(bundle).fileName());
    // commit runs only when prepare succeeded. The entries left out are reported in either case,
    // before the result, since they do not by themselves make the install fail.
    const bool installed = installation.prepare(bundle, options) && installation.commit();
    for (const QString& path : installation.leftOut())
        report(path + QStringLiteral(": left out, not a file, folder or link inside the bundle"));
    if (!installed) {
        report(installation.errorString());
        return failed;
    }
    return succeeded;
}

}  // namespace PrivilegedMode
