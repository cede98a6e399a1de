// An entry larger than 4 GiB: its own test program, so that it runs beside the others.

#include "ZipTestUtil.h"

#include <cstdio>
#include <string>
#include <sys/types.h>

using namespace ziptest;

TEST(LargeEntries, BeyondFourGiBUseZip64Records)
{
    TempFolder tmp;
    std::string archive = tmp.file("huge.zip");
    const std::size_t block = 1 << 22;
    const uint64_t total = (uint64_t(1) << 32) + 1000;
    std::string zeros(block, '\0');
    CZipArchive zip;
    zip.Open(archive.c_str(), CZipArchive::zipCreate);
    CZipMemFile small;
    small.Write("before", 6);
    ASSERT_TRUE(zip.AddNewFile(small, "before.txt"));
    CZipFileHeader header;
    header.SetFileName("huge.bin");
    ASSERT_TRUE(zip.OpenNewFile(header, 1));
    for (uint64_t done = 0; done < total;) {
        std::size_t n = std::size_t(std::min<uint64_t>(block, total - done));
        zip.WriteNewFile(zeros.data(), n);
        done += n;
    }
    zip.CloseNewFile();
    ASSERT_TRUE(zip.AddNewFile(small, "after.txt"));
    zip.Close();

    // Announced without a size, the entry switched to a data descriptor with 64-bit sizes.
    auto r = python("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                    "print([(i.filename, i.file_size, i.flag_bits & 8) for i in z.infolist()], z.read('after.txt'))",
                    {archive});
    EXPECT_EQ(r.output, "[('before.txt', 6, 0), ('huge.bin', 4294968296, 8), ('after.txt', 6, 0)] b'before'\n");
    // 7z tests four gibibytes in a third of the time unzip takes.
    EXPECT_TRUE(peerAccepts({"7z", "t", archive}));
}

// A file of known size over 4 GiB announces both sizes in its local zip64
// record and marks both fields for it, whether a data descriptor follows or
// not: 7z counts a record longer than its marked fields as a damaged header
// and warns, though it still exits 0.
TEST(LargeEntries, LocalZip64RecordsMatchTheirMarkedFields)
{
    TempFolder tmp;
    const std::string big = tmp.file("big.bin");
    const uint64_t total = (uint64_t(1) << 32) + 1;
    {
        // Sparse: only its two ends are written.
        std::FILE* file = std::fopen(big.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("head", file);
        ASSERT_EQ(fseeko(file, off_t(total - 4), SEEK_SET), 0);
        std::fputs("tail", file);
        ASSERT_EQ(std::fclose(file), 0);
    }
    struct Case {
        const char* name;
        int encryption;  // an encryption method, or -1 for none
        int descriptorFlag;
    };
    for (const Case& c : {Case{"plain.zip", -1, 0}, Case{"locked.zip", encStandard, 8}}) {
        SCOPED_TRACE(c.name);
        const std::string archive = tmp.file(c.name);
        {
            CZipArchive zip;
            zip.Open(archive.c_str(), CZipArchive::zipCreate);
            if (c.encryption >= 0) {
                ASSERT_TRUE(zip.SetEncryptionMethod(c.encryption));
                ASSERT_TRUE(zip.SetPassword("secret"));
            }
            ASSERT_TRUE(zip.AddNewFile(big.c_str(), "big.bin", 1));
            CZipMemFile small;
            small.Write("after", 5);
            ASSERT_TRUE(zip.AddNewFile(small, "after.txt"));
            zip.Close();
        }
        auto local = python("import struct,sys\nd=open(sys.argv[1],'rb').read(64)\n"
                            "flag,c,u,n,e=struct.unpack('<H10xII2H',d[6:30])\n"
                            "tag,length=struct.unpack('<2H',d[30+n:34+n])\n"
                            "print(flag&8,hex(c),hex(u),hex(tag),length)",
                            {archive});
        EXPECT_EQ(local.output, std::to_string(c.descriptorFlag) + " 0xffffffff 0xffffffff 0x1 16\n");
        const auto tested = runCommand({"7z", "t", "-psecret", archive});
        EXPECT_EQ(tested.status, 0) << tested.output;
        EXPECT_EQ(tested.output.find("WARNING"), std::string::npos) << tested.output;
        auto read = python("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nz.setpassword(b'secret')\n"
                           "print([(i.filename, i.file_size) for i in z.infolist()], z.read('after.txt'))",
                           {archive});
        EXPECT_EQ(read.output, "[('big.bin', 4294967297), ('after.txt', 5)] b'after'\n");
        std::remove(archive.c_str());
    }
}
