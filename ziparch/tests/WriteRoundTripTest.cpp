// Archives we write read back in the peers, byte for byte.

#include "ZipTestUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ziptest;

namespace {

// The sizes steer entries down different paths. In the encrypted test three bytes come out stored
// and five come out as method 8, so small and five sit on either side of the size from which data
// is deflated. In the efficiency test text is expected to be deflated and random to be stored.
struct Sources {
    std::string text = sampleBytes(150000, 11, true);
    std::string random = sampleBytes(70000, 12, false);
    std::string small = "abc";
    std::string five = "abcde";
};

// src has to exist before its subfolder and files, because mkdir creates no missing parents. The
// empty file has no field in Sources, and the extraction helpers compare against these files on
// disk rather than against the struct.
void writeSources(const TempFolder& tmp, const Sources& s)
{
    ::mkdir(tmp.file("src").c_str(), 0755);
    ::mkdir(tmp.file("src/folder").c_str(), 0755);
    writeFile(tmp.file("src/text.txt"), s.text);
    writeFile(tmp.file("src/random.bin"), s.random);
    writeFile(tmp.file("src/small.txt"), s.small);
    writeFile(tmp.file("src/five.txt"), s.five);
    writeFile(tmp.file("src/empty.txt"), "");
}

// Adds the sources as the archive models do, with comments.
void fillArchive(CZipArchive& zip, const TempFolder& tmp, int level)
{
    // The list order fixes the indexes: text.txt becomes entry 0, which the file comment set below
    // relies on. ASSERT_TRUE returns from the enclosing function when it fails, which is why this
    // helper has to return void.
    for (const char* name : {"text.txt", "random.bin", "small.txt", "five.txt", "empty.txt", "folder"})
        ASSERT_TRUE(zip.AddNewFile(tmp.file(std::string("src/") + name).c_str(), name, level, zipsmSafeSmart, 204800));
    CZipMemFile memory;
    memory.Write("from memory", 11);
    ASSERT_TRUE(zip.AddNewFile(memory, "memory.txt", level));
    ASSERT_TRUE(zip.SetGlobalComment("the archive's comment"));
    ASSERT_TRUE(zip.SetFileComment(0, "the first entry's comment"));
}

// Extracts every archive with Python's zipfile (one run) and compares them with the sources.
void expectPythonExtracts(const TempFolder& tmp, const std::vector<std::string>& archives, const std::string& password = "")
{
    // The password always takes argv[1], so the script can count on the archives starting at
    // argv[2].
    std::vector<std::string> args{password};
    for (const std::string& a : archives)
        args.push_back(a);
    // testzip reads the entries and checks their CRCs, returning None if none is bad. Each archive
    // unpacks into a folder of its own, its path plus ".out", where the loop below looks for the
    // files. A failed assert ends the script with a nonzero status before the remaining archives
    // are extracted, so the status check comes ahead of the comparisons.
    auto r = python("import sys,zipfile\nfor a in sys.argv[2:]:\n"
                    "    z=zipfile.ZipFile(a)\n    z.setpassword(sys.argv[1].encode() or None)\n"
                    "    assert z.testzip() is None\n    z.extractall(a + '.out')\n    print(z.comment.decode())",
                    args);
    ASSERT_EQ(r.status, 0) << r.output;
    for (const std::string& archive : archives) {
        SCOPED_TRACE(archive);
        std::string out = archive + ".out";
        for (const char* name : {"text.txt", "random.bin", "small.txt", "five.txt", "empty.txt"})
            EXPECT_EQ(readFile(out + "/" + name), readFile(tmp.file(std::string("src/") + name))) << name;
        EXPECT_EQ(readFile(out + "/memory.txt"), "from memory");
        // Only the folder's existence is tested: stat returns 0 if the folder entry was extracted.
        struct stat st;
        EXPECT_EQ(::stat((out + "/folder").c_str(), &st), 0);
    }
    // The output joins the comments of the archives, and one match anywhere in it is enough.
    EXPECT_NE(r.output.find("the archive's comment\n"), std::string::npos);
}

// Tests the archive first and extracts it second. The output folder is the same for each call with
// the same TempFolder, so a later archive unpacks over the files of the earlier one; -y answers
// the overwrite question that would otherwise wait for input.
void expect7zExtracts(const TempFolder& tmp, const std::string& archive, const std::string& password)
{
    std::string out = tmp.file("7z-out");
    ASSERT_TRUE(peerAccepts({"7z", "t", "-p" + password, archive}));
    ASSERT_TRUE(peerAccepts({"7z", "x", "-y", "-bd", "-p" + password, "-o" + out, archive}));
    for (const char* name : {"text.txt", "random.bin", "small.txt", "five.txt", "empty.txt"})
        EXPECT_EQ(readFile(out + "/" + name), readFile(tmp.file(std::string("src/") + name))) << name;
    EXPECT_EQ(readFile(out + "/memory.txt"), "from memory");
}

}  // namespace

