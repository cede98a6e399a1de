// The input hooks: files with their cache, parts read as one stream, memory, streams
// through another info, and disk images inside an archive.

#include "TestClient.h"
#include "XadInternal.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace xadtest;
using halcyon::test::TempFolder;

namespace {

// The bytes come from a linear congruential generator in wrapping 32-bit arithmetic, so the same
// size and seed give the same string on each run. Tests rely on that: they call it again with the
// same arguments to get the expected content. A shorter size gives a prefix of the longer string.
std::string bytesOf(size_t size, int seed)
{
    std::string s(size, '\0');
    uint32_t x = uint32_t(seed) * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // cycles; the lowest one just alternates. Short cycles could let data from a wrong offset
        // compare equal.
        c = char(x >> 24);
    }
    return s;
}

// Turns an absolute input offset into a relative seek followed by a read. On failure it returns an
// empty string and stores the code in error, so a test that expects a failure has to look at error
// as well.
std::string readAt(xadArchiveInfo* ai, uint64_t position, uint64_t size, int32_t* error = nullptr,
                    const TagItem* tags = nullptr)
{
    std::string out(size, '\0');
    int32_t err = 0;
    // The difference wraps in unsigned arithmetic and the seek takes it as signed: from 80000 to
    // 10 it passes 2^64 - 79990, a move back. The seek goes without the tags, so position counts
    // raw input bytes even when the read itself leaves out skipped ranges.
    if (position != ai->inputPosition)
        err = xadHookAccess(testBase(), XAC_SEEK_INPUT, position - ai->inputPosition, nullptr, ai);
    if (!err)
        err = xadHookTagAccessA(testBase(), XAC_READ, size, out.data(), ai, tags);
    if (error)
        *error = err;
    return err ? std::string() : out;
}

