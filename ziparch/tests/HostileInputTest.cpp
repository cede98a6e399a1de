// Damaged and hostile archives end in a CZipException with the right cause: no crash, no hang,
// no huge allocation, nothing written outside the destination, no output beyond declared sizes.

#include "ZipTestUtil.h"

#include <chrono>
#include <fcntl.h>
#include <random>
#include <unistd.h>

using namespace ziptest;
using halcyon::test::ioCounters;

namespace {

// Two stored entries written by zip, with the positions of their records.
struct Base {
    // The positions hold for these undamaged bytes; an insertion or a cut in a copy makes the ones
    // behind it wrong.
    std::string bytes;
    std::size_t end;       // end record
    std::size_t central;   // first central header
    std::size_t central2;  // second central header
    std::size_t local2;    // second local header
};

// The entries are stored, not compressed, so a changed size or data byte meets no decompressor
// that could fail first. The positions are read from the records themselves, from the end
// backwards.
Base makeBase(const TempFolder& tmp)
{
    writeFile(tmp.file("a.txt"), sampleBytes(5000, 1, true));
    writeFile(tmp.file("b.txt"), sampleBytes(7000, 2, true));
    EXPECT_EQ(runCommand({"zip", "-q", "-X", "-0", "base.zip", "a.txt", "b.txt"}, tmp.path()).status, 0);
    Base b;
    b.bytes = readFile(tmp.file("base.zip"));
    // The archive has no comment, so the end record is exactly the last 22 bytes; its directory
    // offset is at 16.
    b.end = b.bytes.size() - 22;
    b.central = get32(b.bytes, b.end + 16);
    // One byte of the length is enough for the five letters of "a.txt".
    std::size_t nameLength = (unsigned char)b.bytes[b.central + 28];
    std::size_t extraLength = (unsigned char)b.bytes[b.central + 30] | (unsigned char)b.bytes[b.central + 31] << 8;
    b.central2 = b.central + 46 + nameLength + extraLength;
    b.local2 = get32(b.bytes, b.central2 + 42);
    return b;
}

// Opens, lists, tests and extracts everything; returns the first cause met, or -1.
int exercise(const std::string& archive, const std::string& out)
{
    // Only exceptions count here: a TestFile or ExtractFile that answers false goes unnoticed,
    // which is why testCause exists beside this function.
    return causeOf([&] {
        CZipArchive zip;
        try {
            zip.Open(archive.c_str(), CZipArchive::zipOpenReadOnly, 10);
            for (ZIP_INDEX_TYPE i = 0; i < zip.GetCount(); ++i) {
                zip.GetFileInfo(i)->GetFileName();
                zip.TestFile(i);
                zip.ExtractFile(i, out.c_str(), true);
            }
            zip.Close();
        } catch (...) {
            // The archive is closed in the after-exception mode first, then the exception goes on
            // to causeOf, which reports its cause.
            zip.Close(CZipArchive::afAfterException);
            throw;
        }
    });
}

// Tests every entry, after an open that holds the whole directory or one that
// streams it; the first cause met, -1 when every entry passes, -2 when a test
// answers false.
int testCause(const std::string& archive, bool streamed, const char* password = nullptr)
{
    // Kept outside the lambda because causeOf reports exceptions only; a false answer has to be
    // carried out separately.
    bool passed = true;
    int cause = causeOf([&] {
        CZipArchive zip;
        try {
            zip.Open(archive.c_str(), streamed ? CZipArchive::zipOpenToTest : CZipArchive::zipOpenReadOnly);
            if (password)
                zip.SetPassword(password);
            if (streamed) {
                // A streamed directory is tested in one run; the held one is tested by index,
                // stopping at the first false answer.
                passed = zip.TestAllFiles();
            } else {
                for (ZIP_INDEX_TYPE i = 0; passed && i < zip.GetCount(); ++i)
                    passed = zip.TestFile(i);
            }
            zip.Close();
        } catch (...) {
            zip.Close(CZipArchive::afAfterException);
            throw;
        }
    });
    // An exception outranks a false answer, so -2 appears only when nothing was thrown.
    return cause == -1 && !passed ? -2 : cause;
}

// What an open lists, entry by entry, or the cause it fails with: through a
// walk of the directory (handing over to a full read where the walk cannot
// follow the records) or through the full read alone.
std::string listingOf(const std::string& archive, bool walk)
{
    std::string listed;
    auto note = [&](const CZipFileHeader& h) {
        listed += std::string(h.GetFileName()) + " " + std::to_string(h.m_uOffset) + " " + std::to_string(h.m_uComprSize)
                  + " " + std::to_string(h.m_uUncomprSize) + " " + std::to_string(h.m_uCrc32) + "\n";
    };
    const int cause = causeOf([&] {
        CZipArchive zip;
        // Set for both ways of opening, so that their listings are made under the same setting.
        zip.SetExhaustiveRead(true);
        try {
            zip.Open(archive.c_str(), walk ? CZipArchive::zipOpenToWalk : CZipArchive::zipOpenReadOnly);
            // An open for walking may still end with the directory held in full; the entries are
            // then listed by index below.
            bool whole = !zip.IsDirectoryStreamed();
            if (!whole) {
                // During a walk the current entry is the one at index 0, so it has to be noted
                // inside the callback. Returning true asks for the next.
                const auto outcome = zip.WalkEntries([&] {
                    note(*zip.GetFileInfo(0));
                    return true;
                });
                // Entries noted before the handover are dropped, since the full read lists them
                // again from the first; kept, they would appear twice.
                if (outcome == CZipCentralDir::WalkOutcome::readWhole) {
                    zip.Close();
                    listed.clear();
                    zip.Open(archive.c_str(), CZipArchive::zipOpenReadOnly);
                    whole = true;
                }
            }
            for (ZIP_INDEX_TYPE i = 0; whole && i < zip.GetCount(); ++i)
                note(*zip.GetFileInfo(i));
            zip.Close();
        } catch (...) {
            zip.Close(CZipArchive::afAfterException);
            throw;
        }
    });
    // On failure the entries listed so far are left out, so two ways of reading that fail at
    // different entries still compare equal if the cause is the same.
    return cause == -1 ? listed : "cause " + std::to_string(cause);
}

}  // namespace

