// Recognition, listing and extraction through the tests' own clients.

#include "TestClient.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace xadtest;

namespace {

// The values step by 31 modulo 253 and so repeat after 253 bytes, a length that does not divide
// the usual power-of-two buffer sizes. A block taken from a wrong buffer offset therefore differs.
// Another seed shifts the starting value by 7.
std::string sample(size_t size, int seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = char((i * 31 + size_t(seed) * 7) % 253);
    return s;
}

// Picks the client numbers out of the shared call log, in the order of the calls. The log keeps
// growing across listings, so a test clears it before the listing it wants to look at.
std::vector<uint32_t> recogIds()
{
    std::vector<uint32_t> ids;
    for (const RecogCall& c : recogCalls())
        ids.push_back(c.id);
    return ids;
}

}  // namespace

TEST(Recognition, ClientsAreAskedInOrderWithTheSizesTheyMayRead)
{
    Info ai;
    const std::string archive = Container().file("a", "hello").bytes();
    recogCalls().clear();
    ASSERT_EQ(listMemory(ai.get(), archive), 0);
    EXPECT_EQ(ai->client->identifier, kContainerId);
    ASSERT_EQ(recogCalls().size(), 1u);  // the first client took it
    // The client is handed the 8 bytes it asks for and not the whole archive.
    EXPECT_EQ(recogCalls()[0].size, 8u);
    xadFreeInfo(testBase(), ai.get());

    // Shorter than the two larger clients' sizes: only the short-recognition one is asked
    // besides the first, and with what is there.
    const std::string shortOne = Container("TSHR").file("b", "x").bytes();
    recogCalls().clear();
    ASSERT_EQ(listMemory(ai.get(), shortOne), 0);
    EXPECT_EQ(ai->client->identifier, kShortId);
    EXPECT_EQ(recogIds(), (std::vector<uint32_t>{kContainerId, kShortId}));
    // A short-recognition client gets fewer bytes than it asks for when the input has no more, so
    // it has to check the size it is given.
    EXPECT_EQ(recogCalls()[1].size, shortOne.size());
    xadFreeInfo(testBase(), ai.get());

    const std::string longMagic = Container("TLNG").file("c", "y").bytes();
    recogCalls().clear();
    // The magic belongs to the long client, but the file is shorter than the 4096 bytes that
    // client needs, so it is passed over and no other client takes the file.
    EXPECT_EQ(listMemory(ai.get(), longMagic), XERR_UNKNOWN_FILETYPE);
    EXPECT_EQ(recogIds(), (std::vector<uint32_t>{kContainerId, kShortId}));
    EXPECT_EQ(ai->client, nullptr);

    // With 5000 bytes of data the same magic passes the size limit, and the long client is asked
    // with exactly 4096 bytes. The info needs no freeing in between, because the failed listing
    // left nothing in it.
    const std::string longEnough = Container("TLNG").file("c", sample(5000, 1)).bytes();
    recogCalls().clear();
    ASSERT_EQ(listMemory(ai.get(), longEnough), 0);
    EXPECT_EQ(ai->client->identifier, kLongId);
    EXPECT_EQ(recogCalls().back().size, 4096u);
    EXPECT_EQ(ai->inputPosition, longEnough.size());
}

TEST(Recognition, FlagMasksAndDirectCalls)
{
    const std::string archive = Container().file("a", "bcd").bytes();
    const auto* bytes = reinterpret_cast<const uint8_t*>(archive.data());
    const uint64_t size = archive.size();
    xadLibraryBase* base = testBase();
    EXPECT_EQ(xadRecogFile(base, size, bytes, XTAG_END)->identifier, kContainerId);
    // The short client accepts these bytes too but comes later in the order. Leaving out the first
    // client by its flag, or requiring a flag it lacks, lets the short one answer.
    EXPECT_EQ(xadRecogFile(base, size, bytes, XTAG_EXCLUDE_CLIENT_FLAGS, XCF_DISK_ARCHIVER, XTAG_END)->identifier,
              kShortId);
    EXPECT_EQ(xadRecogFile(base, size, bytes, XTAG_REQUIRE_CLIENT_FLAGS, XCF_SHORT_RECOG, XTAG_END)->identifier,
              kShortId);
    // When the masks leave no client that fits, the answer is null, so a result must be tested
    // before its identifier is read.
    EXPECT_EQ(xadRecogFile(base, size, bytes, XTAG_REQUIRE_CLIENT_FLAGS, XCF_FILESYSTEM, XTAG_END), nullptr);
    // Fewer bytes than the first client's size: it is skipped.
    EXPECT_EQ(xadRecogFile(base, 4, bytes, XTAG_END)->identifier, kShortId);
}