// Tag items and parts carry pointers as 64-bit integers, which keep nothing alive: the object
// behind p has to outlast the tag or part.
uint64_t data(const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

TEST(FileInput, SmallReadsComeFromTheCacheAndLargeOnesStraightFromTheFile)
{
    TempFolder tmp;
    const std::string content = bytesOf(100000, 1);
    const std::string path = tmp.file("input.bin");
    halcyon::test::writeFile(path, content);
    Info ai;
    ASSERT_EQ(xadGetHookAccess(testBase(), ai.get(), XTAG_IN_FILE_NAME, path.c_str(), XTAG_END), 0);
    EXPECT_EQ(ai->inputSize, content.size());

    EXPECT_TRUE(readAt(ai.get(), 5000, 100) == content.substr(5000, 100));
    // Change the file behind the hook: reads inside the cached block 0-16383 still see the old
    // bytes, which shows that they made no system call.
    const std::string changed(20000, 'Z');
    // Opened without O_TRUNC, so the file keeps its 100000 bytes and its inode, and an already
    // open descriptor sees the new content.
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Overwrites bytes 0-19999. That reaches past the end of the cached block at 16384, so the
    // bytes on both sides of that border have changed on disk.
    ASSERT_EQ(pwrite(fd, changed.data(), changed.size(), 0), ssize_t(changed.size()));
    close(fd);
    EXPECT_TRUE(readAt(ai.get(), 6000, 200) == content.substr(6000, 200));
    // 16300 + 84 is 16384: the read ends on the block's last byte and needs nothing beyond it.
    EXPECT_TRUE(readAt(ai.get(), 16300, 84) == content.substr(16300, 84));
    // Bytes 16380-16383 are the last four of the cached block and still old; 16384-16389 have to
    // be loaded and show six new bytes.
    EXPECT_TRUE(readAt(ai.get(), 16380, 10) == content.substr(16380, 4) + std::string(6, 'Z'));

    // A read of 16385 bytes or more goes straight into the buffer; its tail stays cached.
    EXPECT_TRUE(readAt(ai.get(), 30000, 50000) == content.substr(30000, 50000));
    EXPECT_TRUE(readAt(ai.get(), 79990, 10) == content.substr(79990, 10));

    int32_t err = 0;
    // 99990 + 11 is one byte past the end at 100000. The whole read fails instead of returning ten
    // bytes, and the same offset with a size of 10 works right after.
    EXPECT_EQ(readAt(ai.get(), 99990, 11, &err), "");
    EXPECT_EQ(err, XERR_READ_INPUT);
    EXPECT_TRUE(readAt(ai.get(), 99990, 10) == content.substr(99990, 10));
    // The last read left the position at 100000, so a step of 1 already passes the end, and a step
    // of -200000 passes the start. A refused seek has to leave the position where it was.
    EXPECT_EQ(xadHookAccess(testBase(), XAC_SEEK_INPUT, 1, nullptr, ai.get()), XERR_READ_INPUT);
    EXPECT_EQ(ai->inputPosition, content.size());
    EXPECT_EQ(xadHookAccess(testBase(), XAC_SEEK_INPUT, uint64_t(-200000), nullptr, ai.get()), XERR_READ_INPUT);
    EXPECT_EQ(ai->inputPosition, content.size());
    xadFreeHookAccess(testBase(), ai.get(), XTAG_END);

    // A missing file cannot be opened.
    EXPECT_EQ(xadGetInfo(testBase(), ai.get(), XTAG_IN_FILE_NAME, tmp.file("missing").c_str(), XTAG_END),
              XERR_OPEN_FAILED);
}

TEST(FileInput, TheCallersDescriptorIsReadAndLeftOpen)
{
    TempFolder tmp;
    const std::string archive = Container().file("inside", "data by descriptor").bytes();
    halcyon::test::writeFile(tmp.file("a.tcnt"), archive);
    const int fd = open(tmp.file("a.tcnt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A position other than 0 shows that reads count from the start of the file, not from where
    // the descriptor stands.
    ASSERT_EQ(lseek(fd, 7, SEEK_SET), 7);  // wherever the caller left it
    {
        // The scope ends this Info before the descriptor is tested, so a close during its cleanup
        // would be caught.
        Info ai;
        ASSERT_EQ(xadGetInfo(testBase(), ai.get(), XTAG_IN_FILE_HANDLE, fd, XTAG_END), 0);
        EXPECT_EQ(ai->inputName, nullptr);
        std::string out;
        ASSERT_EQ(extractToMemory(ai.get(), 1, out, 100), 0);
        EXPECT_EQ(out, "data by descriptor");
    }
    // fcntl answers -1 for a descriptor that has been closed.
    EXPECT_NE(fcntl(fd, F_GETFD), -1);  // still the caller's
    close(fd);
}

TEST(PartsInput, ASplitFileReadsLikeTheWhole)
{
    TempFolder tmp;
    const std::string content = bytesOf(70000, 2);
    halcyon::test::writeFile(tmp.file("whole"), content);
    // split cuts the 70000 bytes into part.aa and part.ab of 30000 each and part.ac with the
    // remaining 10000.
    ASSERT_EQ(halcyon::test::runCommand({"split", "-b", "30000", "whole", "part."}, tmp.path()).status, 0);
    const std::string a = tmp.file("part.aa"), b = tmp.file("part.ab"), c = tmp.file("part.ac");
    const std::string middle = halcyon::test::readFile(b);
    // The parts are built from last to first because each holds the address of the next. A file
    // part may give 0 as its size, while the memory part in the middle has to state its length.
    xadPart third{nullptr, XTAG_IN_FILE_NAME, 0, data(c.c_str())};
    xadPart second{&third, XTAG_IN_MEMORY, middle.size(), data(middle.data())};
    xadPart first{&second, XTAG_IN_FILE_NAME, 0, data(a.c_str())};

    Info ai;
    ASSERT_EQ(xadGetHookAccess(testBase(), ai.get(), XTAG_IN_PARTS, &first, XTAG_END), 0);
    EXPECT_EQ(ai->inputSize, content.size());
    // Each value is the sum of the sizes before that part: 0, 30000, 30000 + 30000.
    ASSERT_NE(ai->volumeStarts, nullptr);
    EXPECT_EQ(ai->volumeStarts[0], 0u);
    EXPECT_EQ(ai->volumeStarts[1], 30000u);
    EXPECT_EQ(ai->volumeStarts[2], 60000u);
    EXPECT_TRUE(readAt(ai.get(), 0, content.size()) == content);
    // Takes ten bytes from either side of the border at 30000. The next read, 10-65009, touches
    // all three parts, and the one after takes the last byte of the second part and the first of
    // the third.
    EXPECT_TRUE(readAt(ai.get(), 29990, 20) == content.substr(29990, 20));
    EXPECT_TRUE(readAt(ai.get(), 10, 65000) == content.substr(10, 65000));
    EXPECT_TRUE(readAt(ai.get(), 59999, 2) == content.substr(59999, 2));
    int32_t err = 0;
    readAt(ai.get(), 69990, 11, &err);
    EXPECT_EQ(err, XERR_READ_INPUT);

    // Skipped ranges across a part boundary vanish from reads and seeks.
    xadSkipInfo later{nullptr, 60000, 100};
    // The chain is ordered by position: 29995-30004 lies across the border of the first two parts,
    // 60000-60099 opens the third.
    xadSkipInfo across{&later, 29995, 10};
    ai->skipInfo = &across;
    const TagItem skip[] = {{XTAG_USE_SKIP_INFO, 1}, {XTAG_END, 0}};
    // What remains is 0-29994, 30005-59999 and 60100-69999: 29995 + 29995 + 9900 = 69890 bytes,
    // which is 70000 less the 110 skipped.
    const std::string stream = content.substr(0, 29995) + content.substr(30005, 29995) + content.substr(60100);
    EXPECT_TRUE(readAt(ai.get(), 0, stream.size(), nullptr, skip) == stream);
    // This read without the tag leaves the position at 29991. The tagged read of 10 then takes
    // four bytes up to 29994, jumps the range and takes six from 30005 on.
    ASSERT_EQ(readAt(ai.get(), 29990, 1), content.substr(29990, 1));
    std::string piece(10, '\0');
    ASSERT_EQ(xadHookTagAccessA(testBase(), XAC_READ, 10, piece.data(), ai.get(), skip), 0);
    EXPECT_EQ(piece, stream.substr(29991, 10));
    // A logical seek of 30000 from 0 crosses the first range: it lands at input 30010.
    ASSERT_EQ(xadHookAccess(testBase(), XAC_SEEK_INPUT, uint64_t(-int64_t(ai->inputPosition)), nullptr, ai.get()), 0);
    ASSERT_EQ(xadHookTagAccessA(testBase(), XAC_SEEK_INPUT, 30000, nullptr, ai.get(), skip), 0);
    EXPECT_EQ(ai->inputPosition, 30010u);
    // The way back crosses the range again, so 30000 logical bytes from 30010 end at 0 and not at
    // 10.
    ASSERT_EQ(xadHookTagAccessA(testBase(), XAC_SEEK_INPUT, uint64_t(-30000), nullptr, ai.get(), skip), 0);
    EXPECT_EQ(ai->inputPosition, 0u);
    // The chain lives in locals declared after ai, so they are gone before ai is destroyed; the
    // pointer has to be cleared first.
    ai->skipInfo = nullptr;
    xadFreeHookAccess(testBase(), ai.get(), XTAG_END);

    // Bad parts are refused before anything opens.
    xadPart noSize{nullptr, XTAG_IN_MEMORY, 0, data(middle.data())};
    EXPECT_EQ(xadGetHookAccess(testBase(), ai.get(), XTAG_IN_PARTS, &noSize, XTAG_END), XERR_BAD_PARAMETERS);
    xadPart badType{nullptr, XTAG_OUT_MEMORY, 4, data(middle.data())};
    EXPECT_EQ(xadGetHookAccess(testBase(), ai.get(), XTAG_IN_PARTS, &badType, XTAG_END), XERR_BAD_PARAMETERS);
    const std::string missing = tmp.file("missing");
    // The missing file stands behind a good one: one part that cannot be opened fails the whole
    // chain.
    xadPart gone{nullptr, XTAG_IN_FILE_NAME, 0, data(missing.c_str())};
    xadPart before{&gone, XTAG_IN_FILE_NAME, 0, data(a.c_str())};
    EXPECT_EQ(xadGetHookAccess(testBase(), ai.get(), XTAG_IN_PARTS, &before, XTAG_END), XERR_OPEN_FAILED);
}

TEST(PartsInput, AnArchiveSplitInPartsLists)
{
    const std::string archive = Container().file("a", bytesOf(5000, 3)).file("b", bytesOf(3000, 4)).bytes();
    // The cuts at 2500 and 6500 are plain byte offsets, chosen without regard to where an entry
    // starts or ends. The strings are declared before ai and so outlive it, as the parts hold just
    // pointers into them.
    const std::string p1 = archive.substr(0, 2500), p2 = archive.substr(2500, 4000), p3 = archive.substr(6500);
    xadPart third{nullptr, XTAG_IN_MEMORY, p3.size(), data(p3.data())};
    xadPart second{&third, XTAG_IN_MEMORY, p2.size(), data(p2.data())};
    xadPart first{&second, XTAG_IN_MEMORY, p1.size(), data(p1.data())};
    Info ai;
    ASSERT_EQ(xadGetInfo(testBase(), ai.get(), XTAG_IN_PARTS, &first, XTAG_END), 0);
    std::string out;
    ASSERT_EQ(extractToMemory(ai.get(), 2, out, 4000), 0);
    EXPECT_TRUE(out == bytesOf(3000, 4));
}

TEST(MemoryInput, BoundsAndTagRules)
{
    const std::string bytes = "0123456789";
    Info ai;
    xadLibraryBase* base = testBase();
    // The calls up to the inHook check share one Info, so each refusal has to leave it unopened.
    // In turn they give memory without a size, two sources at once, a null block, a size without a
    // source, an output, and an option that belongs to output.
    EXPECT_EQ(xadGetInfo(base, ai.get(), XTAG_IN_MEMORY, bytes.data(), XTAG_END), XERR_BAD_PARAMETERS);
    EXPECT_EQ(xadGetInfo(base, ai.get(), XTAG_IN_MEMORY, bytes.data(), XTAG_IN_SIZE, uint64_t(10), XTAG_IN_FILE_NAME,
                         "/nonexistent", XTAG_END),
              XERR_BAD_PARAMETERS);
    EXPECT_EQ(xadGetInfo(base, ai.get(), XTAG_IN_MEMORY, nullptr, XTAG_IN_SIZE, uint64_t(10), XTAG_END),
              XERR_BAD_PARAMETERS);
    EXPECT_EQ(xadGetInfo(base, ai.get(), XTAG_IN_SIZE, uint64_t(10), XTAG_END), XERR_BAD_PARAMETERS);
    EXPECT_EQ(xadGetInfo(base, ai.get(), XTAG_IN_MEMORY, bytes.data(), XTAG_IN_SIZE, uint64_t(10), XTAG_OUT_MEMORY,
                         bytes.data(), XTAG_OUT_SIZE, uint64_t(1), XTAG_END),
              XERR_BAD_PARAMETERS);
    EXPECT_EQ(xadGetInfo(base, ai.get(), XTAG_IN_MEMORY, bytes.data(), XTAG_IN_SIZE, uint64_t(10), XTAG_OVERWRITE, 1,
                         XTAG_END),
              XERR_BAD_PARAMETERS);
    EXPECT_EQ(ai->inHook, nullptr);

    ASSERT_EQ(xadGetHookAccess(base, ai.get(), XTAG_IN_MEMORY, bytes.data(), XTAG_IN_SIZE, uint64_t(10), XTAG_END), 0);
    int32_t err = 0;
    // 4 + 6 ends exactly at the tenth byte; 5 + 6 in the next read passes it by one.
    EXPECT_EQ(readAt(ai.get(), 4, 6), "456789");
    readAt(ai.get(), 5, 6, &err);
    EXPECT_EQ(err, XERR_READ_INPUT);
    // The buffer pointer is not null, so it is the missing output that gets refused.
    EXPECT_EQ(xadHookAccess(base, XAC_WRITE, 1, ai.get(), ai.get()), XERR_BAD_PARAMETERS);  // no output
    EXPECT_EQ(xadHookAccess(base, 9, 1, nullptr, ai.get()), XERR_UNSUPPORTED);
    EXPECT_EQ(xadHookAccess(base, 15, 1, nullptr, ai.get()), XERR_UNSUPPORTED);
    uint16_t crc16 = 0;
    uint32_t crc32 = 0;
    std::string nine(9, '\0');
    // Seeks are relative, so -position + 1 lands on offset 1 from anywhere. The nine bytes there
    // are "123456789", the customary check text for CRC algorithms.
    ASSERT_EQ(xadHookAccess(base, XAC_SEEK_INPUT, uint64_t(-int64_t(ai->inputPosition) + 1), nullptr, ai.get()), 0);
    ASSERT_EQ(xadHookTagAccess(base, XAC_READ, 9, nine.data(), ai.get(), XTAG_CRC16_RESULT, &crc16, XTAG_CRC32_RESULT,
                               &crc32, XTAG_END),
              0);
    EXPECT_EQ(nine, "123456789");
    EXPECT_EQ(crc16, 0xBB3D);
    // This is a CRC-32 that starts from 0 and is not inverted at the end. The common form, which
    // starts from all ones and inverts, gives 0xCBF43926 for the same text.
    EXPECT_EQ(crc32, 0x2DFD2D88u);
    xadFreeHookAccess(base, ai.get(), XTAG_END);
}

TEST(StreamInput, AnArchiveReadThroughAnotherInfo)
{
    const std::string inner = Container().file("x", "through a stream").file("y", bytesOf(60000, 5)).bytes();
    const std::string outer = "PREFIX" + inner;
    Info carrier;
    xadLibraryBase* base = testBase();
    ASSERT_EQ(xadGetHookAccess(base, carrier.get(), XTAG_IN_MEMORY, outer.data(), XTAG_IN_SIZE, uint64_t(outer.size()),
                               XTAG_END),
              0);
    // The stream begins at the carrier's current position. Moving past the six bytes of "PREFIX"
    // makes the archive start at offset 0 for the info that reads through it, and its inputSize
    // counts just the rest.
    ASSERT_EQ(xadHookAccess(base, XAC_SEEK_INPUT, 6, nullptr, carrier.get()), 0);
    const TagItem stream[] = {{XTAG_ARCHIVE_INFO, data(carrier.get())}, {XTAG_END, 0}};
    {
        // This info reads through carrier, so its scope closes before carrier is freed.
        Info ai;
        ASSERT_EQ(xadGetInfo(base, ai.get(), XTAG_IN_STREAM, stream, XTAG_END), 0);
        EXPECT_EQ(ai->inputSize, inner.size());
        EXPECT_EQ(entryNames(ai.get()), (std::vector<std::string>{"x", "y"}));
        std::string out;
        ASSERT_EQ(extractToMemory(ai.get(), 1, out, 100), 0);
        EXPECT_EQ(out, "through a stream");
        ASSERT_EQ(extractToMemory(ai.get(), 2, out, 60000), 0);
        EXPECT_TRUE(out == bytesOf(60000, 5));

        // The output side through a third info.
        std::string sink(100, '\0');
        Info target;
        ASSERT_EQ(xadGetHookAccess(base, target.get(), XTAG_OUT_MEMORY, sink.data(), XTAG_OUT_SIZE,
                                   uint64_t(sink.size()), XTAG_END),
                  0);
        const TagItem outStream[] = {{XTAG_ARCHIVE_INFO, data(target.get())}, {XTAG_END, 0}};
        ASSERT_EQ(xadFileUnArc(base, ai.get(), XTAG_ENTRY_NUMBER, 1, XTAG_OUT_STREAM, outStream, XTAG_END), 0);
        // The target counts the 16 bytes written, not the 100 bytes of room.
        EXPECT_EQ(target->outputSize, 16u);
        EXPECT_EQ(sink.substr(0, 16), "through a stream");
        xadFreeHookAccess(base, target.get(), XTAG_END);
    }
    const TagItem noInfo[] = {{XTAG_END, 0}};
    Info ai;
    EXPECT_EQ(xadGetInfo(base, ai.get(), XTAG_IN_STREAM, noInfo, XTAG_END), XERR_BAD_PARAMETERS);
    xadFreeHookAccess(base, carrier.get(), XTAG_END);
}

TEST(DiskArchiveInput, TheImageOfADiskEntryIsTheInput)
{
    const std::string image = bytesOf(3 * kCylinderBytes, 6);
    // The file is entry 1 and the disks are entries 2 and 3. Opening without a number passes over
    // the file and takes the first disk.
    const std::string archive = Container().file("readme", "r").disk(image).disk(bytesOf(kCylinderBytes, 7)).bytes();
    xadLibraryBase* base = testBase();
    const TagItem source[] = {{XTAG_IN_MEMORY, data(archive.data())}, {XTAG_IN_SIZE, archive.size()}, {XTAG_END, 0}};
    Info ai;
    ASSERT_EQ(xadGetHookAccess(base, ai.get(), XTAG_IN_DISK_ARCHIVE, source, XTAG_END), 0);
    EXPECT_EQ(ai->inputSize, image.size());
    EXPECT_TRUE(readAt(ai.get(), 0, image.size()) == image);
    EXPECT_EQ(readAt(ai.get(), 40, 20), image.substr(40, 20));
    xadImageInfo geometry{};
    // The command fills the structure the request points to, so the address has to be set before
    // the call.
    ai->inRequest.imageInfo = &geometry;
    ASSERT_EQ(xad::inputCommand(ai.get(), XHC_IMAGE_INFO), 0);
    EXPECT_EQ(geometry.sectorSize, 16u);
    EXPECT_EQ(geometry.sectorCount, 6u);
    xadFreeHookAccess(base, ai.get(), XTAG_END);

    // The second disk by number; a number past every disk; an archive without disks.
    const TagItem secondDisk[] = {{XTAG_ENTRY_NUMBER, 3}, {XTAG_CHAIN, data(source)}};
    ASSERT_EQ(xadGetHookAccess(base, ai.get(), XTAG_IN_DISK_ARCHIVE, secondDisk, XTAG_END), 0);
    EXPECT_TRUE(readAt(ai.get(), 0, kCylinderBytes) == bytesOf(kCylinderBytes, 7));
    xadFreeHookAccess(base, ai.get(), XTAG_END);
    // Number 4 is one past the last entry and counts as a wrong parameter, while an archive that
    // holds no disk at all answers that the input is corrupt.
    const TagItem tooFar[] = {{XTAG_ENTRY_NUMBER, 4}, {XTAG_CHAIN, data(source)}};
    EXPECT_EQ(xadGetHookAccess(base, ai.get(), XTAG_IN_DISK_ARCHIVE, tooFar, XTAG_END), XERR_BAD_PARAMETERS);
    const std::string plain = Container().file("a", "b").bytes();
    const TagItem noDisks[] = {{XTAG_IN_MEMORY, data(plain.data())}, {XTAG_IN_SIZE, plain.size()}, {XTAG_END, 0}};
    EXPECT_EQ(xadGetHookAccess(base, ai.get(), XTAG_IN_DISK_ARCHIVE, noDisks, XTAG_END), XERR_CORRUPT_INPUT);

    // No filesystem client reads the image.
    EXPECT_EQ(xadGetDiskInfo(base, ai.get(), XTAG_IN_DISK_ARCHIVE, source, XTAG_END), XERR_UNKNOWN_FILESYSTEM);
    // The failed call leaves no input hook behind, although the same source opened without trouble
    // above.
    EXPECT_EQ(ai->inHook, nullptr);
}
