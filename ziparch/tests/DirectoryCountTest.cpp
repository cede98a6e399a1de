// The records of a central directory are counted where the end record puts
// it: an ordinary end record's 16-bit count wraps from 65,536 entries on
// (writers that add no Zip64 records let it), and the directory's size tells
// how many records follow. Every way of opening reads them all, as unzip,
// bsdtar and Python do, and an edit writes an archive they read whole.

#include "ZipTestUtil.h"

#include "ZipMemFile.h"

#include <algorithm>

using namespace ziptest;

namespace {

// The names an open of the archive lists, through a walk of its directory (a
// full read where the walk hands over), a test that streams it or a full
// read; or the cause the open fails with.
struct Listed {
    int cause = -1;
    std::vector<std::string> names;
};

Listed listed(const std::string& bytes, int mode, bool lenient, bool exhaustive)
{
    Listed result;
    CZipMemFile memory;
    memory.Write(bytes.data(), unsigned(bytes.size()));
    CZipArchive zip;
    zip.SetLenientRead(lenient);
    zip.SetExhaustiveRead(exhaustive);
    result.cause = causeOf([&] {
        memory.SeekToBegin();
        zip.Open(memory, mode);
        if (zip.IsDirectoryStreamed() && mode == CZipArchive::zipOpenToWalk) {
            const auto outcome = zip.WalkEntries([&] {
                result.names.push_back(zip.GetFileInfo(0)->GetFileName());
                return true;
            });
            if (outcome == CZipCentralDir::WalkOutcome::complete)
                return;
            zip.Close();
            result.names.clear();
            memory.SeekToBegin();
            zip.Open(memory, CZipArchive::zipOpenReadOnly);
        }
        if (zip.IsDirectoryStreamed()) {
            ASSERT_TRUE(zip.TestAllFiles());
            result.names.resize(zip.GetCount());
            return;
        }
        for (ZIP_INDEX_TYPE i = 0; i < zip.GetCount(); ++i)
            result.names.push_back(zip.GetFileInfo(i)->GetFileName());
    });
    zip.Close(result.cause == -1 ? CZipArchive::afNoException : CZipArchive::afAfterException);
    return result;
}

// Empty stored entries, and last.txt, counted in the end record as a writer
// without Zip64 records counts them: the low 16 bits.
RawZip wrapped(std::size_t total)
{
    std::vector<RawEntry> entries;
    for (std::size_t i = 0; i + 1 < total; ++i) {
        const std::string number = std::to_string(i);
        entries.push_back({"e/" + std::string(5 - std::min<std::size_t>(5, number.size()), '0') + number, ""});
    }
    entries.push_back({"last.txt", "the last entry"});
    RawZip zip = rawZip(entries);
    put16(zip.bytes, zip.end + 8, uint32_t(total & 0xFFFF));
    put16(zip.bytes, zip.end + 10, uint32_t(total & 0xFFFF));
    return zip;
}

std::size_t pythonCount(const std::string& archive)
{
    const auto r = python("import sys,zipfile\nprint(len(zipfile.ZipFile(sys.argv[1]).namelist()))", {archive});
    return r.status == 0 ? std::stoul(r.output) : 0;
}

bool unzipTests(const std::string& archive)
{
    const auto r = runCommand({"unzip", "-tq", archive});
    return r.status == 0 && r.output.find("No errors") != std::string::npos;
}

}  // namespace