TEST(Recognition, AForcedClientListsWithoutRecognition)
{
    Info ai;
    const std::string archive = Container().file("a", "1234").bytes();
    recogCalls().clear();
    ASSERT_EQ(xadGetInfo(testBase(), ai.get(), XTAG_IN_MEMORY, archive.data(), XTAG_IN_SIZE, uint64_t(archive.size()),
                         XTAG_FORCE_CLIENT, kShortId, XTAG_END),
              0);
    // An empty log proves that the client was taken by its number alone, although the first client
    // would have claimed this archive.
    EXPECT_TRUE(recogCalls().empty());
    EXPECT_EQ(ai->client->identifier, kShortId);
    EXPECT_EQ(entryNames(ai.get()), (std::vector<std::string>{"a"}));
    xadFreeInfo(testBase(), ai.get());

    // An unknown identifier lists nothing, and extraction on that info has no client.
    ProgressRecorder progress;
    // The call succeeds even though no client has this number: the input opens, nothing is listed
    // and XPM_INFO_END is the one report. A caller therefore has to look at client and not just at
    // the return value.
    ASSERT_EQ(xadGetInfo(testBase(), ai.get(), XTAG_IN_MEMORY, archive.data(), XTAG_IN_SIZE, uint64_t(archive.size()),
                         XTAG_FORCE_CLIENT, 4242, XTAG_PROGRESS_HOOK, progress.hook(), XTAG_END),
              0);
    EXPECT_EQ(ai->client, nullptr);
    EXPECT_EQ(ai->fileInfo, nullptr);
    EXPECT_EQ(progress.modes(), (std::vector<uint32_t>{XPM_INFO_END}));
    std::string out;
    EXPECT_EQ(extractToMemory(ai.get(), 1, out, 10), XERR_BAD_PARAMETERS);
}

TEST(Listing, EntriesComeWithNumbersFlagsAndProgressInOrder)
{
    const std::string one = sample(300, 1), two = sample(70000, 2);
    // In the order added, the entries get the numbers 1 for "one", 2 for "zeta", 3 for "Alpha", 4
    // and 5 for the group, 6 for "two" and 7 for the disk, which shares the count with the files.
    const std::string archive = Container()
                                    .file("one", one)
                                    .folder("zeta")
                                    .folder("Alpha")
                                    .file("g1", "aa", kGrouped)
                                    .file("g2", "bb", kEndOfGroup)
                                    .file("two", two, kThroughIO)
                                    .disk(sample(64, 3))
                                    .end()
                                    .bytes();
    Info ai;
    ProgressRecorder progress;
    ASSERT_EQ(listMemory(ai.get(), archive, &progress), 0);
    // Folders are sorted into the leading run of folders; numbers keep the listing order.
    EXPECT_EQ(entryNames(ai.get()), (std::vector<std::string>{"Alpha", "zeta", "one", "g1", "g2", "two"}));
    std::vector<uint32_t> numbers;
    for (const xadFileInfo* fi = ai->fileInfo; fi; fi = fi->next)
        numbers.push_back(fi->entryNumber);
    // The list starts with the sorted folders, Alpha (3) and zeta (2), and then the files in the
    // order they came. Position in the list and number differ, so extraction has to go by
    // entryNumber.
    EXPECT_EQ(numbers, (std::vector<uint32_t>{3, 2, 1, 4, 5, 6}));
    ASSERT_NE(ai->diskInfo, nullptr);
    EXPECT_EQ(ai->diskInfo->entryNumber, 7u);
    EXPECT_EQ(ai->fileInfo->flags & XFIF_DIRECTORY, XFIF_DIRECTORY);
    // Three steps from the head lead past Alpha, zeta and "one" to g1, which is grouped but not
    // the last of its group; one step more is g2, which closes it.
    EXPECT_EQ(ai->fileInfo->next->next->next->flags & (XFIF_GROUPED | XFIF_END_OF_GROUP), XFIF_GROUPED);
    EXPECT_EQ(ai->fileInfo->next->next->next->next->flags & XFIF_END_OF_GROUP, XFIF_END_OF_GROUP);
    EXPECT_EQ(ai->fileInfo->next->next->modificationDate.year, 1999);
    EXPECT_FALSE(ai->flags & XAIF_LIST_ERROR);

    // Six files and folders and one disk give seven reports of a new entry, numbered 1 to 7 as
    // they were found, before the closing one.
    std::vector<uint32_t> expectedModes(7, XPM_NEW_ENTRY);
    expectedModes.push_back(XPM_INFO_END);
    EXPECT_EQ(progress.modes(), expectedModes);
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(progress.calls[i].entry, i + 1);

    std::string out;
    // Cleared so that the reports of the listing do not mix with those of the extraction.
    progress.calls.clear();
    ASSERT_EQ(extractToMemory(ai.get(), 1, out, 1000, &progress), 0);
    EXPECT_EQ(out, one);
    EXPECT_EQ(progress.modes(), (std::vector<uint32_t>{XPM_PROGRESS, XPM_END}));
    EXPECT_EQ(progress.calls[0].currentSize, 300u);
    EXPECT_EQ(progress.calls[0].entry, 1u);

    ASSERT_EQ(extractToMemory(ai.get(), 6, out, 100000), 0);  // through xadIO
    EXPECT_EQ(out, two);
    // The last entry of a group can be extracted alone, without asking for g1 first.
    ASSERT_EQ(extractToMemory(ai.get(), 5, out, 10), 0);
    EXPECT_EQ(out, "bb");
    // Extractions leave the info as it was listed.
    EXPECT_FALSE(ai->flags & (XAIF_INPUT_OPEN | XAIF_FILE_EXTRACT));
    // The input hook stays in place after an extraction, since the next one reads through it.
    EXPECT_NE(ai->inHook, nullptr);
}

