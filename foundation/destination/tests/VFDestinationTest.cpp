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
    return destination.make(parts, newFile(data), &error);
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

TEST(MadeItemsTest, KeepsWhatIsAddedUntilItIsRemoved)
{
    VFMadeItems items;
    std::set<std::pair<dev_t, std::uint64_t>> expected;
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        // Keys close together, and a second device.
        VFItemIdentity item;
        item.device = random() % 50 == 0 ? 9 : 3;
        item.key = 1 + random() % 6000;
        if (random() % 3 == 0) {
            items.remove(item);
            expected.erase({item.device, item.key});
        } else {
            items.add(item);
            expected.insert({item.device, item.key});
        }
    }
    EXPECT_EQ(items.size(), expected.size());
    for (dev_t device : {dev_t(3), dev_t(9)}) {
        for (std::uint64_t key = 1; key <= 6000; ++key) {
            VFItemIdentity item;
            item.device = device;
            item.key = key;
            ASSERT_EQ(items.contains(item), expected.count({device, key}) != 0) << device << ":" << key;
        }
    }
}

TEST(MadeItemsTest, AFileMadeInPlaceOfOneOfTheRunsIsAnother)
{
    TempFolder folder;
    const std::string path = folder.file("a");
    writeAll(path, "run");
    VFItemIdentity first;
    ASSERT_TRUE(VFItemIdentity::at(AT_FDCWD, path.c_str(), &first));
    VFMadeItems items;
    items.add(first);
    // File systems hand the freed inode to the next file at once.
    fs::remove(path);
    writeAll(path, "mine");
    VFItemIdentity second;
    ASSERT_TRUE(VFItemIdentity::at(AT_FDCWD, path.c_str(), &second));
    EXPECT_FALSE(items.contains(second));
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

    destination.removeAllMade();
    EXPECT_EQ(treeOf(root()), (std::vector<std::string>{"users.txt"}));
    EXPECT_EQ(destination.madeCount(), 0u);
}

TEST_F(DestinationTest, ANameTakenMeanwhileAtAnyDepthSendsItsItemsAside)
{
    VFDestination::Options options;
    options.asideParent = folder.path();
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
    ASSERT_TRUE(destination.hasAside());
    const std::string aside = destination.asidePath();
    EXPECT_EQ(fs::path(aside).parent_path(), fs::path(folder.path()));
    EXPECT_EQ(readAll(aside + "/sub/victim.txt"), "archive");
    EXPECT_EQ(readAll(aside + "/sub/inner/x.txt"), "x");
    EXPECT_EQ(destination.placedPath({"sub", "inner", "x.txt"}), aside + "/sub/inner/x.txt");
    EXPECT_EQ(destination.placedPath({"sub", "second.txt"}), root() + "/sub/second.txt");

    destination.removeAllMade();
    // The folder the run made stays: it holds the user's items.
    EXPECT_EQ(treeOf(root()), (std::vector<std::string>{"sub", "sub/inner", "sub/inner/own.txt", "sub/victim.txt"}));
    EXPECT_FALSE(fs::exists(aside));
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

    EXPECT_EQ(made(destination, {"sub", "second.txt"}, "2"), Result::Done);
    int error = 0;
    EXPECT_EQ(destination.makeFolder({"sub", "deeper"}, &error), Result::Done);
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
    EXPECT_NE(destination.setTimes({"sub", "first.txt"}, times, &error), Result::Done);
    EXPECT_TRUE(destination.pathOfMade({"sub", "first.txt"}).empty());
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(readAll(destination.asidePath() + "/sub/second.txt"), "2");

    destination.removeAllMade();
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
    destination.removeAllMade();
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
    EXPECT_FALSE(destination.hasAside());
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
    EXPECT_EQ(destination.make({"there", "old.txt"}, newFile("x"), &error), Result::Failed);
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(readAll(root() + "/there/old.txt"), "old");
    EXPECT_EQ(destination.make({"link", "x.txt"}, newFile("x"), &error), Result::Unsafe);
    // Names a caller split its own way lead nowhere but into one item.
    for (const Parts& parts : std::vector<Parts>{{"there", "..", "..", "up.txt"}, {"..", "up.txt"}, {"there", ".."},
                                                 {"there/../..", "up.txt"}, {"", "up.txt"}, {".", "dot.txt"}}) {
        EXPECT_EQ(destination.make(parts, newFile("x"), &error), Result::Unsafe) << parts.front();
        EXPECT_EQ(destination.makeLink(parts, "x", &error), Result::Unsafe) << parts.front();
    }
    EXPECT_EQ(destination.makeFolder({"there", ".."}, &error), Result::Unsafe);
    EXPECT_FALSE(fs::exists(folder.path() + "/up.txt"));
    EXPECT_FALSE(fs::exists(fs::path(folder.path()).parent_path() / "up.txt"));
    EXPECT_FALSE(destination.hasAside());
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
    const std::string path = destination.pathOfMade({"placed", "a.txt"});
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(readAll(path), "a");
    EXPECT_EQ(destination.setMode({"placed", "a.txt"}, 0600, &error), Result::Done);
    struct stat st;
    ASSERT_EQ(::stat((root() + "/placed/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const int fd = destination.openMade({"placed", "a.txt"}, O_RDONLY);
    EXPECT_NE(fd, -1);
    ::close(fd);
    writeAll(root() + "/placed/b.txt", "mine");
    EXPECT_EQ(destination.openMade({"placed", "b.txt"}, O_RDONLY), -1);
    EXPECT_EQ(destination.setMode({"placed", "b.txt"}, 0600, &error), Result::Unsafe);
    destination.removeMade({"placed", "b.txt"});
    EXPECT_EQ(readAll(root() + "/placed/b.txt"), "mine");
    destination.removeMade({own});
    EXPECT_FALSE(fs::exists(root() + '/' + own));
}

// An item whose identity another thread brings later is the run's own once
// it has come: whatever asks before is made to wait for it.
TEST_F(DestinationTest, IdentitiesThatComeLaterAreWaitedForBeforeAnItemCountsAsAnothers)
{
    VFDestination destination(root());
    std::vector<VFItemIdentity> coming;
    int settled = 0;
    destination.setSettle([&] {
        ++settled;
        for (const VFItemIdentity& identity : coming)
            destination.recordMade(identity);
        coming.clear();
    });
    int error = 0;
    auto later = [&](const std::string& data) {
        return [&, data](int folder, const char* name) {
            const int made = newFile(data)(folder, name);
            VFItemIdentity identity;
            if (made == 0 && VFItemIdentity::keyAt(folder, name, &identity)) {
                coming.push_back(identity);
                destination.madeIdentityLater();
            }
            return made;
        };
    };
    ASSERT_EQ(destination.make({"a.txt"}, later("first"), &error), Result::Done);
    EXPECT_EQ(settled, 0);
    // The same name again replaces the run's own file, once its identity came.
    ASSERT_EQ(destination.make({"a.txt"}, later("second"), &error), Result::Done);
    EXPECT_EQ(settled, 1);
    EXPECT_EQ(readAll(root() + "/a.txt"), "second");
    EXPECT_FALSE(destination.hasAside());
    destination.removeAllMade();
    EXPECT_EQ(settled, 2);
    EXPECT_TRUE(treeOf(root()).empty());
}

}  // namespace