TEST(HostileInput, DamagedRecordsGiveTheirCauses)
{
    TempFolder tmp;
    Base base = makeBase(tmp);
    // Each damage aims at one check. For example, a.txt has 5000 stored bytes, so a compressed
    // size of 6000 runs into b.txt's local header. The unknown method is written to both of
    // b.txt's headers, because a change in one would fail as a mismatch, with 101 instead of 126.
    // Cutting 10 bytes before the end record removes its signature (118); keeping its first 10
    // bytes leaves the signature (101).
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        std::vector<int> causes;
    } cases[] = {
        {"empty file", [](std::string& s) { s.clear(); }, {118}},
        {"cut before the end record", [&](std::string& s) { s.resize(base.end - 10); }, {118}},
        {"cut inside the end record", [&](std::string& s) { s.resize(base.end + 10); }, {101}},
        {"cut inside the data", [&](std::string& s) { s.resize(base.local2 + 10); }, {118}},
        {"directory beyond the end", [&](std::string& s) { put32(s, base.end + 16, 0x7FFFFFF0); }, {101}},
        {"directory size beyond the end", [&](std::string& s) { put32(s, base.end + 12, 0x7FFFFFF0); }, {101}},
        {"more entries than fit", [&](std::string& s) { put16(s, base.end + 8, 0xFFF0); put16(s, base.end + 10, 0xFFF0); }, {101}},
        {"size 0 with entries", [&](std::string& s) { put32(s, base.end + 12, 0); }, {101}},
        {"counts that disagree", [&](std::string& s) { put16(s, base.end + 8, 1); }, {101}},
        {"directory size short of its records", [&](std::string& s) { put32(s, base.end + 12, get32(s, base.end + 12) - 10); }, {101}},
        {"central signature broken", [&](std::string& s) { s[base.central2] = 'X'; }, {101}},
        {"name running past the directory", [&](std::string& s) { put16(s, base.central2 + 28, 0xFFFF); }, {101}},
        {"extra field shorter than its records", [&](std::string& s) { put16(s, base.central2 + 30, 3); }, {101}},
        {"entry overlapping the next", [&](std::string& s) { put32(s, base.central + 20, 6000); }, {101}},
        {"two entries on one local header", [&](std::string& s) { put32(s, base.central2 + 42, 0); }, {101}},
        {"local header broken", [&](std::string& s) { s[base.local2] = 'X'; }, {101}},
        {"local method differs", [&](std::string& s) { put16(s, base.local2 + 8, 8); }, {101}},
        {"unknown method", [&](std::string& s) { put16(s, base.local2 + 8, 14); put16(s, base.central2 + 10, 14); }, {126}},
        {"stored data altered", [&](std::string& s) { s[base.local2 + 40] ^= 1; }, {102}},
        {"zip64 locator without its record",
         [&](std::string& s) {
             // A locator of 20 bytes that points to offset 16, inside the first local header,
             // where no Zip64 end record stands. The counts become 0xFFFF markers to send the
             // reader to it.
             std::string locator("PK\x06\x07", 4);
             locator += std::string(4, '\0') + std::string("\x10\0\0\0\0\0\0\0", 8) + std::string("\x01\0\0\0", 4);
             put16(s, base.end + 8, 0xFFFF);
             put16(s, base.end + 10, 0xFFFF);
             // Done after the two counts are written: the insertion moves the end record by 20
             // bytes, and base.end would no longer find it.
             s.insert(base.end, locator);
         },
         {119, 101}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, since the damages use positions of the intact archive.
        std::string bytes = base.bytes;
        c.damage(bytes);
        std::string path = tmp.file("damaged.zip");
        writeFile(path, bytes);
        int cause = exercise(path, tmp.file("out"));
        // More than one cause is allowed only for the locator case.
        EXPECT_NE(std::find(c.causes.begin(), c.causes.end(), cause), c.causes.end()) << "cause " << cause;
        // A test that streams the directory fails where the one that holds it fails, for the same cause;
        // a walk lists what the full read lists, or fails as it does.
        const int held = testCause(path, false);
        // Testing alone has to find each damage, without help from an extraction.
        EXPECT_NE(held, -1);
        EXPECT_EQ(testCause(path, true), held);
        EXPECT_EQ(listingOf(path, true), listingOf(path, false));
    }
}

