// Installations that cannot finish: a full or read-only disk half-way, and
// administrator rights that cannot be had. The previous state stays as it was.
#include "InstallerTestSupport.h"

using namespace installer_test;

namespace {

class FailureTest : public InstallerFixture {
protected:
    // The installed side of the test folder: its home and its "/".
    Snapshot everything() const
    {
        Snapshot all = snapshot(QString::fromStdString(folder.path()) + "/home");
        // The prefix keeps the two trees apart in one map, so an entry of the test's "/" cannot
        // overwrite one of the home that has the same key.
        for (const auto& [path, description] : snapshot(root))
            all["/root" + path] = description;
        return all;
    }
};

struct HalfWayCase {
    // Also becomes the last part of the test's name, where GoogleTest accepts only letters, digits
    // and underscores, and no duplicates.
    const char* name;
    bool allUsers;
    bool readOnly;  // else the disk fills up during the copy
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of the bytes of the struct.
void PrintTo(const HalfWayCase& c, std::ostream* out)
{
    *out << c.name;
}

class HalfWayTest : public FailureTest, public ::testing::WithParamInterface<HalfWayCase> {};

TEST_P(HalfWayTest, SaysThePlugInCannotBeInstalledAndThePreviousCopyStillWorks)
{
    const HalfWayCase& c = GetParam();
    if (!isRoot())
        GTEST_SKIP() << "needs root to mount a small disk";
    // Three stub hosts plus 1 MiB: a host of 100000 bytes gives 300000 + 1048576 = 1348576. The
    // first copy has to fit, and the disk-full cases pass the same number to bundle() for the
    // second, so that it cannot fit beside the first.
    const qint64 size = 3 * QFileInfo(QStringLiteral(STUB_HOST)).size() + (1 << 20);
    // Mounted where the tested audience's copy goes, and before the first installation, so that
    // the previous copy lies on the small disk too.
    SmallDisk disk(c.allUsers ? root : dataHome, size);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small disk here";
    const QString audience = c.allUsers ? "all users" : "current user";
    ASSERT_TRUE(install(bundle(3), {c.allUsers ? "All Users" : "Current User", "Restart Later"}));
    // Only now, since the first copy still had to be written.
    if (c.readOnly) {
        ASSERT_TRUE(disk.makeReadOnly());
    }
    // Taken after the disk was made read-only, so the comparison below sees only what the second
    // installation did.
    const Snapshot before = everything();

    // A read-only disk fails without a larger bundle, hence the 0. "Quit" answers the failure
    // alert.
    EXPECT_FALSE(install(bundle(5, c.readOnly ? 0 : size), {c.allUsers ? "All Users" : "Current User", "Quit"}));
    EXPECT_EQ(answerer->titles(), QStringList({"Installation type", "Installation failed"}));
    EXPECT_EQ(answerer->lastText(), QStringLiteral("HalcyonCM plug-in cannot be installed for %1 of this computer.").arg(audience));
    // Nothing half-made is left, and the old copy still starts.
    EXPECT_EQ(differences(before, everything()), "");
    const QString copy = c.allUsers ? allCopy() : userCopy();
    // Both audiences' data folders are offered to the activation, so the program's path shows
    // which copy the service file really names.
    const Activation activation = activateHost(dataHome, allData(), QString::fromStdString(folder.file("marker")));
    EXPECT_TRUE(activation.started) << activation.output.toStdString();
    EXPECT_EQ(activation.program, copy + "/bin/halcyon-cm");
}

// Both audiences times both ways to fail. The last argument names each test after its case, so a
// single one can be picked with a filter on, say, "user_disk_full".
INSTANTIATE_TEST_SUITE_P(Installer, HalfWayTest,
                         ::testing::Values(HalfWayCase{"user_disk_full", false, false},
                                           HalfWayCase{"user_read_only", false, true},
                                           HalfWayCase{"all_disk_full", true, false},
                                           HalfWayCase{"all_read_only", true, true}),
                         [](const ::testing::TestParamInfo<HalfWayCase>& info) { return std::string(info.param.name); });

// A bundle that lost a part its host needs is refused before anything
// installed is touched, for either audience.
TEST_F(FailureTest, AnIncompleteBundleIsRefusedAndThePreviousCopyStillWorks)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to install for all users here";
    const struct {
        const char* name;
        const char* removed;  // from the new bundle
    } cases[] = {{"library", "lib/libHalcyonCM.so"}, {"host", "bin/halcyon-cm"}};
    // The second round starts with the user's copy of the first still in place. The all-users
    // installation takes it away, so the activation at the end of that round can only find the
    // all-users copy.
    for (const char* audience : {"Current User", "All Users"}) {
        ASSERT_TRUE(install(bundle(3), {audience, "Restart Later"})) << audience;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(audience) + " without the " + c.name);
            const QString broken = bundle(5);
            ASSERT_TRUE(QFile::remove(broken + "/" + c.removed));
            // Taken anew for each case, after the part was removed from the source and right
            // before the attempt.
            const Snapshot before = everything();
            EXPECT_FALSE(install(broken, {audience, "Quit"}));
            // The audience is still asked for first; the refusal comes after that answer, with no
            // further question.
            EXPECT_EQ(answerer->titles(), QStringList({"Installation type", "Installation failed"}));
            EXPECT_EQ(differences(before, everything()), "");
        }
        const QString copy = QString(audience) == "All Users" ? allCopy() : userCopy();
        const Activation activation = activateHost(dataHome, allData(), QString::fromStdString(folder.file("marker")));
        EXPECT_TRUE(activation.started) << activation.output.toStdString();
        EXPECT_EQ(activation.program, copy + "/bin/halcyon-cm");
    }
}

