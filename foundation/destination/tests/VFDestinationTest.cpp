// The one place where extracted items are made: the path and link rules,
// the record of what a run made, what goes aside, and what a stop takes back.
#include "VFDestination.h"
#include "VFLinkRule.h"
#include "VFMadeItems.h"
#include "VFPathRule.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

using halcyon::test::TempFolder;
using Parts = VFDestination::Parts;
using Result = VFDestination::Result;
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

// Writes `data` as a new file of the name: what an extraction's writer does.
VFDestination::Make newFile(const std::string& data)
{
    return [data](int folder, const char* name) {
        const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd == -1)
            return errno;
        const bool written = ::write(fd, data.data(), data.size()) == ssize_t(data.size());
        ::close(fd);
        return written ? 0 : EIO;
    };
}

// Every item below the folder, "name" or "name -> target", sorted.
std::vector<std::string> treeOf(const std::string& root)
{
    std::vector<std::string> items;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string item = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            item += " -> " + fs::read_symlink(it->path()).string();
        items.push_back(item);
    }
    std::sort(items.begin(), items.end());
    return items;
}

Result made(VFDestination& destination, const Parts& parts, const std::string& data)
{
    int error = 0;
    return destination.makeFile(parts, newFile(data), &error);
}

TEST(PathRuleTest, TakesPathsApartBelowTheDestination)
{
    using P = VFPathRule::Placement;
    struct Case {
        std::string path;
        P placement;
        Parts parts;
    };
    const std::string deep = [] {
        std::string path;
        for (std::size_t i = 0; i < VFPathRule::kMaxLevels; ++i)
            path += "d/";
        return path;
    }();
    const std::vector<Case> cases = {
        {"a/b", P::Inside, {"a", "b"}},
        {"/a//./b/", P::Inside, {"a", "b"}},
        {"..", P::Outside, {}},
        {"a/../b", P::Outside, {}},
        {"a/..", P::Outside, {}},
        {std::string("..\0x", 4), P::Forbidden, {}},
        {std::string("a\0b", 3), P::Forbidden, {}},
        {"", P::Forbidden, {}},
        {"./.", P::Forbidden, {}},
        {"/", P::Forbidden, {}},
        {std::string(VFPathRule::kMaxPathBytes + 2, 'x'), P::TooDeep, {}},
        {deep + "x", P::TooDeep, {}},
    };
    for (const Case& c : cases) {
        Parts parts{"left", "over", "from", "before"};
        EXPECT_EQ(VFPathRule::place(c.path, &parts), c.placement) << c.path.substr(0, 40);
        if (c.placement != P::TooDeep) {
            EXPECT_EQ(parts, c.parts) << c.path.substr(0, 40);
        }
    }
    Parts parts;
    EXPECT_EQ(VFPathRule::place(deep, &parts), P::Inside);
    EXPECT_EQ(parts.size(), VFPathRule::kMaxLevels);
}