TEST(HostileInput, ASplitArchiveCannotClaimHugeCounts)
{
    // The directory of a split archive may stand on other volumes, so its size cannot be checked
    // against the last one: a zip64 record claiming 2^40 entries must not size any allocation.
    TempFolder tmp;
    writeFile(tmp.file("big.bin"), sampleBytes(150000, 7, false));
    ASSERT_EQ(runCommand({"zip", "-q", "-s", "64k", "split.zip", "big.bin"}, tmp.path()).status, 0);
    std::string bytes = readFile(tmp.file("split.zip"));
    // The .zip file is the last volume and has no comment, so its end record is the last 22 bytes;
    // the volume number is at 4.
    std::size_t end = bytes.size() - 22;
    uint32_t lastVolume = (unsigned char)bytes[end + 4] | (unsigned char)bytes[end + 5] << 8;
    // With a single volume the directory size could be checked against the file, and the test
    // would miss its case.
    ASSERT_GT(lastVolume, 0u);
    std::string record("PK\x06\x06", 4);
    // The size field leaves out the signature and itself: 56 bytes in all less 12 give 44.
    record += le64(44) + std::string("\x2D\0\x2D\0", 4);
    std::string volumes(8, '\0');
    put32(volumes, 0, lastVolume);
    put32(volumes, 4, (unsigned char)bytes[end + 6] | (unsigned char)bytes[end + 7] << 8);
    // The entry counts and the directory size are the false values; the volumes and the directory
    // offset are copied from the real end record, so they give no reason of their own to refuse
    // it.
    record += volumes + le64(uint64_t(1) << 40) + le64(uint64_t(1) << 40) + le64(uint64_t(1) << 50) + le64(get32(bytes, end + 16));
    std::string locator("PK\x06\x07", 4);
    // The old position of the end record is where the Zip64 record goes in, so it is the offset
    // the locator must give. The volume and the volume count are filled in below.
    locator += std::string(4, '\0') + le64(end) + std::string(4, '\0');
    put32(locator, 4, lastVolume);
    put32(locator, 16, lastVolume + 1);
    put16(bytes, end + 8, 0xFFFF);
    put16(bytes, end + 10, 0xFFFF);
    // The order is Zip64 record, locator, end record; the markers had to be set before this moves
    // the end record by 76 bytes.
    bytes.insert(end, record + locator);
    writeFile(tmp.file("split.zip"), bytes);
    EXPECT_EQ(exercise(tmp.file("split.zip"), tmp.file("out")), CZipException::badZipFile);
    EXPECT_EQ(testCause(tmp.file("split.zip"), true), testCause(tmp.file("split.zip"), false));
    EXPECT_EQ(listingOf(tmp.file("split.zip"), true), listingOf(tmp.file("split.zip"), false));
}

