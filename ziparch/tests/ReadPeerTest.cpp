// Archives written by peers open, list, find and extract as the peers themselves see them.

#include "ZipTestUtil.h"

#include <sys/stat.h>

using namespace ziptest;

namespace {

// A small tree of sources: compressible text, random bytes, an empty file, a subfolder.
void makeSources(const std::string& root)
{
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/sub").c_str(), 0755);
    ::mkdir((root + "/empty dir").c_str(), 0755);
    // The folder "empty dir" stays without files: zip and 7z store an entry for it, while the
    // Python writer walks files only, so the peers' archives of this one tree differ in their
    // entry counts.
    writeFile(root + "/a.txt", sampleBytes(100000, 1, true));
    writeFile(root + "/b.bin", sampleBytes(50000, 2, false));
    writeFile(root + "/empty.txt", "");
    writeFile(root + "/sub/c.txt", sampleBytes(3000, 3, true));
}

// Python writes what zip and 7z do not: comments, data descriptors, forced zip64 records.
const char* kPythonWriter = R"(
import os, sys, zipfile
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
    def tell(self): raise OSError('unseekable')
    def seekable(self): return False
def write(mode, out, root):
    raw = open(out, 'wb')
    target = Unseekable(raw) if mode == 'descriptors' else raw
    with zipfile.ZipFile(target, 'w', zipfile.ZIP_DEFLATED) as z:
        for base, dirs, files in sorted(os.walk(root)):
            for name in sorted(files):
                path = os.path.join(base, name)
                arc = os.path.relpath(path, root)
                if mode == 'zip64':
                    with z.open(arc, 'w', force_zip64=True) as f:
                        f.write(open(path, 'rb').read())
                else:
                    z.write(path, arc)
                    if mode == 'comments':
                        z.getinfo(arc).comment = ('note on ' + arc).encode()
        if mode == 'comments':
            z.comment = b'archive comment'
    raw.close()
root = sys.argv[1]
for i in range(2, len(sys.argv), 2):
    write(sys.argv[i], sys.argv[i + 1], root)
)";

// Extracts every entry with full paths and compares the given files with the sources.
void expectExtracts(CZipArchive& zip, const std::string& out, const std::string& src, const std::vector<std::string>& files)
{
    // Folder entries pass through here too, so ExtractFile must return true for them as well; only
    // the names in files have their bytes compared.
    for (ZIP_INDEX_TYPE i = 0; i < zip.GetCount(); ++i)
        EXPECT_TRUE(zip.ExtractFile(i, out.c_str(), true));
    // This closes the caller's archive. Whatever a test still needs from the open archive has to
    // come before the call, and the comparison below works on the extracted files alone.
    zip.Close();
    for (const std::string& f : files)
        EXPECT_EQ(readFile(out + "/" + f), readFile(src + "/" + f)) << f;
}

// Names relative both to the source folder and to the extraction folder. They match the entry
// names because the peers run inside the source folder and are given ".".
const std::vector<std::string> kSourceFiles{"a.txt", "b.bin", "empty.txt", "sub/c.txt"};

}  // namespace

