// The runner's command lines: commands, switches, names, destination, configuration.

#include "CommandData.h"
#include "RarTestUtil.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

using namespace rartest;
using halcyon::test::readFile;
using halcyon::test::TempFolder;
using halcyon::test::writeFile;
namespace fs = std::filesystem;

namespace {

// Builds an archive of eight entries. Some names look like a switch, a list file or a mask, so a
// test can tell whether an argument was taken as a name. The folder "docs" has an entry of its
// own, while "docs/sub" exists only as part of a file's path. Tests depend on the count, the names
// and the contents.
std::string Sample(const TempFolder& folder)
{
    const std::string path = folder.file("sample.rar");
    writeFile(path, BuildRar5({{"-o+", "dash"}, {"@list", "at"}, {"star*", "star"}, {"q?", "question"},
                               {"docs", "", Rar5Item::Kind::Folder, 0755}, {"docs/a.txt", "a"},
                               {"docs/sub/b.txt", "b"}, {"other.txt", "o"}}));
    return path;
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // The environment belongs to the whole process, so the change also reaches whatever else runs
    // during the scope.
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        // The old value is copied before setenv, which may invalidate the pointer getenv gave.
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        // An empty m_old means the variable was not set before; it is removed then, since an empty
        // value is not the same as none.
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* m_name;
    std::optional<std::string> m_old;
};

// Keeps the order of the listing; callers that compare without regard to order sort the result
// themselves.
std::vector<std::string> Names(const RunResult& r)
{
    std::vector<std::string> names;
    for (const Listed& item : r.listed)
        names.push_back(item.name);
    return names;
}

}  // namespace

TEST(CommandLineTest, UsageErrorsEndBeforeAnythingIsOpened)
{
    TempFolder folder;
    const std::string archive = Sample(folder);
    const std::vector<std::vector<std::string>> lines = {
        {},                          // no command
        {"l"},                       // no archive
        {"a", archive},              // a command this adapter does not run
        {"xx", archive},             // a long command of a known letter
        {"l", "-zz", archive},       // an unknown switch
        {"x", "-", archive},
    };
    for (const auto& line : lines) {
        RunResult r = RunRar(line);
        EXPECT_EQ(r.code, rar::RarExitUsage) << (line.empty() ? "" : line[0]);
        // No event and no listed item show that the run ended before it reported anything.
        EXPECT_TRUE(r.events.empty() && r.listed.empty());
    }
    // Variants of listing, and argv[0] is never read.
    for (const char* command : {"l", "L", "v", "lt", "vb"})
        EXPECT_EQ(RunRar({command, "-idq", archive}).code, rar::RarExitSuccess) << command;
}

TEST(CommandLineTest, MissingExtensionIsTriedWithRar)
{
    TempFolder folder;
    const std::string archive = Sample(folder);
    RunResult r = RunRar({"l", "-idq", folder.file("sample")});
    EXPECT_EQ(r.code, rar::RarExitSuccess);
    // All eight entries of Sample show that "sample" led to sample.rar.
    EXPECT_EQ(r.listed.size(), 8u);
    // A missing file that has an extension, and a folder given as the archive, both end as open
    // errors.
    EXPECT_EQ(RunRar({"l", "-idq", folder.file("missing.zip")}).code, rar::RarExitOpen);
    EXPECT_EQ(RunRar({"l", "-idq", folder.path()}).code, rar::RarExitOpen);
}

