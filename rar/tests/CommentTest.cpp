// Comments: archive and file comments of RAR 2.0 to 5, plain, solid, encrypted with
// the headers, and damaged. A comment that cannot be read is named, never a reason to
// refuse the archive.

#include "RarTestUtil.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace rartest;
using halcyon::test::haveCommand;
using halcyon::test::runCommand;
using halcyon::test::TempFolder;
using halcyon::test::writeFile;
using Kind = Rar5Item::Kind;

namespace {

// One archive and what a run must make of it. The same rows serve the runner's own test and the
// comparison with other tools. A row with neither a comment nor the unreadable mark expects no
// "CMT" record at all.
struct Case {
    const char* what;
    std::string archive;
    std::string password;                 // answers the header password request
    std::vector<std::string> files;       // listed, in order
    std::optional<std::string> comment;   // what the "CMT" record carries, none: no record read
    bool unreadable = false;              // the record is named as unreadable instead
    std::vector<std::string> peers = {};  // the peers that list these entries without an error
};

// A comment is a service item named "CMT" with the text as its data; callers set further flags on
// the copy they get.
Rar5Item Comment(const std::string& text)
{
    Rar5Item item{"CMT", text, Kind::Service};
    return item;
}

std::vector<Case> Cases()
{
    Rar5Item fileComment = Comment("about a.txt");
    fileComment.solid = true;
    Rar5Item damaged = Comment("garbled");
    // The text itself is intact and only its checksum is wrong, so the reader has to notice the
    // damage by checking.
    damaged.wrongCrc = true;
    // Used both as it is and with encrypted headers, so that encryption is the only difference
    // between those two rows.
    const std::string rar5 = BuildRar5({Comment("an archive comment"), {"a.txt", "alpha"}, {"b.txt", "beta"}});
    const std::string rar3 = BuildRar4({{"a.txt", "alpha"}, {"b.txt", "beta"}}, "a RAR 3 comment");
    // Rows that end early take the defaults: a readable comment and no peers. Without peers the
    // comparison test has nothing to run for that row.
    return {
        {"RAR 5 archive comment", rar5, "", {"a.txt", "b.txt"}, "an archive comment", false, {"bsdtar", "7z"}},
        // bsdtar stops at the comment, 7z refuses the archive.
        {"RAR 5 file comment in a solid archive",
         BuildRar5({{"a.txt", "alpha"}, fileComment, {"b.txt", "beta"}}, {.solid = true}),
         "",
         {"a.txt", "b.txt"},
         "about a.txt"},
        {"RAR 5 damaged comment", BuildRar5({{"a.txt", "alpha"}, damaged}), "", {"a.txt"}, std::nullopt, true,
         {"bsdtar"}},
        {"RAR 5 headers and comment encrypted", EncryptRar5(rar5, "hp secret", true), "hp secret", {"a.txt", "b.txt"},
         "an archive comment"},
        {"RAR 3 headers and comment encrypted", EncryptRar4(rar3, "hp secret", true), "hp secret", {"a.txt", "b.txt"},
         "a RAR 3 comment", false, {"7z"}},
        {"RAR 3 damaged comment", BuildRar4({{"a.txt", "alpha"}}, "garbled", true), "", {"a.txt"}, std::nullopt, true,
         {"bsdtar", "7z"}},
        {"RAR 2.0 comment in the main header", BuildRar20("a.txt", "alpha", "an old comment"), "", {"a.txt"},
         std::nullopt, false, {"7z"}},
        // Comments inside file headers are passed over: no record for them.
        {"RAR 2.0 file comments",
         BuildOldRar(20, {{"a.txt", "alpha", "about a.txt"}, {"b.txt", "beta", "about b.txt"}}),
         "",
         {"a.txt", "b.txt"},
         std::nullopt,
         false,
         {"7z"}},
        {"RAR 1.5 file comment, locked archive",
         BuildOldRar(15, {{"a.txt", "alpha", "about a.txt"}, {"b.txt", "beta", ""}}, true),
         "",
         {"a.txt", "b.txt"},
         std::nullopt,
         false,
         {"7z"}},
    };
}

}  // namespace

