// The library base, client registry, engine blocks and error texts.

#include "TestClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace xadtest;

// The checks compare with the count found at the start and not with a fixed number, because
// testBase() hands out the base that the other tests in this process use too.
TEST(LibraryBase, OpensOnceWithACountAndRefusesNewerVersions)
{
    xadLibraryBase* base = testBase();
    const int32_t count = base->referenceCount;
    // A refused open must not touch the count: there is no pointer to close afterwards, so a
    // reference taken here could not be given back.
    EXPECT_EQ(xadOpenLibrary(14), nullptr);
    EXPECT_EQ(base->referenceCount, count);
    EXPECT_EQ(xadOpenLibrary(12), base);
    EXPECT_EQ(base->referenceCount, count + 1);
    // This pairs with the successful open of version 12 and leaves the shared base as it was
    // found.
    xadCloseLibrary(base);
    EXPECT_EQ(base->referenceCount, count);
    EXPECT_STREQ(base->defaultName, "unnamed.dat");
    // The OR of the three words is 0 only when each of them is 0.
    EXPECT_EQ(xadGetSystemInfo(base)[0] | xadGetSystemInfo(base)[1] | xadGetSystemInfo(base)[2], 0u);
}

TEST(LibraryBase, TwoThreadsOpeningAtOnceGetOneBaseWithACountOfTwo)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, where no base exists yet
    // The block runs in a child process, where a failed EXPECT would not reach the parent, so the
    // verdict travels as the exit code. Each thread writes its own slot and both are joined before
    // the slots are read. The chain of conditions checks each pointer before it is followed.
    EXPECT_EXIT(
        {
            xadLibraryBase* seen[2] = {};
            std::thread a([&] { seen[0] = xadOpenLibrary(12); });
            std::thread b([&] { seen[1] = xadOpenLibrary(12); });
            a.join();
            b.join();
            const bool same = seen[0] && seen[0] == seen[1] && seen[0]->referenceCount == 2
                              && seen[0]->clients && seen[0]->clients->identifier == RealFirstClient->identifier;
            xadCloseLibrary(seen[0]);
            xadCloseLibrary(seen[1]);
            std::exit(same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Codes 0 and 25 are the two ends of the known texts; -1 and 26 lie just outside and must get the
// fallback text, not an index past the table.
TEST(LibraryBase, ErrorTexts)
{
    xadLibraryBase* base = testBase();
    EXPECT_STREQ(xadGetErrorText(base, 0), "no error");
    EXPECT_STREQ(xadGetErrorText(base, 9), "error on decrunching data");
    EXPECT_STREQ(xadGetErrorText(base, 13), "user break");
    EXPECT_STREQ(xadGetErrorText(base, 25), "text encoding defective");
    EXPECT_STREQ(xadGetErrorText(base, -1), "unknown error");
    EXPECT_STREQ(xadGetErrorText(base, 26), "unknown error");
}

TEST(LibraryBase, RegistrationSkipsNewerClientsAndReplacesByIdentifierInPlace)
{
    xadLibraryBase* base = testBase();
    xadClient* first = xadGetClientInfo(base);
    while (first && first->identifier != kContainerId)
        first = first->next;
    // The walk ends with null when the container client is not registered; stopping here keeps
    // first->next from being followed through null.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->next->identifier, kShortId);
    EXPECT_EQ(base->largestRecogSize, 4096u);

    xadClient newer = *first;
    newer.next = nullptr;
    newer.masterVersion = 14;
    // No registered client is meant to be replaced by this one, so only its masterVersion of 14
    // decides the result. The return value 0 says that nothing was registered.
    newer.identifier = 77;
    EXPECT_EQ(xadAddClients(base, &newer, 0), 0);

    // A copy of the second client keeps its identifier, which is what marks it as a replacement;
    // cutting next makes it a list of one.
    xadClient replacement = *first->next;
    replacement.next = nullptr;
    replacement.name = "Replaced short";
    EXPECT_NE(xadAddClients(base, &replacement, XCF_EXTERNAL), 0);
    EXPECT_EQ(first->next->identifier, kShortId);
    EXPECT_STREQ(first->next->name, "Replaced short");
    // The flags argument of xadAddClients ends up in the registered client's own flags.
    EXPECT_TRUE(first->next->flags & XCF_EXTERNAL);
    int count = 0;
    for (xadClient* c = first; c; c = c->next)
        ++count;
    // Had the replacement been appended and not put in place, the walk would count four.
    EXPECT_EQ(count, 3);
    // Put it back as it was for the other tests.
    replacement.name = "Test short";
    replacement.flags &= ~XCF_EXTERNAL;
    xadAddClients(base, &replacement, 0);
    first->next->flags &= ~XCF_EXTERNAL;
}

TEST(EngineBlocks, ObjectsAreZeroedWithTheirExtrasInsideOneBlock)
{
    xadLibraryBase* base = testBase();
    // The three extras are requested by size only; the checks below expect them behind the
    // structure in the order private data, name, comment.
    auto* fi = static_cast<xadFileInfo*>(xadAllocObject(base, XOBJ_FILE_INFO, XTAG_PRIVATE_SIZE, 5, XTAG_NAME_SIZE, 10,
                                                        XTAG_COMMENT_SIZE, 3, XTAG_END));
    ASSERT_NE(fi, nullptr);
    EXPECT_EQ(xadBlockType(fi), XOBJ_FILE_INFO);
    const auto* start = reinterpret_cast<const char*>(fi);
    // The block size includes 8 bytes beyond the usable ones, as the 100-byte vector in the next
    // test shows with its 108.
    const auto* end = start + xadBlockSize(fi) - 8;
    ASSERT_NE(fi->privateInfo, nullptr);
    ASSERT_NE(fi->fileName, nullptr);
    ASSERT_NE(fi->comment, nullptr);
    EXPECT_GE(static_cast<const char*>(fi->privateInfo), start + sizeof(xadFileInfo));
    EXPECT_GE(fi->fileName, static_cast<const char*>(fi->privateInfo) + 5);
    // A name size of 10 takes 11 bytes, for the terminating zero; in the same way the comment of 3
    // takes 4.
    EXPECT_GE(fi->comment, fi->fileName + 11);
    EXPECT_LE(fi->comment + 4, end);
    EXPECT_EQ(std::string(fi->fileName, 11), std::string(11, '\0'));
    EXPECT_EQ(fi->next, nullptr);
    EXPECT_EQ(fi->size, 0u);
    xadFreeObjectA(base, fi, nullptr);

    auto* plain = static_cast<xadFileInfo*>(xadAllocObjectA(base, XOBJ_FILE_INFO, nullptr));
    EXPECT_EQ(plain->fileName, nullptr);
    EXPECT_EQ(plain->comment, nullptr);
    xadFreeObject(base, plain, XTAG_END);

    auto* di = static_cast<xadDiskInfo*>(xadAllocObject(base, XOBJ_DISK_INFO, XTAG_PRIVATE_SIZE, 3,
                                                        XTAG_DISK_ARRAY_SIZE, 40, XTAG_END));
    ASSERT_NE(di, nullptr);
    EXPECT_EQ(di->byteArraySize, 40u);
    // The 3 private bytes are padded to 4 before the byte array starts.
    EXPECT_EQ(di->byteArray, static_cast<uint8_t*>(di->privateInfo) + 4);
    xadFreeObjectA(base, di, nullptr);

    // Types 0 and 12 lie just outside the valid range and give null.
    EXPECT_EQ(xadAllocObjectA(base, 0, nullptr), nullptr);
    EXPECT_EQ(xadAllocObjectA(base, 12, nullptr), nullptr);
    for (uint32_t type : {XOBJ_ARCHIVE_INFO, XOBJ_PROGRESS_INFO, XOBJ_IMAGE_INFO, 4u, 5u, 7u, 8u, 9u, 11u}) {
        void* object = xadAllocObjectA(base, type, nullptr);
        ASSERT_NE(object, nullptr) << type;
        EXPECT_EQ(xadBlockType(object), type);
        xadFreeObjectA(base, object, nullptr);
    }
    xadFreeObjectA(base, nullptr, nullptr);
}

TEST(EngineBlocks, VectorsAndCopies)
{
    xadLibraryBase* base = testBase();
    auto* v = static_cast<char*>(xadAllocVec(base, 100, XMEMF_CLEAR));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(xadBlockType(v), XBLOCK_VECTOR);
    EXPECT_EQ(xadBlockSize(v), 108u);
    EXPECT_EQ(std::string(v, 100), std::string(100, '\0'));
    std::memcpy(v, "abcdefgh", 8);
    // Copying "abcdef" two places up must give "ab" followed by "abcdef". A plain forward byte
    // loop would read bytes it had already overwritten and give "abababab".
    xadCopyMem(base, v, v + 2, 6);  // overlapping ranges
    EXPECT_EQ(std::string(v, 8), "ababcdef");
    xadFreeObjectA(base, v, nullptr);
    // The size needs the 64-bit cast, since an int cannot be shifted by 40. Cut to 32 bits it
    // would be 0, so this also shows that the size is not truncated.
    EXPECT_EQ(xadAllocVec(base, uint64_t(1) << 40, 0), nullptr);
}
