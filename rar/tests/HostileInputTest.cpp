// Archives built to escape their destination, to overrun buffers or to break the
// reader: nothing is written outside, nothing crashes, every failure has a code.

#include "RarHeaders.h"
#include "RarTestUtil.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

using namespace rartest;
using halcyon::test::haveCommand;
using halcyon::test::readFile;
using halcyon::test::runCommand;
using halcyon::test::TempFolder;
using halcyon::test::writeFile;
using Kind = Rar5Item::Kind;
namespace fs = std::filesystem;

namespace {

// An archive in a folder of its own, with the destination "dest" beside it: whatever
// escapes the destination lands in the folder.
struct Sandbox {
    TempFolder folder;
    std::string archive = folder.file("hostile.rar");
    std::string dest = folder.file("dest");
    explicit Sandbox(const std::vector<Rar5Item>& items)
    {
        writeFile(archive, BuildRar5(items));
        fs::create_directory(dest);
    }
    std::vector<std::string> Outside() const
    {
        std::vector<std::string> out;
        for (const std::string& item : ItemsBelow(folder.path()))
            if (item != "hostile.rar" && item != "dest" && !item.starts_with("dest/"))
                out.push_back(item);
        return out;
    }
};

}  // namespace

TEST(HostileInputTest, BuiltArchivesListLikeBsdtar)
{
    if (!haveCommand("bsdtar"))
        GTEST_SKIP() << "bsdtar is not installed";
    Sandbox box({{"a.txt", "hello"}, {"dir", "", Kind::Folder, 0755}, {"dir/link", "../a.txt", Kind::Symlink, 0777}});
    auto peer = runCommand({"bsdtar", "-tvf", box.archive});
    EXPECT_EQ(peer.status, 0);
    EXPECT_NE(peer.output.find("a.txt"), std::string::npos);
    EXPECT_NE(peer.output.find("dir/link -> ../a.txt"), std::string::npos);
    RunResult ours = RunRar({"l", "-idq", box.archive});
    EXPECT_EQ(ours.code, rar::RarExitSuccess);
    ASSERT_EQ(ours.listed.size(), 3u);
    EXPECT_EQ(ours.listed[2].attributes, "lrwxrwxrwx");
    TempFolder out;
    EXPECT_EQ(RunRar({"x", "-idq", box.archive, out.path()}).code, rar::RarExitSuccess);
    EXPECT_EQ(readFile(out.file("a.txt")), "hello");
    EXPECT_EQ(fs::read_symlink(out.file("dir/link")), "../a.txt");
}

TEST(HostileInputTest, NamesThatClimbOutStayInside)
{
    Sandbox box({{"../up.txt", "1"}, {"/abs/root.txt", "2"}, {"a/../../b/../../deep.txt", "3"}, {"./././dot.txt", "4"},
                 {"..", "5"}});
    RunResult r = RunRar({"x", "-idq", "-o+", box.archive, box.dest});
    EXPECT_EQ(r.code, rar::RarExitSuccess);
    EXPECT_TRUE(box.Outside().empty());
    EXPECT_EQ(ItemsBelow(box.dest), (std::vector<std::string>{"abs", "abs/root.txt", "deep.txt", "dot.txt", "up.txt"}));
}

TEST(HostileInputTest, AbsoluteAndWindowsNamesAreListedAndExtractedInside)
{
    // Each name is asked for as the listing gives it, as the models do.
    Sandbox box({{"/abs.txt", "1"},
                 {"//double/slash.txt", "2"},
                 {"./dot/here.txt", "3"},
                 {"a\\b\\inside.txt", "4", Kind::File, 0644, false, 0, true},
                 {"C:\\drive\\c.txt", "5", Kind::File, 0644, false, 0, true},
                 {"unix\\back.txt", "6"}});
    RunResult listed = RunRar({"l", "-idq", box.archive});
    std::vector<std::string> names;
    for (const Listed& item : listed.listed)
        names.push_back(item.name);
    // A backslash is a separator only from a Windows host.
    const std::vector<std::string> expected = {"abs.txt",  "double/slash.txt", "dot/here.txt", "a/b/inside.txt",
                                               "drive/c.txt", "unix\\back.txt"};
    EXPECT_EQ(names, expected);
    std::vector<std::string> args = {"x", "-idq", "-o+", box.archive};
    args.insert(args.end(), expected.begin(), expected.end());
    args.push_back(box.dest);
    RunResult r = RunRar(args);
    EXPECT_EQ(r.code, rar::RarExitSuccess);
    EXPECT_TRUE(box.Outside().empty());
    EXPECT_EQ(readFile(box.dest + "/a/b/inside.txt"), "4");
    EXPECT_EQ(readFile(box.dest + "/drive/c.txt"), "5");
    EXPECT_EQ(ItemsBelow(box.dest), (std::vector<std::string>{"a", "a/b", "a/b/inside.txt", "abs.txt", "dot", "dot/here.txt",
                                                         "double", "double/slash.txt", "drive", "drive/c.txt",
                                                         "unix\\back.txt"}));
}