// Six archives of one tree go through the same checks: the listing against Python's, the second
// listing against zipinfoListing, a test of each entry, and the extracted bytes against the
// sources.
TEST(ReadPeers, ListAndExtractAsPeersDo)
{
    TempFolder tmp;
    std::string src = tmp.file("src");
    makeSources(src);
    ASSERT_EQ(runCommand({"zip", "-q", "-r", "-X", tmp.file("zip-deflate.zip"), "."}, src).status, 0);
    // Without -X zip adds its extra fields to the headers, so this archive covers them as well as
    // stored data; the first one has neither.
    ASSERT_EQ(runCommand({"zip", "-q", "-0", "-r", tmp.file("zip-store.zip"), "."}, src).status, 0);
    ASSERT_EQ(runCommand({"7z", "a", "-tzip", "-bd", tmp.file("7z.zip"), "."}, src).status, 0);
    // One run writes three archives: after the root the script takes its arguments in pairs of
    // mode and output path, stepping by two.
    ASSERT_EQ(python(kPythonWriter, {src, "comments", tmp.file("py-comments.zip"), "descriptors",
                                     tmp.file("py-descriptors.zip"), "zip64", tmp.file("py-zip64.zip")})
                  .status,
              0);
    // The order counts: archives and listings are filled in the same order, and the loop below
    // pairs all three by the index k.
    std::vector<std::string> names{"zip-deflate.zip", "zip-store.zip", "7z.zip", "py-comments.zip", "py-descriptors.zip", "py-zip64.zip"};
    std::vector<std::string> archives;
    for (const std::string& name : names)
        archives.push_back(tmp.file(name));
    auto listings = pythonListings(archives);
    for (std::size_t k = 0; k < names.size(); ++k) {
        SCOPED_TRACE(names[k]);
        std::string archive = archives[k];
        EXPECT_EQ(engineListing(archive), listings[k]);

        CZipArchive zip;
        // The volume size is not zero although each of these archives is one file; an ordinary
        // archive has to open just the same.
        zip.Open(archive.c_str(), CZipArchive::zipOpenReadOnly, 10);
        EXPECT_EQ(engineZipinfoListing(zip), zipinfoListing(archive));
        for (ZIP_INDEX_TYPE i = 0; i < zip.GetCount(); ++i)
            EXPECT_TRUE(zip.TestFile(i));
        // Each archive gets a folder of its own, so a file left by an earlier one cannot make a
        // failed extraction look right.
        expectExtracts(zip, tmp.file("out-" + names[k]), src, kSourceFiles);
    }
}

TEST(ReadPeers, DataDescriptorsAreChecked)
{
    TempFolder tmp;
    makeSources(tmp.file("src"));
    std::string archive = tmp.file("d.zip");
    // In this mode the script hides seeking from zipfile, which then cannot go back to fill in the
    // local header and writes the CRC and sizes behind the data instead.
    ASSERT_EQ(python(kPythonWriter, {tmp.file("src"), "descriptors", archive}).status, 0);
    CZipArchive zip;
    zip.Open(archive.c_str(), CZipArchive::zipOpenReadOnly);
    // Called after Open, so it bears on what follows, here the reading of the entry; no check is
    // named as one to ignore.
    zip.SetIgnoredConsistencyChecks(CZipCentralDir::checkNone);
    ZIP_INDEX_TYPE index = zip.FindFile("a.txt");
    ASSERT_NE(index, ZIP_INDEX_NONE);
    // Shows that the peer really wrote a descriptor; without this the test could pass on an
    // ordinary entry.
    EXPECT_TRUE(zip.GetFileInfo(index)->IsDataDescriptor());
    EXPECT_EQ(readEntry(zip, index), readFile(tmp.file("src/a.txt")));
    zip.Close();
}

TEST(ReadPeers, ManyEntriesNeedTheZip64EndRecord)
{
    TempFolder tmp;
    std::string archive = tmp.file("many.zip");
    // The ordinary end record counts entries in 16 bits, at most 65535, so the true 70000 stands
    // only in the Zip64 end record. The names run from f00000 to f69999, and each entry holds its
    // number as text.
    ASSERT_EQ(python("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                     "[z.writestr('f%05d' % i, str(i)) for i in range(70000)]\nz.close()",
                     {archive})
                  .status,
              0);
    CZipArchive zip;
    zip.Open(archive.c_str(), CZipArchive::zipOpenReadOnly);
    ASSERT_EQ(zip.GetCount(), 70000u);
    EXPECT_EQ(engineZipinfoListing(zip), zipinfoListing(archive));
    CZipCentralDir::Info info;
    zip.GetCentralDirInfo(info);
    // All ones is taken as the sign that no Zip64 end record was used; any other value shows that
    // the count above came by way of it.
    EXPECT_NE(info.m_uEnd64Disk, ~ZIP_VOLUME_TYPE(0));
    // The last entry has index 69999, past what 16 bits can hold, so a shortened index would find
    // or read another entry.
    ZIP_INDEX_TYPE last = zip.FindFile("f69999");
    ASSERT_NE(last, ZIP_INDEX_NONE);
    EXPECT_EQ(readEntry(zip, last), "69999");
    zip.Close();
}

