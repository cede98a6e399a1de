// Damaged and hostile input: sizes past the input answer 2 however large they are, before
// any work is done or memory is taken for them, and random damage ends in error codes.

#include "TestClient.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace xadtest;

TEST(HostileInput, SizesPastTheInputAnswerReadErrors)
{
    // The values run from just too large up to 2^64 - 4. The last one catches bounds checks that
    // add first: at position 10 the sum wraps to 6 and would seem to fit, so a size has to be
    // compared with the bytes that remain.
    for (const uint64_t size : {uint64_t(1000), uint64_t(1) << 40, uint64_t(1) << 62, (uint64_t(1) << 63) - 1,
                                ~uint64_t(0) - 3}) {
        const std::string archive = Container().file("fine", "ok").lyingFile("liar", size, "short").bytes();
        Info ai;
        // Listing still answers 0 because entries were found; the failure shows in XAIF_LIST_ERROR
        // and lastError. The lying entry itself stays listed, so its extraction can be tried
        // below.
        ASSERT_EQ(listMemory(ai.get(), archive), 0) << size;
        EXPECT_TRUE(ai->flags & XAIF_LIST_ERROR) << size;
        EXPECT_EQ(ai->lastError, XERR_READ_INPUT) << size;
        ASSERT_EQ(entryNames(ai.get()), (std::vector<std::string>{"fine", "liar"})) << size;
        ProgressRecorder progress;
        std::string out;
        EXPECT_EQ(extractToMemory(ai.get(), 2, out, 100, &progress), XERR_READ_INPUT) << size;
        EXPECT_EQ(ai->outputSize, 0u) << size;  // nothing was written before the failure
        EXPECT_EQ(progress.modes(), (std::vector<uint32_t>{XPM_ERROR})) << size;
        // The entry before the damaged one still extracts after the failed attempt on the same
        // info.
        EXPECT_EQ(extractToMemory(ai.get(), 1, out, 100), 0) << size;
        EXPECT_EQ(out, "ok");
    }
}

TEST(HostileInput, ReadsCopiesAndSeeksOfAnySizeFailCleanly)
{
    const std::string bytes = "0123456789";
    std::string room(100, '\0');
    Info ai;
    xadLibraryBase* base = testBase();
    ASSERT_EQ(xadGetHookAccess(base, ai.get(), XTAG_IN_MEMORY, bytes.data(), XTAG_IN_SIZE, uint64_t(bytes.size()),
                               XTAG_OUT_MEMORY, room.data(), XTAG_OUT_SIZE, uint64_t(room.size()), XTAG_END),
              0);
    // From position 4 six bytes remain, so 7 is the smallest size that has to fail, and going back
    // by 7 would pass the start.
    ASSERT_EQ(xadHookAccess(base, XAC_SEEK_INPUT, 4, nullptr, ai.get()), 0);
    for (const uint64_t size : {uint64_t(7), uint64_t(1) << 32, uint64_t(1) << 62, (uint64_t(1) << 63) - 1}) {
        // The buffer is far smaller than the size: it must not be touched.
        char small[8] = {};
        EXPECT_EQ(xadHookAccess(base, XAC_READ, size, small, ai.get()), XERR_READ_INPUT) << size;
        EXPECT_EQ(xadHookAccess(base, XAC_COPY, size, nullptr, ai.get()), XERR_READ_INPUT) << size;
        EXPECT_EQ(xadHookAccess(base, XAC_SEEK_INPUT, size, nullptr, ai.get()), XERR_READ_INPUT) << size;
        EXPECT_EQ(xadHookAccess(base, XAC_SEEK_INPUT, uint64_t(0) - size, nullptr, ai.get()), XERR_READ_INPUT) << size;
        // A refused command moves neither side; later rounds count on starting from 4 again.
        EXPECT_EQ(ai->inputPosition, 4u) << size;
        EXPECT_EQ(ai->outputSize, 0u) << size;
    }
    // INT64_MIN has no positive counterpart in 64 bits, so code that negates the distance to
    // compare it would overflow.
    EXPECT_EQ(xadHookAccess(base, XAC_SEEK_INPUT, uint64_t(INT64_MIN), nullptr, ai.get()), XERR_READ_INPUT);
    EXPECT_EQ(xadHookAccess(base, XAC_SEEK_OUTPUT, uint64_t(1) << 62, nullptr, ai.get()), XERR_WRITE_OUTPUT);
    EXPECT_EQ(xadHookAccess(base, XAC_WRITE, uint64_t(1) << 62, room.data(), ai.get()), XERR_WRITE_OUTPUT);
    // The six remaining bytes still copy, and they land at the start of room because the refused
    // calls did not move the output.
    EXPECT_EQ(xadHookAccess(base, XAC_COPY, 6, nullptr, ai.get()), 0);
    EXPECT_EQ(room.substr(0, 6), "456789");

    // A packed size past the input through xadIO.
    xadIO* io = xadIOAlloc(XIO_IN_BUFFER, ai.get(), base);
    ASSERT_NE(io, nullptr);
    // The copy above left the input at its end, so this goes back to 4, where six real bytes can
    // be had before the input runs out.
    ASSERT_EQ(xadHookAccess(base, XAC_SEEK_INPUT, uint64_t(-6), nullptr, ai.get()), 0);
    io->inSize = ~uint64_t(0);
    std::string got;
    // The limit of 20 ends the loop even if no error is ever set. The call that fails also adds a
    // character to got, so just the first six are compared.
    for (int i = 0; i < 20 && !io->error; ++i)
        got += char(xadIOGetFunc(io));
    EXPECT_EQ(io->error, XERR_READ_INPUT);
    EXPECT_EQ(got.substr(0, 6), "456789");
    xadFreeObjectA(base, io, nullptr);
    xadFreeHookAccess(base, ai.get(), XTAG_END);
}