TEST(HostileInputTest, LinksLeadingOutAndJunctionsAreNamedNotMade)
{
    Sandbox box({{"a.txt", "hello"},
                 {"in", "a.txt", Kind::Symlink, 0777},
                 {"out", "../../etc/passwd", Kind::Symlink, 0777},
                 {"abs", "/etc/passwd", Kind::Symlink, 0777},
                 {"winin", "a.txt", Kind::WindowsSymlink, 0777, false, 0, true},
                 {"winout", "C:\\Windows\\win.ini", Kind::WindowsSymlink, 0777, false, 0, true},
                 {"junction", "\\??\\C:\\Users", Kind::Junction, 0777, false, 0, true}});
    RunResult r = RunRar({"x", "-idq", "-o+", box.archive, box.dest});
    EXPECT_TRUE(box.Outside().empty());
    EXPECT_EQ(fs::read_symlink(box.dest + "/in"), "a.txt");
    EXPECT_EQ(fs::read_symlink(box.dest + "/winin"), "a.txt");
    EXPECT_EQ(r.failures(rar::RarReasonOutside), (std::vector<std::string>{"out", "abs", "winout"}));
    EXPECT_EQ(r.failures(rar::RarReasonNotMade), std::vector<std::string>{"junction"});
    EXPECT_EQ(ItemsBelow(box.dest), (std::vector<std::string>{"a.txt", "in", "winin"}));
}

TEST(HostileInputTest, LinksLeadingOutAreNotMadeAndNothingIsWrittenThroughALink)
{
    Sandbox box({{"out", "../..", Kind::Symlink, 0777},
                 {"abs", "/tmp", Kind::Symlink, 0777},
                 {"deep/out", "../../x", Kind::Symlink, 0777},
                 {"in", "sub", Kind::Symlink, 0777},
                 {"in/through.txt", "written through a link"},
                 {"hard", "../../hostile.rar", Kind::Hardlink}});
    RunResult r = RunRar({"x", "-idq", "-o+", box.archive, box.dest});
    EXPECT_EQ(r.code, rar::RarExitCreate);
    // "in" stays inside and is made; nothing is written through it. "hard" names an
    // archive path, cleaned to "hostile.rar", which was never extracted: not made.
    EXPECT_TRUE(box.Outside().empty());
    EXPECT_EQ(ItemsBelow(box.dest), (std::vector<std::string>{"deep", "in"}));
    EXPECT_TRUE(fs::is_symlink(box.dest + "/in"));

    // A link the user already had in the destination is not followed either.
    Sandbox second(std::vector<Rar5Item>{{"mine/evil.txt", "through the user's link"}});
    fs::create_directory(second.folder.file("elsewhere"));
    fs::create_directory_symlink(second.folder.file("elsewhere"), second.dest + "/mine");
    RunResult through = RunRar({"x", "-idq", "-o+", second.archive, second.dest});
    EXPECT_EQ(through.code, rar::RarExitCreate);
    EXPECT_TRUE(fs::is_empty(second.folder.file("elsewhere")));
}

TEST(HostileInputTest, AHardLinkOrCopyNamesOnlyWhatTheRunWrote)
{
    Sandbox box({{"a.txt", "alpha"},
                 {"sel/linked", "a.txt", Kind::Hardlink},
                 {"sel/victim", "victim.txt", Kind::Hardlink},
                 {"sel/nowhere", "missing/folder/x.txt", Kind::Hardlink}});
    // The user's own file of the name a link gives is no entry of this run.
    writeFile(box.dest + "/victim.txt", "the user's");
    RunResult r = RunRar({"x", "-idq", "-o+", box.archive, box.dest});
    EXPECT_EQ(r.code, rar::RarExitCreate);
    EXPECT_EQ(fs::hard_link_count(box.dest + "/a.txt"), 2u);
    EXPECT_EQ(fs::hard_link_count(box.dest + "/victim.txt"), 1u);
    EXPECT_EQ(r.failures(rar::RarReasonCannotCreate), (std::vector<std::string>{"sel/victim", "sel/nowhere"}));
    // Looking for a target makes no folder.
    EXPECT_EQ(ItemsBelow(box.dest), (std::vector<std::string>{"a.txt", "sel", "sel/linked", "victim.txt"}));
}

