// What a read-only open keeps of a damaged archive when asked to be lenient:
// an entry whose data overlaps another's is refused by itself, a Zip64 end
// record that cannot be read gives way to the ordinary one, and an entry of a
// method the engine cannot decompress fails by its own cause. Opens for
// writing stay strict.

#include "ZipTestUtil.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace ziptest;

namespace {

// An open of the archive from memory, lenient or not, with the cause it
// failed with (-1 when it opened).
struct Opened {
    CZipMemFile memory;
    CZipArchive zip;
    int cause = -1;

    Opened(const std::string& bytes, bool lenient, int mode = CZipArchive::zipOpenReadOnly)
    {
        memory.Write(bytes.data(), unsigned(bytes.size()));
        memory.SeekToBegin();
        zip.SetExhaustiveRead(true);
        zip.SetLenientRead(lenient);
        cause = causeOf([&] { zip.Open(memory, mode); });
    }
    ~Opened() { zip.Close(cause == -1 ? CZipArchive::afNoException : CZipArchive::afAfterException); }

    std::set<std::string> refused()
    {
        std::set<std::string> names;
        for (ZIP_INDEX_TYPE i = 0; i < zip.GetCount(); ++i) {
            if (zip.GetFileInfo(i)->m_bRefused)
                names.insert(zip.GetFileInfo(i)->GetFileName());
        }
        return names;
    }
};

// Each entry's name and offset as a walk lists them (a full read where the
// walk hands over), or the cause of the failure.
std::string walkListing(const std::string& bytes, bool lenient)
{
    std::string listed;
    auto note = [&](const CZipFileHeader& h) {
        listed += std::string(h.GetFileName()) + " " + std::to_string(h.m_uOffset) + (h.m_bRefused ? " refused\n" : "\n");
    };
    for (int mode : {CZipArchive::zipOpenToWalk, CZipArchive::zipOpenReadOnly}) {
        Opened opened(bytes, lenient, mode);
        if (opened.cause != -1)
            return "cause " + std::to_string(opened.cause);
        if (opened.zip.IsDirectoryStreamed()) {
            const auto outcome = opened.zip.WalkEntries([&] {
                note(*opened.zip.GetFileInfo(0));
                return true;
            });
            if (outcome == CZipCentralDir::WalkOutcome::complete)
                return listed;
            listed.clear();
            continue;
        }
        for (ZIP_INDEX_TYPE i = 0; i < opened.zip.GetCount(); ++i)
            note(*opened.zip.GetFileInfo(i));
        return listed;
    }
    return listed;
}

// A seed's file name: the kind of damage and the case's words, joined by dashes.
std::string seedName(const std::string& kind, const std::string& what)
{
    std::string name = kind;
    for (char c : " " + what)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return name + ".zip";
}

std::string fullListing(const std::string& bytes, bool lenient)
{
    Opened opened(bytes, lenient);
    if (opened.cause != -1)
        return "cause " + std::to_string(opened.cause);
    std::string listed;
    for (ZIP_INDEX_TYPE i = 0; i < opened.zip.GetCount(); ++i) {
        const CZipFileHeader& h = *opened.zip.GetFileInfo(i);
        listed += std::string(h.GetFileName()) + " " + std::to_string(h.m_uOffset) + (h.m_bRefused ? " refused\n" : "\n");
    }
    return listed;
}

}  // namespace

