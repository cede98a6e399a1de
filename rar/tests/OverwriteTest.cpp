// What an extraction does where a name is taken: by an earlier entry of the run, by
// the user before the run, or by the user while the run writes it.

#include "RarTestUtil.h"
#include "TestSupport.h"
#include "VFDestination.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace rartest;
using halcyon::test::readFile;
using halcyon::test::TempFolder;
using halcyon::test::writeFile;
using Kind = Rar5Item::Kind;
namespace fs = std::filesystem;

namespace {

struct Box {
    TempFolder folder;
    std::string archive = folder.file("names.rar");
    std::string dest = folder.file("dest");
    explicit Box(const std::vector<Rar5Item>& items)
    {
        writeFile(archive, BuildRar5(items));
        fs::create_directory(dest);
    }
};

mode_t Umask()
{
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

}  // namespace

// "-o-" keeps the first of two entries of one name, "-o+" the last one, and only once
// it is whole; asking with no one to ask keeps the first, "-y" answers yes.
TEST(OverwriteTest, ALaterEntryOfANameFollowsTheOverwriteSwitch)
{
    struct Case {
        std::vector<std::string> switches;
        bool secondDamaged;
        std::string kept;
        rar::RarExitCode code;
    };
    const std::vector<Case> cases = {
        {{"-o-"}, false, "first", rar::RarExitSuccess},
        {{"-o+"}, false, "second", rar::RarExitSuccess},
        {{}, false, "first", rar::RarExitSuccess},
        {{"-y"}, false, "second", rar::RarExitSuccess},
        {{"-o+"}, true, "first", rar::RarExitCRC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.switches) + (c.secondDamaged ? " damaged" : ""));
        Box box({{"dir/same.txt", "first"},
                 {"dir/same.txt", "second", Kind::File, 0644, c.secondDamaged},
                 {"after.txt", "after"}});
        std::vector<std::string> args = {"x", "-idq"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        args.insert(args.end(), {box.archive, box.dest});
        const RunResult r = RunRar(args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(readFile(box.dest + "/dir/same.txt"), c.kept);
        EXPECT_EQ(ItemsBelow(box.dest), (std::vector<std::string>{"after.txt", "dir", "dir/same.txt"}));
    }
}

// With "-o+" the user's file, link or hard link of an entry's name is replaced by the
// entry's item once it is whole; a folder where a file stands takes its place, a file
// where a folder stands is refused. With "-o-" every one of them stays.
TEST(OverwriteTest, AnExistingItemIsReplacedOnlyWithOPlusAndOnlyByAWholeOne)
{
    for (const std::string overwrite : {"-o+", "-o-"}) {
        SCOPED_TRACE(overwrite);
        Box box({{"f", "archive's"},
                 {"sym", "f", Kind::Symlink, 0777},
                 {"hard", "f", Kind::Hardlink},
                 {"folder", "", Kind::Folder, 0750},
                 {"folder/in", "inside"},
                 {"taken", "a file"},
                 {"bad", "damaged", Kind::File, 0644, true}});
        const std::string outside = box.folder.file("outside");
        writeFile(outside, "outside");
        for (const char* name : {"f", "sym", "bad"})
            writeFile(box.dest + "/" + name, std::string("user's ") + name);
        ASSERT_EQ(::link(outside.c_str(), (box.dest + "/hard").c_str()), 0);
        writeFile(box.dest + "/folder", "user's folder name");
        fs::create_directory(box.dest + "/taken");
        const RunResult r = RunRar({"x", "-idq", overwrite, box.archive, box.dest});
        const bool replacing = overwrite == "-o+";
        EXPECT_EQ(r.code, replacing ? rar::RarExitCRC : rar::RarExitCreate);
        EXPECT_EQ(readFile(box.dest + "/bad"), "user's bad");
        EXPECT_EQ(readFile(outside), "outside");
        EXPECT_EQ(fs::hard_link_count(outside), replacing ? 1u : 2u);
        EXPECT_TRUE(fs::is_directory(box.dest + "/taken"));
        if (replacing) {
            EXPECT_EQ(readFile(box.dest + "/f"), "archive's");
            EXPECT_EQ(fs::read_symlink(box.dest + "/sym"), "f");
            EXPECT_TRUE(fs::equivalent(box.dest + "/hard", box.dest + "/f"));
            EXPECT_EQ(readFile(box.dest + "/folder/in"), "inside");
            struct stat st {};
            ASSERT_EQ(::stat((box.dest + "/folder").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0750 & ~Umask());
            EXPECT_EQ(r.failures(rar::RarReasonCannotCreate), std::vector<std::string>{"taken"});
        } else {
            EXPECT_EQ(readFile(box.dest + "/f"), "user's f");
            EXPECT_EQ(readFile(box.dest + "/sym"), "user's sym");
            EXPECT_EQ(readFile(box.dest + "/folder"), "user's folder name");
            // The user's "f" is no item of the run's to link to.
            EXPECT_EQ(r.failures(rar::RarReasonCannotCreate), (std::vector<std::string>{"hard", "folder", "folder/in"}));
        }
        EXPECT_EQ(ItemsBelow(box.dest).size(), replacing ? 7u : 6u);
    }
}

// An entry that fails or is cancelled while it is written takes back its file, and
// only that: what the user put at its name meanwhile stays, a hard link to a file
// outside keeps that file's second name. The engine's own destination and a caller's
// alike.
TEST(OverwriteTest, AFailedEntryLeavesWhatTheUserPutAtItsNameMeanwhile)
{
    enum class Swap { NewFile, HardLink, Nothing };
    struct Case {
        Swap swap;
        bool cancel;  // else the data is damaged
        bool callers;
    };
    const std::vector<Case> cases = {
        {Swap::NewFile, true, false},  {Swap::HardLink, true, false}, {Swap::NewFile, false, false},
        {Swap::Nothing, true, false},  {Swap::NewFile, true, true},   {Swap::HardLink, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.swap)) + (c.cancel ? " cancelled" : " damaged") +
                     (c.callers ? " caller's" : " own"));
        Box box({{"sub/big.bin", std::string(200000, 'b'), Kind::File, 0644, !c.cancel}});
        const std::string outside = box.folder.file("outside");
        writeFile(outside, "outside");
        const std::string path = box.dest + "/sub/big.bin";
        bool swapped = false;
        const Answer answer = [&](const Event& e) {
            if (e.message != rar::RarHookProgress)
                return 0;
            if (!swapped) {
                swapped = true;
                if (c.swap != Swap::Nothing)
                    ::unlink(path.c_str());
                if (c.swap == Swap::NewFile)
                    writeFile(path, "mine");
                if (c.swap == Swap::HardLink) {
                    EXPECT_EQ(::link(outside.c_str(), path.c_str()), 0);
                }
            }
            return c.cancel ? -1 : 0;
        };
        VFDestination destination(box.dest);
        const RunResult r = RunRar({"x", "-idq", "-o+", box.archive, box.dest}, answer, true,
                                   [&](rar::CommandData& o) { o.Destination = c.callers ? &destination : nullptr; });
        EXPECT_EQ(r.code, c.cancel ? rar::RarExitAborted : rar::RarExitCRC);
        EXPECT_TRUE(swapped);
        if (c.callers)
            destination.stop();
        switch (c.swap) {
        case Swap::NewFile:
            EXPECT_EQ(readFile(path), "mine");
            break;
        case Swap::HardLink:
            EXPECT_EQ(readFile(path), "outside");
            EXPECT_EQ(fs::hard_link_count(outside), 2u);
            break;
        case Swap::Nothing:
            EXPECT_FALSE(fs::exists(path));
            break;
        }
    }
}

// Folder entries get their modes and dates once everything in them is out, a folder
// that keeps its owner from writing included.
TEST(OverwriteTest, FoldersGetTheirModesAndDatesAfterTheirContents)
{
    Box box({{"ro", "", Kind::Folder, 0555},
             {"ro/in.txt", "in a read-only folder"},
             {"ro/deeper/x", "x"},
             {"private", "", Kind::Folder, 0700}});
    const RunResult r = RunRar({"x", "-idq", "-o+", box.archive, box.dest});
    EXPECT_EQ(r.code, rar::RarExitSuccess);
    EXPECT_EQ(readFile(box.dest + "/ro/in.txt"), "in a read-only folder");
    EXPECT_EQ(readFile(box.dest + "/ro/deeper/x"), "x");
    struct stat st {};
    ASSERT_EQ(::stat((box.dest + "/ro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555 & ~Umask());
    ASSERT_EQ(::stat((box.dest + "/private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ::chmod((box.dest + "/ro").c_str(), 0755);

    // The dates the archive gives its folders.
    TempFolder out;
    const RunResult listed = RunRar({"l", "-idq", Fixture("rar.rar")});
    ASSERT_EQ(RunRar({"x", "-idq", "-o+", Fixture("rar.rar"), out.path()}).code, rar::RarExitSuccess);
    int folders = 0;
    for (const Listed& item : listed.listed) {
        if (!item.directory || item.service)
            continue;
        ++folders;
        ASSERT_EQ(::stat(out.file(item.name).c_str(), &st), 0) << item.name;
        EXPECT_EQ(st.st_mtime, item.mtime) << item.name;
    }
    EXPECT_EQ(folders, 2);
}
