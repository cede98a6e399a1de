// Creating split archives: volume names, sizes, the one-volume case and failures.

#include "ZipTestUtil.h"

#include <cerrno>
#include <unistd.h>

using namespace ziptest;

namespace {

// F_OK asks for existence alone, so a folder or an unreadable file counts as well.
bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

}  // namespace

TEST(SplitArchive, VolumesFillUpToTheirSizeAndReadBack)
{
    TempFolder tmp;
    // The two random blocks keep about 190000 bytes and the text shrinks, so the total lands
    // between 3 * 65536 = 196608 and 4 * 65536 = 262144: three full volumes and a shorter last
    // one, a.zip.
    std::vector<std::string> contents{sampleBytes(150000, 21, false), sampleBytes(90000, 22, true), sampleBytes(40000, 23, false)};
    std::string archive = tmp.file("a.zip");
    CZipArchive zip;
    zip.Open(archive.c_str(), CZipArchive::zipCreateSegm, 65536);
    for (std::size_t i = 0; i < contents.size(); ++i) {
        CZipMemFile memory;
        memory.Write(contents[i].data(), unsigned(contents[i].size()));
        ASSERT_TRUE(zip.AddNewFile(memory, ("f" + std::to_string(i)).c_str(), 6));
    }
    EXPECT_EQ(zip.m_storage.IsSegmented(), 1);
    // Earlier volumes are already finished, so removing and replacing entries are refused during
    // creation. Both report it by returning false, and the Close after them must still complete
    // the archive.
    EXPECT_FALSE(zip.RemoveFile(0));
    CZipMemFile replacement;
    replacement.Write("r", 1);
    CZipAddNewFileInfo replacing(&replacement, "f0");
    replacing.m_uReplaceIndex = 0;
    EXPECT_FALSE(zip.AddNewFile(replacing));
    zip.Close();

    // A split archive starts with this marker, ahead of the first local header.
    EXPECT_EQ(readFile(tmp.file("a.z01")).substr(0, 4), std::string("PK\x07\x08", 4));
    EXPECT_FALSE(exists(tmp.file("a.z04")));
    EXPECT_TRUE(exists(archive));
    for (const char* volume : {"a.z01", "a.z02", "a.z03"})
        EXPECT_EQ(readFile(tmp.file(volume)).size(), 65536u) << volume;

    // The zip tool cannot merge split archives of incompressible data, its own included; 7z reads them.
    EXPECT_TRUE(peerAccepts({"7z", "t", archive}));
    ASSERT_TRUE(peerAccepts({"7z", "x", "-bd", "-o" + tmp.file("out"), archive}));
    for (std::size_t i = 0; i < contents.size(); ++i)
        EXPECT_EQ(readFile(tmp.file("out/f" + std::to_string(i))), contents[i]);

    // The object that wrote the archive is used again for reading, so Close must have reset its
    // writing state.
    zip.Open(archive.c_str(), CZipArchive::zipOpenReadOnly, 10);
    ASSERT_EQ(zip.GetCount(), contents.size());
    EXPECT_EQ(engineZipinfoListing(zip), zipinfoListing(archive));
    EXPECT_EQ(splitListing(zip), pythonSplitListing(archive));
    for (std::size_t i = 0; i < contents.size(); ++i)
        EXPECT_EQ(readEntry(zip, i), contents[i]);
    zip.Close();
}

TEST(SplitArchive, OneVolumeBecomesAnOrdinaryArchiveUnderTheAskedName)
{
    TempFolder tmp;
    // Split volumes end in .zip, so an archive asked for as b.cbz could collide with this file on
    // the way; it has to survive untouched.
    writeFile(tmp.file("b.zip"), "an unrelated file");
    std::string archive = tmp.file("b.cbz");
    CZipArchive zip;
    // The limit is 1048576 bytes against three entries of 1000 each, so a second volume is never
    // begun.
    zip.Open(archive.c_str(), CZipArchive::zipCreateSegm, 1 << 20);
    for (int i = 0; i < 3; ++i) {
        CZipMemFile memory;
        std::string content = sampleBytes(1000, uint32_t(30 + i), true);
        memory.Write(content.data(), unsigned(content.size()));
        ASSERT_TRUE(zip.AddNewFile(memory, ("p" + std::to_string(i)).c_str()));
    }
    zip.Close();
    EXPECT_TRUE(exists(archive));
    EXPECT_FALSE(exists(tmp.file("b.z01")));
    EXPECT_EQ(readFile(tmp.file("b.zip")), "an unrelated file");
    // A local header stands first, not the split marker that a.z01 begins with in the test above.
    EXPECT_EQ(readFile(archive).substr(0, 4), std::string("PK\x03\x04", 4));
    EXPECT_TRUE(peerAccepts({"unzip", "-tq", archive}));
    EXPECT_EQ(python("import sys,zipfile\nprint(zipfile.ZipFile(sys.argv[1]).testzip())", {archive}).output, "None\n");

    zip.Open(archive.c_str(), CZipArchive::zipOpenReadOnly);
    EXPECT_EQ(zip.m_storage.IsSegmented(), 0);
    // The offset has to fit the file as it now is: with a marker still counted it would be 4
    // instead of 0.
    EXPECT_EQ(zip.GetFileInfo(0)->m_uOffset, 0u);
    for (ZIP_INDEX_TYPE i = 0; i < zip.GetCount(); ++i)
        EXPECT_FALSE(zip.GetFileInfo(i)->IsDataDescriptor());
    zip.Close();
}

