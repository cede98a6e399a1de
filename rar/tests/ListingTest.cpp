// Listing: records, comments, volume sets, and archives this engine cannot read.

#include "RarTestUtil.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace rartest;
using halcyon::test::TempFolder;
namespace fs = std::filesystem;

// Lists fixture archives and RAR 5 archives built on the spot, then checks the exit code, the
// records the hook was given and the password requests. Each test gets its archive from Fixture or
// BuildRar5, hands it to RunRar and compares the RunResult that comes back. Two of the tests
// extract the same archive as well, so that what a listing reports can be set beside what
// unpacking does with it.
TEST(ListingTest, CommentIsDecodedFromItsRecord)
{
    RunResult r = RunRar({"l", "-idq", "-v", Fixture("rar_subblock.rar")});
    EXPECT_EQ(r.code, rar::RarExitSuccess);
    ASSERT_EQ(r.listed.size(), 2u);
    EXPECT_TRUE(r.listed[0].service);
    EXPECT_EQ(r.listed[0].name, "CMT");
    EXPECT_EQ(r.listed[0].comment, std::optional<std::string>("test rar with archive comment"));
    EXPECT_EQ(r.listed[1].name, "test.txt");
    // The comment's text is 29 characters long, so the sum leaves no room for test.txt: listing it
    // reports no unpacked bytes.
    EXPECT_EQ(r.progressBytes, 29u);  // the comment's decoded blocks
}

