// Headers read from a central directory: names, comments and extra records kept in
// the directory's store, the name index made when first needed, copies that own
// their bytes.

#include "TestSupport.h"
#include "ZipTestUtil.h"

#include <algorithm>
#include <cstring>

using halcyon::test::heapInUse;
using namespace ziptest;

namespace {

// Entries with a private extra record and a comment each; one name holds a backslash.
const char* const kWriter =
    "import sys,zipfile\n"
    "z=zipfile.ZipFile(sys.argv[1],'w')\n"
    "for n in ['a.txt','b.txt','c.txt','dir\\\\back.txt','e.txt']:\n"
    "    i=zipfile.ZipInfo(n,(2020,1,2,3,4,6))\n"
    "    i.extra=b'\\xfe\\xca\\x03\\x00abc'\n"
    "    i.comment=('note '+n).encode()\n"
    "    z.writestr(i,'data of '+n)\n"
    "z.close()\n";

// "name|extra as hex|comment" per entry, as Python reads the directory.
const char* const kReader =
    "import sys,zipfile\n"
    "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
    "    print(i.filename+'|'+i.extra.hex()+'|'+i.comment.decode())\n";

std::string extraData(const CZipFileHeader& header, uint16_t id)
{
    CZipExtraData* record = header.m_aCentralExtraData.Lookup(id);
    return record ? std::string(record->m_data.m_pBuffer, record->m_data.GetSize()) : std::string("<none>");
}

}  // namespace

TEST(DirectoryStore, EditsKeepRecordsAndTheIndexFollows)
{
    TempFolder tmp;
    const std::string archive = tmp.file("store.zip");
    ASSERT_EQ(python(kWriter, {archive}).status, 0);

    std::vector<CZipFileHeader> copies;
    {
        CZipArchive zip;
        zip.Open(archive.c_str());
        ASSERT_EQ(zip.GetCount(), 5u);
        const char* names[] = {"a.txt", "b.txt", "c.txt", "dir/back.txt", "e.txt"};
        for (ZIP_INDEX_TYPE i = 0; i < 5; ++i) {
            SCOPED_TRACE(names[i]);
            EXPECT_EQ(zip.FindFile(names[i], CZipArchive::ffCaseSens), i);
            EXPECT_EQ(zip.FindFile(names[i], CZipArchive::ffNoCaseSens), i);
            EXPECT_EQ(zip.GetFileInfo(i)->GetFileName(false), names[i]);
            EXPECT_EQ(extraData(*zip.GetFileInfo(i), 0xCAFE), "abc");
            copies.emplace_back();
            ASSERT_TRUE(zip.GetFileInfo(copies.back(), i));
        }
        EXPECT_EQ(zip.FindFile("DIR/BACK.TXT", CZipArchive::ffNoCaseSens), 3u);
        EXPECT_EQ(zip.FindFile("back.txt", CZipArchive::ffCaseSens, true), 3u);

        // The index is made again after each edit, or kept in step with it.
        ASSERT_TRUE(zip.RemoveFile(zip.FindFile("b.txt")));
        EXPECT_EQ(zip.FindFile("b.txt"), ZIP_INDEX_NONE);
        EXPECT_EQ(zip.FindFile("c.txt"), 1u);
        EXPECT_EQ(zip.FindFile("e.txt"), 3u);
        ASSERT_TRUE(zip.RenameFile(1, "renamed.txt"));
        EXPECT_EQ(zip.FindFile("c.txt"), ZIP_INDEX_NONE);
        EXPECT_EQ(zip.FindFile("renamed.txt"), 1u);
        CZipMemFile added;
        added.Write("new", 3);
        ASSERT_TRUE(zip.AddNewFile(added, "added.txt", 0));
        EXPECT_EQ(zip.FindFile("added.txt"), 4u);
        EXPECT_EQ(zip.FindFile("dir/back.txt"), 2u);
        zip.Close();
    }

    // Copies own what they hold: the archive they came from is gone.
    ASSERT_EQ(copies.size(), 5u);
    EXPECT_EQ(copies[3].GetFileName(), "dir/back.txt");
    EXPECT_EQ(copies[3].GetComment(), "note dir\\back.txt");
    EXPECT_EQ(extraData(copies[4], 0xCAFE), "abc");
    EXPECT_EQ(copies[4].m_aCentralExtraData.GetTotalSize(), 7u);

    // Every entry the edits left keeps its extra record and comment, byte for byte.
    auto listed = python(kReader, {archive});
    ASSERT_EQ(listed.status, 0) << listed.output;
    EXPECT_EQ(listed.output, "a.txt|feca0300616263|note a.txt\n"
                             "renamed.txt|feca0300616263|note c.txt\n"
                             "dir\\back.txt|feca0300616263|note dir\\back.txt\n"
                             "e.txt|feca0300616263|note e.txt\n"
                             "added.txt||\n");
    EXPECT_TRUE(peerAccepts({"unzip", "-tqq", archive}));
}