// Writes the same entries once per level, checks the file with unzip, then reopens it with the
// engine to see which method and flags were recorded.
TEST(WriteRoundTrip, EveryLevelReadsBackInPeers)
{
    TempFolder tmp;
    Sources sources;
    writeSources(tmp, sources);
    // The flags are the deflate option in bits 1 and 2 of the general purpose flag: level 1 sets
    // both (6), level 2 sets bit 2 (4), level 9 sets bit 1 (2). Level -1 is the default and leaves
    // them clear, as level 6 does.
    struct Case {
        int level;
        uint16_t flags;
    } cases[] = {{0, 0}, {1, 6}, {2, 4}, {6, 0}, {9, 2}, {-1, 0}};
    // Paths are gathered here so that Python starts once after the loop and not once per level.
    std::vector<std::string> archives;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        std::string archive = tmp.file("level" + std::to_string(c.level) + ".zip");
        CZipArchive zip;
        zip.Open(archive.c_str(), CZipArchive::zipCreate);
        fillArchive(zip, tmp, c.level);
        zip.Close();
        EXPECT_TRUE(peerAccepts({"unzip", "-tq", archive}));
        archives.push_back(archive);

        zip.Open(archive.c_str(), CZipArchive::zipOpenReadOnly);
        const CZipFileHeader* text = zip.GetFileInfo(zip.FindFile("text.txt"));
        EXPECT_EQ(text->m_uMethod, c.level == 0 ? 0 : 8);
        // The mask also covers bit 0 (encrypted) and bit 3 (data descriptor), so a match proves
        // both of them clear as well.
        EXPECT_EQ(text->m_uFlag & 0xF, c.flags);
        EXPECT_FALSE(text->IsDataDescriptor());
        EXPECT_EQ(zip.GetFileInfo(zip.FindFile("small.txt"))->m_uMethod, 0);  // tiny files are stored
        // The folder was added as "folder" but is looked up with a trailing slash, the form in
        // which the entry is stored. 10 stands for version 1.0 of the format.
        EXPECT_EQ(zip.GetFileInfo(zip.FindFile("folder/"))->m_uVersionNeeded, 10);
        EXPECT_EQ(zip.GetFileInfo(0)->GetComment(), "the first entry's comment");
        zip.Close();
    }
    expectPythonExtracts(tmp, archives);
}