TEST(CommentTest, CommentsAreReadOrNamedAndTheArchiveIsListed)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string path = folder.file("commented.rar");
        writeFile(path, c.archive);
        // The password comes through the hook here and not from a switch, so the run has to ask
        // for it when the headers are encrypted.
        RunResult r = RunRar({"l", "-idq", "-v", path}, [&](const Event& e) { return AnswerPassword(e, c.password); });
        // Holds for the damaged comments too: an unreadable comment does not change the exit code.
        EXPECT_EQ(r.code, rar::RarExitSuccess);
        std::vector<std::string> files;
        std::vector<const Listed*> comments;
        // Splits the listing into files and comment records. Service items with another name go
        // into neither list and so do not fail the test.
        for (const Listed& item : r.listed) {
            if (!item.service)
                files.push_back(item.name);
            else if (item.name == "CMT")
                comments.push_back(&item);
        }
        EXPECT_EQ(files, c.files);
        if (c.comment || c.unreadable) {
            // The count is asserted because the next lines index the first record.
            ASSERT_EQ(comments.size(), 1u);
            // For a damaged comment the expected value is empty, so this also demands that no text
            // is reported next to the problem.
            EXPECT_EQ(comments[0]->comment, c.comment);
            EXPECT_EQ(!comments[0]->problem.empty(), c.unreadable);
        } else {
            EXPECT_TRUE(comments.empty());
        }
        // The entries come out as they would without the comment.
        TempFolder out;
        // In the solid archive the comment lies between a.txt and b.txt, so b.txt comes out only
        // if the run gets past the comment correctly.
        RunResult x =
            RunRar({"x", "-idq", path, out.path()}, [&](const Event& e) { return AnswerPassword(e, c.password); });
        EXPECT_EQ(x.code, rar::RarExitSuccess);
        EXPECT_EQ(ItemsBelow(out.path()), c.files);
    }
}

// Unlike a damaged comment, a wrong password for the headers leaves no entry readable, so the run
// must fail and list nothing. Both formats are tried, with the password given by switch.
TEST(CommentTest, WrongHeaderPasswordStillEndsTheListing)
{
    const std::string rar5 = BuildRar5({Comment("an archive comment"), {"a.txt", "alpha"}});
    for (const std::string& archive : {EncryptRar5(rar5, "right", true),
                                       EncryptRar4(BuildRar4({{"a.txt", "alpha"}}, "a comment"), "right", true)}) {
        TempFolder folder;
        writeFile(folder.file("locked.rar"), archive);
        RunResult r = RunRar({"l", "-idq", "-pwrong", folder.file("locked.rar")});
        EXPECT_EQ(r.code, rar::RarExitWrongPassword);
        EXPECT_TRUE(r.listed.empty());
    }
}

TEST(CommentTest, PeersThatReadTheArchiveListTheSameEntries)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string path = folder.file("commented.rar");
        writeFile(path, c.archive);
        for (const std::string& peer : c.peers) {
            // A missing tool fails the test instead of skipping the comparison, and ends it for
            // the remaining rows as well.
            ASSERT_TRUE(haveCommand(peer)) << peer;
            std::vector<std::string> names;
            if (peer == "7z") {
                const auto listed = runCommand({"7z", "l", "-slt", "-p" + c.password, path});
                EXPECT_EQ(listed.status, 0) << listed.output;
                // The leading newline ties the match to the start of a line, so "Path = " in the
                // middle of another line is not taken for an entry.
                for (std::size_t at = listed.output.find("\nPath = "); at != std::string::npos;
                     at = listed.output.find("\nPath = ", at + 1)) {
                    // 8 is the length of the search text, newline included; the name runs from
                    // there to the end of the line.
                    const std::size_t start = at + 8;
                    names.push_back(listed.output.substr(start, listed.output.find('\n', start) - start));
                }
                names.erase(names.begin());  // the archive itself
                // Where 7z reads the archive's comment, it reads the same text.
                if (c.comment && listed.output.find("Characteristics = Comment") != std::string::npos) {
                    EXPECT_NE(listed.output.find("Comment = " + *c.comment), std::string::npos) << listed.output;
                }
            } else {
                const auto listed = runCommand({"bsdtar", "-tf", path});
                EXPECT_EQ(listed.status, 0) << listed.output;
                // bsdtar prints one name per line and no line for the archive itself, so nothing
                // has to be removed here.
                std::istringstream lines(listed.output);
                for (std::string line; std::getline(lines, line);)
                    names.push_back(line);
            }
            EXPECT_EQ(names, c.files) << peer;
        }
    }
}

