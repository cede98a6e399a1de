// A request's place in the destination: held by descriptor, put in place
// without replacing unasked, and taken back by identity on a stop or at the
// next start after a crash.
#include "VFDestination.h"
#include "VFJournal.h"
#include "VFStaging.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using halcyon::test::TempFolder;
using Result = VFDestination::Result;
using Parts = VFDestination::Parts;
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

Result made(VFDestination& destination, const Parts& parts, const std::string& data)
{
    int error = 0;
    return destination.makeFile(
        parts,
        [&data](int folder, const char* name) {
            const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd == -1)
                return errno;
            const bool written = ::write(fd, data.data(), data.size()) == ssize_t(data.size());
            ::close(fd);
            return written ? 0 : EIO;
        },
        &error);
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

class StagingTest : public ::testing::Test {
protected:
    std::string destination() const { return folder.file("dest"); }
    std::string journals() const { return folder.file("journals"); }
    void SetUp() override { fs::create_directories(destination()); }

    TempFolder folder;
};

VFStaging::Settle deciding(VFStaging::Decision decision, std::vector<std::string>* asked = nullptr)
{
    VFStaging::Settle settle;
    settle.decide = [decision, asked](const VFStaging::Clash& clash) {
        if (asked)
            asked->push_back(clash.path);
        return decision;
    };
    settle.discard = [](int folder, const std::string& name) { return ::unlinkat(folder, name.c_str(), 0) == 0; };
    return settle;
}

}  // namespace

TEST_F(StagingTest, PutsTheRunsItemsInPlaceAndSettlesEveryNameTaken)
{
    struct Case {
        VFStaging::Decision decision;
        std::vector<std::string> tree;
        std::string taken;  // what "a.txt" holds afterwards
    };
    const std::vector<Case> cases = {
        {VFStaging::Decision::Keep, {"a.txt", "b", "b/c.txt"}, "mine"},
        {VFStaging::Decision::Number, {"a 2.txt", "a.txt", "b", "b/c.txt"}, "mine"},
        {VFStaging::Decision::Replace, {"a.txt", "b", "b/c.txt"}, "archive"},
    };
    for (const Case& c : cases) {
        fs::remove_all(destination());
        fs::create_directories(destination());
        writeAll(destination() + "/a.txt", "mine");
        auto staging = VFStaging::open(destination(), VFStaging::Way::Hidden, journals());
        ASSERT_TRUE(staging);
        ASSERT_EQ(made(staging->destination(), {"a.txt"}, "archive"), Result::Done);
        ASSERT_EQ(made(staging->destination(), {"b", "c.txt"}, "c"), Result::Done);
        std::vector<std::string> asked;
        const VFStaging::Placed placed = staging->putInPlace(deciding(c.decision, &asked));
        EXPECT_FALSE(placed.stopped);
        EXPECT_EQ(asked, (std::vector<std::string>{"a.txt"}));
        EXPECT_EQ(treeOf(destination()), c.tree) << int(c.decision);
        EXPECT_EQ(readAll(destination() + "/a.txt"), c.taken);
        staging.reset();
        EXPECT_TRUE(fs::is_empty(journals()));
    }
}

// What went aside comes below the folder the run wrote in, the question
// naming where it goes.
TEST_F(StagingTest, WhatWentAsideIsAskedAboutWhereItGoes)
{
    auto staging = VFStaging::open(destination(), VFStaging::Way::Hidden, journals());
    ASSERT_TRUE(staging);
    ASSERT_EQ(made(staging->destination(), {"sub", "first.txt"}, "1"), Result::Done);
    writeAll(staging->rootPath() + "/sub/f200.bin", "mine");
    ASSERT_EQ(made(staging->destination(), {"sub", "f200.bin"}, "archive"), Result::Done);
    ASSERT_EQ(made(staging->destination(), {"sub", "second.txt"}, "2"), Result::Done);
    std::vector<std::string> asked;
    staging->putInPlace(deciding(VFStaging::Decision::Keep, &asked));
    EXPECT_EQ(asked, (std::vector<std::string>{"sub/f200.bin"}));
    EXPECT_EQ(treeOf(destination()), (std::vector<std::string>{"sub", "sub/f200.bin", "sub/first.txt", "sub/second.txt"}));
    EXPECT_EQ(readAll(destination() + "/sub/f200.bin"), "mine");
}