TEST(WriteRoundTrip, EncryptedEntriesReadInPeers)
{
    TempFolder tmp;
    Sources sources;
    writeSources(tmp, sources);
    for (int method : {int(encStandard), int(encWinZipAes128), int(encWinZipAes192), int(encWinZipAes256)}) {
        SCOPED_TRACE(method);
        std::string archive = tmp.file("enc" + std::to_string(method) + ".zip");
        CZipArchive zip;
        zip.Open(archive.c_str(), CZipArchive::zipCreate);
        // Password and method are set after Open and before the entries are added, so that they
        // apply to the entries being written. In UTF-8 the é takes two bytes, which makes the
        // peers agree on bytes beyond ASCII too.
        ASSERT_TRUE(zip.SetPassword("sécret"));
        ASSERT_TRUE(zip.SetEncryptionMethod(method));
        fillArchive(zip, tmp, -1);
        zip.Close();
        // Python's zipfile decrypts only the traditional scheme, so the AES archives go to 7z.
        if (method == encStandard) {
            EXPECT_TRUE(peerAccepts({"unzip", "-tq", "-P", "sécret", archive}));
            expectPythonExtracts(tmp, {archive}, "sécret");
        } else {
            expect7zExtracts(tmp, archive, "sécret");
        }

        zip.Open(archive.c_str(), CZipArchive::zipOpenReadOnly);
        // Folders and empty files are written in the clear; tiny files are stored but encrypted.
        EXPECT_FALSE(zip.GetFileInfo(zip.FindFile("folder/"))->IsEncrypted());
        EXPECT_FALSE(zip.GetFileInfo(zip.FindFile("empty.txt"))->IsEncrypted());
        const CZipFileHeader* small = zip.GetFileInfo(zip.FindFile("small.txt"));
        EXPECT_TRUE(small->IsEncrypted());
        EXPECT_EQ(small->m_uMethod, 0);
        // The packed size counts the encryption data along with the content. With the 12-byte
        // header of traditional encryption, three stored bytes give 15.
        EXPECT_EQ(small->m_uComprSize, 3u + CZipFileHeader::GetEncryptedInfoSize(method));
        const CZipFileHeader* five = zip.GetFileInfo(zip.FindFile("five.txt"));
        EXPECT_TRUE(five->IsEncrypted());
        // The header object reports the real compression method even for AES entries, whose method
        // field in the file holds 99.
        EXPECT_EQ(five->m_uMethod, 8);
        // No password has been given since the archive was reopened, and the one used for writing
        // is not carried over, so the entry is refused.
        EXPECT_EQ(causeOf([&] { zip.TestFile(zip.FindFile("text.txt")); }), CZipException::badPassword);
        zip.SetPassword("wrong");
        // The key check is one byte (traditional) or two (AES): now and then a wrong password
        // passes it, and then the data's own checks refuse the entry.
        const int wrong = causeOf([&] { zip.TestFile(zip.FindFile("text.txt")); });
        // causeOf gives -1 when nothing was thrown, so whichever check refuses the entry satisfies
        // this.
        EXPECT_NE(wrong, -1) << "a wrong password read the entry";
        // The right password must still work on the same open archive after two refused attempts.
        zip.SetPassword("sécret");
        EXPECT_EQ(readEntry(zip, zip.FindFile("text.txt")), sources.text);
        zip.Close();
    }
}

// Asks for level 9 on data that deflate can't shrink and on data that it can, and expects the
// engine to fall back to storing only the first. Both smartness modes have to give the same
// result.
TEST(WriteRoundTrip, StoreWhenCompressionDoesNotPay)
{
    TempFolder tmp;
    Sources sources;
    writeSources(tmp, sources);
    for (int smartness : {int(zipsmCheckForEff), int(zipsmCheckForEffInMem)}) {
        SCOPED_TRACE(smartness);
        CZipArchive zip;
        zip.Open(tmp.file("s.zip").c_str(), CZipArchive::zipCreate);
        RecordingCallback callback;
        zip.m_callbacks.Set(&callback, CZipActionCallback::cbAll);
        ASSERT_TRUE(zip.AddNewFile(tmp.file("src/random.bin").c_str(), "random.bin", 9, smartness));
        ASSERT_TRUE(zip.AddNewFile(tmp.file("src/text.txt").c_str(), "text.txt", 9, smartness));
        const CZipFileHeader* random = zip.GetFileInfo(0);
        EXPECT_EQ(random->m_uMethod, 0);
        // Nothing is encrypted here, so a stored entry takes exactly as many bytes as its content.
        EXPECT_EQ(random->m_uComprSize, random->m_uUncomprSize);
        EXPECT_EQ(zip.GetFileInfo(1)->m_uMethod, 8);
        // The callback notes its type at each Init. The random file is first announced as an
        // ordinary add and then a second time as a store, which shows the fallback happening.
        EXPECT_EQ(callback.m_types.front(), CZipActionCallback::cbAdd);
        EXPECT_EQ(callback.m_types[1], CZipActionCallback::cbAddStore);
        zip.Close();
        EXPECT_TRUE(peerAccepts({"unzip", "-tq", tmp.file("s.zip")}));
    }
}

