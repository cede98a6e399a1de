// The archive object's modes, settings and closing.

#include "ZipTestUtil.h"

#include <sys/stat.h>

using namespace ziptest;

TEST(ArchiveObject, OpenModesAndSettings)
{
    TempFolder tmp;
    std::string path = tmp.file("m.zip");
    CZipArchive zip;
    EXPECT_TRUE(zip.SetPassword("before"));
    zip.SetAdvanced(100, 100, 100);
    // The 100 asked for is raised to a floor of 1024.
    EXPECT_EQ(zip.m_storage.m_iWriteBufferSize, 1024);
    EXPECT_EQ(zip.m_storage.m_iLocateBufferSize, 1024);
    zip.Open(path.c_str(), CZipArchive::zipCreate);
    // Opening clears a password set beforehand, so it has to be set after Open.
    EXPECT_EQ(zip.GetPassword(), "");
    zip.SetAdvanced(5000, 5000, 5000);
    // While the archive is open the sizes stay as they were.
    EXPECT_EQ(zip.m_storage.m_iWriteBufferSize, 1024);
    EXPECT_FALSE(zip.SetCompressionMethod(0));
    EXPECT_FALSE(zip.SetEncryptionMethod(7));
    CZipMemFile memory;
    memory.Write("one", 3);
    ASSERT_TRUE(zip.AddNewFile(memory, "one.txt"));
    zip.Open(tmp.file("other.zip").c_str(), CZipArchive::zipCreate);  // already open: nothing happens
    EXPECT_EQ(zip.GetArchivePath(), path);
    zip.Close();
    EXPECT_TRUE(zip.IsClosed());
    // Closing a closed archive must do no harm.
    zip.Close();

    zip.Open(path.c_str(), CZipArchive::zipOpenReadOnly);
    // On a read-only archive, changes are refused by returning false, not by an exception.
    EXPECT_FALSE(zip.SetGlobalComment("read-only"));
    EXPECT_FALSE(zip.AddNewFile(memory, "two.txt"));
    EXPECT_FALSE(zip.RemoveFile(0));
    zip.Close();

    // Mode 4 writes after whatever the file holds.
    writeFile(tmp.file("stub"), "#!stub\n");
    zip.Open(tmp.file("stub").c_str(), CZipArchive::zipCreateAppend);
    ASSERT_TRUE(zip.AddNewFile(memory, "one.txt"));
    zip.Close();
    // The stub is seven bytes long, and they must still come first.
    EXPECT_EQ(readFile(tmp.file("stub")).substr(0, 7), "#!stub\n");
    EXPECT_TRUE(peerAccepts({"unzip", "-tq", tmp.file("stub")}));
}

TEST(ArchiveObject, ClosingAfterFailuresAndTimeStamps)
{
    TempFolder tmp;
    std::string path = tmp.file("c.zip");
    CZipArchive zip;
    zip.Open(path.c_str(), CZipArchive::zipCreate);
    CZipFileHeader header;
    header.SetFileName("partial.txt");
    ASSERT_TRUE(zip.OpenNewFile(header, 0));
    zip.WriteNewFile("abc", 3);
    // Dropped without writing: no directory at all.
    zip.Close(CZipArchive::afAfterException);
    // These four bytes are the signature of the end of central directory record.
    EXPECT_EQ(readFile(path).find(std::string("PK\x05\x06", 4)), std::string::npos);

    zip.Open(path.c_str(), CZipArchive::zipCreate);
    CZipMemFile memory;
    memory.Write("kept", 4);
    ASSERT_TRUE(zip.AddNewFile(memory, "kept.txt"));
    // This entry is left open on purpose, with data written but no CloseNewFile, so that Close
    // meets a half-written one.
    ASSERT_TRUE(zip.OpenNewFile(header, 6));
    zip.WriteNewFile("abc", 3);
    // Closing normally keeps the complete entries behind a new directory.
    zip.Close(CZipArchive::afWriteDir);
    EXPECT_TRUE(peerAccepts({"unzip", "-tq", path}));
    zip.Open(path.c_str(), CZipArchive::zipOpenReadOnly);
    // Only kept.txt is counted; partial.txt was never completed.
    EXPECT_EQ(zip.GetCount(), 1u);
    zip.Close();

    struct tm t {};
    // tm_year counts from 1900 and tm_mon from 0, so this is noon on 1 June 2005 local time; -1
    // lets mktime work out daylight saving.
    t.tm_year = 105;
    t.tm_mon = 5;
    t.tm_mday = 1;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    time_t newest = mktime(&t);
    zip.Open(path.c_str(), CZipArchive::zipCreate);
    // The first entry is 1460 days older than the second, so the two candidate times are far
    // apart.
    for (time_t when : {newest - 4 * 365 * 86400, newest}) {
        CZipFileHeader h;
        h.SetFileName(("f" + std::to_string(when)).c_str());
        h.SetTime(when);
        ASSERT_TRUE(zip.OpenNewFile(h, 0));
        zip.CloseNewFile();
    }
    // With true as second argument the closed file takes the time of its newest entry, checked
    // below against st_mtime. Noon falls on an even second, which the two-second steps of ZIP
    // times hold exactly.
    zip.Close(CZipArchive::afNoException, true);
    struct stat st;
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mtime, newest);
}