TEST(Listing, DamageAfterTheFirstEntryKeepsTheEntriesBeforeIt)
{
    Info ai;
    const std::string later = Container().file("a", "1").file("b", "22").damaged("c").file("d", "4").bytes();
    // Entries were found before the damage, so the listing counts as a success and the error is
    // kept in the info. "d" is intact but lies behind the damage and is not reached.
    ASSERT_EQ(listMemory(ai.get(), later), 0);
    EXPECT_TRUE(ai->flags & XAIF_LIST_ERROR);
    EXPECT_EQ(ai->lastError, XERR_WRONG_CHECKSUM);
    EXPECT_EQ(entryNames(ai.get()), (std::vector<std::string>{"a", "b"}));
    std::string out;
    EXPECT_EQ(extractToMemory(ai.get(), 2, out, 10), 0);
    EXPECT_EQ(out, "22");
    xadFreeInfo(testBase(), ai.get());

    ProgressRecorder progress;
    const std::string first = Container().damaged("a").file("b", "2").bytes();
    // Here the damage hits the first entry. With nothing listed the error becomes the return
    // value, and the info is emptied of client, entries and hook.
    EXPECT_EQ(listMemory(ai.get(), first, &progress), XERR_WRONG_CHECKSUM);
    EXPECT_EQ(ai->client, nullptr);
    EXPECT_EQ(ai->fileInfo, nullptr);
    EXPECT_EQ(ai->inHook, nullptr);
    ASSERT_EQ(progress.calls.size(), 1u);
    EXPECT_EQ(progress.calls[0].mode, XPM_ERROR);
    EXPECT_EQ(progress.calls[0].error, XERR_WRONG_CHECKSUM);

    // A truncated header is damage too.
    const std::string cut = Container().file("a", "1").file("b", "2").bytes();
    // The last entry's data is one byte long, so cutting three bytes reaches into its header. "b"
    // is not listed at all, in contrast to an entry whose header is whole and whose data is
    // missing.
    ASSERT_EQ(listMemory(ai.get(), cut.substr(0, cut.size() - 3)), 0);
    EXPECT_TRUE(ai->flags & XAIF_LIST_ERROR);
    EXPECT_EQ(ai->lastError, XERR_READ_INPUT);
    EXPECT_EQ(entryNames(ai.get()), (std::vector<std::string>{"a"}));
}