TEST(WriteRoundTrip, NamesAndAttributesOfNewEntries)
{
    TempFolder tmp;
    Sources sources;
    writeSources(tmp, sources);
    CZipArchive zip;
    zip.Open(tmp.file("n.zip").c_str(), CZipArchive::zipCreate);
    CZipMemFile memory;
    memory.Write("x", 1);
    ASSERT_TRUE(zip.AddNewFile(memory, ""));
    ASSERT_TRUE(zip.AddNewFile(tmp.file("src/folder").c_str(), -1, false));
    // A missing source makes the call return false and leaves no entry behind, which the count of
    // 3 confirms at the end.
    EXPECT_FALSE(zip.AddNewFile(tmp.file("src/missing").c_str(), -1, false));
    // Before a root path is set, the folder above is named by its last component alone. From here
    // on names are relative to the root, so the same kind of call yields "src/text.txt".
    zip.SetRootPath(tmp.path().c_str());
    ASSERT_TRUE(zip.AddNewFile(tmp.file("src/text.txt").c_str(), -1, false));
    // The result is the index of the entry that already has the name this path would get, here 2.
    EXPECT_EQ(zip.WillBeDuplicated(tmp.file("src/text.txt").c_str(), false), 2u);
    EXPECT_EQ(zip.GetFileInfo(0)->GetFileName(), "file0");
    EXPECT_EQ(zip.GetFileInfo(0)->m_uExternalAttr, 0x81A44000u);
    EXPECT_EQ(zip.GetFileInfo(1)->GetFileName(), "folder/");
    // Only the low half is compared, where 0x10 is the DOS directory bit. The upper half carries
    // the Unix mode, which for a folder made by mkdir depends on the umask.
    EXPECT_EQ(zip.GetFileInfo(1)->m_uExternalAttr & 0xFFFF, 0x4010u);
    EXPECT_EQ(zip.GetFileInfo(2)->GetFileName(), "src/text.txt");
    EXPECT_EQ(zip.GetCount(), 3u);
    zip.Close();
}

TEST(WriteRoundTrip, NamesBeyondAsciiReadAsWritten)
{
    TempFolder tmp;
    std::string archive = tmp.file("names.zip");
    CZipArchive zip;
    zip.Open(archive.c_str(), CZipArchive::zipCreate);
    // One name in valid UTF-8, one in plain ASCII and one with a lone 0xE9 byte, which is not
    // valid UTF-8. Only the first is expected to carry the UTF-8 flag, 0x800 or 2048.
    for (const char* name : {"\xC3\xA9t\xC3\xA9/\xC3\xBCn\xC3\xAF.txt", "plain.txt", "latin1-\xE9.txt"}) {
        CZipMemFile memory;
        memory.Write("x", 1);
        ASSERT_TRUE(zip.AddNewFile(memory, name));
    }
    zip.Close();
    auto r = python("import sys,zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.flag_bits & 0x800, i.filename)",
                    {archive});
    EXPECT_EQ(r.output, "2048 \xC3\xA9t\xC3\xA9/\xC3\xBCn\xC3\xAF.txt\n0 plain.txt\n0 latin1-\xCE\x98.txt\n");  // cp437, as Python reads unflagged names
    zip.Open(archive.c_str(), CZipArchive::zipOpenReadOnly);
    EXPECT_EQ(zip.GetFileInfo(0)->GetFileName(), "\xC3\xA9t\xC3\xA9/\xC3\xBCn\xC3\xAF.txt");
    // The unflagged byte comes back unchanged from the engine, without any conversion.
    EXPECT_EQ(zip.GetFileInfo(2)->GetFileName(), "latin1-\xE9.txt");
    zip.Close();
}

