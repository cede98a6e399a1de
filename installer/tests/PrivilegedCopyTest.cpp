// The all-users copy is made as root from a folder a user controls: only
// plain files, folders and links inside the bundle come across, owned by root.
#include "BundleCopier.h"
#include "InstallerTestSupport.h"
#include "SafeFolders.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace installer_test;

namespace {

class PrivilegedCopyTest : public InstallerFixture {
protected:
    // GTEST_SKIP returns from SetUp at once and the test body is not run, so nothing below needs
    // to check for root again.
    void SetUp() override
    {
        if (!isRoot())
            GTEST_SKIP() << "needs root";
        InstallerFixture::SetUp();
    }
    // Gives -1 when the program cannot be started or takes over a minute, which no expected exit
    // code equals. Its error output goes straight to the test's own.
    int runPrivileged(const QStringList& arguments)
    {
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start(QStringLiteral(PLUGININSTALLER), QStringList{"--privileged"} + arguments);
        return run.waitForFinished(60000) ? run.exitCode() : -1;
    }
};

TEST_F(PrivilegedCopyTest, AHostileBundleGivesRootOwnedPlainFilesAndInBundleLinksOnly)
{
    const QString source = bundle(3);
    const QByteArray s = source.toLocal8Bit();
    ASSERT_EQ(::chmod(s + "/bin/halcyon-cm", 04755), 0);
    writeText(source + "/lib/group-tool", "tool");
    ASSERT_EQ(::chmod(s + "/lib/group-tool", 02775), 0);
    ASSERT_EQ(::chmod(s + "/resources", 01777), 0);
    // Some containers allow no device nodes; the rest of the bundle still counts.
    if (::mknod(s + "/resources/device", S_IFCHR | 0666, makedev(1, 3)) != 0)
        std::fprintf(stderr, "no device node in this test: %s\n", std::strerror(errno));
    // Opening a pipe that has no writer blocks a plain read, so a copier that took it for a file
    // would hang until runPrivileged gives up.
    ASSERT_EQ(::mkfifo(s + "/resources/pipe", 0644), 0);
    ASSERT_EQ(::symlink("/etc/shadow", s + "/resources/absolute"), 0);
    // From resources, three steps up lead past the bundle and its v3 folder to "sources/secret".
    ASSERT_EQ(::symlink("../../../secret", s + "/resources/climbing"), 0);
    // Starts out inside the bundle, but share, back to the bundle, then one more up ends in the v3
    // folder outside it. Looking at the first steps alone would let it through.
    ASSERT_EQ(::symlink("../share/../..", s + "/resources/sneaking"), 0);
    ASSERT_EQ(::symlink("../lib/libHalcyonCM.so", s + "/resources/library"), 0);
    ASSERT_EQ(::symlink("lib", s + "/libraries"), 0);
    // With -h the links themselves change owner and not their targets, one of which is
    // /etc/shadow.
    ASSERT_EQ(halcyon::test::runCommand({"chown", "-hR", "nobody:nogroup", source.toStdString()}).status, 0);

    // Success is expected although some entries must not come across: they are left out and do not
    // fail the install.
    ASSERT_EQ(runPrivileged({"install", source, "--root", root}), 0);
    const Snapshot copy = snapshot(allCopy());
    QStringList links;
    for (const auto& [path, description] : copy) {
        SCOPED_TRACE(path.toStdString() + " " + description.toStdString());
        struct stat st {};
        ASSERT_EQ(::lstat((allCopy() + path).toLocal8Bit().constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
        EXPECT_TRUE(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode));
        if (S_ISDIR(st.st_mode)) {
            // The mask takes in the setuid, setgid and sticky bits, so the 01777 of resources must
            // have become a plain 0755.
            EXPECT_EQ(st.st_mode & 07777, 0755u);
        } else if (S_ISREG(st.st_mode)) {
            EXPECT_TRUE((st.st_mode & 07777) == 0644 || (st.st_mode & 07777) == 0755);
        } else if (S_ISLNK(st.st_mode)) {
            links << path;
        }
    }
    // The snapshot is sorted by path, which fixes this order. An exact list also shows that the
    // three links leading outside are gone.
    EXPECT_EQ(links, QStringList({"/libraries", "/resources/library"}));
    EXPECT_EQ(readText(allCopy() + "/resources/library"), "library 3");
    EXPECT_TRUE(QFileInfo(allCopy() + "/bin/halcyon-cm").isExecutable());
    // The service file and adapters placed beside it are root's too.
    for (const auto& [path, description] : snapshot(allData()))
        EXPECT_TRUE(description.contains(" 0:0 ")) << path.toStdString();
}

TEST_F(PrivilegedCopyTest, AllUsersFoldersThatAreSymbolicLinksAreRefused)
{
    const QString source = bundle(3);
    const QString elsewhere = QString::fromStdString(folder.path()) + "/elsewhere";
    QDir().mkpath(elsewhere);
    QDir().mkpath(root + "/usr/local/lib");
    // QFile::link takes the target first, so halcyon, a folder on the way to the all-users copy,
    // leads to elsewhere.
    ASSERT_TRUE(QFile::link(elsewhere, root + "/usr/local/lib/halcyon"));
    EXPECT_EQ(runPrivileged({"install", source, "--root", root}), 1);
    // Hidden entries count too, so a temporary file written through the link would be noticed.
    EXPECT_TRUE(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    // Removes the link and not the folder it leads to. The second half then puts the link at
    // share, where the service file and adapters go; the plug-in's own path is plain, yet it must
    // not be installed either.
    QFile::remove(root + "/usr/local/lib/halcyon");
    QDir().mkpath(root + "/usr/local");
    ASSERT_TRUE(QFile::link(elsewhere, root + "/usr/local/share"));
    EXPECT_EQ(runPrivileged({"install", source, "--root", root}), 1);
    EXPECT_TRUE(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_FALSE(QFileInfo::exists(allCopy()));
}

TEST_F(PrivilegedCopyTest, TheBundleIsReadWithTheRightsOfTheUserWhoAsked)
{
    const QString source = bundle(3);
    // The other user must be able to pass through the temporary folder, or the copy would fail
    // before it reaches the file under test.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    writeText(source + "/resources/roots-only", "secret");
    ASSERT_EQ(::chmod((source + "/resources/roots-only").toLocal8Bit().constData(), 0600), 0);
    const UniqueFd target = SafeFolders::openFolder(root, nullptr);
    ASSERT_TRUE(target.valid());
    CopyOptions options;
    options.rootOwned = true;
    // Neither root nor the owner of the 0600 file, so reading with these ids is denied while root
    // itself could read it.
    options.readAsUser = 65534;
    options.readAsGroup = 65534;
    const UniqueFd sourceFd(BundleCopier::openSource(source, options));
    ASSERT_TRUE(sourceFd.valid());
    const CopyResult result = BundleCopier::copy(sourceFd.get(), target.get(), options);
    EXPECT_FALSE(result.ok);
    // The error starts with the path inside the bundle, which shows that this file stopped the
    // copy and not something earlier.
    EXPECT_TRUE(result.error.startsWith("resources/roots-only")) << result.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + "/resources/roots-only"));
    // And root's own rights are back afterwards.
    EXPECT_TRUE(QFile(source + "/resources/roots-only").open(QIODevice::ReadOnly));
    // An id of -1 is not valid, so the call changes nothing and returns the current file system
    // user, which must be root again.
    EXPECT_EQ(::setfsuid(-1), 0);

    // Under pkexec the tests' "/" stand-in is not taken.
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // pkexec sets this variable to the id of the user who called it; setting it by hand imitates
    // such a call. The expected exit code 2 differs from the 1 for a refused folder.
    environment.insert("PKEXEC_UID", "65534");
    run.setProcessEnvironment(environment);
    run.start(QStringLiteral(PLUGININSTALLER), {"--privileged", "install", source, "--root", root});
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 2);
}

}  // namespace