TEST(Listing, ProgressAnswersStopOrSkip)
{
    const std::string archive = Container().file("a", sample(1000, 4)).file("b", "2").bytes();
    Info ai;
    ProgressRecorder stop;
    // An answer of 0 lacks XPR_CONTINUE and stops the listing at the first entry, even though that
    // entry was read without error.
    stop.answer = [](const xadProgressInfo&, char**) { return 0u; };
    EXPECT_EQ(listMemory(ai.get(), archive, &stop), XERR_USER_BREAK);
    EXPECT_EQ(stop.modes(), (std::vector<uint32_t>{XPM_NEW_ENTRY, XPM_ERROR}));
    EXPECT_EQ(stop.calls.back().error, XERR_USER_BREAK);

    // The same info can be listed again without xadFreeInfo, because the stopped listing cleared
    // it.
    ASSERT_EQ(listMemory(ai.get(), archive), 0);
    std::string out;
    EXPECT_EQ(extractToMemory(ai.get(), 1, out, 2000, &stop), XERR_USER_BREAK);
    ProgressRecorder skip;
    // Skipping needs XPR_CONTINUE as well; XPR_SKIP then ends this one entry with XERR_SKIPPED,
    // reported as an error to the hook.
    skip.answer = [](const xadProgressInfo& pi, char**) {
        return pi.mode == XPM_PROGRESS ? XPR_CONTINUE | XPR_SKIP : XPR_CONTINUE;
    };
    EXPECT_EQ(extractToMemory(ai.get(), 1, out, 2000, &skip), XERR_SKIPPED);
    EXPECT_EQ(skip.modes(), (std::vector<uint32_t>{XPM_PROGRESS, XPM_ERROR}));
    EXPECT_EQ(skip.calls.back().error, XERR_SKIPPED);
    // The info still extracts afterwards.
    EXPECT_EQ(extractToMemory(ai.get(), 2, out, 10), 0);
    EXPECT_EQ(out, "2");
}

TEST(Extraction, EntryNumberRules)
{
    const std::string archive = Container().file("a", "1").folder("f").file("s", "secret", kEncrypted).bytes();
    Info ai;
    ASSERT_EQ(listMemory(ai.get(), archive), 0);
    EXPECT_TRUE(ai->flags & XAIF_ENCRYPTED);
    xadLibraryBase* base = testBase();
    char room[16];
    struct Case {
        const char* what;
        std::vector<TagItem> tags;
        int32_t expected;
    };
    const uint64_t out = uint64_t(reinterpret_cast<uintptr_t>(room));
    // The archive has entries 1 to 3, so 0 and 4 lie just outside. Giving the number twice is
    // refused even when both agree, and the encrypted entry is listed but cannot be extracted.
    const std::vector<Case> cases = {
        {"entry 0", {{XTAG_ENTRY_NUMBER, 0}}, XERR_BAD_PARAMETERS},
        {"past the last", {{XTAG_ENTRY_NUMBER, 4}}, XERR_BAD_PARAMETERS},
        {"no number", {}, XERR_BAD_PARAMETERS},
        {"twice the same", {{XTAG_ENTRY_NUMBER, 1}, {XTAG_ENTRY_NUMBER, 1}}, XERR_BAD_PARAMETERS},
        {"a folder", {{XTAG_ENTRY_NUMBER, 2}}, XERR_BAD_PARAMETERS},
        {"encrypted", {{XTAG_ENTRY_NUMBER, 3}}, XERR_UNSUPPORTED},
        {"fine", {{XTAG_ENTRY_NUMBER, 1}}, 0},
    };
    for (const Case& c : cases) {
        ProgressRecorder progress;
        std::vector<TagItem> tags = c.tags;
        // The output is added to each case, so a refusal comes from the entry number and not from
        // a missing destination.
        tags.push_back({XTAG_OUT_MEMORY, out});
        tags.push_back({XTAG_OUT_SIZE, sizeof room});
        tags.push_back({XTAG_PROGRESS_HOOK, uint64_t(reinterpret_cast<uintptr_t>(progress.hook()))});
        tags.push_back({XTAG_END, 0});
        EXPECT_EQ(xadFileUnArcA(base, ai.get(), tags.data()), c.expected) << c.what;
        ASSERT_FALSE(progress.calls.empty()) << c.what;
        // Refusals reach the progress hook too: the last report is XPM_ERROR with the same code as
        // the return value, or XPM_END with 0.
        EXPECT_EQ(progress.calls.back().mode, c.expected ? XPM_ERROR : XPM_END) << c.what;
        EXPECT_EQ(progress.calls.back().error, c.expected) << c.what;
    }
    // Input tags and disk extraction of a file entry are refused.
    EXPECT_EQ(xadFileUnArc(base, ai.get(), XTAG_ENTRY_NUMBER, 1, XTAG_IN_MEMORY, room, XTAG_IN_SIZE, uint64_t(1),
                           XTAG_OUT_MEMORY, room, XTAG_OUT_SIZE, uint64_t(sizeof room), XTAG_END),
              XERR_BAD_PARAMETERS);
    EXPECT_EQ(xadDiskUnArc(base, ai.get(), XTAG_ENTRY_NUMBER, 1, XTAG_OUT_MEMORY, room, XTAG_OUT_SIZE,
                           uint64_t(sizeof room), XTAG_END),
              XERR_BAD_PARAMETERS);
}

