#pragma once
// An allocator for arrays that grow large for a while, such as an
// extraction's work list: from 256 KiB on an array takes huge pages of its
// own, where one page fault stands for hundreds (and each fresh page costs
// more than most of the work done per entry); smaller ones come from the
// heap as usual.

#include <cstddef>
#include <limits>
#include <new>

namespace VFHugePages {
constexpr std::size_t kThreshold = std::size_t(256) << 10;
// For `bytes` of at least kThreshold; throws std::bad_alloc.
void* allocate(std::size_t bytes);
// `bytes` as given to allocate().
void deallocate(void* block, std::size_t bytes) noexcept;
}  // namespace VFHugePages

template <typename T>
class VFHugePageAllocator {
public:
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    using value_type = T;

    VFHugePageAllocator() noexcept = default;
    template <typename U>
    VFHugePageAllocator(const VFHugePageAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        return static_cast<T*>(bytes >= VFHugePages::kThreshold ? VFHugePages::allocate(bytes) : ::operator new(bytes));
    }

    void deallocate(T* block, std::size_t n) noexcept
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= VFHugePages::kThreshold)
            VFHugePages::deallocate(block, bytes);
        else
            ::operator delete(block);
    }

    template <typename U>
    bool operator==(const VFHugePageAllocator<U>&) const noexcept
    {
        return true;
    }
};