// A stop takes back what the run made; what the user put in a folder of the
// run comes out into the destination, never lost with the hidden folder.
TEST_F(StagingTest, AStopKeepsWhatTheUserPutInTheRunsFolders)
{
    for (const VFStaging::Way way : {VFStaging::Way::Hidden, VFStaging::Way::Straight}) {
        fs::remove_all(destination());
        fs::create_directories(destination());
        writeAll(destination() + "/users.txt", "mine");
        auto staging = VFStaging::open(destination(), way, journals());
        ASSERT_TRUE(staging);
        ASSERT_EQ(made(staging->destination(), {"big", "one.bin"}, "1"), Result::Done);
        writeAll(staging->rootPath() + "/big/note.txt", "note");
        ASSERT_EQ(made(staging->destination(), {"big", "two.bin"}, "2"), Result::Done);
        staging->stop();
        EXPECT_EQ(treeOf(destination()), (std::vector<std::string>{"big", "big/note.txt", "users.txt"}));
        staging.reset();
        EXPECT_TRUE(fs::is_empty(journals()));
    }
}

// A destination given as a link is the folder it led to when the request
// began, whatever the link leads to by the end; and that is said.
TEST_F(StagingTest, TheDestinationIsHeldFromTheFirstStepToTheLast)
{
    const std::string first = folder.file("first");
    const std::string second = folder.file("second");
    fs::create_directories(first);
    fs::create_directories(second);
    const std::string link = folder.file("link");
    fs::create_directory_symlink(first, link);
    auto staging = VFStaging::open(link, VFStaging::Way::Hidden, journals());
    ASSERT_TRUE(staging);
    fs::remove(link);
    fs::create_directory_symlink(second, link);
    ASSERT_EQ(made(staging->destination(), {"a.txt"}, "a"), Result::Done);
    EXPECT_TRUE(staging->destinationChanged());
    EXPECT_EQ(fs::path(staging->heldPath()), fs::canonical(first));
    staging->putInPlace(deciding(VFStaging::Decision::Keep));
    EXPECT_EQ(treeOf(first), (std::vector<std::string>{"a.txt"}));
    EXPECT_TRUE(fs::is_empty(second));
}

// A process killed half-way leaves its journal: the next start takes back
// what it made and still stands where it made it, and nothing else.
TEST_F(StagingTest, AStartTakesBackWhatAKilledRunMade)
{
    for (const VFStaging::Way way : {VFStaging::Way::Hidden, VFStaging::Way::Straight}) {
        fs::remove_all(destination());
        fs::create_directories(destination());
        writeAll(destination() + "/users.txt", "mine");
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            auto staging = VFStaging::open(destination(), way, journals());
            bool fine = staging != nullptr;
            for (int i = 0; fine && i < 200; ++i) {
                fine = made(staging->destination(), {"big", "f" + std::to_string(i)}, "x") == Result::Done;
                // While the run goes on, the user puts a file of their own
                // into a folder of the run, and one in place of a file of
                // the run.
                if (i == 100) {
                    writeAll(staging->rootPath() + "/big/note.txt", "note");
                    fs::remove(staging->rootPath() + "/big/f7");
                    writeAll(staging->rootPath() + "/big/f7", "replaced");
                }
            }
            std::_Exit(fine ? 0 : 1);  // no clean-up: as a kill would leave it
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_FALSE(fs::is_empty(journals()));
        EXPECT_EQ(VFJournal::takeBackLeftovers(journals()), 1);
        EXPECT_EQ(treeOf(destination()), (std::vector<std::string>{"big", "big/f7", "big/note.txt", "users.txt"}));
        EXPECT_EQ(readAll(destination() + "/big/f7"), "replaced");
        EXPECT_TRUE(fs::is_empty(journals()));
    }
}

// A journal of a process that still runs is left alone.
TEST_F(StagingTest, ARunningProcesssJournalIsLeftAlone)
{
    auto staging = VFStaging::open(destination(), VFStaging::Way::Straight, journals());
    ASSERT_TRUE(staging);
    ASSERT_EQ(made(staging->destination(), {"a.txt"}, "a"), Result::Done);
    EXPECT_EQ(VFJournal::takeBackLeftovers(journals()), 0);
    EXPECT_EQ(treeOf(destination()), (std::vector<std::string>{"a.txt"}));
    staging->putInPlace(deciding(VFStaging::Decision::Keep));
    staging.reset();
    EXPECT_TRUE(fs::is_empty(journals()));
    EXPECT_EQ(treeOf(destination()), (std::vector<std::string>{"a.txt"}));
}