TEST(Extraction, EmptyEntriesWriteNothingWithoutTheClient)
{
    const std::string archive = Container().file("empty", "").file("unknown", "", kSizeUnknown).bytes();
    Info ai;
    ASSERT_EQ(listMemory(ai.get(), archive), 0);
    ProgressRecorder progress;
    std::string out;
    // The counter runs on through the whole test program, so the checks compare with its value at
    // this point and not with 0.
    const int before = unArchiveCalls();
    EXPECT_EQ(extractToMemory(ai.get(), 1, out, 4, &progress), 0);
    EXPECT_EQ(unArchiveCalls(), before);
    // An entry of known size 0 finishes without a progress step, and the client's extraction is
    // not called.
    EXPECT_EQ(progress.modes(), (std::vector<uint32_t>{XPM_END}));
    EXPECT_EQ(extractToMemory(ai.get(), 2, out, 4), 0);
    EXPECT_EQ(unArchiveCalls(), before + 1);  // an unknown size is always extracted
    EXPECT_EQ(out, "");
}

TEST(Extraction, DiskEntriesByCylinderRange)
{
    // The four cylinders are numbered 0 to 3, which the range checks below depend on.
    const std::string image = sample(4 * kCylinderBytes, 9);
    const std::string archive = Container().file("a", "x").disk(image).bytes();
    Info ai;
    ASSERT_EQ(listMemory(ai.get(), archive), 0);
    xadLibraryBase* base = testBase();
    std::string out(image.size(), '\0');
    ASSERT_EQ(xadDiskUnArc(base, ai.get(), XTAG_ENTRY_NUMBER, 2, XTAG_OUT_MEMORY, out.data(), XTAG_OUT_SIZE,
                           uint64_t(out.size()), XTAG_END),
              0);
    EXPECT_EQ(out, image);
    ASSERT_EQ(xadDiskUnArc(base, ai.get(), XTAG_ENTRY_NUMBER, 2, XTAG_LOW_CYLINDER, 1, XTAG_HIGH_CYLINDER, 2,
                           XTAG_OUT_MEMORY, out.data(), XTAG_OUT_SIZE, uint64_t(out.size()), XTAG_END),
              0);
    // The chosen range is written from the start of the buffer and not at its place in the image:
    // cylinder 1 lands at offset 0. What follows the two cylinders is left from the first
    // extraction and is not compared.
    EXPECT_EQ(out.substr(0, 2 * kCylinderBytes), image.substr(kCylinderBytes, 2 * kCylinderBytes));
    // Cylinder 4 is one past the last, and the range is refused instead of being cut to what
    // exists.
    EXPECT_EQ(xadDiskUnArc(base, ai.get(), XTAG_ENTRY_NUMBER, 2, XTAG_HIGH_CYLINDER, 4, XTAG_OUT_MEMORY, out.data(),
                           XTAG_OUT_SIZE, uint64_t(out.size()), XTAG_END),
              XERR_BAD_PARAMETERS);
    // Like the entry number, a cylinder tag may appear once, even if both values are the same.
    EXPECT_EQ(xadDiskUnArc(base, ai.get(), XTAG_ENTRY_NUMBER, 2, XTAG_LOW_CYLINDER, 1, XTAG_LOW_CYLINDER, 1,
                           XTAG_OUT_MEMORY, out.data(), XTAG_OUT_SIZE, uint64_t(out.size()), XTAG_END),
              XERR_BAD_PARAMETERS);
    // Entry 1 is a file and has no cylinders, so the disk call refuses it.
    EXPECT_EQ(xadDiskUnArc(base, ai.get(), XTAG_ENTRY_NUMBER, 1, XTAG_OUT_MEMORY, out.data(), XTAG_OUT_SIZE,
                           uint64_t(out.size()), XTAG_END),
              XERR_BAD_PARAMETERS);
}

