#include "VFHugePageAllocator.h"

#include <cstdint>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

// An array grown from the heap onto huge pages and back keeps its contents;
// each block goes back the way it came (a mismatch would crash or leak).
TEST(VFHugePageAllocator, ArraysKeepTheirContentsAcrossTheThreshold)
{
    using Array = std::vector<std::uint64_t, VFHugePageAllocator<std::uint64_t>>;
    Array numbers;
    constexpr std::size_t kCount = 3 * VFHugePages::kThreshold / sizeof(std::uint64_t) + 17;
    for (std::size_t i = 0; i < kCount; ++i)
        numbers.push_back(i * 7);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(numbers.data()) % (std::uintptr_t(2) << 20), 0u);
    Array copy = numbers;
    for (std::size_t i = 0; i < kCount; ++i)
        ASSERT_EQ(copy[i], i * 7);
    copy.resize(10);
    copy.shrink_to_fit();
    EXPECT_EQ(std::accumulate(copy.begin(), copy.end(), std::uint64_t(0)), 7u * 45);
    numbers.clear();
    numbers.shrink_to_fit();
    EXPECT_TRUE(numbers.empty());

    std::vector<char, VFHugePageAllocator<char>> bytes(VFHugePages::kThreshold - 1, 'x');
    bytes.push_back('y');
    EXPECT_EQ(bytes.front(), 'x');
    EXPECT_EQ(bytes.back(), 'y');
}
