// The UDIF writer's pipeline: whatever the number of workers, the chunks
// come out in order with their checksums, zero runs known or read become
// zero chunks, and a disk that fails part-way fails the write without
// leaving an image.

#include "DiskImageTestUtil.h"
#include "DiskSource.h"
#include "ImageError.h"
#include "TestSupport.h"
#include "UdifImage.h"
#include "UdifWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace diskimage;
using halcyon::test::TempFolder;

// A disk held in memory, with a run it reports as known zeros and an
// offset past which reads fail.
class MemoryDisk : public DiskSource {
public:
    MemoryDisk(std::string bytes, uint64_t zerosFrom, uint64_t zerosTo)
        : m_bytes(std::move(bytes)), m_zerosFrom(zerosFrom), m_zerosTo(zerosTo) {}
    uint64_t size() const override { return m_bytes.size(); }
    void read(uint64_t offset, void* buffer, std::size_t length) override
    {
        if (offset + length > m_failFrom)
            throw ImageError("the image is truncated");
        std::memcpy(buffer, m_bytes.data() + offset, length);
    }
    uint64_t knownZeroRun(uint64_t offset, uint64_t limit) override
    {
        return offset >= m_zerosFrom && offset < m_zerosTo ? std::min(limit, m_zerosTo - offset) : 0;
    }
    uint64_t m_failFrom = UINT64_MAX;

private:
    std::string m_bytes;
    uint64_t m_zerosFrom;
    uint64_t m_zerosTo;
};

// Text, noise, read zeros, known zeros, then text again, ending inside a sector.
std::string sampleDisk()
{
    std::string disk;
    for (int i = 0; disk.size() < (3u << 20); ++i)
        disk += "line " + std::to_string(i) + " of a compressible disk\n";
    disk.resize(3 << 20);
    disk += halcyon::test::sampleBytes(1 << 20, 4, false);
    disk += std::string(2 << 20, '\0');  // read, found to be zeros
    disk += std::string(3 << 20, '\0');  // known zeros
    disk += std::string(1 << 20, 'z') + "tail";
    return disk;
}

TEST(UdifWriter, ChunksComeOutInOrderWhateverTheWorkers)
{
    const std::string bytes = sampleDisk();
    const uint64_t known = bytes.size() - (1 << 20) - 4 - (3 << 20);
    for (const char* format : {"UDZO", "UDRO", "UDBZ"})
        for (const unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(std::string(format) + " with " + std::to_string(threads) + " workers");
            TempFolder tmp;
            MemoryDisk disk(bytes, known, known + (3 << 20));
            UdifWriteOptions options;
            options.format = format;
            options.threads = threads;
            const std::string path = tmp.file("out.dmg");
            ASSERT_EQ(writeUdif(disk, path, options), std::vector<std::string>{path});
            UdifImage image(std::make_shared<RawFileSource>(path), path);
            EXPECT_NO_THROW(image.verify());
            // Whole sectors: the tail is padded with zeros.
            ASSERT_EQ(image.size(), (bytes.size() + 511) / 512 * 512);
            std::string back(std::size_t(image.size()), '\0');
            image.read(0, back.data(), back.size());
            EXPECT_TRUE(back.compare(0, bytes.size(), bytes) == 0);
            EXPECT_EQ(back.find_first_not_of('\0', bytes.size()), std::string::npos);
            EXPECT_TRUE(image.knownZeroRun(known, 3 << 20) >= (3u << 20)) << "known zeros are one zero chunk";
            EXPECT_TRUE(image.knownZeroRun(known - (2 << 20), 2 << 20) >= (2u << 20)) << "read zeros are zero chunks";
        }
}