TEST(Listing, FreeingAnInfoClearsItForTheNextListing)
{
    Info ai;
    // The archive is a temporary that is gone when this statement ends. The test may look at what
    // was listed but must not extract, since that would read freed memory.
    ASSERT_EQ(listMemory(ai.get(), Container().file("a", "1").file("b", "2").bytes()), 0);
    xadFreeInfo(testBase(), ai.get());
    const auto* raw = reinterpret_cast<const uint8_t*>(ai.get());
    // The whole structure is compared byte for byte, so a field added to it later has to be
    // cleared as well.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw), sizeof(xadArchiveInfo)),
              std::string(sizeof(xadArchiveInfo), '\0'));
    ASSERT_EQ(listMemory(ai.get(), Container().file("c", "3").bytes()), 0);
    EXPECT_EQ(entryNames(ai.get()), (std::vector<std::string>{"c"}));
    EXPECT_EQ(ai->fileInfo->entryNumber, 1u);
    // Listing again without freeing is refused and keeps what was listed.
    EXPECT_EQ(listMemory(ai.get(), Container().file("d", "4").bytes()), XERR_BAD_PARAMETERS);
    EXPECT_EQ(entryNames(ai.get()), (std::vector<std::string>{"c"}));
}

// A caller that reads entries as they come frees them in place; what it keeps
// stays listed in order and extracts by its number.
TEST(Listing, ReadEntriesAreFreedAndTheRestStayInOrder)
{
    Info ai;
    const std::string archive =
        Container().file("a", "1").file("b", "22").file("c", "333").file("d", "4444").file("e", "5").bytes();
    ASSERT_EQ(listMemory(ai.get(), archive), 0);
    std::string out;
    ASSERT_EQ(extractToMemory(ai.get(), 4, out, 10), 0);  // the index by number is made now
    // The three verdicts differ in what happens later: a kept entry is settled, a freed one goes
    // away, and one kept for now stays and has to be asked about again.
    std::map<std::string, int> verdicts{{"a", XFILE_KEEP}, {"b", XFILE_FREE}, {"c", XFILE_KEEP_FOR_NOW},
                                        {"d", XFILE_FREE}, {"e", XFILE_FREE}};
    // The lambda captures nothing, so it can serve as a plain function pointer; the map comes in
    // through the data argument. A name missing from the map would be added with the value 0.
    const auto verdict = [](const xadFileInfo* fi, void* data) {
        return (*static_cast<std::map<std::string, int>*>(data))[fi->fileName];
    };
    xadFileInfo* after = nullptr;
    // after is null, so the walk starts at the head, and it ends before lastFile. That is why "e"
    // stays although its verdict is to free it.
    ASSERT_TRUE(xadFreeFiles(testBase(), ai.get(), &after, ai->lastFile, verdict, &verdicts));
    EXPECT_EQ(entryNames(ai.get()), (std::vector<std::string>{"a", "c", "e"}));
    ASSERT_NE(after, nullptr);
    EXPECT_STREQ(after->fileName, "a");  // "c" is asked again
    // "c" is now second in the list but keeps its number 3.
    ASSERT_EQ(extractToMemory(ai.get(), 3, out, 10), 0);
    EXPECT_EQ(out, "333");
    // The index was made while "d" was listed, so freeing the entry also has to take number 4 out
    // of it.
    EXPECT_NE(extractToMemory(ai.get(), 4, out, 10), 0);

    verdicts["c"] = XFILE_FREE;
    // The walk goes on behind "a", which is not asked again, and a null end lets it run through
    // the last entry. This time both "c" and "e" are freed.
    ASSERT_TRUE(xadFreeFiles(testBase(), ai.get(), &after, nullptr, verdict, &verdicts));
    EXPECT_EQ(entryNames(ai.get()), (std::vector<std::string>{"a"}));
    // With the tail gone, lastFile has to move back to "a"; otherwise it would point to a freed
    // entry.
    EXPECT_EQ(ai->lastFile, ai->fileInfo);
    ASSERT_EQ(extractToMemory(ai.get(), 1, out, 10), 0);
    EXPECT_EQ(out, "1");

    verdicts["a"] = XFILE_FREE;
    // Set back to null so that the walk starts at the head and reaches "a", which the old value
    // would have passed over.
    after = nullptr;
    ASSERT_TRUE(xadFreeFiles(testBase(), ai.get(), &after, nullptr, verdict, &verdicts));
    EXPECT_EQ(ai->fileInfo, nullptr);
    EXPECT_EQ(ai->lastFile, nullptr);
    EXPECT_EQ(after, nullptr);

    // Nothing listed, no client: nothing to free.
    Info empty;
    EXPECT_FALSE(xadFreeFiles(testBase(), empty.get(), &after, nullptr, verdict, &verdicts));
}