TEST_F(FailureTest, AUsersCopyThatCannotBeRemovedAfterAnAllUsersInstallationIsReported)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to mount a small disk";
    // Only the user's data folder is on this disk of 8 MiB. The all-users copy goes elsewhere, so
    // it can be completed while the removal of the user's copy fails.
    SmallDisk disk(dataHome, 8 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small disk here";
    ASSERT_TRUE(install(bundle(3), {"Current User", "Restart Later"}));
    ASSERT_TRUE(disk.makeReadOnly());
    // The installation itself worked, so the result is true although the last alert is a warning
    // instead of the success message.
    EXPECT_TRUE(install(bundle(4), {"All Users", "Quit"}));
    EXPECT_EQ(answerer->titles(), QStringList({"Installation type", "Installation warning"}));
    EXPECT_EQ(answerer->lastText(), "The already installed version of HalcyonCM plug-in for current user cannot be uninstalled. "
                                    "Please delete it manually.");
    // Both copies are left: the new one for all users and the untouched old one of the user.
    EXPECT_EQ(PluginManifest::version(allCopy()), 4);
    EXPECT_EQ(PluginManifest::version(userCopy()), 3);
}

// Returns the exit status of chown, 0 when the whole tree changed hands. A system without the
// group "nogroup" gives another status, and the caller's ASSERT stops the test there.
int runCommandChown(const QString& path)
{
    return halcyon::test::runCommand({"chown", "-R", "nobody:nogroup", path.toStdString()}).status;
}

// Runs the installer as `nobody`, who has no way to obtain administrator
// rights here, and returns what it printed.
QStringList runAsNobody(const QString& home, const QString& dataHome, const QStringList& arguments)
{
    // Standard error is kept apart, so that warnings printed there cannot mix with the ALERT and
    // PROMPT lines the tests compare.
    QProcess run;
    run.setProcessChannelMode(QProcess::SeparateChannels);
    // runuser is started by root, so what belongs to root's session is taken out or replaced: the
    // bus address goes, and home, data and runtime folders point into the test folder. The first
    // entry of `arguments` is the driver's list of answers, separated by '|'.
    QStringList command{"-u", "nobody", "--", "env", "-u", "DBUS_SESSION_BUS_ADDRESS", "HOME=" + home,
                        "XDG_DATA_HOME=" + dataHome, "XDG_RUNTIME_DIR=" + home, "QT_QPA_PLATFORM=offscreen",
                        QStringLiteral(ALERT_DRIVER)};
    run.start("runuser", command + arguments);
    if (!run.waitForFinished(60000))
        run.kill();
    // When the driver could not start or printed nothing, the list is empty and the comparisons
    // fail.
    return QString::fromLocal8Bit(run.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

TEST_F(FailureTest, WithoutAWayToObtainRightsNothingChanges)
{
    if (!isRoot() || !halcyon::test::haveCommand("runuser") || !halcyon::test::haveCommand("pkexec"))
        GTEST_SKIP() << "needs root, runuser and pkexec";
    const QString home = QString::fromStdString(folder.path()) + "/home";
    // `nobody` must be able to pass through the test folder to reach its home and the bundle below
    // it.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    // The home is handed over so that the user could write there: an unchanged home then means the
    // installer left it alone, not that it was kept out.
    ASSERT_EQ(runCommandChown(home), 0);
    const QString source = bundle(5);

    // All users: the installation asks and is refused.
    Snapshot before = everything();
    // The whole output is compared, so the order counts too: the question, the prompt for rights,
    // then the refusal.
    QStringList printed = runAsNobody(home, dataHome, {"All Users|Quit", source, "--root", root});
    EXPECT_EQ(printed, QStringList({"ALERT\tInstallation type\tInstall HalcyonCM plug-in only for current user or for all users of this computer?",
                                    "PROMPT\tIn order to install HalcyonCM plug-in for all users of this computer,",
                                    "ALERT\tInstallation failed\tPermissions needed to install HalcyonCM plug-in for all users "
                                    "of this computer cannot be granted."}));
    EXPECT_EQ(differences(before, everything()), "");

    // The current user, while an all-users copy stands in the way.
    ASSERT_TRUE(install(bundle(3), {"All Users", "Restart Later"}));
    // The snapshot is renewed, because the all-users copy just installed by root is now part of
    // the state to keep.
    before = everything();
    printed = runAsNobody(home, dataHome, {"Current User|Quit", source, "--root", root});
    // value() below gives an empty string for a missing line, so a shorter output fails the test
    // instead of ending the program.
    EXPECT_EQ(printed.size(), 3) << printed.join('\n').toStdString();
    EXPECT_EQ(printed.value(1), "PROMPT\tHalcyonCM plug-in is already installed for all users of this computer. In order to "
                                "install it for current user only, already installed plug-in for all users needs to be "
                                "uninstalled first and for that");
    EXPECT_EQ(printed.value(2), "ALERT\tInstallation failed\tPermissions needed to uninstall already instelled HalcyonCM "
                                "plug-in for all users of this computer cannot be granted.");
    EXPECT_EQ(differences(before, everything()), "");

    // Uninstalling the all-users copy likewise.
    printed = runAsNobody(home, dataHome, {"Quit", "--uninstall", source, "--root", root});
    // An uninstall has no audience question, so the prompt comes first and "Quit" is the only
    // answer needed. `before` still holds, as the run before this one was shown to change nothing.
    EXPECT_EQ(printed, QStringList({"PROMPT\tIn order to uninstall HalcyonCM plug-in for all users of this computer,",
                                    "ALERT\tUninstallation failed\tPermissions needed to uninstall already instelled HalcyonCM "
                                    "plug-in for all users of this computer cannot be granted."}));
    EXPECT_EQ(differences(before, everything()), "");
}

}  // namespace