TEST(LenientRead, AnEntryWhoseDataOverlapsIsRefusedAndTheOthersAreRead)
{
    const std::vector<RawEntry> entries{{"a.txt", std::string(100, 'A')}, {"b.txt", std::string(100, 'B')},
                                        {"c.txt", std::string(100, 'C')}};
    const RawZip base = rawZip(entries);
    const uint32_t aData = uint32_t(base.locals[0] + 30 + 5);
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        std::set<std::string> refused;
    } cases[] = {
        {"data running over the next local header",
         [&](std::string& s) {
             put32(s, base.centrals[0] + 20, 150);
             put32(s, base.centrals[0] + 24, 150);
         },
         {"a.txt"}},
        {"two entries on one local header", [&](std::string& s) { put32(s, base.centrals[1] + 42, 0); }, {"b.txt"}},
        // In one file the volume number is not read: the data is where it is.
        {"data running over the next local header from an entry said to be on another volume",
         [&](std::string& s) {
             put32(s, base.centrals[0] + 20, 150);
             put32(s, base.centrals[0] + 24, 150);
             put16(s, base.centrals[0] + 34, 1);
         },
         {"a.txt"}},
        {"an entry pointing into another's data", [&](std::string& s) { put32(s, base.centrals[1] + 42, aData + 20); },
         {"b.txt"}},
        // Each entry's data holds the entries after it: read, they would
        // give the last one's bytes over and over.
        {"every entry running to the end of the last",
         [&](std::string& s) {
             for (int i : {0, 1}) {
                 const uint32_t size = uint32_t(base.directory - base.locals[i] - 35);
                 put32(s, base.centrals[i] + 20, size);
                 put32(s, base.centrals[i] + 24, size);
             }
         },
         {"a.txt", "b.txt"}},
        {"data running into the directory", [&](std::string& s) { put32(s, base.centrals[2] + 20, 110); }, {"c.txt"}},
        // The last in the order of their data lies beyond the directory: the
        // one before it is judged against the directory all the same.
        {"data running into the directory before an entry beyond it",
         [&](std::string& s) {
             put32(s, base.centrals[2] + 20, 110);
             put32(s, base.centrals[0] + 42, 1u << 19);
         },
         {"a.txt", "c.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = base.bytes;
        c.damage(bytes);
        // Strictly, and for an edit whatever was asked, the archive is damaged.
        EXPECT_EQ(Opened(bytes, false).cause, CZipException::badZipFile);
        EXPECT_EQ(Opened(bytes, true, CZipArchive::zipOpen).cause, CZipException::badZipFile);

        Opened opened(bytes, true);
        ASSERT_EQ(opened.cause, -1);
        ASSERT_EQ(opened.zip.GetCount(), 3u);
        EXPECT_EQ(opened.refused(), c.refused);
        EXPECT_EQ(opened.zip.m_centralDir.RefusedCount(), c.refused.size());
        for (ZIP_INDEX_TYPE i = 0; i < 3; ++i) {
            const std::string name = opened.zip.GetFileInfo(i)->GetFileName();
            SCOPED_TRACE(name);
            if (c.refused.count(name)) {
                EXPECT_EQ(causeOf([&] { opened.zip.TestFile(i); }), CZipException::badZipFile);
                EXPECT_EQ(causeOf([&] { opened.zip.OpenFile(i); }), CZipException::badZipFile);
                CZipMemFile out;
                EXPECT_EQ(causeOf([&] { opened.zip.ExtractFile(i, out); }), CZipException::badZipFile);
                EXPECT_EQ(out.GetLength(), 0u);
            } else {
                EXPECT_EQ(readEntry(opened.zip, i), std::string(100, name[0] - 'a' + 'A'));
            }
        }
        // A walk of the directory hands over to the full read, which refuses the same.
        EXPECT_EQ(walkListing(bytes, true), fullListing(bytes, true));
    }
}

TEST(LenientRead, AZip64EndRecordThatCannotBeReadGivesWayToTheOrdinaryOne)
{
    // 65,535 entries: the ordinary record holds the real count, and writers
    // add the Zip64 records all the same; two more make its counts markers.
    std::vector<RawEntry> entries;
    for (int i = 0; i < 65534; ++i)
        entries.push_back({"e" + std::to_string(i), ""});
    entries.push_back({"last.txt", "the last entry"});
    const RawZip exact = rawZip(entries, true);
    entries.insert(entries.begin(), {{"x1", "1"}, {"x2", "2"}});
    const RawZip beyond = rawZip(entries, true);
    auto record = [](const RawZip& z) { return std::size_t(get32(z.bytes, z.end - 20 + 8)); };
    struct Case {
        const char* what;
        const RawZip& zip;
        std::function<void(std::string&, std::size_t record)> damage;
        int strictCause;
        int lenientCause;
        ZIP_INDEX_TYPE count;
    } cases[] = {
        {"whole", exact, [](std::string&, std::size_t) {}, -1, -1, 65535},
        {"signature broken", exact, [](std::string& s, std::size_t at) { s[at + 3] = 'X'; }, 119, -1, 65535},
        {"locator past the file", exact, [](std::string& s, std::size_t at) { put64(s, at + 56 + 8, 1ull << 40); }, 119,
         -1, 65535},
        {"directory offset past the record",
         exact, [](std::string& s, std::size_t at) { put64(s, at + 48, at + 100); }, 101, -1, 65535},
        {"counts as markers, the rest read to the end record",
         beyond, [](std::string& s, std::size_t at) { s[at] = 'X'; }, 119, -1, 65537},
        {"an ordinary record of markers only",
         exact,
         [](std::string& s, std::size_t at) {
             s[at] = 'X';
             put32(s, at + 76 + 16, 0xFFFFFFFFu);
         },
         119, 119, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.zip.bytes;
        const std::size_t at = record(c.zip);
        ASSERT_EQ(bytes.substr(at, 4), std::string("PK\x06\x06", 4));
        c.damage(bytes, at);
        EXPECT_EQ(Opened(bytes, false).cause, c.strictCause);
        EXPECT_EQ(Opened(bytes, true, CZipArchive::zipOpen).cause, c.strictCause);
        Opened opened(bytes, true);
        ASSERT_EQ(opened.cause, c.lenientCause);
        if (c.lenientCause != -1)
            continue;
        ASSERT_EQ(opened.zip.GetCount(), c.count);
        CZipCentralDir::Info info;
        opened.zip.GetCentralDirInfo(info);
        EXPECT_EQ(info.m_bEnd64Unread, c.strictCause != -1);
        const ZIP_INDEX_TYPE last = opened.zip.FindFile("last.txt");
        ASSERT_NE(last, ZIP_INDEX_NONE);
        EXPECT_EQ(readEntry(opened.zip, last), "the last entry");
        EXPECT_TRUE(opened.refused().empty());
    }
}

TEST(LenientRead, EntriesOfAMethodWithoutDecompressorFailByTheirOwnCause)
{
    TempFolder tmp;
    const std::string path = tmp.file("methods.zip");
    ASSERT_EQ(python("import sys,zipfile\n"
                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                     "    z.writestr('plain.txt', b'plain ' * 50, compress_type=zipfile.ZIP_DEFLATED)\n"
                     "    z.writestr('b.txt', b'bzip2 ' * 50, compress_type=zipfile.ZIP_BZIP2)\n"
                     "    z.writestr('l.txt', b'lzma ' * 50, compress_type=zipfile.ZIP_LZMA)\n"
                     "    z.writestr('stored.txt', b'stored', compress_type=zipfile.ZIP_STORED)\n",
                     {path})
                  .status,
              0);
    for (bool lenient : {false, true}) {
        SCOPED_TRACE(lenient);
        Opened opened(readFile(path), lenient);
        ASSERT_EQ(opened.cause, -1);
        CZipArchive& zip = opened.zip;
        ASSERT_EQ(zip.GetCount(), 4u);
        EXPECT_EQ(readEntry(zip, 0), [] {
            std::string s;
            for (int i = 0; i < 50; ++i)
                s += "plain ";
            return s;
        }());
        EXPECT_EQ(readEntry(zip, 3), "stored");
        for (ZIP_INDEX_TYPE i : {1u, 2u}) {
            EXPECT_EQ(zip.GetFileInfo(i)->m_uMethod, i == 1 ? 12 : 14);
            EXPECT_EQ(causeOf([&] { zip.TestFile(i); }), CZipException::unsupportedMethod);
            CZipMemFile out;
            EXPECT_EQ(causeOf([&] { zip.ExtractFile(i, out); }), CZipException::unsupportedMethod);
            EXPECT_EQ(out.GetLength(), 0u);
            EXPECT_EQ(causeOf([&] { zip.ExtractFile(i, tmp.file("out").c_str()); }), CZipException::unsupportedMethod);
        }
        EXPECT_EQ(::access(tmp.file("out/b.txt").c_str(), F_OK), -1);
        EXPECT_EQ(::access(tmp.file("out/l.txt").c_str(), F_OK), -1);
    }
    EXPECT_EQ(CZipException::GetInternalErrorDescription(CZipException::unsupportedMethod),
              "The file is compressed with a method that is not supported");
}

TEST(LenientRead, LocalHeaderRecordsThatDifferInHarmlessWaysDoNotRefuseTheEntry)
{
    const RawZip base = rawZip({{"a.txt", "alpha"}, {"b.txt", "beta"}});
    const std::size_t local = base.locals[0];
    const std::size_t central = base.centrals[0];
    struct Case {
        const char* what;
        std::function<void(std::string&)> change;
        bool readable;
    } cases[] = {
        {"a deflate option in the local flags", [&](std::string& s) { put16(s, local + 6, 2); }, true},
        {"a data descriptor announced locally", [&](std::string& s) { put16(s, local + 6, 8); }, true},
        {"a data descriptor announced centrally", [&](std::string& s) { put16(s, central + 8, 8); }, true},
        {"the encryption flag set locally", [&](std::string& s) { put16(s, local + 6, 1); }, true},
        // A local Zip64 record holds the sizes whose fields hold the marker.
        {"a local Zip64 record of the marked size only",
         [&](std::string& s) {
             put32(s, local + 18, 0xFFFFFFFFu);
             put16(s, local + 28, 12);
             s.insert(local + 30 + 5, le16(1) + le16(8) + le64(5));
         },
         true},
        {"a local Zip64 record too short for both marked sizes",
         [&](std::string& s) {
             put32(s, local + 18, 0xFFFFFFFFu);
             put32(s, local + 22, 0xFFFFFFFFu);
             put16(s, local + 28, 12);
             s.insert(local + 30 + 5, le16(1) + le16(8) + le64(5));
         },
         false},
        {"another method locally", [&](std::string& s) { put16(s, local + 8, 8); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = base.bytes;
        c.change(bytes);
        // The insertions move what follows: the directory is where the end record says.
        const std::size_t grown = bytes.size() - base.bytes.size();
        if (grown) {
            put32(bytes, bytes.size() - 22 + 16, uint32_t(base.directory + grown));
            put32(bytes, base.centrals[1] + grown + 42, uint32_t(base.locals[1] + grown));
        }
        Opened opened(bytes, false);
        ASSERT_EQ(opened.cause, -1);
        if (c.readable)
            EXPECT_EQ(readEntry(opened.zip, 0), "alpha");
        else
            EXPECT_EQ(causeOf([&] { readEntry(opened.zip, 0); }), CZipException::badZipFile);
        EXPECT_EQ(readEntry(opened.zip, 1), "beta");
    }
}

TEST(LenientRead, ATraditionalEntryWhoseLocalHeaderAloneAnnouncesADescriptorTakesItsPassword)
{
    TempFolder tmp;
    writeFile(tmp.file("secret.txt"), sampleBytes(3000, 9, true));
    ASSERT_EQ(runCommand({"zip", "-q", "-X", "-P", "pw", "e.zip", "secret.txt"}, tmp.path()).status, 0);
    std::string bytes = readFile(tmp.file("e.zip"));
    const std::size_t central = get32(bytes, bytes.size() - 22 + 16);
    ASSERT_TRUE(bytes[6] & 8) << "zip announces a data descriptor for what it encrypts";
    // The central flags lose the descriptor: the check byte is still the time's.
    bytes[central + 8] = char(bytes[central + 8] & ~8);
    Opened opened(bytes, true);
    ASSERT_EQ(opened.cause, -1);
    opened.zip.SetPassword("pw");
    EXPECT_EQ(readEntry(opened.zip, 0), sampleBytes(3000, 9, true));
}

TEST(LenientRead, AnExtraFieldThatLiesIsPassedOverForItsEntryAlone)
{
    const std::string timestamp = le16(0x5455) + le16(5) + std::string("\x03" "abcd", 5);
    const std::string zip64Sizes = le16(1) + le16(16) + le64(5) + le64(5);
    struct Case {
        const char* what;
        std::string centralExtra;
        std::string localExtra;
        std::function<void(std::string&, std::size_t central)> mark;  // markers in a.txt's central record
        bool readable;  // a.txt: passed over, or refused as damaged
        bool unzipReads = false;
    } cases[] = {
        // As a peer's padding: a last record longer than what is left, and
        // locally, a fragment too short for a record.
        {"a record running past the field", timestamp + le16(0) + le16(4) + std::string(3, '\0'),
         timestamp + le16(0) + le16(4) + std::string(7, '\0'), {}, true, true},
        {"a fragment shorter than a record's header", timestamp + std::string(3, '\0'), {}, {}, true},
        {"a code-page record shorter than its flags say", le16(0x5A4C) + le16(3) + std::string("\x01\x03\x00", 3), {}, {},
         true},
        {"a lie after the Zip64 record the entry needs", zip64Sizes + le16(9) + le16(9) + "x", {},
         [](std::string& s, std::size_t at) {
             put32(s, at + 20, 0xFFFFFFFFu);
             put32(s, at + 24, 0xFFFFFFFFu);
         },
         true},
        {"a Zip64 record shorter than the marked sizes", le16(1) + le16(8) + le64(5), {},
         [](std::string& s, std::size_t at) {
             put32(s, at + 20, 0xFFFFFFFFu);
             put32(s, at + 24, 0xFFFFFFFFu);
         },
         false},
        {"a Zip64 record that runs past the field, for a marked size", le16(1) + le16(8) + std::string("\x05\0\0", 3), {},
         [](std::string& s, std::size_t at) { put32(s, at + 20, 0xFFFFFFFFu); }, false},
        {"a lie where the marked offset's Zip64 record would be", le16(0) + le16(4) + std::string(1, '\0'), {},
         [](std::string& s, std::size_t at) { put32(s, at + 42, 0xFFFFFFFFu); }, false},
    };
    TempFolder tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawZip zip = rawZip({{"a.txt", "alpha", c.localExtra, c.centralExtra}, {"b.txt", "beta"}});
        if (c.mark)
            c.mark(zip.bytes, zip.centrals[0]);
        keepAsSeed(seedName("extra", c.what), zip.bytes);
        if (c.unzipReads) {
            writeFile(tmp.file("lies.zip"), zip.bytes);
            EXPECT_TRUE(peerAccepts({"unzip", "-tq", tmp.file("lies.zip")}));
        }
        // Strictly, and for an edit, the archive is damaged.
        EXPECT_EQ(Opened(zip.bytes, false).cause, CZipException::badZipFile);
        EXPECT_EQ(Opened(zip.bytes, true, CZipArchive::zipOpen).cause, CZipException::badZipFile);

        Opened opened(zip.bytes, true);
        ASSERT_EQ(opened.cause, -1);
        ASSERT_EQ(opened.zip.GetCount(), 2u);
        // An entry whose place is not known sorts where its marker puts it.
        const ZIP_INDEX_TYPE a = opened.zip.FindFile("a.txt");
        ASSERT_NE(a, ZIP_INDEX_NONE);
        EXPECT_EQ(opened.zip.GetFileInfo(a)->m_bRefused, !c.readable);
        EXPECT_EQ(opened.zip.GetFileInfo(a)->m_bRecordDamaged, !c.readable);
        EXPECT_EQ(opened.zip.m_centralDir.RefusedCount(), c.readable ? 0u : 1u);
        if (c.readable)
            EXPECT_EQ(readEntry(opened.zip, a), "alpha");
        else
            EXPECT_EQ(causeOf([&] { readEntry(opened.zip, a); }), CZipException::badZipFile);
        EXPECT_EQ(readEntry(opened.zip, opened.zip.FindFile("b.txt")), "beta");
        EXPECT_EQ(walkListing(zip.bytes, true), fullListing(zip.bytes, true));
    }
}

// The last record's name, extra field or comment runs past the directory:
// into the end record or past the end of the file. Python and unzip read
// every entry all the same; a lenient read takes what the file holds of the
// record, and of a name cut short refuses the entry alone. Strictly, and for
// an edit, the archive is damaged.
TEST(LenientRead, ARecordRunningPastTheDirectoryKeepsWhatTheFileHolds)
{
    const struct {
        const char* what;
        std::size_t field;  // of the last central record: 28 name, 30 extra field, 32 comment length
        uint32_t length;
        bool readable;
    } cases[] = {
        {"an extra field running into the end record", 30, 10, true},
        {"a name running into the end record", 28, 5 + 6, false},
        {"an extra field running past the end of the file", 30, 200, true},
        {"a comment running past the end of the file", 32, 300, true},
        {"a name running past the end of the file", 28, 5 + 300, false},
    };
    TempFolder tmp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawZip zip = rawZip({{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", "gamma"}});
        put16(zip.bytes, zip.centrals[2] + c.field, c.length);
        keepAsSeed(seedName("record", c.what), zip.bytes);
        writeFile(tmp.file("past.zip"), zip.bytes);
        const auto read = python("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                                 "print(' '.join(n + '=' + z.read(n).decode() for n in z.namelist()))",
                                 {tmp.file("past.zip")});
        EXPECT_EQ(read.output, "a.txt=alpha b.txt=beta c.txt=gamma\n");
        EXPECT_EQ(Opened(zip.bytes, false).cause, CZipException::badZipFile);
        EXPECT_EQ(Opened(zip.bytes, true, CZipArchive::zipOpen).cause, CZipException::badZipFile);

        Opened opened(zip.bytes, true);
        ASSERT_EQ(opened.cause, -1);
        ASSERT_EQ(opened.zip.GetCount(), 3u);
        EXPECT_EQ(readEntry(opened.zip, 0), "alpha");
        EXPECT_EQ(readEntry(opened.zip, 1), "beta");
        const CZipFileHeader& last = *opened.zip.GetFileInfo(2);
        EXPECT_EQ(std::string(last.GetFileName()).substr(0, 5), "c.txt");
        EXPECT_EQ(last.m_bRefused, !c.readable);
        EXPECT_EQ(last.m_bRecordDamaged, !c.readable);
        if (c.readable) {
            EXPECT_EQ(readEntry(opened.zip, 2), "gamma");
        }
        EXPECT_EQ(walkListing(zip.bytes, true), fullListing(zip.bytes, true));
    }
}

TEST(LenientRead, AZip64EndRecordThatLiesStillPlacesTheDirectoryItPointsTo)
{
    // Two entries behind Zip64 end records, the ordinary record's counts
    // markers; with allMarkers, its size and offset too.
    auto base = [](bool allMarkers) {
        RawZip zip = rawZip({{"a.txt", "alpha\n"}, {"b.txt", "beta\n"}}, true);
        put16(zip.bytes, zip.end + 8, 0xFFFF);
        put16(zip.bytes, zip.end + 10, 0xFFFF);
        if (allMarkers) {
            put32(zip.bytes, zip.end + 12, 0xFFFFFFFFu);
            put32(zip.bytes, zip.end + 16, 0xFFFFFFFFu);
        }
        return zip;
    };
    struct Case {
        const char* what;
        bool allMarkers;
        std::function<void(std::string&, std::size_t record, std::size_t locator)> damage;
        int strictCause;
        int lenientCause;
        bool bsdtarReads = false;
    } cases[] = {
        {"counts the directory cannot hold, beside an ordinary record that places it", false,
         [](std::string& s, std::size_t record, std::size_t) { put64(s, record + 32, 77); }, 101, -1},
        {"a locator pointing past the file", true,
         [](std::string& s, std::size_t, std::size_t locator) { put64(s, locator + 8, 1ull << 40); }, 119, -1, true},
        {"counts the directory cannot hold", true,
         [](std::string& s, std::size_t record, std::size_t) { put64(s, record + 32, 77); }, 101, -1, true},
        {"volumes one file cannot have", true,
         [](std::string& s, std::size_t record, std::size_t) {
             put32(s, record + 16, 3);
             put32(s, record + 20, 3);
         },
         101, -1, true},
        {"a locator of no volumes", true, [](std::string& s, std::size_t, std::size_t locator) { put32(s, locator + 16, 0); },
         101, -1},
        // Nothing tells where the directory is.
        {"no record where the locator points or before it", true,
         [](std::string& s, std::size_t record, std::size_t) { s[record] = 'X'; }, 119, 119},
        {"a directory offset where no directory stands", true,
         [](std::string& s, std::size_t record, std::size_t) { put64(s, record + 48, 3); }, 101, 101},
    };
    TempFolder tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawZip zip = base(c.allMarkers);
        const std::size_t locator = zip.end - 20;
        c.damage(zip.bytes, locator - 56, locator);
        keepAsSeed(seedName("end64", c.what), zip.bytes);
        if (c.bsdtarReads) {
            writeFile(tmp.file("end64.zip"), zip.bytes);
            EXPECT_EQ(runCommand({"bsdtar", "-tf", tmp.file("end64.zip")}).output, "a.txt\nb.txt\n");
        }
        EXPECT_EQ(Opened(zip.bytes, false).cause, c.strictCause);
        EXPECT_EQ(Opened(zip.bytes, true, CZipArchive::zipOpen).cause, c.strictCause);
        Opened opened(zip.bytes, true);
        ASSERT_EQ(opened.cause, c.lenientCause);
        EXPECT_EQ(walkListing(zip.bytes, true), fullListing(zip.bytes, true));
        if (c.lenientCause != -1)
            continue;
        ASSERT_EQ(opened.zip.GetCount(), 2u);
        EXPECT_EQ(readEntry(opened.zip, 0), "alpha\n");
        EXPECT_EQ(readEntry(opened.zip, 1), "beta\n");
        CZipCentralDir::Info info;
        opened.zip.GetCentralDirInfo(info);
        EXPECT_EQ(info.m_bEnd64Unread, !c.allMarkers);
        EXPECT_EQ(info.m_bEnd64Damaged, c.allMarkers);
    }
}

TEST(LenientRead, ADirectorySizeThatDoesNotPlaceTheDirectoryGivesWayToItsOffset)
{
    // As Go writes: data descriptors after the data, an archive comment.
    TempFolder tmp;
    const std::string made = tmp.file("go-like.zip");
    ASSERT_EQ(python("import sys,zipfile\n"
                     "class Unseekable:\n"
                     "    def __init__(self, f): self.f = f\n"
                     "    def write(self, b): return self.f.write(b)\n"
                     "    def flush(self): self.f.flush()\n"
                     "    def tell(self): raise OSError('unseekable')\n"
                     "    def seekable(self): return False\n"
                     "with open(sys.argv[1], 'wb') as f, zipfile.ZipFile(Unseekable(f), 'w') as z:\n"
                     "    z.comment = b'This is a zipfile comment.'\n"
                     "    z.writestr('test.txt', b'This is a test text file.\\n')\n"
                     "    z.writestr('gophercolor16x16.png', bytes(range(256)) * 3, zipfile.ZIP_DEFLATED)\n",
                     {made})
                  .status,
              0);
    const std::string base = readFile(made);
    const std::size_t end = base.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    const uint32_t size = get32(base, end + 12);
    struct Case {
        const char* what;
        uint32_t size;
        bool unzipReads;
    } cases[] = {
        {"a size short of the records", size - 10, true},
        {"a size past the end record", size + 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = base;
        put32(bytes, end + 12, c.size);
        writeFile(tmp.file("misstated.zip"), bytes);
        keepAsSeed(seedName("directory", c.what), bytes);
        if (c.unzipReads) {
            const auto r = runCommand({"unzip", "-t", tmp.file("misstated.zip")});
            EXPECT_NE(r.output.find("No errors detected in compressed data"), std::string::npos) << r.output;
        }
        EXPECT_NE(runCommand({"7z", "l", "-slt", tmp.file("misstated.zip")}).output.find("Path = gophercolor16x16.png"),
                  std::string::npos);
        EXPECT_EQ(Opened(bytes, false).cause, CZipException::badZipFile);
        EXPECT_EQ(Opened(bytes, true, CZipArchive::zipOpen).cause, CZipException::badZipFile);
        Opened opened(bytes, true);
        ASSERT_EQ(opened.cause, -1);
        ASSERT_EQ(opened.zip.GetCount(), 2u);
        EXPECT_EQ(readEntry(opened.zip, 0), "This is a test text file.\n");
        EXPECT_EQ(opened.zip.GetGlobalComment(), std::string("This is a zipfile comment."));
        CZipCentralDir::Info info;
        opened.zip.GetCentralDirInfo(info);
        EXPECT_TRUE(info.m_bSizeMisstated);
        EXPECT_EQ(walkListing(bytes, true), fullListing(bytes, true));
    }
    // A directory of no size holding entries is damaged, as before.
    std::string none = base;
    put32(none, end + 12, 0);
    EXPECT_EQ(Opened(none, true).cause, CZipException::badZipFile);
}

namespace {

// What 7z extracts of the archive: each file's name and bytes.
std::map<std::string, std::string> sevenZipExtracts(const TempFolder& tmp, const std::string& bytes)
{
    const std::string archive = tmp.file("peer.zip");
    const std::string out = tmp.file("peer-out");
    writeFile(archive, bytes);
    runCommand({"rm", "-rf", out});
    runCommand({"7z", "x", "-y", "-o" + out, archive});
    std::map<std::string, std::string> files;
    const auto listed = runCommand({"find", out, "-type", "f", "-printf", "%P\\n"});
    std::istringstream lines(listed.output);
    for (std::string name; std::getline(lines, name);)
        files[name] = readFile(out + "/" + name);
    return files;
}

}  // namespace

// A record whose name, extra field or comment claims bytes of the record
// after it. 7z extracts every entry; a lenient read takes the record up to
// where the next one stands (its extra field passed over where it does not
// hold whole records), and refuses only an entry whose name it cut.
TEST(LenientRead, ARecordRunningIntoTheNextKeepsTheRecordsAfterIt)
{
    if (!halcyon::test::haveCommand("7z"))
        GTEST_SKIP() << "7z is missing";
    const std::string timestamp = le16(0x5455) + le16(5) + std::string("\x03" "abcd", 5);
    // Bytes that look like a record whose end is no place where one follows.
    const std::string decoy = le16(0xCAFE) + le16(50) + std::string("PK\x01\x02", 4) + std::string(46, '\x07');
    struct Case {
        const char* what;
        std::string aExtra;
        std::function<void(RawZip&)> damage;
        std::set<std::string> refused;
        bool timestampKept = false;
    } cases[] = {
        {"an extra field", {}, [](RawZip& z) { put16(z.bytes, z.centrals[0] + 30, 20); }, {}},
        {"an extra field with a record of its own", timestamp,
         [&](RawZip& z) { put16(z.bytes, z.centrals[0] + 30, uint32_t(timestamp.size()) + 12); }, {}, true},
        {"an extra field holding what looks like a record", decoy,
         [&](RawZip& z) { put16(z.bytes, z.centrals[0] + 30, uint32_t(decoy.size()) + 30); }, {}},
        {"a comment", {}, [](RawZip& z) { put16(z.bytes, z.centrals[0] + 32, 30); }, {}},
        {"an extra field claiming more than the file holds", {},
         [](RawZip& z) { put16(z.bytes, z.centrals[0] + 30, 0xFFFF); }, {}},
        {"every record's extra field", {},
         [](RawZip& z) {
             for (std::size_t at : z.centrals)
                 put16(z.bytes, at + 30, 40);
         },
         {}},
        // Which name the entry has, the directory no longer tells.
        {"a name", {}, [](RawZip& z) { put16(z.bytes, z.centrals[0] + 28, 15); }, {"a.txt"}},
    };
    TempFolder tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawZip zip = rawZip({{"a.txt", "alpha\n", {}, c.aExtra}, {"b.txt", "beta\n"}, {"c.txt", "gamma\n"}});
        c.damage(zip);
        keepAsSeed(seedName("into-next", c.what), zip.bytes);
        const std::map<std::string, std::string> peer = sevenZipExtracts(tmp, zip.bytes);
        EXPECT_EQ(peer, (std::map<std::string, std::string>{
                            {"a.txt", "alpha\n"}, {"b.txt", "beta\n"}, {"c.txt", "gamma\n"}}));
        EXPECT_EQ(Opened(zip.bytes, false).cause, CZipException::badZipFile);
        EXPECT_EQ(Opened(zip.bytes, true, CZipArchive::zipOpen).cause, CZipException::badZipFile);

        Opened opened(zip.bytes, true);
        ASSERT_EQ(opened.cause, -1);
        ASSERT_EQ(opened.zip.GetCount(), 3u);
        EXPECT_EQ(opened.refused(), c.refused);
        for (ZIP_INDEX_TYPE i = 0; i < 3; ++i) {
            const CZipFileHeader& h = *opened.zip.GetFileInfo(i);
            const std::string name = h.GetFileName();
            SCOPED_TRACE(name);
            EXPECT_EQ(h.m_bRecordDamaged, c.refused.count(name) == 1);
            EXPECT_TRUE(h.GetComment().empty());
            if (c.refused.count(name))
                EXPECT_EQ(causeOf([&] { readEntry(opened.zip, i); }), CZipException::badZipFile);
            else
                EXPECT_EQ(readEntry(opened.zip, i), peer.at(name));
        }
        EXPECT_EQ(opened.zip.GetFileInfo(0)->m_aCentralExtraData.Lookup(0x5455) != nullptr, c.timestampKept);
        EXPECT_EQ(walkListing(zip.bytes, true), fullListing(zip.bytes, true));
    }
    // Where no record follows within what the record claims, the directory
    // cannot be read past it.
    RawZip lost = rawZip({{"a.txt", "alpha\n"}, {"b.txt", "beta\n"}});
    put16(lost.bytes, lost.centrals[0] + 30, 20);
    lost.bytes[lost.centrals[1] + 1] = 'X';
    EXPECT_EQ(Opened(lost.bytes, true).cause, CZipException::badZipFile);
    // Each record placed so is looked for far ahead of it: a directory of
    // them is placed only as far as its size allows, then refused as before.
    // (Records of one size, each claiming a length that ends inside another.)
    std::vector<RawEntry> many;
    for (int i = 0; i < 2000; ++i)
        many.push_back({std::to_string(10000 + i), "x"});
    RawZip all = rawZip(many);
    for (std::size_t at : all.centrals)
        put16(all.bytes, at + 30, 100);
    keepAsSeed("into-next-every-record-of-many.zip", all.bytes);
    EXPECT_EQ(Opened(all.bytes, true).cause, CZipException::badZipFile);
}

// The end record's comment runs past the end of the file. Python and unzip
// read every entry and what the file holds of the comment; so does a lenient
// read, and says the comment was cut. A record not whole is still damaged.
TEST(LenientRead, AnEndRecordWhoseCommentIsCutKeepsTheEntriesAndWhatTheFileHolds)
{
    RawZip zip = rawZip({{"a.txt", "alpha\n"}, {"b.txt", "beta\n"}});
    put16(zip.bytes, zip.end + 20, 100);
    zip.bytes += "a comment cut short";
    keepAsSeed("end-comment-cut.zip", zip.bytes);
    TempFolder tmp;
    writeFile(tmp.file("cut.zip"), zip.bytes);
    const auto read = python("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                             "print(z.comment.decode(), "
                             "' '.join(n + '=' + z.read(n).decode().strip() for n in z.namelist()))",
                             {tmp.file("cut.zip")});
    EXPECT_EQ(read.output, "a comment cut short a.txt=alpha b.txt=beta\n");
    EXPECT_TRUE(peerAccepts({"unzip", "-tq", tmp.file("cut.zip")}));

    EXPECT_EQ(Opened(zip.bytes, false).cause, CZipException::badZipFile);
    EXPECT_EQ(Opened(zip.bytes, true, CZipArchive::zipOpen).cause, CZipException::badZipFile);
    Opened opened(zip.bytes, true);
    ASSERT_EQ(opened.cause, -1);
    ASSERT_EQ(opened.zip.GetCount(), 2u);
    EXPECT_EQ(readEntry(opened.zip, 0), "alpha\n");
    EXPECT_EQ(readEntry(opened.zip, 1), "beta\n");
    EXPECT_EQ(opened.zip.GetGlobalComment(), std::string("a comment cut short"));
    CZipCentralDir::Info info;
    opened.zip.GetCentralDirInfo(info);
    EXPECT_TRUE(info.m_bCommentCut);
    EXPECT_EQ(walkListing(zip.bytes, true), fullListing(zip.bytes, true));

    // A whole comment that ends before the end of the file is no cut one.
    RawZip trailing = rawZip({{"a.txt", "alpha\n"}});
    trailing.bytes += "trailing";
    Opened whole(trailing.bytes, true);
    ASSERT_EQ(whole.cause, -1);
    whole.zip.GetCentralDirInfo(info);
    EXPECT_FALSE(info.m_bCommentCut);
    // Fewer than the record's own 22 bytes: the archive was cut, not its comment.
    std::string truncated = zip.bytes.substr(0, zip.end + 20);
    EXPECT_EQ(Opened(truncated, true).cause, CZipException::badZipFile);
}

// Zip64 archives whose central record holds the compressed size in its Zip64
// record and the uncompressed size in its field, and whose local header does
// not hold its sizes as the format asks (a marker without the value, a record
// too short to tell which marked size it holds, a record of zeros beside the
// right fields). Python and unzip take the central sizes; a lenient read
// takes them where the local header does not hold its own, and still refuses
// a local header that holds other sizes.
TEST(LenientRead, ALocalHeaderWithoutItsZip64SizesTakesTheCentralOnes)
{
    if (!halcyon::test::haveCommand("unzip"))
        GTEST_SKIP() << "unzip is missing";
    TempFolder tmp;
    const std::string folder = tmp.file("shapes");
    // Python reads each of them (the last shape too: it reads no local sizes).
    ASSERT_EQ(python(R"PY(
import os, struct, sys, zlib
plain = b'This small file is in ZIP64 format.\n' * 4
packed = zlib.compressobj(9, zlib.DEFLATED, -15)
data = packed.compress(plain) + packed.flush()
crc, c, u, M = zlib.crc32(plain), len(data), len(plain), 0xFFFFFFFF
os.mkdir(sys.argv[1])
def archive(name, lc, lu, lextra, descriptor=False):
    flag = 8 if descriptor else 0
    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, flag, 8, 0, 0x21, 0 if descriptor else crc, lc, lu, 6,
                        len(lextra)) + b'README' + lextra + data
    if descriptor:
        local += struct.pack('<IIII', 0x08074b50, crc, c, u)
    cextra = struct.pack('<HHQ', 1, 8, c)
    central = struct.pack('<IBBHHHHHIIIHHHHHII', 0x02014b50, 45, 3, 45, flag, 8, 0, 0x21, crc, M, u, 6, len(cextra),
                          0, 0, 0, 0o100644 << 16, 0) + b'README' + cextra
    end64 = len(local) + len(central)
    tail = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 1, 1, len(central), len(local))
    tail += struct.pack('<IIQI', 0x07064b50, 0, end64, 1)
    tail += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local), 0)
    open(os.path.join(sys.argv[1], name), 'wb').write(local + central + tail)
archive('central-only.zip', c, u, b'')
archive('marker-without-record.zip', M, u, b'')
archive('record-of-one-for-two-markers.zip', M, M, struct.pack('<HHQ', 1, 8, c))
archive('record-of-one-for-two-markers-descriptor.zip', M, M, struct.pack('<HHQ', 1, 8, c), True)
archive('record-of-zeros.zip', c, u, struct.pack('<HHQQ', 1, 16, 0, 0))
archive('other-sizes.zip', c + 1, u, b'')
import zipfile
for name in sorted(os.listdir(sys.argv[1])):
    print(name, zipfile.ZipFile(os.path.join(sys.argv[1], name)).read('README') == plain)
)PY",
                     {folder})
                  .output,
              "central-only.zip True\nmarker-without-record.zip True\nother-sizes.zip True\n"
              "record-of-one-for-two-markers-descriptor.zip True\nrecord-of-one-for-two-markers.zip True\n"
              "record-of-zeros.zip True\n");
    const std::string plain = [] {
        std::string text;
        for (int i = 0; i < 4; ++i)
            text += "This small file is in ZIP64 format.\n";
        return text;
    }();
    const struct {
        const char* name;
        bool strictReads;
        bool lenientReads;
    } cases[] = {
        {"central-only.zip", true, true},
        {"marker-without-record.zip", false, true},
        {"record-of-one-for-two-markers.zip", false, true},
        {"record-of-one-for-two-markers-descriptor.zip", false, true},
        {"record-of-zeros.zip", false, true},
        {"other-sizes.zip", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        const std::string bytes = readFile(path);
        keepAsSeed(std::string("local-zip64-") + c.name, bytes);
        if (c.lenientReads) {
            const std::string out = tmp.file(std::string("unzipped-") + c.name);
            runCommand({"unzip", "-qq", "-o", path, "-d", out});
            EXPECT_EQ(readFile(out + "/README"), plain);
        }
        for (bool lenient : {false, true}) {
            Opened opened(bytes, lenient);
            ASSERT_EQ(opened.cause, -1);
            ASSERT_EQ(opened.zip.GetCount(), 1u);
            const CZipFileHeader& h = *opened.zip.GetFileInfo(0);
            EXPECT_EQ(h.m_uUncomprSize, plain.size());
            EXPECT_FALSE(h.m_bRefused);
            if (lenient ? c.lenientReads : c.strictReads)
                EXPECT_EQ(readEntry(opened.zip, 0), plain);
            else
                EXPECT_EQ(causeOf([&] { opened.zip.OpenFile(0); }), CZipException::badZipFile);
        }
    }
}