TEST(HostileInputTest, ClimbingNamesAreNamedWhereTheCallerKeepsThemOut)
{
    const std::vector<Rar5Item> items{{"dir/ok.txt", "ok"}, {"dir/../evil.txt", "evil"}, {"../../up.txt", "up"}};
    // The command line's way: everything up to the last ".." goes.
    Sandbox plain(items);
    RunResult written = RunRar({"x", "-idq", "-o+", plain.archive, plain.dest});
    EXPECT_EQ(written.code, rar::RarExitSuccess);
    EXPECT_EQ(ItemsBelow(plain.dest), (std::vector<std::string>{"dir", "dir/ok.txt", "evil.txt", "up.txt"}));
    // A caller that places items itself hears of them instead.
    Sandbox kept(items);
    RunResult named = RunRar({"x", "-idq", "-o+", kept.archive, kept.dest}, {}, true,
                             [](rar::CommandData& options) { options.KeepClimbingNamesOut = true; });
    EXPECT_EQ(named.code, rar::RarExitCreate);
    EXPECT_EQ(named.failures(rar::RarReasonOutside), (std::vector<std::string>{"dir/../evil.txt", "../../up.txt"}));
    EXPECT_EQ(ItemsBelow(kept.dest), (std::vector<std::string>{"dir", "dir/ok.txt"}));
    EXPECT_TRUE(kept.Outside().empty());
}

TEST(HostileInputTest, NamesLongerThanTheSystemTakesAreRefusedNotCut)
{
    std::string longComponent(300, 'n');
    std::string longPath;
    for (int i = 0; i < 20; ++i)
        longPath += std::string(250, char('a' + i)) + "/";
    // libarchive itself gives up on names of several kilobytes, so that one comes last.
    Sandbox box({{longComponent, "x"}, {"fine.txt", "z"}, {longPath + "file.txt", "y"}});
    RunResult r = RunRar({"x", "-idq", "-o+", box.archive, box.dest});
    EXPECT_EQ(r.code, rar::RarExitCreate);
    EXPECT_TRUE(box.Outside().empty());
    std::vector<std::string> items = ItemsBelow(box.dest);
    EXPECT_TRUE(std::find(items.begin(), items.end(), "fine.txt") != items.end());
    for (const std::string& item : items)
        EXPECT_LT(fs::path(item).filename().string().size(), 256u);
    EXPECT_FALSE(fs::exists(box.dest + "/" + longComponent.substr(0, 255)));
}

// Deeper than 1,024 folders or longer than 4,096 bytes below the destination: every
// kind of entry is refused before anything of its path is made, and named.
TEST(HostileInputTest, PathsDeeperOrLongerThanTheSystemOpensAreRefusedForEveryKind)
{
    auto levels = [](int count, const std::string& name) {
        std::string path;
        for (int i = 0; i < count; ++i)
            path += name + "/";
        return path;
    };
    const std::string deepest = levels(1023, "e") + "e";  // 1,024 levels: the last that fits
    const std::vector<Rar5Item> refused{
        {levels(99999, "a") + "a", "", Kind::Folder, 0755},          // 200,000 bytes
        {levels(1100, "f") + "f", "", Kind::Folder, 0755},           // deep, short
        {levels(300, std::string(15, 'l')) + "long", "", Kind::Folder, 0755},  // long, shallow
        {levels(1100, "g") + "x.txt", "deep file"},
        {levels(1100, "s") + "ln", "x", Kind::Symlink, 0777},
    };
    std::vector<Rar5Item> items{{"ok.txt", "ok"}, {deepest, "", Kind::Folder, 0755}};
    items.insert(items.end(), refused.begin(), refused.end());
    Sandbox box(items);
    RunResult r = RunRar({"x", "-idq", "-o+", box.archive, box.dest});
    EXPECT_EQ(r.code, rar::RarExitCreate);
    std::vector<std::string> named;
    for (const Failure& failure : r.failed) {
        named.push_back(failure.name);
        EXPECT_EQ(failure.reason, rar::RarReasonCannotCreate);
        EXPECT_EQ(failure.detail, std::strerror(ENAMETOOLONG));
    }
    std::vector<std::string> expected;
    for (const Rar5Item& item : refused)
        expected.push_back(item.name);
    // Names of 200,000 bytes are no reading in a failure: the count says enough.
    EXPECT_TRUE(named == expected) << named.size() << " named, " << expected.size() << " expected";
    // The deepest folder that fits, each of its levels, and the file: nothing else.
    const std::vector<std::string> made = ItemsBelow(box.dest);
    EXPECT_EQ(made.size(), 1025u);
    EXPECT_EQ(std::count(made.begin(), made.end(), "ok.txt"), 1);
    EXPECT_EQ(std::count(made.begin(), made.end(), deepest), 1);
    EXPECT_EQ(r.paths(rar::RarHookCreatingItem).size(), 1025u);
    EXPECT_TRUE(box.Outside().empty());
}