TEST(DirectoryStore, RawExtraRecordsUnpackOnlyWhenAsked)
{
    auto record = [](uint16_t id, const std::string& data) {
        std::string r{char(id & 0xFF), char(id >> 8), char(data.size() & 0xFF), char(data.size() >> 8)};
        return r + data;
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool wellFormed;
    } cases[] = {
        {"none", "", true},
        {"two records", record(0x5455, "12345") + record(0xCAFE, "abc"), true},
        {"an empty record", record(0x7875, ""), true},
        {"a fragment after a record", record(0x5455, "1") + "xy", false},
        {"a length past the end", std::string("\x55\x54\x09\x00", 4) + "1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string source = c.bytes;
        CZipExtraField field;
        ASSERT_EQ(field.Borrow(source.data(), uint16_t(source.size())), c.wellFormed);
        if (!c.wellFormed) {
            EXPECT_EQ(field.GetTotalSize(), 0u);
            continue;
        }
        EXPECT_EQ(field.GetTotalSize(), source.size());
        // Writing back and dropping internal records that are not there keep the bytes as they are.
        field.RemoveInternalHeaders();
        std::string written(field.GetTotalSize(), '\0');
        field.Write(written.data());
        EXPECT_EQ(written, source);
        // A copy owns its bytes: changing the borrowed ones leaves it alone.
        CZipExtraField copy(field);
        std::memset(source.data(), 0, source.size());
        std::string copied(copy.GetTotalSize(), '\0');
        copy.Write(copied.data());
        EXPECT_EQ(copied, c.bytes);
        if (std::string(c.what) == "two records") {
            EXPECT_TRUE(copy.Contains(0xCAFE));
            EXPECT_FALSE(copy.Contains(0x0001));
            ASSERT_EQ(copy.GetCount(), 2u);
            EXPECT_EQ(std::string(copy.Lookup(0xCAFE)->m_data.m_pBuffer, 3), "abc");
            copy.Remove(0x5455);
            EXPECT_EQ(copy.GetTotalSize(), 7u);
            copy.CreateNew(0x0001)->m_data.Allocate(8, true);
            EXPECT_EQ(copy.GetTotalSize(), 19u);
        }
    }
}

// What a local header announced is kept only while its entry is read: entries
// read in turn share it, and none may pass its extra field on to the next.
TEST(DirectoryStore, LocalHeaderValuesLastOnlyWhileAnEntryIsRead)
{
    TempFolder tmp;
    const std::string source = tmp.file("source.zip");
    const std::string copied = tmp.file("copied.zip");
    ASSERT_EQ(python("import sys,zipfile\n"
                     "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                     "i=zipfile.ZipInfo('with.txt',(2020,1,2,3,4,6))\n"
                     "i.extra=b'\\xfe\\xca\\x03\\x00abc'\n"
                     "z.writestr(i,'data with a local record')\n"
                     "z.writestr('without.txt','data without')\n"
                     "z.writestr('long.txt','x'*100000,compress_type=zipfile.ZIP_DEFLATED)\n"
                     "z.close()\n",
                     {source})
                  .status,
              0);
    CZipArchive zip;
    zip.Open(source.c_str());
    for (ZIP_INDEX_TYPE i = 0; i < zip.GetCount(); ++i) {
        ASSERT_TRUE(zip.TestFile(i));
        EXPECT_FALSE(zip.GetFileInfo(i)->HasLocal());
    }
    // An entry left half read lets go of it too.
    ASSERT_TRUE(zip.OpenFile(2));
    char some[16];
    ASSERT_EQ(zip.ReadFile(some, sizeof(some)), sizeof(some));
    EXPECT_TRUE(zip.GetFileInfo(2)->HasLocal());
    EXPECT_EQ(zip.CloseFile(nullptr, false), -1);
    EXPECT_FALSE(zip.GetFileInfo(2)->HasLocal());
    EXPECT_EQ(readEntry(zip, 0), "data with a local record");

    // Copied in turn, each entry takes its own local extra field, and only its own.
    CZipArchive target;
    target.Open(copied.c_str(), CZipArchive::zipCreate);
    for (ZIP_INDEX_TYPE i : {ZIP_INDEX_TYPE(0), ZIP_INDEX_TYPE(1), ZIP_INDEX_TYPE(2)})
        ASSERT_TRUE(target.GetFromArchive(zip, i));
    EXPECT_FALSE(zip.GetFileInfo(0)->HasLocal());
    target.Close();
    zip.Close();
    auto local = python("import sys,zipfile,struct\n"
                        "z=zipfile.ZipFile(sys.argv[1])\n"
                        "f=open(sys.argv[1],'rb')\n"
                        "for i in z.infolist():\n"
                        "    f.seek(i.header_offset)\n"
                        "    h=f.read(30)\n"
                        "    n,e=struct.unpack('<HH',h[26:30])\n"
                        "    f.seek(n,1)\n"
                        "    print(i.filename,f.read(e).hex(),z.read(i)[:4])\n",
                        {copied});
    ASSERT_EQ(local.status, 0) << local.output;
    EXPECT_EQ(local.output, "with.txt feca0300616263 b'data'\n"
                            "without.txt  b'data'\n"
                            "long.txt  b'xxxx'\n");
    EXPECT_TRUE(peerAccepts({"unzip", "-tqq", copied}));
}

namespace {

// Follows a test through the names expected, in turn, and notes the most heap
// in use when each entry began; it holds nothing of its own meanwhile.
class TestedNames : public CZipActionCallback {
public:
    explicit TestedNames(const std::vector<std::string>& expected) : m_expected(expected) {}
    bool Callback(ZIP_SIZE_TYPE) override { return true; }
    void Init(const char* fileInZip, const char* externalFile) override
    {
        CZipActionCallback::Init(fileInZip, externalFile);
        if (m_seen >= m_expected.size() || m_expected[m_seen] != fileInZip)
            ++m_strays;
        ++m_seen;
        m_peak = std::max(m_peak, heapInUse());
    }
    // Each expected name once, in turn, and no other.
    bool SawAllInTurn() const { return m_strays == 0 && m_seen == m_expected.size(); }
    void Restart() { m_seen = m_strays = 0; }

    const std::vector<std::string>& m_expected;
    std::size_t m_seen = 0;
    std::size_t m_strays = 0;
    std::size_t m_peak = 0;
};

}  // namespace

TEST(DirectoryStore, ATestOfAllEntriesHoldsOneHeaderAtATime)
{
    TempFolder tmp;
    const std::string archive = tmp.file("many.zip");
    // 12 folders of 1,000 files, stored and deflated by turns; one entry's comment
    // is too long for the walk's block of names.
    ASSERT_EQ(python("import sys,zipfile\n"
                     "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                     "for i in range(12000):\n"
                     "    if i%1000==0: z.writestr('d%d/'%(i//1000),'')\n"
                     "    n=zipfile.ZipInfo('d%d/f%d.txt'%(i//1000,i),(2020,1,2,3,4,6))\n"
                     "    n.compress_type=zipfile.ZIP_DEFLATED if i%2 else zipfile.ZIP_STORED\n"
                     "    if i==5000: n.comment=b'c'*40000\n"
                     "    z.writestr(n,str(i)*(i%7))\n"
                     "z.close()\n",
                     {archive})
                  .status,
              0);
    std::vector<std::string> written;
    for (int i = 0; i < 12000; ++i) {
        if (i % 1000 == 0)
            written.push_back("d" + std::to_string(i / 1000) + "/");
        written.push_back("d" + std::to_string(i / 1000) + "/f" + std::to_string(i) + ".txt");
    }

    TestedNames tested(written);
    const std::size_t before = heapInUse();
    CZipArchive zip;
    zip.m_callbacks.Set(&tested, CZipActionCallback::cbTest);
    zip.Open(archive.c_str(), CZipArchive::zipOpenToTest);
    EXPECT_EQ(zip.GetCount(), 12012u);
    EXPECT_EQ(zip.GetCount(true), 12000u);
    EXPECT_EQ(zip.GetFileInfo(0), nullptr);
    ASSERT_TRUE(zip.TestAllFiles());
    EXPECT_TRUE(tested.SawAllInTurn()) << tested.m_seen << " seen, " << tested.m_strays << " out of turn";
    EXPECT_LT(tested.m_peak - before, std::size_t(1) << 20);
    // Again, through the same walk.
    tested.Restart();
    ASSERT_TRUE(zip.TestAllFiles());
    EXPECT_TRUE(tested.SawAllInTurn());
    zip.Close();

    // The measure tells: the open that holds every header takes more.
    TestedNames held(written);
    const std::size_t beforeHeld = heapInUse();
    CZipArchive whole;
    whole.m_callbacks.Set(&held, CZipActionCallback::cbTest);
    whole.Open(archive.c_str(), CZipArchive::zipOpenReadOnly);
    ASSERT_TRUE(whole.TestAllFiles());
    EXPECT_TRUE(held.SawAllInTurn());
    EXPECT_GT(held.m_peak - beforeHeld, std::size_t(1) << 20);
    whole.Close();
}

// A test of all entries goes through the data in order whatever the layout: a
// directory listed out of order is read whole; one behind a stub is streamed.
TEST(DirectoryStore, ATestOfAllEntriesFollowsTheDataInEveryLayout)
{
    TempFolder tmp;
    const std::string writer = "import sys,zipfile\n"
                               "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                               "for n in ['a.txt','b.txt','c.txt']: z.writestr(n,'data of '+n)\n";
    struct Layout {
        const char* what;
        std::string script;
        bool streamed;
    } layouts[] = {
        {"listed in reverse", writer + "z.filelist.reverse()\nz.close()\n", false},
        {"behind a stub", writer + "z.close()\nb=open(sys.argv[1],'rb').read()\nopen(sys.argv[1],'wb').write(b'#!stub\\n'*100+b)\n",
         true},
    };
    const std::vector<std::string> inData{"a.txt", "b.txt", "c.txt"};
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        const std::string archive = tmp.file("layout.zip");
        ASSERT_EQ(python(layout.script, {archive}).status, 0);
        TestedNames tested(inData);
        CZipArchive zip;
        zip.m_callbacks.Set(&tested, CZipActionCallback::cbTest);
        zip.Open(archive.c_str(), CZipArchive::zipOpenToTest);
        EXPECT_EQ(zip.GetCount(), 3u);
        EXPECT_EQ(zip.GetFileInfo(0) == nullptr, layout.streamed);
        ASSERT_TRUE(zip.TestAllFiles());
        EXPECT_TRUE(tested.SawAllInTurn());
        zip.Close();
    }
}