TEST(WriteRoundTrip, SixtyFiveThousandEntriesUseZip64Records)
{
    TempFolder tmp;
    std::string archive = tmp.file("many.zip");
    CZipArchive zip;
    zip.Open(archive.c_str(), CZipArchive::zipCreate);
    // 65535 is 0xFFFF, the value that marks a 16-bit count as moved to the Zip64 record, so it is
    // the smallest number of entries that needs one. The names run from e0 to e65534.
    for (int i = 0; i < 65535; ++i) {
        CZipFileHeader header;
        header.SetFileName(("e" + std::to_string(i)).c_str());
        ASSERT_TRUE(zip.OpenNewFile(header, 0));
        zip.WriteNewFile("z", 1);
        zip.CloseNewFile();
    }
    zip.Close();
    std::string bytes = readFile(archive);
    // With no archive comment the end record is exactly the last 22 bytes. Its two entry counts
    // lie at offsets 8 and 10, and both must be filled with 0xFF.
    std::string end = bytes.substr(bytes.size() - 22);
    EXPECT_EQ(end.substr(8, 4), std::string(4, '\xFF'));
    // The Zip64 locator is 20 bytes long and sits directly before the end record, hence 22 + 20 =
    // 42 bytes from the end.
    EXPECT_EQ(bytes.substr(bytes.size() - 42, 4), std::string("PK\x06\x07", 4));
    auto r = python("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nprint(len(z.infolist()), z.read('e65534'))", {archive});
    EXPECT_EQ(r.output, "65535 b'z'\n");
    zip.Open(archive.c_str(), CZipArchive::zipOpenReadOnly);
    EXPECT_EQ(zip.GetCount(), 65535u);
    zip.Close();
}

TEST(WriteRoundTrip, OffsetsBeyondFourGiBUseZip64Records)
{
    TempFolder tmp;
    std::string archive = tmp.file("far.zip");
    int fd = ::open(archive.c_str(), O_CREAT | O_WRONLY, 0644);
    // Extending the empty file gives 4 GiB + 100 bytes without writing them. Appending an archive
    // to it places the first local header past what a 32-bit offset can hold.
    ASSERT_EQ(::ftruncate(fd, (off_t(1) << 32) + 100), 0);
    ::close(fd);
    CZipArchive zip;
    zip.Open(archive.c_str(), CZipArchive::zipCreateAppend);
    CZipMemFile memory;
    std::string content = sampleBytes(5000, 13, true);
    memory.Write(content.data(), unsigned(content.size()));
    ASSERT_TRUE(zip.AddNewFile(memory, "far.txt"));
    zip.Close();
    EXPECT_TRUE(peerAccepts({"unzip", "-tq", archive}));
    auto r = python("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\ni=z.infolist()[0]\nprint(i.header_offset > 2**32, len(z.read(i)))",
                    {archive});
    EXPECT_EQ(r.output, "True 5000\n");
    zip.Open(archive.c_str(), CZipArchive::zipOpenReadOnly);
    EXPECT_GT(zip.GetFileInfo(0)->m_uOffset, 0xFFFFFFFFull);
    EXPECT_EQ(readEntry(zip, 0), content);
    zip.Close();
}

TEST(WriteRoundTrip, EmptyArchives)
{
    TempFolder tmp;
    CZipArchive zip;
    zip.Open(tmp.file("empty.zip").c_str(), CZipArchive::zipCreate);
    zip.Close();
    // An archive without entries is just the 22-byte end record.
    EXPECT_EQ(readFile(tmp.file("empty.zip")).size(), 22u);
    // unzip treats an empty archive as a warning and exits with a nonzero status, so the text is
    // checked here instead of calling peerAccepts.
    auto r = runCommand({"unzip", "-t", tmp.file("empty.zip")});
    EXPECT_NE(r.output.find("zipfile is empty"), std::string::npos);
    EXPECT_EQ(python("import sys,zipfile\nprint(len(zipfile.ZipFile(sys.argv[1]).infolist()))", {tmp.file("empty.zip")}).output, "0\n");

    CZipMemFile memory;
    zip.Open(memory, CZipArchive::zipCreate);
    zip.Close();
    EXPECT_EQ(memory.GetLength(), 22u);
    // A segmented archive can't be created in a memory file: Open returns without throwing and the
    // archive stays closed.
    zip.Open(memory, CZipArchive::zipCreateSegm);
    EXPECT_TRUE(zip.IsClosed());
}