TEST(UdifWriter, ADiskFailingPartWayLeavesNoImage)
{
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        TempFolder tmp;
        MemoryDisk disk(sampleDisk(), 0, 0);
        disk.m_failFrom = 5 << 20;
        UdifWriteOptions options;
        options.format = "UDZO";
        options.threads = threads;
        const std::string path = tmp.file("out.dmg");
        EXPECT_THROW(writeUdif(disk, path, options), ImageError);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// The checksums are checked from the sums of the chunks the reads decoded
// and the bytes of the rest: whatever was read before, in one file or in
// segments, a whole image matches and 16 bytes changed in a raw chunk, read
// or not, fail it.
TEST(UdifWriter, ChecksumsCheckedAfterReadsCatchAChangedRawChunk)
{
    const std::string bytes = sampleDisk();
    for (const uint64_t segmentSize : {uint64_t(0), uint64_t(700) << 10})
        for (const bool damaged : {false, true})
            for (const uint64_t readFirst : {uint64_t(0), uint64_t(1) << 20, uint64_t(bytes.size())}) {
                SCOPED_TRACE((segmentSize ? "segments, " : "one file, ") + std::string(damaged ? "damaged" : "whole") + ", "
                             + std::to_string(readFirst) + " bytes read first");
                TempFolder tmp;
                MemoryDisk disk(bytes, 0, 0);
                UdifWriteOptions options;
                options.format = "UDRO";
                options.segmentSize = segmentSize;
                const std::string path = tmp.file("out.dmg");
                const std::vector<std::string> files = writeUdif(disk, path, options);
                if (damaged) {
                    // UDRO stores the text as it is, its start in the first file.
                    std::string first = halcyon::test::readFile(path);
                    const std::size_t at = first.find(bytes.substr(100000, 64));
                    ASSERT_NE(at, std::string::npos);
                    for (std::size_t i = at + 100; i < at + 116; ++i)
                        first[i] = char(first[i] ^ 0x5A);
                    halcyon::test::writeFile(path, first);
                    if (!segmentSize && readFirst == 0)
                        ditest::keepAsSeed("udif", "a changed raw chunk.dmg", first);
                }
                UdifImage image(std::make_shared<RawFileSource>(path), path);
                ASSERT_TRUE(image.carriesChecksums());
                std::string back(std::size_t(readFirst), '\0');
                image.read(0, back.data(), back.size());
                uint64_t told = 0;
                EXPECT_EQ(image.checksumsMatch([&told](uint64_t done, uint64_t) { told = done; }), !damaged);
                if (readFirst == bytes.size() && !segmentSize) {
                    EXPECT_EQ(told, 0u) << "nothing read twice";
                }
            }
}

}  // namespace

namespace {

// An image file read through a count of the bytes asked of it.
class CountingFile : public DiskSource {
public:
    explicit CountingFile(const std::string& path) : m_file(path) {}
    uint64_t size() const override { return m_file.size(); }
    void read(uint64_t offset, void* buffer, std::size_t length) override
    {
        bytesRead += length;
        m_file.read(offset, buffer, length);
    }
    uint64_t bytesRead = 0;

private:
    RawFileSource m_file;
};

}  // namespace

// Once its sums are known, a raw chunk is read where it lies: a read of a
// few kilobytes takes those from the image, not its whole chunk through
// the decoding cache again (48 MiB of noise, more than the cache keeps).
TEST(UdifWriter, ARawChunkOnceSummedIsReadWhereItLies)
{
    TempFolder tmp;
    const std::string bytes = halcyon::test::sampleBytes(48 << 20, 9, false);
    MemoryDisk disk(bytes, 0, 0);
    UdifWriteOptions options;
    options.format = "UDRO";
    const std::string path = tmp.file("raw.dmg");
    writeUdif(disk, path, options);
    auto file = std::make_shared<CountingFile>(path);
    UdifImage image(file, path);
    ASSERT_TRUE(image.checksumsMatch());
    file->bytesRead = 0;
    std::string back(4096, '\0');
    image.read((1 << 20) + 100, back.data(), back.size());
    EXPECT_EQ(back, bytes.substr((1 << 20) + 100, 4096));
    EXPECT_EQ(file->bytesRead, 4096u);
}