TEST(ReadPeers, SplitArchivesOfZip)
{
    TempFolder tmp;
    std::string src = tmp.file("src");
    makeSources(src);
    // Random bytes hardly shrink: with the 50000 of b.bin they make about 350000 bytes, which at
    // 65536 a volume takes at least six volumes.
    writeFile(src + "/big.bin", sampleBytes(300000, 9, false));
    ASSERT_EQ(runCommand({"zip", "-q", "-r", "-s", "64k", tmp.file("split.zip"), "."}, src).status, 0);
    // The first volume is z01 and must be exactly full, 64 * 1024 bytes, which proves that zip did
    // split; only the last volume, split.zip, may be shorter.
    ASSERT_EQ(halcyon::test::readFile(tmp.file("split.z01")).size(), 65536u);

    CZipArchive zip;
    // Without a volume size several volumes mean a spanned archive, which needs a callback.
    EXPECT_EQ(causeOf([&] { zip.Open(tmp.file("split.zip").c_str(), CZipArchive::zipOpenReadOnly, 0); }),
              CZipException::noCallback);
    // The failed Open leaves the object to be closed this way before the same object can open the
    // archive again below.
    zip.Close(CZipArchive::afAfterException);

    // The size given is not the real one of 65536: when reading, a value other than zero is enough
    // to have the volumes taken as a split archive.
    zip.Open(tmp.file("split.zip").c_str(), CZipArchive::zipOpenReadOnly, 10);
    // Minus one is a split archive opened for reading; SplitArchiveTest.cpp shows 1 during
    // creation and 0 for an ordinary archive.
    EXPECT_EQ(zip.m_storage.IsSegmented(), -1);
    EXPECT_EQ(engineZipinfoListing(zip), zipinfoListing(tmp.file("split.zip")));
    EXPECT_EQ(splitListing(zip), pythonSplitListing(tmp.file("split.zip")));
    // A split archive opened for reading refuses a change by returning false, without an
    // exception, and stays usable for the extraction that follows.
    EXPECT_FALSE(zip.SetGlobalComment("refused"));
    expectExtracts(zip, tmp.file("out"), src, {"a.txt", "b.bin", "big.bin", "sub/c.txt"});
}

TEST(ReadPeers, FindByNameCaseAndPattern)
{
    TempFolder tmp;
    makeSources(tmp.file("src"));
    ASSERT_EQ(runCommand({"zip", "-q", "-r", tmp.file("f.zip"), "."}, tmp.file("src")).status, 0);
    CZipArchive zip;
    // Searching before any Open must give the "none" index instead of failing.
    EXPECT_EQ(zip.FindFile("a.txt"), ZIP_INDEX_NONE);
    zip.Open(tmp.file("f.zip").c_str(), CZipArchive::zipOpenReadOnly);
    ZIP_INDEX_TYPE c = zip.FindFile("sub/c.txt");
    ASSERT_NE(c, ZIP_INDEX_NONE);
    EXPECT_EQ(zip.FindFile("SUB/C.TXT"), ZIP_INDEX_NONE);
    EXPECT_EQ(zip.FindFile("SUB/C.TXT", CZipArchive::ffNoCaseSens), c);
    // With the last argument true the folder part of the entry's name is left out of the
    // comparison, so "c.txt" finds "sub/c.txt".
    EXPECT_EQ(zip.FindFile("c.txt", CZipArchive::ffDefault, true), c);

    CZipArray<ZIP_INDEX_TYPE> found;
    zip.FindMatches("*.txt", found, false);
    // The three are a.txt, empty.txt and sub/c.txt.
    EXPECT_EQ(found.GetSize(), 3u);
    // Emptied between the searches, so the count below cannot include the three indexes found
    // above.
    found.RemoveAll();
    zip.FindMatches("sub/*", found, true);
    EXPECT_EQ(found.GetSize(), 2u);  // the folder's own entry and c.txt
    zip.Close();
}

