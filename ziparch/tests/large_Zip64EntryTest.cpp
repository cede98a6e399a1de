// An entry larger than 4 GiB: its own test program, so that it runs beside the others.

#include "ZipTestUtil.h"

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