TEST(LinkRuleTest, LinksClimbOnlyAtTheirStartAndNoHigherThanTheDestination)
{
    struct Case {
        std::size_t depth;
        std::string target;
        bool inside;
    };
    const std::vector<Case> cases = {
        {0, "x", true},          {0, "a/./b", true},      {0, "..", false},       {1, "..", true},
        {1, "../x", true},       {1, "../../x", false},   {2, "../../x", true},   {0, "/etc/passwd", false},
        {0, "", false},          {5, "sub/..", false},    {5, "sub/d/..", false}, {5, "a/../..", false},
        {0, "./x", true},        {1, ".././..", false},   {3, "../x/../y", false},
        {0, std::string("a\0b", 3), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VFLinkRule::linkStaysInside(c.depth, c.target), c.inside) << c.depth << " " << c.target;
}

// The table holds what is added until it is removed, in memory and kept in
// a file alike, and a file read back gives what was recorded in it.
TEST(MadeItemsTest, KeepsWhatIsAddedUntilItIsRemoved)
{
    TempFolder folder;
    for (const bool inFile : {false, true}) {
        VFMadeItems items;
        const std::string journal = folder.file(inFile ? "kept" : "unused");
        if (inFile) {
            ASSERT_TRUE(items.keepIn(::open(journal.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600), 100));
        }
        std::set<std::uint64_t> expected;
        std::mt19937_64 random(7);
        for (int i = 0; i < 20000; ++i) {
            // Keys close together: their slots collide.
            const std::uint64_t key = 1 + random() % 6000;
            if (random() % 3 == 0) {
                items.remove(key);
                expected.erase(key);
            } else {
                items.add(key);
                expected.insert(key);
            }
        }
        EXPECT_EQ(items.size(), expected.size());
        for (std::uint64_t key = 1; key <= 6000; ++key)
            ASSERT_EQ(items.contains(key), expected.count(key) != 0) << key;
        if (!inFile)
            continue;
        VFMadeItems read;
        const int fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_TRUE(read.readFrom(fd, 100));
        ::close(fd);
        for (std::uint64_t key = 1; key <= 6000; ++key)
            ASSERT_EQ(read.contains(key), expected.count(key) != 0) << key;
    }
}

// A folder's identity tells a folder made in place of one of the run's from
// it, though the file system hands the freed inode to the next at once.
TEST(MadeItemsTest, AnItemMadeInPlaceOfAnotherHasAnotherIdentity)
{
    TempFolder folder;
    const std::string path = folder.file("a");
    writeAll(path, "run");
    VFItemIdentity first;
    ASSERT_TRUE(VFItemIdentity::at(AT_FDCWD, path.c_str(), &first));
    fs::remove(path);
    writeAll(path, "mine");
    VFItemIdentity second;
    ASSERT_TRUE(VFItemIdentity::at(AT_FDCWD, path.c_str(), &second));
    EXPECT_FALSE(first.sameItem(second));
}

class DestinationTest : public ::testing::Test {
protected:
    std::string root() const { return folder.file("out"); }
    void SetUp() override { fs::create_directories(root()); }

    TempFolder folder;
};

TEST_F(DestinationTest, MakesItemsAtEveryDepthAndTakesThemBackOnAStop)
{
    writeAll(root() + "/users.txt", "mine");
    VFDestination destination(root());
    ASSERT_TRUE(destination.isOpen());
    EXPECT_EQ(made(destination, {"a", "b", "c.txt"}, "c"), Result::Done);
    EXPECT_EQ(made(destination, {"a", "d.txt"}, "d"), Result::Done);
    int error = 0;
    EXPECT_EQ(destination.makeLink({"a", "up"}, "../a/d.txt", &error), Result::Done);
    EXPECT_EQ(destination.makeHardLink({"hard.txt"}, {"a", "d.txt"}, &error), Result::Done);
    EXPECT_EQ(readAll(root() + "/hard.txt"), "d");
    // A later entry of a name the run made replaces its item.
    EXPECT_EQ(made(destination, {"a", "d.txt"}, "again"), Result::Done);
    EXPECT_EQ(readAll(root() + "/a/d.txt"), "again");
    EXPECT_EQ(readAll(root() + "/hard.txt"), "d");

    destination.stop();
    EXPECT_EQ(treeOf(root()), (std::vector<std::string>{"users.txt"}));
}

TEST_F(DestinationTest, ANameTakenMeanwhileAtAnyDepthSendsItsItemsAside)
{
    const int parent = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_NE(parent, -1);
    VFDestination::Options options;
    options.asideParent = parent;
    VFDestination destination(root(), options);
    ASSERT_EQ(made(destination, {"sub", "first.txt"}, "1"), Result::Done);
    // The user puts a file and a folder into the folder the run made.
    writeAll(root() + "/sub/victim.txt", "mine");
    fs::create_directories(root() + "/sub/inner");
    writeAll(root() + "/sub/inner/own.txt", "own");

    EXPECT_EQ(made(destination, {"sub", "victim.txt"}, "archive"), Result::Done);
    EXPECT_EQ(made(destination, {"sub", "inner", "x.txt"}, "x"), Result::Done);
    EXPECT_EQ(made(destination, {"sub", "second.txt"}, "2"), Result::Done);
    EXPECT_EQ(readAll(root() + "/sub/victim.txt"), "mine");
    ASSERT_FALSE(destination.asidePath().empty());
    const std::string aside = destination.asidePath();
    EXPECT_EQ(fs::path(aside).parent_path(), fs::path(folder.path()));
    EXPECT_EQ(readAll(aside + "/sub/victim.txt"), "archive");
    EXPECT_EQ(readAll(aside + "/sub/inner/x.txt"), "x");
    EXPECT_EQ(destination.placedPath({"sub", "inner", "x.txt"}), aside + "/sub/inner/x.txt");
    EXPECT_EQ(destination.placedPath({"sub", "second.txt"}), root() + "/sub/second.txt");

    destination.stop();
    // The folder the run made stays: it holds the user's items.
    EXPECT_EQ(treeOf(root()), (std::vector<std::string>{"sub", "sub/inner", "sub/inner/own.txt", "sub/victim.txt"}));
    EXPECT_FALSE(fs::exists(aside));
    ::close(parent);
}

TEST_F(DestinationTest, AFolderSwappedForALinkGetsNothingThroughItAndKeepsTheLink)
{
    const std::string elsewhere = folder.file("elsewhere");
    fs::create_directories(elsewhere);
    VFDestination destination(root());
    ASSERT_EQ(made(destination, {"sub", "first.txt"}, "1"), Result::Done);
    ASSERT_EQ(made(destination, {"other.txt"}, "o"), Result::Done);  // lets go of "sub"
    fs::rename(root() + "/sub", folder.file("moved"));
    fs::create_directory_symlink(elsewhere, root() + "/sub");

    // The folder the run made is no longer where it made it: nothing more
    // goes below its name, here or aside.
    int error = 0;
    EXPECT_EQ(made(destination, {"sub", "second.txt"}, "2"), Result::Unsafe);
    EXPECT_EQ(destination.makeFolder({"sub", "deeper"}, &error), Result::Unsafe);
    EXPECT_EQ(error, EXDEV);
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
    EXPECT_NE(destination.setTimes({"sub", "first.txt"}, times, &error), Result::Done);
    EXPECT_FALSE(destination.withPathOfMade({"sub", "first.txt"}, [](const std::string&) { return true; }));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(destination.asidePath().empty());

    destination.stop();
    EXPECT_TRUE(fs::is_symlink(root() + "/sub"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(treeOf(root()), (std::vector<std::string>{"sub -> " + elsewhere}));
}

TEST_F(DestinationTest, AStopLeavesAnItemPutInPlaceOfOneTheRunMade)
{
    VFDestination destination(root());
    ASSERT_EQ(made(destination, {"a.txt"}, "run"), Result::Done);
    ASSERT_EQ(made(destination, {"d", "b.txt"}, "run"), Result::Done);
    fs::remove(root() + "/a.txt");
    writeAll(root() + "/a.txt", "mine");
    fs::remove(root() + "/d/b.txt");
    fs::create_symlink("/etc/hostname", root() + "/d/b.txt");
    destination.stop();
    EXPECT_EQ(treeOf(root()), (std::vector<std::string>{"a.txt", "d", "d/b.txt -> /etc/hostname"}));
    EXPECT_EQ(readAll(root() + "/a.txt"), "mine");
}

TEST_F(DestinationTest, LinksAreMadeOnlyWhereTheyLeadInsideAndHardLinksOnlyToTheRunsItems)
{
    writeAll(root() + "/users.txt", "mine");
    VFDestination destination(root());
    int error = 0;
    ASSERT_EQ(destination.makeFolder({"sub"}, &error), Result::Done);
    // sub/d -> .. leads to the root; e -> sub/d/.. would lead above it.
    EXPECT_EQ(destination.makeLink({"sub", "d"}, "..", &error), Result::Done);
    EXPECT_EQ(destination.makeLink({"e"}, "sub/d/..", &error), Result::Unsafe);
    EXPECT_EQ(destination.makeLink({"f"}, "/etc", &error), Result::Unsafe);
    EXPECT_EQ(destination.makeHardLink({"h"}, {"users.txt"}, &error), Result::Unsafe);
    EXPECT_EQ(error, ENOENT);
    // A second name of a link leads from its own folder: not out.
    ASSERT_EQ(destination.makeLink({"a", "b", "s"}, "../../x", &error), Result::Done);
    EXPECT_EQ(destination.makeHardLink({"a", "b", "beside"}, {"a", "b", "s"}, &error), Result::Done);
    EXPECT_EQ(destination.makeHardLink({"top"}, {"a", "b", "s"}, &error), Result::Unsafe);
    EXPECT_EQ(error, EPERM);
    // Nothing is made through the link the run made either, nor below a file it made.
    EXPECT_EQ(made(destination, {"sub", "d", "x.txt"}, "x"), Result::Unsafe);
    EXPECT_EQ(made(destination, {"file"}, "f"), Result::Done);
    EXPECT_EQ(made(destination, {"file", "x.txt"}, "x"), Result::Failed);
    EXPECT_FALSE(fs::exists(root() + "/x.txt"));
    EXPECT_FALSE((!destination.asidePath().empty()));
}

TEST_F(DestinationTest, EngineCommandsEnterExistingFoldersAndLeaveExistingItemsToTheCaller)
{
    fs::create_directories(root() + "/there");
    writeAll(root() + "/there/old.txt", "old");
    fs::create_directory_symlink(folder.path(), root() + "/link");
    VFDestination::Options options;
    options.others = VFDestination::Others::Enter;
    std::vector<std::string> reported;
    options.madeFolder = [&](const Parts& parts, std::size_t count) {
        reported.push_back(parts[count - 1]);
    };
    VFDestination destination(root(), options);
    int error = 0;
    EXPECT_EQ(made(destination, {"there", "new", "n.txt"}, "n"), Result::Done);
    EXPECT_EQ(reported, (std::vector<std::string>{"new"}));
    EXPECT_EQ(destination.makeFile({"there", "old.txt"}, newFile("x"), &error), Result::Failed);
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(readAll(root() + "/there/old.txt"), "old");
    EXPECT_EQ(destination.makeFile({"link", "x.txt"}, newFile("x"), &error), Result::Unsafe);
    // Names a caller split its own way lead nowhere but into one item.
    for (const Parts& parts : std::vector<Parts>{{"there", "..", "..", "up.txt"}, {"..", "up.txt"}, {"there", ".."},
                                                 {"there/../..", "up.txt"}, {"", "up.txt"}, {".", "dot.txt"}}) {
        EXPECT_EQ(destination.makeFile(parts, newFile("x"), &error), Result::Unsafe) << parts.front();
        EXPECT_EQ(destination.makeLink(parts, "x", &error), Result::Unsafe) << parts.front();
    }
    EXPECT_EQ(destination.makeFolder({"there", ".."}, &error), Result::Unsafe);
    EXPECT_FALSE(fs::exists(folder.path() + "/up.txt"));
    EXPECT_FALSE(fs::exists(fs::path(folder.path()).parent_path() / "up.txt"));
    EXPECT_FALSE((!destination.asidePath().empty()));
}

TEST_F(DestinationTest, MovesAndMetadataReachOnlyTheRunsOwnItems)
{
    VFDestination destination(root());
    const std::string own = destination.makeOwnFolder(".stage-");
    ASSERT_FALSE(own.empty());
    ASSERT_EQ(made(destination, {own, "a.txt"}, "a"), Result::Done);
    int error = 0;
    EXPECT_EQ(destination.moveMade({own, "a.txt"}, {"placed", "a.txt"}, &error), Result::Done);
    EXPECT_EQ(readAll(root() + "/placed/a.txt"), "a");
    EXPECT_TRUE(destination.withPathOfMade({"placed", "a.txt"}, [](const std::string& path) {
        return readAll(path) == "a" && ::chmod(path.c_str(), 0600) == 0;
    }));
    struct stat st;
    ASSERT_EQ(::stat((root() + "/placed/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const int fd = destination.openMade({"placed", "a.txt"}, O_RDONLY);
    EXPECT_NE(fd, -1);
    ::close(fd);
    writeAll(root() + "/placed/b.txt", "mine");
    EXPECT_EQ(destination.openMade({"placed", "b.txt"}, O_RDONLY), -1);
    EXPECT_FALSE(destination.withPathOfMade({"placed", "b.txt"}, [](const std::string&) { return true; }));
    destination.removeMade({"placed", "b.txt"});
    EXPECT_EQ(readAll(root() + "/placed/b.txt"), "mine");
    destination.removeMade({own});
    EXPECT_FALSE(fs::exists(root() + '/' + own));
}

// An item that another thread finishes is the run's own from its making: a
// later entry of its name replaces it, and a stop takes it back.
TEST_F(DestinationTest, ItemsFinishedByAnotherThreadAreTheRunsFromTheirMaking)
{
    VFDestination destination(root());
    int error = 0;
    auto later = [&](const std::string& data) {
        return [&, data](int folder, const char* name) {
            const int made = newFile(data)(folder, name);
            if (made == 0)
                destination.madeFrom(-1);
            return made;
        };
    };
    ASSERT_EQ(destination.makeFile({"a.txt"}, later("first"), &error), Result::Done);
    ASSERT_EQ(destination.makeFile({"a.txt"}, later("second"), &error), Result::Done);
    EXPECT_EQ(readAll(root() + "/a.txt"), "second");
    EXPECT_TRUE(destination.asidePath().empty());
    destination.stop();
    EXPECT_TRUE(treeOf(root()).empty());
}

}  // namespace

namespace {

struct timespec modifiedOf(const std::string& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mtim;
}

VFDestination::FolderLater laterOf(mode_t mode, time_t modified)
{
    VFDestination::FolderLater later;
    later.hasMode = true;
    later.mode = mode;
    later.hasTimes = true;
    later.times[0] = {modified, 0};
    later.times[1] = {modified, 0};
    return later;
}

// A file whose `make` makes it, says so, then fails after `meanwhile` ran.
VFDestination::Make failingAfter(VFDestination& destination, const std::function<void(int folder, const char* name)>& meanwhile)
{
    return [&destination, meanwhile](int folder, const char* name) {
        const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd == -1)
            return errno;
        destination.madeFrom(fd);
        meanwhile(folder, name);
        ::close(fd);
        return ECANCELED;
    };
}

}  // namespace

// Folder entries get their dates and modes as the run leaves them, after what
// is written into them, again where the run comes back; a mode that would
// keep the run out comes last.
TEST_F(DestinationTest, FoldersGetTheirDatesAndModesOnceEverythingInThemIsOut)
{
    VFDestination destination(root());
    int error = 0;
    const auto dated = laterOf(0750, 1000);
    const auto locked = laterOf(0555, 2000);
    ASSERT_EQ(destination.makeFolder({"a"}, &error, &dated), Result::Done);
    ASSERT_EQ(destination.makeFolder({"a", "ro"}, &error, &locked), Result::Done);
    ASSERT_EQ(made(destination, {"a", "ro", "f"}, "1"), Result::Done);
    ASSERT_EQ(made(destination, {"b", "g"}, "2"), Result::Done);  // leaves "a"
    ASSERT_EQ(made(destination, {"a", "ro", "later"}, "3"), Result::Done);  // comes back
    ASSERT_EQ(made(destination, {"a", "h"}, "4"), Result::Done);
    destination.finish();
    EXPECT_EQ(modifiedOf(root() + "/a").tv_sec, 1000);
    EXPECT_EQ(modifiedOf(root() + "/a/ro").tv_sec, 2000);
    struct stat st {};
    ASSERT_EQ(::stat((root() + "/a/ro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0555u);
    ASSERT_EQ(::stat((root() + "/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_EQ(readAll(root() + "/a/ro/later"), "3");
    ::chmod((root() + "/a/ro").c_str(), 0755);
}

// Folders go by the limits files go by: nothing of a path too deep or too
// long is made, not even its first folders.
TEST_F(DestinationTest, FoldersTooDeepOrTooLongAreRefusedWhole)
{
    VFDestination destination(root());
    const std::vector<Parts> refused = {
        Parts(VFPathRule::kMaxLevels + 1, "d"),
        Parts(20, std::string(250, 'x')),
    };
    for (const Parts& parts : refused) {
        int error = 0;
        EXPECT_EQ(destination.makeFolder(parts, &error), Result::Failed);
        EXPECT_EQ(error, ENAMETOOLONG);
        EXPECT_EQ(made(destination, parts, "x"), Result::Failed);
    }
    EXPECT_TRUE(treeOf(root()).empty());
}

// "Never overwrite": a later entry of a name leaves the run's first item.
TEST_F(DestinationTest, KeepingTheFirstOfTwoEntriesOfOneName)
{
    VFDestination::Options options;
    options.others = VFDestination::Others::Enter;
    options.again = VFDestination::Again::Keep;
    VFDestination destination(root(), options);
    ASSERT_EQ(made(destination, {"a.txt"}, "first"), Result::Done);
    int error = 0;
    EXPECT_EQ(destination.makeFile({"a.txt"}, newFile("second"), &error), Result::Failed);
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(readAll(root() + "/a.txt"), "first");
}

// An entry that fails after its file was made takes back that file only:
// never a file the user put at its name meanwhile, nor a second name of a
// file outside.
TEST_F(DestinationTest, AFailedEntryTakesBackOnlyItsOwnFile)
{
    const std::string outside = folder.file("outside.txt");
    writeAll(outside, "outside");
    VFDestination destination(root());
    const std::vector<std::function<void(int, const char*)>> swaps = {
        [](int folder, const char* name) {
            ::unlinkat(folder, name, 0);
            const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
            (void)!::write(fd, "mine", 4);
            ::close(fd);
        },
        [&outside](int folder, const char* name) {
            ::unlinkat(folder, name, 0);
            ::linkat(AT_FDCWD, outside.c_str(), folder, name, 0);
        },
        [](int, const char*) {},
    };
    for (std::size_t i = 0; i < swaps.size(); ++i) {
        const Parts parts = {"sub", "big" + std::to_string(i) + ".bin"};
        int error = 0;
        EXPECT_EQ(destination.makeFile(parts, failingAfter(destination, swaps[i]), &error), Result::Failed);
        EXPECT_EQ(error, ECANCELED);
    }
    destination.stop();
    EXPECT_EQ(readAll(root() + "/sub/big0.bin"), "mine");
    EXPECT_EQ(readAll(root() + "/sub/big1.bin"), "outside");
    EXPECT_FALSE(fs::exists(root() + "/sub/big2.bin"));
    struct stat st {};
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
}

// An engine's command line replaces what it finds only by a complete item.
TEST_F(DestinationTest, ReplacingAnothersItemOnlyOnceTheNewOneIsWhole)
{
    writeAll(root() + "/old.txt", "old");
    VFDestination::Options options;
    options.others = VFDestination::Others::Enter;
    VFDestination destination(root(), options);
    int error = 0;
    EXPECT_EQ(destination.replace({"old.txt"}, failingAfter(destination, [](int, const char*) {}), &error), Result::Failed);
    EXPECT_EQ(treeOf(root()), (std::vector<std::string>{"old.txt"}));
    EXPECT_EQ(readAll(root() + "/old.txt"), "old");
    EXPECT_EQ(destination.replace({"old.txt"}, newFile("new"), &error), Result::Done);
    EXPECT_EQ(treeOf(root()), (std::vector<std::string>{"old.txt"}));
    EXPECT_EQ(readAll(root() + "/old.txt"), "new");
    destination.stop();
    EXPECT_TRUE(treeOf(root()).empty());
}

// A folder made takes the place of a file or of a link, which is not followed; a file
// never takes a folder's. What the run then makes in the folder is its own, what the
// user puts in its place stays at a stop.
TEST_F(DestinationTest, AFolderReplacesAFileOrALinkButAFileNeverAFolder)
{
    writeAll(root() + "/file", "user's");
    fs::create_directory(folder.file("elsewhere"));
    fs::create_directory_symlink(folder.file("elsewhere"), root() + "/link");
    fs::create_directory(root() + "/folder");
    VFDestination::Options options;
    options.others = VFDestination::Others::Enter;
    VFDestination destination(root(), options);
    const VFDestination::Make newFolder = [](int at, const char* name) {
        return ::mkdirat(at, name, 0777) == 0 ? 0 : errno;
    };
    int error = 0;
    for (const char* name : {"file", "link"}) {
        EXPECT_EQ(destination.replace({name}, newFolder, &error), Result::Done) << name;
        EXPECT_EQ(made(destination, {name, "in"}, "run's"), Result::Done) << name;
    }
    EXPECT_EQ(destination.replace({"folder"}, newFile("x"), &error), Result::Failed);
    EXPECT_EQ(error, EISDIR);
    EXPECT_EQ(treeOf(root()), (std::vector<std::string>{"file", "file/in", "folder", "link", "link/in"}));
    ::unlink((root() + "/file/in").c_str());
    writeAll(root() + "/file/in", "user's");
    destination.stop();
    EXPECT_EQ(treeOf(root()), (std::vector<std::string>{"file", "file/in", "folder"}));
    EXPECT_EQ(readAll(root() + "/file/in"), "user's");
    EXPECT_TRUE(fs::is_empty(folder.file("elsewhere")));
}

// A folder the run made and the user moved elsewhere gets nothing more, and
// a stop leaves it where the user put it.
TEST_F(DestinationTest, AMadeFolderMovedAwayReceivesNothingMore)
{
    VFDestination destination(root());
    ASSERT_EQ(made(destination, {"big", "one"}, "1"), Result::Done);
    fs::rename(root() + "/big", folder.file("taken"));
    EXPECT_EQ(made(destination, {"big", "two"}, "2"), Result::Unsafe);
    int error = 0;
    EXPECT_EQ(destination.makeFolder({"big", "deeper"}, &error), Result::Unsafe);
    EXPECT_EQ(error, EXDEV);
    EXPECT_EQ(made(destination, {"other"}, "3"), Result::Done);
    destination.stop();
    EXPECT_EQ(treeOf(folder.file("taken")), (std::vector<std::string>{"one"}));
    EXPECT_TRUE(treeOf(root()).empty());
}