TEST(SplitArchive, VolumeNamesAndFailedCreation)
{
    TempFolder tmp;
    CZipStorage storage;
    storage.m_szSplitExtension = "zip";
    CZipFile file;
    writeFile(tmp.file("c.zip"), "");
    file.Open(tmp.file("c.zip").c_str(), CZipFile::modeRead, true);
    storage.m_pFile = &file;
    struct Case {
        ZIP_VOLUME_TYPE current;
        bool last;
        const char* name;
    } cases[] = {{8, false, "c.z09"}, {98, false, "c.z99"}, {99, false, "c.z100"}, {4, true, "c.zip"}};
    // Volumes are counted from zero and named from one, with at least two digits: 8 gives z09 and
    // 99 gives z100. For the last volume the number is ignored and the split extension is used.
    for (const Case& c : cases) {
        storage.m_uCurrentDisk = c.current;
        EXPECT_EQ(storage.GetSplitVolumeName(c.last), tmp.file(c.name));
    }
    // Locals are destroyed in reverse order, file before storage, so the borrowed pointer is taken
    // back before it can dangle.
    storage.m_pFile = nullptr;
    storage.m_uCurrentDisk = ~ZIP_VOLUME_TYPE(0);

    // A relative name stays relative.
    CZipStorage relative;
    relative.m_uCurrentDisk = 0;
    EXPECT_EQ(relative.GetSplitVolumeName(false, "rel.zip"), "rel.z01");
    relative.m_uCurrentDisk = ~ZIP_VOLUME_TYPE(0);

    CZipArchive zip;
    zip.Open(tmp.file("d.zip").c_str(), CZipArchive::zipCreateSegm, 4096);
    CZipMemFile memory;
    std::string content = sampleBytes(20000, 40, false);
    memory.Write(content.data(), unsigned(content.size()));
    ASSERT_TRUE(zip.AddNewFile(memory, "x", 0));
    // The 20000 stored bytes have already filled several volumes of 4096. Giving up leaves those
    // on disk, but the last volume, d.zip, is never made.
    zip.Close(CZipArchive::afAfterException);
    EXPECT_TRUE(exists(tmp.file("d.z01")));
    EXPECT_FALSE(exists(tmp.file("d.zip")));

    // All ones as the volume size is refused for want of a callback, the same cause that a spanned
    // archive gives.
    EXPECT_EQ(causeOf([&] { zip.Open(tmp.file("e.zip").c_str(), CZipArchive::zipCreateSegm, ~ZIP_SIZE_TYPE(0)); }),
              CZipException::noCallback);
}

TEST(SplitArchive, AMissingVolumeIsNamedForEveryEntryItHolds)
{
    TempFolder tmp;
    std::string archive = tmp.file("m.zip");
    // Stored: two whole entries on the first volume, one that begins there
    // and ends on the last, and one there.
    std::vector<std::string> contents{sampleBytes(30000, 51, false), sampleBytes(30000, 52, false),
                                      sampleBytes(100000, 53, false), sampleBytes(30000, 54, false)};
    {
        CZipArchive zip;
        zip.Open(archive.c_str(), CZipArchive::zipCreateSegm, 65536);
        for (std::size_t i = 0; i < contents.size(); ++i) {
            CZipMemFile memory;
            memory.Write(contents[i].data(), unsigned(contents[i].size()));
            ASSERT_TRUE(zip.AddNewFile(memory, ("f" + std::to_string(i)).c_str(), 0));
        }
        zip.Close();
    }
    ASSERT_TRUE(exists(tmp.file("m.z02")));
    // Only the first volume goes. The directory is at the end of m.zip, so the archive still opens
    // and counts its entries.
    ASSERT_EQ(::unlink(tmp.file("m.z01").c_str()), 0);

    CZipArchive zip;
    zip.Open(archive.c_str(), CZipArchive::zipOpenReadOnly, 10);
    ASSERT_EQ(zip.GetCount(), contents.size());
    // Volumes count from zero: m.z01 is 0, m.z02 is 1 and m.zip is 2.
    ASSERT_EQ(zip.GetFileInfo(3)->m_uVolumeStart, 2u);
    // Each entry of the missing volume fails for it, the second and a read
    // again too, and the entries elsewhere still read.
    for (ZIP_INDEX_TYPE index : {0, 1, 0, 2, 3, 1}) {
        SCOPED_TRACE(index);
        // Entry 3 comes after failures and before one more, so an error must neither spoil a later
        // good read nor be forgotten after it.
        if (index == 3) {
            EXPECT_EQ(readEntry(zip, index), contents[index]);
            continue;
        }
        try {
            readEntry(zip, index);
            ADD_FAILURE() << "read an entry of a missing volume";
        } catch (const CZipException& e) {
            EXPECT_EQ(e.m_iCause, CZipException::volumeUnreadable);
            EXPECT_EQ(e.m_iSystemError, ENOENT);
            EXPECT_EQ(e.m_szFileName, tmp.file("m.z01"));
        }
    }
    zip.Close(CZipArchive::afAfterException);
}