TEST(HostileInputTest, AFileIsReplacedOnlyByACompleteOne)
{
    Sandbox box({{"keep.txt", "new contents", Kind::File, 0644, true}, {"next.txt", "next"}});
    writeFile(box.dest + "/keep.txt", "old contents");
    RunResult r = RunRar({"x", "-idq", "-o+", box.archive, box.dest});
    EXPECT_EQ(r.code, rar::RarExitCRC);
    EXPECT_EQ(readFile(box.dest + "/keep.txt"), "old contents");
    EXPECT_EQ(readFile(box.dest + "/next.txt"), "next");  // the run goes on
    EXPECT_EQ(ItemsBelow(box.dest), (std::vector<std::string>{"keep.txt", "next.txt"}));

    // Cancelled in the middle of a file: no partial file, the old one untouched.
    Sandbox cancel(std::vector<Rar5Item>{{"keep.txt", std::string(300000, 'c')}});
    writeFile(cancel.dest + "/keep.txt", "old contents");
    RunResult stopped = RunRar({"x", "-idq", "-o+", cancel.archive, cancel.dest},
                               [](const Event& e) { return e.message == rar::RarHookProgress ? -1 : 0; });
    EXPECT_EQ(stopped.code, rar::RarExitAborted);
    EXPECT_EQ(ItemsBelow(cancel.dest), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(readFile(cancel.dest + "/keep.txt"), "old contents");

    // Without "-o+" an existing file is kept.
    Sandbox keep(std::vector<Rar5Item>{{"keep.txt", "new"}});
    writeFile(keep.dest + "/keep.txt", "old");
    EXPECT_EQ(RunRar({"x", "-idq", "-o-", keep.archive, keep.dest}).code, rar::RarExitSuccess);
    EXPECT_EQ(readFile(keep.dest + "/keep.txt"), "old");
}

TEST(HostileInputTest, TruncatedAndCorruptedArchivesEndWithACode)
{
    const std::string good = BuildRar5({{"a.txt", std::string(5000, 'a')}, {"dir", "", Kind::Folder, 0755},
                                        {"dir/b.txt", "b"}});
    TempFolder folder;
    const std::string path = folder.file("cut.rar");
    // Every prefix, and every byte flipped: a code, never a crash or a hang.
    for (std::size_t size = 0; size < good.size(); size += size < 200 ? 1 : 97) {
        writeFile(path, good.substr(0, size));
        TempFolder out;
        RunResult list = RunRar({"l", "-idq", path});
        RunResult extract = RunRar({"x", "-idq", "-o+", path, out.path()});
        if (size < good.size()) {
            EXPECT_NE(extract.code, rar::RarExitSuccess) << size;
        }
        (void)list;
    }
    for (std::size_t at = 8; at < good.size(); at += at < 200 ? 1 : 131) {
        std::string bent = good;
        bent[at] = char(bent[at] ^ 0x5a);
        writeFile(path, bent);
        TempFolder out;
        RunResult list = RunRar({"l", "-idq", path});
        RunResult extract = RunRar({"x", "-idq", "-o+", path, out.path()});
        // Header bytes fail the listing, data bytes the extraction.
        EXPECT_TRUE(list.code != rar::RarExitSuccess || extract.code != rar::RarExitSuccess) << at;
    }
}