TEST(HostileInput, RandomDamageEndsInErrorCodes)
{
    // The mix covers direct and xadIO extraction, a folder, a disk and an end mark, so that damage
    // can reach the code for each.
    const std::string archive = Container()
                                    .file("a", "alpha", kThroughIO)
                                    .folder("dir")
                                    .file("b", std::string(3000, 'b'))
                                    .disk(std::string(2 * kCylinderBytes, 'd'))
                                    .file("c", "gamma")
                                    .end()
                                    .bytes();
    // The standard fixes the sequence of mt19937 for a given seed, so a failing round comes back
    // with the same bytes on the next run.
    std::mt19937 random(17);
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = archive;
        const int hits = 1 + int(random() % 4);
        for (int h = 0; h < hits; ++h)
            damaged[random() % damaged.size()] = char(random());
        // Every fifth round also cuts the archive to between 0 and size - 1 bytes, so an empty
        // input can occur.
        if (round % 5 == 0)
            damaged.resize(random() % damaged.size());
        Info ai;
        const int32_t err = listMemory(ai.get(), damaged);
        ASSERT_TRUE(err >= 0 && err <= XERR_BAD_ENCODING);
        if (err)
            continue;
        for (const xadFileInfo* fi = ai->fileInfo; fi; fi = fi->next) {
            std::string out;
            // Undamaged entries have at most 3000 bytes, so a size over 4000 comes from damage and
            // must not grow out past the limit.
            const int32_t e = extractToMemory(ai.get(), fi->entryNumber, out, 4000);
            ASSERT_TRUE(e >= 0 && e <= XERR_BAD_ENCODING);
            ASSERT_LE(out.size(), 4000u);
        }
        for (const xadDiskInfo* di = ai->diskInfo; di; di = di->next) {
            // Room for four cylinders, twice what the undamaged disk holds.
            std::string out(4 * kCylinderBytes, '\0');
            const int32_t e = xadDiskUnArc(testBase(), ai.get(), XTAG_ENTRY_NUMBER, di->entryNumber, XTAG_OUT_MEMORY,
                                           out.data(), XTAG_OUT_SIZE, uint64_t(out.size()), XTAG_END);
            ASSERT_TRUE(e >= 0 && e <= XERR_BAD_ENCODING);
        }
    }
}