TEST(HostileInput, ACommentHoldingTheEndSignatureStillOpens)
{
    TempFolder tmp;
    std::string path = tmp.file("c.zip");
    // The false signature stands 7 bytes before the end of the file, so a search from the end
    // meets it first. Too little follows for a 22-byte record, and the search has to go on to the
    // real one.
    ASSERT_EQ(python("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\nz.writestr('x.txt','data')\n"
                     "z.comment=b'tail PK\\x05\\x06abc'\nz.close()",
                     {path})
                  .status,
              0);
    CZipArchive zip;
    zip.Open(path.c_str(), CZipArchive::zipOpenReadOnly);
    ASSERT_EQ(zip.GetCount(), 1u);
    EXPECT_EQ(zip.GetGlobalComment(), std::string("tail PK\x05\x06" "abc"));
    EXPECT_EQ(readEntry(zip, 0), "data");
    zip.Close();
}

TEST(HostileInput, ALargeFileThatIsNoArchiveIsAnsweredQuickly)
{
    TempFolder tmp;
    std::string path = tmp.file("big.bin");
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    // Sparse: 64 GiB of zeros, of which only the end may be read.
    ASSERT_EQ(::ftruncate(fd, off_t(64) << 30), 0);
    ::close(fd);
    // Only the difference counts, since the process has read other things before.
    const auto readBefore = ioCounters().read;
    CZipArchive zip;
    EXPECT_EQ(causeOf([&] { zip.Open(path.c_str(), CZipArchive::zipOpenReadOnly); }), CZipException::cdirNotFound);
    // An end record with the longest comment begins at most 22 + 65535 bytes before the end of the
    // file, so 16 MiB leaves ample room while a scan of the whole file would exceed it.
    EXPECT_LT(ioCounters().read - readBefore, 16u << 20);
    EXPECT_TRUE(zip.IsClosed());
    // The failed open leaves a state that IsClosed() counts as closed and IsClosed(false) does
    // not; only the after-exception close below clears it.
    EXPECT_FALSE(zip.IsClosed(false));
    zip.Close(CZipArchive::afAfterException);
    EXPECT_TRUE(zip.IsClosed(false));
}