TEST(ReadPeers, EncryptedArchivesOfPeers)
{
    TempFolder tmp;
    std::string src = tmp.file("src");
    makeSources(src);
    // The name must equal the file name inside the command, since the loop runs the command and
    // then opens the file by name.
    struct Producer {
        const char* name;
        std::vector<std::string> command;
    } producers[] = {
        {"zip-traditional.zip", {"zip", "-q", "-r", "-P", "pw", tmp.file("zip-traditional.zip"), "."}},
        {"7z-traditional.zip", {"7z", "a", "-tzip", "-bd", "-ppw", "-mem=ZipCrypto", tmp.file("7z-traditional.zip"), "."}},
        {"7z-aes256.zip", {"7z", "a", "-tzip", "-bd", "-ppw", "-mem=AES256", tmp.file("7z-aes256.zip"), "."}},
    };
    for (const Producer& p : producers) {
        SCOPED_TRACE(p.name);
        ASSERT_EQ(runCommand(p.command, src).status, 0);
        CZipArchive zip;
        zip.Open(tmp.file(p.name).c_str(), CZipArchive::zipOpenReadOnly);
        ZIP_INDEX_TYPE index = zip.FindFile("a.txt");
        ASSERT_NE(index, ZIP_INDEX_NONE);
        // The three attempts use one open archive: no password, a wrong one, the right one. A
        // refused extraction must therefore leave the archive fit for the next try.
        EXPECT_EQ(causeOf([&] { zip.ExtractFile(index, tmp.file("no").c_str()); }), CZipException::badPassword);
        zip.SetPassword("wrong");
        // The key check is one byte (traditional) or two (AES), over a header the
        // peer draws at random: now and then a wrong password passes it, and then
        // the data's own checks refuse the entry.
        EXPECT_NE(causeOf([&] { zip.ExtractFile(index, tmp.file("no").c_str()); }), -1) << "a wrong password read the entry";
        zip.SetPassword("pw");
        expectExtracts(zip, tmp.file(std::string("out-") + p.name), src, kSourceFiles);
        // Both refused attempts aimed at this folder, and neither may leave a partly written a.txt
        // there. The check also holds if the folder was never made, as ls then names only the
        // folder.
        EXPECT_EQ(runCommand({"ls", "-A", tmp.file("no")}).output.find("a.txt"), std::string::npos);
    }
}

