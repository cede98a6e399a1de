/*
 * Gives large arrays their own mapping, aligned to and sized in 2 MiB steps. Nothing records a
 * mapping's length, so deallocate() works it out again from the caller's byte count.
 */
#include "VFHugePageAllocator.h"

#include <sys/mman.h>

#include <cstdint>

namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;

// Rounds up to whole huge pages: 3 MiB becomes 4 MiB, and 4 MiB stays as it is.
std::size_t mappedSize(std::size_t bytes)
{
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}
}  // namespace

void* VFHugePages::allocate(std::size_t bytes)
{
    const std::size_t size = mappedSize(bytes);
    // Within 2 MiB of the largest size_t the rounding wraps to 0, which shows as a result below
    // the request.
    if (size < bytes)
        throw std::bad_alloc();
    // One huge page more is mapped and the aligned part kept: a huge page
    // only backs an aligned stretch.
    void* mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const std::uintptr_t tail = start + size + kHugePage - (aligned + size))
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void VFHugePages::deallocate(void* block, std::size_t bytes) noexcept
{
    if (block)
        ::munmap(block, mappedSize(bytes));
}
