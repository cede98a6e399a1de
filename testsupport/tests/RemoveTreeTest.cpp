// Removing scratch trees that tests and fuzz inputs leave: deeper than
// PATH_MAX and the descriptor limit, read-only, or with links leading out.

#include "RemoveTree.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using halcyon::test::removeTree;
using halcyon::test::TempFolder;

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(RemoveTree, RemovesATreeDeeperThanPathMaxAndTheDescriptorLimit)
{
    TempFolder scratch;
    const std::string top = scratch.file("deep");
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    // 1200 levels of 8-byte names: 10,800 bytes of path, more levels than
    // the descriptors a process may have open by default.
    int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    for (int level = 0; level < 1200; ++level) {
        ASSERT_EQ(::mkdirat(folder, "abcdefgh", 0755), 0);
        const int file = ::openat(folder, "file", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        ::close(file);
        if (level % 7 == 0) {
            ASSERT_EQ(::symlinkat("abcdefgh", folder, "link"), 0);
        }
        const int inner = ::openat(folder, "abcdefgh", O_RDONLY | O_DIRECTORY);
        ::close(folder);
        ASSERT_GE(inner, 0);
        folder = inner;
    }
    ::close(folder);
    EXPECT_TRUE(removeTree(top));
    EXPECT_FALSE(exists(top));
}

TEST(RemoveTree, RemovesReadOnlyFoldersAndNeverFollowsLinks)
{
    TempFolder scratch;
    const std::string outside = scratch.file("outside");
    const std::string tree = scratch.file("tree");
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    halcyon::test::writeFile(outside + "/kept.txt", "kept");
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/locked").c_str(), 0755), 0);
    halcyon::test::writeFile(tree + "/locked/inside.txt", "x");
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/locked/out").c_str()), 0);
    ASSERT_EQ(::chmod((tree + "/locked").c_str(), 0500), 0);
    ASSERT_EQ(::chmod(tree.c_str(), 0500), 0);

    EXPECT_TRUE(removeTree(tree));
    EXPECT_FALSE(exists(tree));
    EXPECT_EQ(halcyon::test::readFile(outside + "/kept.txt"), "kept");

    // A link given as the top is removed as a link.
    ASSERT_EQ(::symlink(outside.c_str(), tree.c_str()), 0);
    EXPECT_TRUE(removeTree(tree));
    EXPECT_FALSE(exists(tree));
    EXPECT_TRUE(exists(outside + "/kept.txt"));
    EXPECT_TRUE(removeTree(scratch.file("missing")));
}

}  // namespace