// Zip64 end records beside an ordinary record that needs none (Info-ZIP
// writes them for data read from a pipe into a file), and Zip64 archives
// behind a self-extractor's program, whose offsets do not count it: Python
// and unzip read all of them, and so must a strict open, edits included.
TEST(ReadPeers, Zip64EndRecordsWhereTheOrdinaryOneSufficesAndBehindAPrefix)
{
    TempFolder tmp;
    std::string src = tmp.file("src");
    makeSources(src);
    // Put in front of finished archives without changing them, so each offset inside is too small
    // by the length of this text and the reader has to find and add the difference.
    const std::string stub = "#!/bin/sh\necho a self-extractor's program\nexit 0\n";
    auto shell = [&](const std::string& line) { return runCommand({"sh", "-c", line}, src).status; };
    // Given "-", zip reads standard input and cannot know its size beforehand; the entry is then
    // named "-" too. The shell is there for the redirection.
    ASSERT_EQ(shell("zip -q " + tmp.file("stdin.zip") + " - < b.bin"), 0);
    ASSERT_EQ(shell("zip -q -r -fz " + tmp.file("fz.zip") + " ."), 0);
    ASSERT_EQ(python("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                     "[z.writestr('f%05d' % i, str(i)) for i in range(65537)]\nz.close()",
                     {tmp.file("many.zip")})
                  .status,
              0);
    for (const char* name : {"stdin.zip", "fz.zip", "many.zip"})
        writeFile(tmp.file(std::string("stub-") + name), stub + readFile(tmp.file(name)));
    const std::string stdinRecords = readFile(tmp.file("stdin.zip"));
    ASSERT_NE(stdinRecords.find("PK\x06\x06"), std::string::npos);
    // Without a comment the ordinary end record is the last 22 bytes, with the total entry count
    // in the 16 bits at offset 10; the mask drops the other half of the four bytes read. A count
    // of 1, not 0xFFFF, shows that this record suffices.
    ASSERT_EQ(get32(stdinRecords, stdinRecords.size() - 22 + 10) & 0xFFFF, 1u);

    struct Case {
        const char* name;
        // An empty list marks the archive of many entries, which is checked by its count and one
        // entry and skips the comparison with Python's listing.
        std::vector<std::pair<std::string, std::string>> entries;  // name in the archive, source file
    } cases[] = {
        {"stdin.zip", {{"-", "b.bin"}}},
        {"stub-stdin.zip", {{"-", "b.bin"}}},
        {"stub-fz.zip", {{"a.txt", "a.txt"}, {"sub/c.txt", "sub/c.txt"}}},
        {"stub-many.zip", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.file(c.name);
        const bool many = c.entries.empty();
        if (!many) {
            EXPECT_EQ(engineListing(path), pythonListing(path));
        }
        CZipArchive zip;
        zip.Open(path.c_str(), CZipArchive::zipOpenReadOnly);
        CZipCentralDir::Info info;
        zip.GetCentralDirInfo(info);
        EXPECT_FALSE(info.m_bEnd64Unread);
        for (const auto& [entry, source] : c.entries) {
            const ZIP_INDEX_TYPE index = zip.FindFile(entry.c_str());
            ASSERT_NE(index, ZIP_INDEX_NONE) << entry;
            EXPECT_EQ(readEntry(zip, index), readFile(src + "/" + source));
        }
        if (many) {
            // A count cut to 16 bits would be 1 here, since 65537 - 65536 = 1.
            ASSERT_EQ(zip.GetCount(), 65537u);
            EXPECT_EQ(readEntry(zip, zip.FindFile("f65536")), "65536");
        }
        zip.Close();
    }

    // Unneeded Zip64 records that cannot be read are passed over (Python and
    // unzip do so too): the ordinary record says all, also to a strict open.
    std::string broken = stdinRecords;
    // Spoils the last byte of the record's signature only. The locator behind it still points
    // there, so the reader comes upon a record it cannot use.
    broken[broken.find("PK\x06\x06") + 3] = 'X';
    for (const std::string& prefix : {std::string(), stub}) {
        SCOPED_TRACE(prefix.empty() ? "broken Zip64 record" : "broken Zip64 record behind a program");
        writeFile(tmp.file("broken.zip"), prefix + broken);
        CZipArchive zip;
        // Opened for writing though nothing is changed, so that the mode used for edits has to
        // accept the broken record too.
        zip.Open(tmp.file("broken.zip").c_str(), CZipArchive::zipOpen);
        CZipCentralDir::Info info;
        zip.GetCentralDirInfo(info);
        EXPECT_FALSE(info.m_bEnd64Unread);
        ASSERT_EQ(zip.GetCount(), 1u);
        EXPECT_EQ(readEntry(zip, 0), readFile(src + "/b.bin"));
        zip.Close();
    }

    // Edits of the ones that need no Zip64 records keep what is before the
    // archive and read back in peers; a Zip64 archive behind a program is
    // refused for writing, and left as it was.
    for (const char* name : {"stdin.zip", "stub-stdin.zip"}) {
        SCOPED_TRACE(name);
        const std::string path = tmp.file(name);
        CZipArchive zip;
        zip.Open(path.c_str(), CZipArchive::zipOpen);
        // The name grows from 1 byte to 11, and with it the local header in front of the data.
        ASSERT_TRUE(zip.RenameFile(0, "renamed.bin"));
        zip.Close();
        // unzip warns of the bytes before the archive, and finds no error.
        const auto tested = runCommand({"unzip", "-tq", path});
        // Exit status 1 means warnings only in unzip; real errors begin at 2.
        EXPECT_LE(tested.status, 1);
        EXPECT_NE(tested.output.find("No errors detected"), std::string::npos) << tested.output;
        // Python compares the name in the local header with the one in the directory before it
        // reads, so this also proves that both were renamed.
        EXPECT_EQ(python("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
                         "assert z.read('renamed.bin')==open(sys.argv[2],'rb').read()",
                         {path, src + "/b.bin"})
                      .status,
                  0);
        if (std::string(name) == "stdin.zip")
            EXPECT_TRUE(peerAccepts({"7z", "t", path}));
        else
            EXPECT_EQ(readFile(path).substr(0, stub.size()), stub);
    }
    const std::string before = readFile(tmp.file("stub-many.zip"));
    CZipArchive zip;
    zip.Open(tmp.file("stub-many.zip").c_str(), CZipArchive::zipOpen);
    // Both calls are inside, as the refusal may come from the removal or only when Close writes
    // the directory.
    EXPECT_EQ(causeOf([&] {
                  zip.RemoveFile(0);
                  zip.Close();
              }),
              CZipException::bytesBeforeInZip64);
    // Closes only what the refusal left open, and does so without finishing the edit; the file is
    // compared after that, so a late write would show.
    if (!zip.IsClosed())
        zip.Close(CZipArchive::afAfterException);
    EXPECT_EQ(readFile(tmp.file("stub-many.zip")), before);
}
