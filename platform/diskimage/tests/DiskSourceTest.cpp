// Copies out of a plain image file: through the kernel where it can, by
// reading where it cannot, the same bytes either way, holes kept as holes.

#include "DiskSource.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

using namespace diskimage;
using halcyon::test::readFile;
using halcyon::test::TempFolder;
using halcyon::test::writeFile;

TEST(DiskSource, SlicesOfAPlainFileCopyByteForByte)
{
    TempFolder tmp;
    // Data, a hole of 2 MiB, data; pieces large and small, none aligned.
    const std::string head = halcyon::test::sampleBytes(300000, 3, false);
    const std::string tail = halcyon::test::sampleBytes(200001, 5, true);
    const std::string image = tmp.file("image.bin");
    writeFile(image, head);
    {
        const int fd = ::open(image.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), off_t(head.size() + (2 << 20))), ssize_t(tail.size()));
        ::close(fd);
    }
    const std::string whole = head + std::string(2 << 20, '\0') + tail;
    RawFileSource raw(image);
    struct Case {
        uint64_t offset;
        uint64_t length;
    };
    const Case cases[] = {{0, whole.size()}, {4097, whole.size() - 8000}, {1000, 5000}, {head.size() + 100, 2 << 20},
                          {whole.size() - 150000, 150000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        SliceSource slice(raw, c.offset, c.length);
        const std::string out = tmp.file("out.bin");
        const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        uint64_t end = 0;
        const uint64_t written = copySparse(slice, 0, c.length, fd, 7, &end);
        finishSparseFile(fd, c.length + 7, end, "too large");
        ::close(fd);
        EXPECT_LE(written, c.length);
        EXPECT_EQ(readFile(out), std::string(7, '\0') + whole.substr(std::size_t(c.offset), std::size_t(c.length)));
    }
}

// The next hole of a source is looked for once per run of data and kept for
// the pieces after it: copied piece by piece as an extraction copies, from a
// file that then goes and another of other holes that takes its descriptor,
// every byte still comes out as the source holds it.
TEST(DiskSource, PiecesCopiedAfterAnotherSourceStillCopyByteForByte)
{
    TempFolder tmp;
    const std::string dense = halcyon::test::sampleBytes(3 << 20, 7, false);
    const std::string head = halcyon::test::sampleBytes(1 << 20, 11, false);
    const std::string tail = halcyon::test::sampleBytes((1 << 20) + 333, 13, true);
    writeFile(tmp.file("dense.bin"), dense);
    writeFile(tmp.file("holes.bin"), head);
    {
        const int fd = ::open(tmp.file("holes.bin").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), off_t(2 << 20)), ssize_t(tail.size()));
        ::close(fd);
    }
    const std::string holes = head + std::string(1 << 20, '\0') + tail;
    for (const auto& [name, bytes] : {std::pair{"dense.bin", dense}, std::pair{"holes.bin", holes}}) {
        SCOPED_TRACE(name);
        RawFileSource source(tmp.file(name));
        const std::string out = tmp.file("out.bin");
        const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        uint64_t end = 0;
        constexpr uint64_t kPiece = 300000;
        for (uint64_t at = 0; at < bytes.size(); at += kPiece)
            copySparse(source, at, std::min<uint64_t>(kPiece, bytes.size() - at), fd, at, &end);
        finishSparseFile(fd, bytes.size(), end, "too large");
        ::close(fd);
        EXPECT_TRUE(readFile(out) == bytes);
    }
}

}  // namespace
