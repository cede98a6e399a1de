#include "VFNodeAllocator.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {
constexpr std::size_t kBlock = 40;

// Fills a block with a pattern of its own, and checks it.
void stamp(void* block, std::uint8_t value)
{
    std::memset(block, value, kBlock);
}

bool stamped(const void* block, std::uint8_t value)
{
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    return std::all_of(bytes, bytes + kBlock, [value](std::uint8_t b) { return b == value; });
}
}  // namespace

// Enough blocks for several slabs, freed in a random order with new ones
// taken in between: no block is handed out twice, none is overwritten by
// the allocator while live, and the slabs go once their blocks are freed.
TEST(VFNodeAllocator, BlocksStayDistinctAndSlabsGoWhenEmptied)
{
    VFNodeAllocator pool(kBlock);
    const std::size_t perSlab = VFNodeAllocator::kSlabSize / kBlock;
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < 3 * perSlab; ++i) {
        blocks.push_back(pool.allocate(kBlock));
        stamp(blocks.back(), std::uint8_t(i));
    }
    EXPECT_EQ(pool.liveBlocks(), blocks.size());
    EXPECT_GE(pool.slabCount(), 3u);
    std::vector<void*> sorted = blocks;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 1; i < sorted.size(); ++i)
        ASSERT_GE(static_cast<char*>(sorted[i]) - static_cast<char*>(sorted[i - 1]), std::ptrdiff_t(kBlock));
    for (void* block : blocks)
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0u);

    std::vector<std::size_t> order(blocks.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(15));
    // Free half; what is taken again reuses freed places.
    for (std::size_t i = 0; i < order.size() / 2; ++i) {
        pool.deallocate(blocks[order[i]], kBlock);
        blocks[order[i]] = nullptr;
    }
    const std::size_t slabsBefore = pool.slabCount();
    std::vector<void*> again;
    for (std::size_t i = 0; i < order.size() / 4; ++i) {
        again.push_back(pool.allocate(kBlock));
        stamp(again.back(), 0xEE);
    }
    EXPECT_LE(pool.slabCount(), slabsBefore);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i]) {
            ASSERT_TRUE(stamped(blocks[i], std::uint8_t(i)));
        }
    }
    for (void* block : again)
        pool.deallocate(block, kBlock);
    for (void* block : blocks)
        if (block)
            pool.deallocate(block, kBlock);
    EXPECT_EQ(pool.liveBlocks(), 0u);
    // Only the slab blocks are cut from may stay.
    EXPECT_LE(pool.slabCount(), 1u);

    // Larger requests (a subclass) go to the heap and come back the same way,
    // as do the blocks of a pool for large objects.
    void* large = pool.allocate(kBlock + 8);
    EXPECT_EQ(pool.liveBlocks(), 0u);
    pool.deallocate(large, kBlock + 8);
    VFNodeAllocator bigPool(VFNodeAllocator::kSlabSize);
    void* big = bigPool.allocate(VFNodeAllocator::kSlabSize);
    std::memset(big, 1, VFNodeAllocator::kSlabSize);
    EXPECT_EQ(bigPool.slabCount(), 0u);
    bigPool.deallocate(big, VFNodeAllocator::kSlabSize);
}

// Giving back what the current slab has not reached keeps every block
// handed out, and blocks cut afterwards from the same slab work as before.
TEST(VFNodeAllocator, UntouchedPagesGoBackAndLiveBlocksStay)
{
    VFNodeAllocator pool(kBlock);
    std::vector<void*> blocks;
    // Past the first slab, into one of huge pages, and an odd way into it.
    const std::size_t count = (VFNodeAllocator::kFirstSlabSize + VFNodeAllocator::kSlabSize / 3) / kBlock;
    for (std::size_t i = 0; i < count; ++i) {
        blocks.push_back(pool.allocate(kBlock));
        stamp(blocks.back(), std::uint8_t(i));
    }
    VFNodeAllocator::releaseUntouchedPages();
    for (std::size_t i = 0; i < 1000; ++i) {
        blocks.push_back(pool.allocate(kBlock));
        stamp(blocks.back(), std::uint8_t(count + i));
    }
    VFNodeAllocator::releaseUntouchedPages();
    for (std::size_t i = 0; i < blocks.size(); ++i)
        ASSERT_TRUE(stamped(blocks[i], std::uint8_t(i))) << i;
    for (void* block : blocks)
        pool.deallocate(block, kBlock);
    EXPECT_EQ(pool.liveBlocks(), 0u);
}

// Blocks taken on one thread and freed on others, at once.
TEST(VFNodeAllocator, BlocksMayBeFreedOnAnyThread)
{
    VFNodeAllocator pool(kBlock);
    constexpr int kThreads = 4;
    constexpr int kEach = 50000;
    std::vector<std::vector<void*>> lists(kThreads);
    for (auto& list : lists)
        for (int i = 0; i < kEach; ++i)
            list.push_back(pool.allocate(kBlock));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&pool, &list = lists[size_t(t)]] {
            for (std::size_t i = 0; i < list.size(); ++i) {
                pool.deallocate(list[i], kBlock);
                if (i % 3 == 0)
                    list[i] = pool.allocate(kBlock);
                else
                    list[i] = nullptr;
            }
            for (void* block : list)
                if (block)
                    pool.deallocate(block, kBlock);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(pool.liveBlocks(), 0u);
    EXPECT_LE(pool.slabCount(), 1u);
}