TEST(ListingTest, SetFromFirstVolumeReportsEveryVolumeInOrder)
{
    struct Case {
        const char* first;
        std::vector<std::string> names;
    } cases[] = {
        {"rar_multivolume.part0001.rar",
         {"ppmd_lzss_conversion_test.txt", "ppmd_lzss_conversion_test.txt", "ppmd_lzss_conversion_test.txt",
          "LibarchiveAddingTest.html", "LibarchiveAddingTest.html", "testlink", "testdir/test.txt",
          "testdir/LibarchiveAddingTest.html", "testdir", "testemptydir"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        RunResult all = RunRar({"l", "-idq", "-v", Fixture(c.first)});
        EXPECT_EQ(all.code, rar::RarExitSuccess);
        std::vector<std::string> names;
        for (const Listed& item : all.listed)
            if (!item.service)
                names.push_back(item.name);
        EXPECT_EQ(names, c.names);
        // Without "-v" the run stays with the named volume and gives one record, against the ten
        // names expected above. Names repeat there because a file split over volumes is reported
        // again for each part.
        RunResult one = RunRar({"l", "-idq", Fixture(c.first)});
        EXPECT_EQ(one.listed.size(), 1u);
    }
}

TEST(ListingTest, ArchivesThatCannotBeListedEndWithACode)
{
    struct Case {
        const char* name;
        rar::RarExitCode code;
        bool headersEncrypted;
    } cases[] = {
        // Asked for its password, which the hook leaves empty.
        {"rar_encryption_header.rar", rar::RarExitWrongPassword, true},
        {"rar_invalid1.rar", rar::RarExitCRC, false},
        {"rar5_dirdata.rar", rar::RarExitOpen, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = RunRar({"l", "-idq", "-v", Fixture(c.name)});
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.headersEncrypted, c.headersEncrypted);
        // A single request: the empty answer ends the run and does not bring the question up
        // again.
        EXPECT_EQ(r.paths(rar::RarHookNeedPassword).size(), c.headersEncrypted ? 1u : 0u);
    }
}

TEST(ListingTest, ServiceHeadersFollowTheMatchOfTheFileBeforeThem)
{
    using Kind = Rar5Item::Kind;
    TempFolder folder;
    const std::string archive = folder.file("services.rar");
    // 20 characters and 2000 more, so the cut at 1024 falls among the exclamation marks and leaves
    // 1004 of them.
    const std::string longComment = "hello from a comment" + std::string(2000, '!');
    halcyon::test::writeFile(archive, BuildRar5({{"CMT", longComment, Kind::Service},
                                                  {"a.txt", "a"},
                                                  {"STM", "stream of a", Kind::Service},
                                                  {"b.txt", "b"},
                                                  {"STM", "stream of b", Kind::Service}}));
    RunResult all = RunRar({"l", "-idq", archive});
    EXPECT_EQ(all.code, rar::RarExitSuccess);
    ASSERT_EQ(all.listed.size(), 5u);
    // A RAR 5 comment, decoded through libarchive too, cut to 1024 bytes.
    EXPECT_EQ(all.listed[0].comment, std::optional<std::string>(longComment.substr(0, 1024)));
    EXPECT_FALSE(all.listed[2].comment.has_value());

    // With a name given, the comment is still listed because no file stands before it. The first
    // "STM" goes with a.txt, which does not match, and the second stays with b.txt.
    RunResult some = RunRar({"l", "-idq", archive, "b.txt"});
    std::vector<std::string> names;
    for (const Listed& item : some.listed)
        names.push_back(item.name);
    EXPECT_EQ(names, (std::vector<std::string>{"CMT", "b.txt", "STM"}));
}

TEST(ListingTest, EmptyArchiveReportsNothing)
{
    TempFolder folder;
    const std::string archive = folder.file("empty.rar");
    // Not a file of no bytes: the builder still writes the signature, the main header and the end
    // header, so this is a whole archive without entries.
    halcyon::test::writeFile(archive, BuildRar5({}));
    RunResult r = RunRar({"l", "-idq", archive});
    EXPECT_EQ(r.code, rar::RarExitSuccess);
    EXPECT_TRUE(r.listed.empty());
}

TEST(ListingTest, Rar5HeadersEncryptedAreToldApartFromOtherFailures)
{
    TempFolder folder;
    const std::string archive = folder.file("locked.rar");
    // Signature, then the encryption header: version 0, flags 0, 16 iterations, a salt.
    halcyon::test::writeFile(archive, std::string("Rar!\x1a\x07\x01\x00", 8) +
                                          Rar5Header(std::string("\x04\x00\x00\x00\x10", 5) + std::string(16, 's')) +
                                          std::string(64, 'x'));
    // No check value: the password shows wrong only as headers that do not check.
    for (const char* command : {"l", "x"}) {
        TempFolder out;
        RunResult r = RunRar({command, "-idq", archive, out.path() + "/"});
        EXPECT_EQ(r.code, rar::RarExitWrongPassword) << command;
        EXPECT_TRUE(r.headersEncrypted) << command;
        // Records and failures are kept outside the events, so this one event is the password
        // request itself: no item was begun and no progress was made.
        EXPECT_EQ(r.events.size(), 1u) << command;
        EXPECT_EQ(r.paths(rar::RarHookNeedPassword).size(), 1u) << command;
        EXPECT_TRUE(r.listed.empty()) << command;
    }
}

TEST(ListingTest, DataCutShortIsListedAsWhatIsStored)
{
    // Stored data of 5 bytes for a file said to hold 2^60: what the volume holds counts.
    Rar5Item huge{"huge", "12345"};
    // Only the unpacked size in the header changes. The packed size and the CRC-32 still describe
    // the five bytes that are there.
    huge.claimedSize = uint64_t(1) << 60;
    for (const auto& items : {std::vector<Rar5Item>{huge}, std::vector<Rar5Item>{{"good.txt", "hello"}, huge}}) {
        TempFolder folder, out;
        const std::string archive = folder.file("cut.rar");
        halcyon::test::writeFile(archive, BuildRar5(items));
        RunResult listed = RunRar({"l", "-idq", archive});
        EXPECT_EQ(listed.code, rar::RarExitSuccess);
        ASSERT_EQ(listed.listed.size(), items.size());
        const Listed& cut = listed.listed.back();
        EXPECT_TRUE(cut.cut);
        EXPECT_EQ(cut.packed, 5);
        EXPECT_EQ(uint64_t(cut.unpacked), uint64_t(1) << 60);
        // With one item the front record is the cut one itself, so the check counts only when
        // good.txt stands first.
        EXPECT_FALSE(listed.listed.front().cut && items.size() > 1);

        RunResult r = RunRar({"x", "-idq", archive, out.path()});
        EXPECT_EQ(r.code, rar::RarExitCRC);
        EXPECT_EQ(r.failures(rar::RarReasonDamaged), std::vector<std::string>{"huge"});
        // Nothing of "huge" stays on disk, while the good entry before it is kept.
        EXPECT_EQ(ItemsBelow(out.path()), items.size() > 1 ? std::vector<std::string>{"good.txt"} : std::vector<std::string>{});
        // bsdtar keeps the good entry too.
        TempFolder peer;
        // The command's result is not looked at; what it leaves in the folder is what gets
        // compared.
        halcyon::test::runCommand({"bsdtar", "-xf", archive, "-C", peer.path()});
        EXPECT_EQ(fs::exists(peer.file("good.txt")), items.size() > 1);
    }
}
