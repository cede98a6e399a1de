// A work folder takes back what its owner made in it, by identity, and
// nothing else: at its end, and at a later start after its process died.
#include "VFJournal.h"
#include "VFWorkFolder.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using halcyon::test::TempFolder;
namespace fs = std::filesystem;

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

// Every item below the folder, as "path" (folders too), sorted.
std::vector<std::string> treeOf(const std::string& root)
{
    std::vector<std::string> items;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        items.push_back(it->path().lexically_relative(root).string());
    std::sort(items.begin(), items.end());
    return items;
}

// A file made in the work folder as an owner makes it, told by descriptor.
bool makeOwn(VFWorkFolder& work, const std::string& name, const std::string& data)
{
    const int fd = ::openat(work.folder(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd == -1)
        return false;
    work.madeFrom(fd);
    const bool written = ::write(fd, data.data(), data.size()) == ssize_t(data.size());
    return ::close(fd) == 0 && written;
}

class WorkFolderTest : public ::testing::Test {
protected:
    std::string items() const { return folder.file("items"); }
    std::string journals() const { return folder.file("journals"); }
    void SetUp() override { fs::create_directories(items()); }

    TempFolder folder;
};

TEST_F(WorkFolderTest, TakingBackRemovesTheOwnersItemsAndBringsOutTheRest)
{
    writeAll(items() + "/note.txt", "the user's, beside");
    auto work = VFWorkFolder::make(items(), ".Halcyon-", journals());
    ASSERT_TRUE(work);
    EXPECT_TRUE(work->isJournaled());
    EXPECT_EQ(work->name().size(), 15u);
    EXPECT_EQ(work->path(), items() + '/' + work->name());
    ASSERT_TRUE(makeOwn(*work, "made.bin", "ours"));
    // Made by an engine by path, adopted right after.
    writeAll(work->path() + "/engine.zip", "ours");
    ASSERT_TRUE(work->adopt("engine.zip"));
    // Moved in by the owner with all it holds, a folder kept read-only too.
    fs::create_directories(folder.file("moved/locked"));
    writeAll(folder.file("moved/locked/old.txt"), "ours");
    ASSERT_EQ(::chmod(folder.file("moved/locked").c_str(), 0555), 0);
    fs::rename(folder.file("moved"), work->path() + "/aside");
    ASSERT_TRUE(work->adoptTree("aside"));
    // What the user put there meanwhile: beside the owner's, inside one of
    // its folders, and in place of one of its files.
    writeAll(work->path() + "/note.txt", "the user's, inside");
    ASSERT_EQ(::mkdir((work->path() + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(work->adopt("sub"));
    writeAll(work->path() + "/sub/deep.txt", "the user's, deep");
    fs::remove(work->path() + "/made.bin");
    writeAll(work->path() + "/made.bin", "the user's, in place");
    ASSERT_EQ(fs::directory_iterator(journals())->path().extension(), ".run");

    EXPECT_FALSE(work->remove("note.txt")) << "not the owner's";
    EXPECT_TRUE(work->remove("engine.zip"));
    EXPECT_FALSE(fs::exists(work->path() + "/engine.zip"));
    EXPECT_TRUE(work->takeBack());
    EXPECT_TRUE(work->isTakenBack());
    EXPECT_EQ(treeOf(items()), (std::vector<std::string>{"deep.txt", "made.bin", "note 2.txt", "note.txt"}));
    EXPECT_EQ(readAll(items() + "/note.txt"), "the user's, beside");
    EXPECT_EQ(readAll(items() + "/note 2.txt"), "the user's, inside");
    EXPECT_EQ(readAll(items() + "/deep.txt"), "the user's, deep");
    EXPECT_EQ(readAll(items() + "/made.bin"), "the user's, in place");
    EXPECT_TRUE(fs::is_empty(journals())) << "the journal goes with the folder";
    EXPECT_FALSE(work->adopt("late")) << "nothing is recorded once taken back";
}

TEST_F(WorkFolderTest, NothingOutsideIsReachedOrRemoved)
{
    fs::create_directories(folder.file("outside"));
    writeAll(folder.file("outside/kept.txt"), "kept");
    auto work = VFWorkFolder::make(items(), ".Halcyon-", "");
    ASSERT_TRUE(work);
    EXPECT_FALSE(work->isJournaled());
    // A second name of an outside file (a workspace's stand-in) and a link
    // leading out, both the owner's: only those names go.
    ASSERT_EQ(::link(folder.file("outside/kept.txt").c_str(), (work->path() + "/second").c_str()), 0);
    ASSERT_TRUE(work->adopt("second"));
    ASSERT_EQ(::symlink(folder.file("outside").c_str(), (work->path() + "/out").c_str()), 0);
    ASSERT_TRUE(work->adopt("out"));
    ASSERT_EQ(::mkdir((work->path() + "/d").c_str(), 0755), 0);
    ASSERT_TRUE(work->adopt("d"));
    for (const char* hostile : {"out/kept.txt", "../items", "d/../second", "", ".", "/etc/passwd"})
        EXPECT_FALSE(work->adopt(hostile)) << hostile;
    EXPECT_FALSE(work->adoptTree("out/kept.txt"));
    EXPECT_FALSE(work->remove("out/kept.txt"));
    EXPECT_TRUE(work->takeBack());
    EXPECT_TRUE(fs::is_empty(items()));
    EXPECT_EQ(readAll(folder.file("outside/kept.txt")), "kept");
    EXPECT_EQ(fs::hard_link_count(folder.file("outside/kept.txt")), 1u);

    // One left to the user keeps everything, its owner's items too.
    auto left = VFWorkFolder::make(items(), ".Halcyon-", journals());
    ASSERT_TRUE(left && makeOwn(*left, "waits.txt", "put aside"));
    left->leave();
    left.reset();
    EXPECT_EQ(readAll(items() + "/" + treeOf(items()).front() + "/waits.txt"), "put aside");
    EXPECT_TRUE(fs::is_empty(journals()));
}

TEST_F(WorkFolderTest, ALaterStartTakesBackTheFolderOfADeadProcess)
{
    writeAll(items() + "/archive.zip", "the user's archive");
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        auto work = VFWorkFolder::make(items(), ".Halcyon-", journals());
        bool fine = work && work->isJournaled() && makeOwn(*work, "archive.zip", "half written");
        for (int i = 0; fine && i < 100; ++i)
            fine = makeOwn(*work, "part" + std::to_string(i), "x");
        if (fine)
            writeAll(work->path() + "/mine.txt", "the user's");
        work.release();
        std::_Exit(fine ? 0 : 1);  // no clean-up: as a kill would leave it
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(treeOf(items()).size(), 104u);
    EXPECT_EQ(VFJournal::takeBackLeftovers(journals()), 1);
    EXPECT_EQ(treeOf(items()), (std::vector<std::string>{"archive.zip", "mine.txt"}));
    EXPECT_EQ(readAll(items() + "/archive.zip"), "the user's archive");
    EXPECT_TRUE(fs::is_empty(journals()));
}

}  // namespace
