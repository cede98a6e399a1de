#include "IsolatedHome.h"
#include "SupportFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using halcyon::test::IsolatedHome;

namespace {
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
    ASSERT_TRUE(QFile::link(outside, SupportFolder::temporaryFolder("tempApp")));
    ASSERT_TRUE(SupportFolder::recreateTemporaryFolder("tempApp"));
    EXPECT_TRUE(QFile::exists(outside + "/precious.txt"));
    const QFileInfo made(SupportFolder::temporaryFolder("tempApp"));
    EXPECT_TRUE(made.isDir() && !made.isSymLink());
    for (const char* bad : {"", "..", "a/b"})
        EXPECT_FALSE(SupportFolder::recreateTemporaryFolder(bad)) << bad;
}