TEST(CommentTest, OldFileCommentsArePassedOverAndEachFileHasItsOwnData)
{
    struct OldCase {
        const char* what;
        std::string archive;
        rar::RarExitCode listing;
        std::vector<std::string> files;     // listed, in order
        std::vector<std::string> contents;  // what comes out, in order; none where nothing does
    };
    // Far longer than the other comments. c.txt follows it in the archive and is found only if the
    // whole comment is passed over.
    const std::string longComment(60000, 'c');
    std::string crcPastTheName = BuildOldRar(20, {{"a.txt", "alpha", "about a.txt"}});
    // The marker takes 7 bytes and the main header 13, so the first file header starts at 20.
    // Index 21 is the second byte of its check field.
    crcPastTheName[7 + 13 + 1] ^= 0x01;  // the check no longer fits the header up to the name
    std::string nameTooLong = BuildOldRar(20, {{"a.txt", "alpha", "about a.txt"}});
    // Index 46 is byte 26 of the file header, the low byte of the name length: the 5 of "a.txt"
    // becomes 240.
    nameTooLong[7 + 13 + 26] = char(0xf0);  // the name would run past the header
    // The encrypted row is listed without error although nothing can be extracted from it. In the
    // two damaged rows the fault is in the first file header, so no entry is listed at all.
    const OldCase cases[] = {
        {"RAR 2.0, comments of either size",
         BuildOldRar(20, {{"a.txt", "alpha", "x"}, {"b.txt", "beta", longComment}, {"c.txt", "gamma", ""}}),
         rar::RarExitSuccess,
         {"a.txt", "b.txt", "c.txt"},
         {"alpha", "beta", "gamma"}},
        {"RAR 1.5, encrypted files with comments",
         BuildOldRar(15, {{"a.txt", "alpha", "about a", true}, {"b.txt", "beta", "about b", true}}),
         rar::RarExitSuccess,
         {"a.txt", "b.txt"},
         {}},
        {"a check that covers neither the header nor its name", crcPastTheName, rar::RarExitCRC, {}, {}},
        {"a name past the end of its header", nameTooLong, rar::RarExitCRC, {}, {}},
    };
    for (const OldCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string path = folder.file("old.rar");
        writeFile(path, c.archive);
        RunResult r = RunRar({"l", "-idq", "-v", path});
        EXPECT_EQ(r.code, c.listing);
        std::vector<std::string> files;
        for (const Listed& item : r.listed)
            files.push_back(item.name);
        EXPECT_EQ(files, c.files);
        // An archive refused by the listing is not extracted.
        if (c.listing != rar::RarExitSuccess)
            continue;
        TempFolder out;
        RunResult x = RunRar({"x", "-idq", path, out.path()});
        std::vector<std::string> contents;
        // Contents are read in the order ItemsBelow gives the names, which has to agree with the
        // order in the row. Comparing them shows that each file got its own data and none of a
        // comment.
        for (const std::string& name : ItemsBelow(out.path()))
            contents.push_back(halcyon::test::readFile(out.path() + "/" + name));
        EXPECT_EQ(contents, c.contents);
        if (c.contents.empty()) {
            // Nothing came out, so each listed file must be named once as unsupported, in archive
            // order; an empty folder alone would not show why.
            EXPECT_EQ(x.failures(rar::RarReasonUnsupported), c.files);
        }
    }
}