TEST(DirectoryCount, ACountThatWrappedCountsWhatTheDirectoryHolds)
{
    TempFolder tmp;
    for (std::size_t total : {std::size_t(65536), std::size_t(65537)}) {
        SCOPED_TRACE(total);
        const RawZip zip = wrapped(total);
        const std::string path = tmp.file("wrapped.zip");
        writeFile(path, zip.bytes);
        EXPECT_TRUE(unzipTests(path));
        EXPECT_EQ(pythonCount(path), total);
        for (int mode : {CZipArchive::zipOpenReadOnly, CZipArchive::zipOpenToWalk, CZipArchive::zipOpenToTest}) {
            for (bool lenient : {false, true}) {
                for (bool exhaustive : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << "mode " << mode << " lenient " << lenient << " exhaustive " << exhaustive);
                    const Listed l = listed(zip.bytes, mode, lenient, exhaustive);
                    ASSERT_EQ(l.cause, -1);
                    ASSERT_EQ(l.names.size(), total);
                    if (mode != CZipArchive::zipOpenToTest) {
                        EXPECT_EQ(l.names.back(), "last.txt");
                    }
                }
            }
        }
        CZipArchive archive;
        archive.Open(path.c_str(), CZipArchive::zipOpenReadOnly);
        EXPECT_EQ(readEntry(archive, archive.FindFile("last.txt")), "the last entry");
        archive.Close();
    }

    // Records beyond a count that did not wrap are read only when asked to
    // (exhaustively), as before; a count of none with records is damage.
    const RawZip three = rawZip({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    struct Case {
        uint32_t count;
        std::size_t counted;    // read not exhaustively, or 0 for cause 101
        std::size_t exhaustive;
    } cases[] = {{1, 1, 3}, {2, 2, 3}, {0, 0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::string bytes = three.bytes;
        put16(bytes, three.end + 8, c.count);
        put16(bytes, three.end + 10, c.count);
        keepAsSeed("count-" + std::to_string(c.count) + "-of-3.zip", bytes);
        for (int mode : {CZipArchive::zipOpenReadOnly, CZipArchive::zipOpenToWalk, CZipArchive::zipOpenToTest}) {
            for (bool lenient : {false, true}) {
                const Listed strict = listed(bytes, mode, lenient, false);
                EXPECT_EQ(strict.cause, c.counted ? -1 : CZipException::badZipFile);
                EXPECT_EQ(strict.names.size(), c.counted);
                if (mode != CZipArchive::zipOpenToTest) {
                    EXPECT_EQ(listed(bytes, mode, lenient, true).names.size(), c.exhaustive);
                }
            }
        }
    }
}

TEST(DirectoryCount, AnEditOfAnArchiveWhoseCountWrappedKeepsEveryEntry)
{
    TempFolder tmp;
    const std::string path = tmp.file("wrapped.zip");
    writeFile(path, wrapped(65537).bytes);
    {
        CZipArchive archive;
        archive.Open(path.c_str(), CZipArchive::zipOpen);
        ASSERT_EQ(archive.GetCount(), 65537u);
        ASSERT_TRUE(archive.RemoveFile(archive.FindFile("e/00000")));
        CZipMemFile added;
        added.Write("added", 5);
        added.SeekToBegin();
        ASSERT_TRUE(archive.AddNewFile(added, "added.txt", 0));
        archive.Close();
    }
    // The count no longer fits the ordinary record: Zip64 records hold it.
    EXPECT_TRUE(unzipTests(path));
    const auto r = python("import sys,zipfile\nn=zipfile.ZipFile(sys.argv[1]).namelist()\n"
                          "print(len(n), len(set(n)), 'e/00000' in n, 'e/00001' in n, n[-2], n[-1])",
                          {path});
    EXPECT_EQ(r.output, "65537 65537 False True last.txt added.txt\n");
    CZipArchive archive;
    archive.Open(path.c_str(), CZipArchive::zipOpenReadOnly);
    EXPECT_EQ(archive.GetCount(), 65537u);
    CZipCentralDir::Info info;
    archive.GetCentralDirInfo(info);
    EXPECT_NE(info.m_uEnd64Disk, ~ZIP_VOLUME_TYPE(0));
    EXPECT_EQ(readEntry(archive, archive.FindFile("last.txt")), "the last entry");
    EXPECT_EQ(readEntry(archive, archive.FindFile("added.txt")), "added");
    archive.Close();
}
