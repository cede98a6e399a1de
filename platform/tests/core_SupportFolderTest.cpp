/*
 * Checks where the support and temporary folders lie and what clearing them may delete. Recreating
 * empties one named folder, while claiming gives the process a subfolder of its own, guarded by a
 * lock file beside it. A sweep takes the subfolders whose lock nobody holds. Files placed outside
 * and reached through links show that deletion never follows a link.
 */
#include "IsolatedHome.h"
#include "SupportFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using halcyon::test::IsolatedHome;

namespace {
// Makes the parent folders too, so a test can name a deep path in one call.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}
}  // namespace

TEST(SupportFolder, LivesInTheCacheFolder)
{
    IsolatedHome home;
    EXPECT_EQ(SupportFolder::path(), home.cacheHome() + "/Halcyon");
    EXPECT_EQ(SupportFolder::temporaryFolder("tempApp"), home.cacheHome() + "/Halcyon/.temp/tempApp");
}

TEST(SupportFolder, RecreatingEmptiesOnlyThatFolder)
{
    IsolatedHome home;
    ASSERT_TRUE(SupportFolder::prepare());
    const QString temp = SupportFolder::temporaryFolder("tempApp");
    touch(temp + "/old/preview.txt");
    touch(SupportFolder::temporaryFolder("tempCM") + "/plugin.txt");
    touch(SupportFolder::temporaryRoot() + "/loose.txt");
    touch(SupportFolder::path() + "/IconsData");
    // Links inside lead outside: what they point to must survive.
    const QString outside = home.path() + "/outside";
    touch(outside + "/precious.txt");
    ASSERT_TRUE(QFile::link(outside, temp + "/link"));

    ASSERT_TRUE(SupportFolder::recreateTemporaryFolder("tempApp"));
    // Hidden and System are listed as well, since a plain listing would miss dot files and broken
    // links.
    EXPECT_TRUE(QDir(temp).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    EXPECT_TRUE(QFile::exists(SupportFolder::temporaryFolder("tempCM") + "/plugin.txt"));
    EXPECT_TRUE(QFile::exists(SupportFolder::temporaryRoot() + "/loose.txt"));
    EXPECT_TRUE(QFile::exists(SupportFolder::path() + "/IconsData"));
    EXPECT_TRUE(QFile::exists(outside + "/precious.txt"));
}

TEST(SupportFolder, ATemporaryFolderThatIsALinkIsReplacedNotFollowed)
{
    IsolatedHome home;
    ASSERT_TRUE(SupportFolder::prepare());
    const QString outside = home.path() + "/outside";
    touch(outside + "/precious.txt");
    // Here the temporary folder itself is the link, so emptying it in place would delete
    // precious.txt.
    ASSERT_TRUE(QFile::link(outside, SupportFolder::temporaryFolder("tempApp")));
    ASSERT_TRUE(SupportFolder::recreateTemporaryFolder("tempApp"));
    EXPECT_TRUE(QFile::exists(outside + "/precious.txt"));
    const QFileInfo made(SupportFolder::temporaryFolder("tempApp"));
    EXPECT_TRUE(made.isDir() && !made.isSymLink());
    // Names that are empty, climb up or hold a separator would lead to a folder other than a
    // direct child of the temporary root, so they are refused before something is deleted.
    for (const char* bad : {"", "..", "a/b"})
        EXPECT_FALSE(SupportFolder::recreateTemporaryFolder(bad)) << bad;
}

namespace {
// Another process's claim: its folder and the lock it holds. A lock taken
// through a descriptor of our own stands for that process (locks of two open
// descriptions exclude each other, also within one process).
struct OtherOwner {
    // Owns the descriptor, and with it the lock; -1 once closed.
    int fd = -1;
    OtherOwner(const QString& folder, bool running)
    {
        QDir().mkpath(folder);
        // The lock file lies beside the folder, not in it, under the same name plus .lock. It is
        // made in both cases, so an ended owner leaves a lock file that nobody holds.
        fd = ::open(QFile::encodeName(folder + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (running)
            ::flock(fd, LOCK_EX);
    }
    ~OtherOwner() { end(); }
    // Closing the only descriptor drops the lock, just as the end of a process would. The file and
    // folder stay behind for the sweep, and a second call, from the destructor, does nothing.
    void end()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};
}  // namespace

TEST(SupportFolder, EachProcessClaimsAFolderOfItsOwnThatOthersSweepOnlyOnceItHasGone)
{
    IsolatedHome home;
    const QString shared = home.cacheHome() + "/Halcyon/.temp/tempApp";
    const QString mine = SupportFolder::claimTemporaryFolder("tempApp");
    ASSERT_FALSE(mine.isEmpty());
    EXPECT_EQ(QFileInfo(mine).absolutePath(), shared);
    EXPECT_TRUE(QFileInfo(mine).fileName().startsWith(QString::number(::getpid()) + "-"));
    // From the claim on, temporaryFolder answers with the claimed subfolder for this name, and a
    // second claim returns the same one. Names not claimed, such as tempCM, keep the plain path.
    EXPECT_EQ(SupportFolder::temporaryFolder("tempApp"), mine);
    EXPECT_EQ(SupportFolder::claimTemporaryFolder("tempApp"), mine);
    EXPECT_EQ(SupportFolder::temporaryFolder("tempCM"), home.cacheHome() + "/Halcyon/.temp/tempCM");
    touch(mine + "/dragged/big.bin");

    OtherOwner running(shared + "/4242-run", true);
    touch(shared + "/4242-run/dragged/still-copied.bin");
    OtherOwner ended(shared + "/4343-end", false);
    touch(shared + "/4343-end/preview.txt");
    const QString outside = home.path() + "/outside";
    touch(outside + "/precious.txt");
    ASSERT_TRUE(QFile::link(outside, shared + "/4343-end/link"));
    touch(shared + "/previous/preview.txt");  // an older version's scratch files
    touch(shared + "/4444-gone.lock");        // a lock whose folder went
    touch(SupportFolder::temporaryFolder("tempCM") + "/plugin.txt");

    // Should remove 4343-end with its free lock, previous, which has no lock at all, and the stray
    // 4444-gone.lock. The claimed folder and 4242-run stay because their locks are held.
    SupportFolder::sweepAbandonedTemporaryFolders("tempApp");
    QStringList left = QDir(shared).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // The lock files of the living owners must stay too: without them the next sweep would take
    // their folders for abandoned.
    QStringList kept{"4242-run", "4242-run.lock", QFileInfo(mine).fileName(), QFileInfo(mine).fileName() + ".lock"};
    left.sort();
    kept.sort();
    EXPECT_EQ(left, kept);
    EXPECT_TRUE(QFile::exists(mine + "/dragged/big.bin"));
    EXPECT_TRUE(QFile::exists(shared + "/4242-run/dragged/still-copied.bin"));
    EXPECT_TRUE(QFile::exists(outside + "/precious.txt"));
    EXPECT_TRUE(QFile::exists(SupportFolder::temporaryFolder("tempCM") + "/plugin.txt"));

    // Once that process has ended, its files go at the next sweep.
    running.end();
    SupportFolder::sweepAbandonedTemporaryFolders("tempApp");
    EXPECT_FALSE(QFileInfo::exists(shared + "/4242-run"));
    EXPECT_FALSE(QFileInfo::exists(shared + "/4242-run.lock"));
    EXPECT_TRUE(QFile::exists(mine + "/dragged/big.bin"));
}