TEST(HostileInput, DeclaredSizesThatLieStopTheOutput)
{
    TempFolder tmp;
    std::string content = sampleBytes(200000, 4, true);
    writeFile(tmp.file("a.txt"), content);
    ASSERT_EQ(runCommand({"zip", "-q", "-X", "lie.zip", "a.txt"}, tmp.path()).status, 0);
    std::string bytes = readFile(tmp.file("lie.zip"));
    std::size_t end = bytes.size() - 22;
    std::size_t central = get32(bytes, end + 16);
    // The content has 200000 bytes: 1000 declares too few, 300000 too many.
    for (uint32_t declared : {1000u, 300000u}) {
        SCOPED_TRACE(declared);
        std::string lying = bytes;
        // The local header is at offset 0 and has its uncompressed size at 22; the central one has
        // it at 24. Both get the same value, so the headers agree and only the data contradicts
        // them.
        put32(lying, 22, declared);
        put32(lying, central + 24, declared);
        writeFile(tmp.file("l.zip"), lying);
        CZipArchive zip;
        zip.Open(tmp.file("l.zip").c_str(), CZipArchive::zipOpenReadOnly);
        EXPECT_EQ(causeOf([&] { zip.TestFile(0); }), CZipException::badZipFile);
        // A stream longer than declared is an error; one shorter only fails the extraction.
        bool extracted = true;
        int cause = causeOf([&] { extracted = zip.ExtractFile(0, tmp.file("out").c_str(), true); });
        EXPECT_TRUE(cause != -1 || !extracted);
        // No partial file may stay behind, whichever way the extraction failed.
        EXPECT_EQ(::access(tmp.file("out/a.txt").c_str(), F_OK), -1);
        CZipMemFile memory;
        cause = causeOf([&] { extracted = zip.ExtractFile(0, memory); });
        EXPECT_TRUE(cause != -1 || !extracted);
        // The same rule for extraction to memory: the target ends up empty.
        EXPECT_EQ(memory.GetLength(), 0u);
        zip.Close();
    }
}

TEST(HostileInput, RandomDamageNeverCrashes)
{
    TempFolder tmp;
    writeFile(tmp.file("a.txt"), sampleBytes(20000, 5, true));
    writeFile(tmp.file("b.bin"), sampleBytes(3000, 6, false));
    ASSERT_EQ(runCommand({"zip", "-q", "-X", "-P", "pw", "f.zip", "a.txt", "b.bin"}, tmp.path()).status, 0);
    ASSERT_EQ(runCommand({"zip", "-q", "-X", "g.zip", "a.txt", "b.bin"}, tmp.path()).status, 0);
    // A fixed seed gives the same damage in every run, so the round named in a failure message can
    // be repeated.
    std::mt19937 random(1234);
    for (const char* name : {"f.zip", "g.zip"}) {
        std::string original = readFile(tmp.file(name));
        for (int round = 0; round < 150; ++round) {
            std::string bytes = original;
            // One to four bytes. A byte may happen to get its old value, so a round may leave the
            // archive whole; the checks therefore compare the ways of reading and do not demand a
            // failure.
            int changes = 1 + int(random() % 4);
            for (int k = 0; k < changes; ++k)
                bytes[random() % bytes.size()] = char(random());
            writeFile(tmp.file("fuzz.zip"), bytes);
            // The password is given for both archives, though only f.zip is encrypted.
            const int held = testCause(tmp.file("fuzz.zip"), false, "pw");
            EXPECT_EQ(testCause(tmp.file("fuzz.zip"), true, "pw"), held) << name << " round " << round;
            EXPECT_EQ(listingOf(tmp.file("fuzz.zip"), true), listingOf(tmp.file("fuzz.zip"), false))
                << name << " round " << round;
            CZipArchive zip;
            try {
                zip.Open(tmp.file("fuzz.zip").c_str(), CZipArchive::zipOpenReadOnly);
                zip.SetPassword("pw");
                for (ZIP_INDEX_TYPE i = 0; i < zip.GetCount(); ++i) {
                    // The inner handler lets the entries after a damaged one have their turn. Only
                    // CZipException is caught, so an exception of another type, such as a failed
                    // allocation, fails the test.
                    try {
                        zip.TestFile(i);
                        zip.ExtractFile(i, tmp.file("out").c_str(), false);
                    } catch (const CZipException&) {
                    }
                }
                zip.Close();
            } catch (const CZipException&) {
                // Reached when the open or the close fails, or another step outside the inner
                // handler.
                zip.Close(CZipArchive::afAfterException);
            }
        }
    }
}