TEST(CommandLineTest, NamesAreMatchedAndNeverReadAsListsOrDestinations)
{
    TempFolder folder, work;
    const std::string archive = Sample(folder);
    // A folder named like an entry in the working folder, and a list file named like one.
    fs::create_directory(work.file("docs"));
    // If "@list" were read as a list file, this line would select other.txt instead of the entry
    // named "@list".
    writeFile(work.file("list"), "other.txt\n");
    // The working folder is shared by the whole process, so it is put back at the end. The checks
    // in between are EXPECT, not ASSERT: a failed ASSERT would return early and leave later tests
    // in the wrong folder.
    const fs::path previous = fs::current_path();
    fs::current_path(work.path());
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> expected;
    } cases[] = {
        {{"--", "-o+"}, {"-o+"}},
        {{"@list"}, {"@list"}},
        {{"docs"}, {"docs"}},
        {{"docs/*"}, {"docs/a.txt", "docs/sub/b.txt"}},
        {{"*.txt"}, {"docs/a.txt", "docs/sub/b.txt", "other.txt"}},
        {{"q?"}, {"q?"}},
        {{"other.txt", "@list"}, {"@list", "other.txt"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> line = {"l", "-idq"};
        // "--" in a case is not a name but a marker. It has to stand before the archive, so that
        // "-o+" after it is taken as a name and not as a switch.
        if (c.names[0] == "--")
            line.push_back("--");
        line.push_back(archive);
        for (const std::string& name : c.names)
            if (name != "--")
                line.push_back(name);
        RunResult r = RunRar(line);
        EXPECT_EQ(r.code, rar::RarExitSuccess) << c.names.back();
        std::vector<std::string> names = Names(r);
        // The expected lists are in sorted order, whatever the order of the arguments or of the
        // archive.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.expected) << c.names.back();
    }
    // Extraction: "docs" exists here, yet only the last argument is the destination.
    TempFolder out;
    RunResult r = RunRar({"x", "-idq", "-o+", archive, "docs", "@list", out.path()});
    EXPECT_EQ(r.code, rar::RarExitSuccess);
    EXPECT_TRUE(fs::is_directory(out.file("docs")));
    EXPECT_EQ(readFile(out.file("@list")), "at");
    // The "docs" of the working folder stays empty: the argument selected an entry and was not
    // taken as the place to extract to.
    EXPECT_TRUE(fs::is_empty(work.file("docs")));
    fs::current_path(previous);
}

TEST(CommandLineTest, LiteralNamesMatchOnlyThemselvesAndTheirContents)
{
    TempFolder folder;
    const std::string archive = Sample(folder);
    // With contents set, a literal name also stands for everything below it.
    struct Case {
        std::string name;
        bool contents;
        std::vector<std::string> expected;
    } cases[] = {
        {"star*", false, {"star*"}},
        {"q?", false, {"q?"}},
        {"docs", true, {"docs", "docs/a.txt", "docs/sub/b.txt"}},
        {"doc", true, {}},
        {"/docs/sub/", true, {"docs/sub/b.txt"}},
    };
    for (const Case& c : cases) {
        rar::CommandData cmd;
        cmd.AddLiteralName(c.name, c.contents);
        std::vector<std::string> matched;
        // Some of these names are decoys. "starry" and "qq" would match if the literal names were
        // read as masks, and "docsx/c.txt" would match if "docs" were compared as a mere prefix.
        // For the same reason "doc" must match nothing. Slashes around "/docs/sub/" do not count.
        // Matches are collected in this order, which the expected lists follow.
        for (const char* entry : {"-o+", "@list", "star*", "starry", "q?", "qq", "docs", "docs/a.txt",
                                  "docs/sub/b.txt", "docsx/c.txt", "other.txt"})
            if (cmd.IsProcessFile(entry))
                matched.push_back(entry);
        EXPECT_EQ(matched, c.expected) << c.name;
    }
}

// A caller that shows the entries itself: what it hides is not met inside a folder
// asked for whole, and what it leaves out for its depth is refused and named.
TEST(CommandLineTest, EntriesTheCallerDoesNotShowStayOutOfTheFoldersAskedFor)
{
    TempFolder folder, out;
    const std::string archive = Sample(folder);
    RunResult r = RunRar({"x", "-idq", "-o+", archive, out.path() + "/"}, {}, true, [](rar::CommandData& cmd) {
        cmd.AddLiteralName("docs", true);
        // Both files lie inside the requested "docs", so only this callback can keep them out.
        cmd.EntryView = [](const std::string& name, bool) {
            return name == "docs/a.txt"       ? rar::RarEntryView::Hidden
                   : name == "docs/sub/b.txt" ? rar::RarEntryView::TooDeep
                                              : rar::RarEntryView::Shown;
        };
    });
    // The entry that is too deep sets this code. The hidden one leaves no trace, which the single
    // failure below confirms.
    EXPECT_EQ(r.code, rar::RarExitCreate);
    EXPECT_EQ(ItemsBelow(out.path()), std::vector<std::string>{"docs"});
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_EQ(r.failed[0].name, "docs/sub/b.txt");
    EXPECT_EQ(r.failed[0].reason, rar::RarReasonCannotCreate);
    EXPECT_EQ(r.failed[0].detail, std::strerror(ENAMETOOLONG));
    // Only the folder was announced for creation; neither file got as far as that report.
    EXPECT_EQ(r.paths(rar::RarHookCreatingItem), std::vector<std::string>{out.path() + "/docs"});
}

TEST(CommandLineTest, ApFolderIsRemovedFromNamesAndItselfNotWritten)
{
    TempFolder folder, out;
    const std::string archive = Sample(folder);
    // The prefix is given in capitals although the entries say "docs", so it has to match without
    // regard to case. "docs/sub/b.txt" comes out as "sub/b.txt".
    RunResult r = RunRar({"x", "-idq", "-o+", "-apDOCS", archive, "docs/*", out.path()});
    EXPECT_EQ(r.code, rar::RarExitSuccess);
    EXPECT_EQ(readFile(out.file("a.txt")), "a");
    EXPECT_EQ(readFile(out.file("sub/b.txt")), "b");
    EXPECT_FALSE(fs::exists(out.file("docs")));
}

TEST(CommandLineTest, ConfigurationAndEnvironmentSwitches)
{
    TempFolder folder, home, out;
    const std::string archive = Sample(folder);
    ScopedEnv homeVar("HOME", home.path());
    // A switch the adapter does not carry out is ignored there, not a usage error.
    writeFile(home.file(".rarrc"), "# settings\nswitches=-zzz -o-\n");
    // The environment variable carries an unknown switch too, which must be ignored like the one
    // in the configuration.
    ScopedEnv rarVar("RAR", "-qqq");
    writeFile(out.file("other.txt"), "mine");
    RunResult kept = RunRar({"x", "-idq", archive, "other.txt", out.path()});
    EXPECT_EQ(kept.code, rar::RarExitSuccess);
    EXPECT_EQ(readFile(out.file("other.txt")), "mine");  // "-o-" from the configuration
    // The command line comes after the configuration; "-cfg-" leaves it out.
    EXPECT_EQ(RunRar({"x", "-idq", "-o+", archive, "other.txt", out.path()}).code, rar::RarExitSuccess);
    EXPECT_EQ(readFile(out.file("other.txt")), "o");
    // Puts the old content back; otherwise the "o" of the run before would satisfy the last check
    // even if nothing were written.
    writeFile(out.file("other.txt"), "mine");
    EXPECT_EQ(RunRar({"x", "-idq", "-y", "-cfg-", archive, "other.txt", out.path()}).code, rar::RarExitSuccess);
    EXPECT_EQ(readFile(out.file("other.txt")), "o");
}

TEST(CommandLineTest, RunsStartAfreshAndNeedTheirHook)
{
    TempFolder folder, out;
    const std::string archive = Sample(folder);
    // A name that matches nothing ends in a warning. The success of the next run shows that this
    // code is not carried over.
    EXPECT_EQ(RunRar({"x", "-idq", archive, "nothing", out.path()}).code, rar::RarExitWarning);
    EXPECT_EQ(RunRar({"l", "-idq", archive}).code, rar::RarExitSuccess);
    // Without a hook a listing stops at its first report, an extraction at its first item.
    EXPECT_EQ(RunRar({"l", "-idq", archive}, {}, false).code, rar::RarExitAborted);
    EXPECT_EQ(RunRar({"x", "-idq", archive, out.path()}, {}, false).code, rar::RarExitAborted);
    // The extraction without a hook stopped before it wrote anything.
    EXPECT_TRUE(fs::is_empty(out.path()));
    EXPECT_EQ(RunRar({"t", "-idq", archive}, {}, false).code, rar::RarExitSuccess);  // blocks only
    // -1 to a listed item ends the listing.
    RunResult stopped = RunRar({"l", "-idq", archive}, [](const Event&) { return -1; });
    EXPECT_EQ(stopped.code, rar::RarExitAborted);
    // The item that was answered with -1 is still recorded, and none follows it.
    EXPECT_EQ(stopped.listed.size(), 1u);
}

TEST(CommandLineTest, PasswordSwitchFillsTheBufferAndIsCut)
{
    rar::CommandData cmd;
    const std::string longPassword(300, 'p');
    cmd.ParseArg(("-p" + longPassword).c_str());
    cmd.ParseArg("-y");
    // 300 characters are cut to 127. Reading the buffer as a C string also shows that the cut
    // password ends in a zero.
    EXPECT_EQ(std::string(cmd.Password), longPassword.substr(0, 127));
    EXPECT_TRUE(cmd.AllYes);
}