// A walk gives every entry in turn, its data readable, holding one header at a
// time; a directory it cannot follow to the end is left to the full read,
// which then finds what the walk could not.
TEST(DirectoryStore, AWalkGivesEachEntryInTurnOrLeavesTheDirectoryToAFullRead)
{
    TempFolder tmp;
    const std::string writer = "import sys,zipfile\n"
                               "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                               "for n in ['a.txt','b/','b/c.txt']: z.writestr(n,'' if n[-1]=='/' else 'data of '+n)\n";
    // The end record counts two of the three records its directory holds.
    const std::string uncounted = writer + "z.close()\n"
                                           "b=bytearray(open(sys.argv[1],'rb').read())\n"
                                           "e=b.rfind(b'PK\\x05\\x06')\n"
                                           "b[e+8:e+12]=b'\\x02\\x00\\x02\\x00'\n"
                                           "open(sys.argv[1],'wb').write(b)\n";
    struct Layout {
        const char* what;
        std::string script;
        bool walked;
    } layouts[] = {
        {"in order", writer + "z.close()\n", true},
        {"behind a stub", writer + "z.close()\nb=open(sys.argv[1],'rb').read()\nopen(sys.argv[1],'wb').write(b'#!stub\\n'*100+b)\n",
         true},
        {"zip64 records", writer.substr(0, writer.rfind("for")) +
                              "for n in ['a.txt','b/','b/c.txt']:\n"
                              "    if n.endswith('/'): z.writestr(n,'')\n"
                              "    else:\n"
                              "        with z.open(n,'w',force_zip64=True) as f: f.write(('data of '+n).encode())\n"
                              "z.close()\n",
         true},
        {"listed in reverse", writer + "z.filelist.reverse()\nz.close()\n", false},
        {"a record beyond the count", uncounted, false},
    };
    const std::vector<std::string> inData{"a.txt", "b/", "b/c.txt"};
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        const std::string archive = tmp.file("walk.zip");
        ASSERT_EQ(python(layout.script, {archive}).status, 0);
        CZipArchive zip;
        zip.SetExhaustiveRead(true);
        zip.Open(archive.c_str(), CZipArchive::zipOpenToWalk);
        ASSERT_TRUE(zip.IsDirectoryStreamed());
        std::vector<std::string> seen;
        const auto outcome = zip.WalkEntries([&] {
            seen.push_back(std::string(zip.GetFileInfo(0)->GetFileName()));
            return zip.TestFile(0);
        });
        if (layout.walked) {
            EXPECT_EQ(outcome, CZipCentralDir::WalkOutcome::complete);
            EXPECT_EQ(seen, inData);
        } else {
            EXPECT_EQ(outcome, CZipCentralDir::WalkOutcome::readWhole);
        }
        zip.Close();
        // The full read of the same archive lists the same entries in the same order.
        CZipArchive whole;
        whole.SetExhaustiveRead(true);
        whole.Open(archive.c_str(), CZipArchive::zipOpenReadOnly);
        ASSERT_EQ(whole.GetCount(), inData.size());
        for (ZIP_INDEX_TYPE i = 0; i < whole.GetCount(); ++i)
            EXPECT_EQ(std::string(whole.GetFileInfo(i)->GetFileName()), inData[i]);
        whole.Close();
    }

    // A visit that answers false stops the walk.
    const std::string archive = tmp.file("walk.zip");
    ASSERT_EQ(python(writer + "z.close()\n", {archive}).status, 0);
    CZipArchive zip;
    zip.Open(archive.c_str(), CZipArchive::zipOpenToWalk);
    int visits = 0;
    EXPECT_EQ(zip.WalkEntries([&] { return ++visits < 2; }), CZipCentralDir::WalkOutcome::stopped);
    EXPECT_EQ(visits, 2);
    zip.Close();
}
