#include "VFNodeAllocator.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VF_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VF_ASAN 1
#endif
#endif

#ifdef VF_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
// Free blocks are poisoned, so that a use after free inside a slab is caught
// as on the heap; slabs are scanned for the heap blocks their objects own.
#define VF_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VF_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#define VF_REGISTER(p, n) __lsan_register_root_region(p, n)
#define VF_UNREGISTER(p, n) __lsan_unregister_root_region(p, n)
#else
#define VF_POISON(p, n) ((void)(p), (void)(n))
#define VF_UNPOISON(p, n) ((void)(p), (void)(n))
#define VF_REGISTER(p, n) ((void)(p), (void)(n))
#define VF_UNREGISTER(p, n) ((void)(p), (void)(n))
#endif

// The header at the start of each slab; blocks follow it. Slabs are aligned
// to their size, so a block finds its slab by masking its address.
struct VFNodeAllocator::Slab {
    void* freeList = nullptr;
    Slab* previous = nullptr;
    Slab* next = nullptr;
    std::size_t live = 0;
    // Where the blocks never handed out begin, and where the slab ends.
    std::size_t untouched = 0;
    std::size_t capacity = 0;
    bool partial = false;
};

namespace {
constexpr std::size_t kHeaderSize = 64;
// What the emptied slab that blocks are cut from keeps of its pages.
constexpr std::size_t kKeptWhenEmpty = 64 * 1024;
// Objects larger than this are few enough for the heap.
constexpr std::size_t kLargestBlock = 4096;
std::atomic<std::size_t> g_mappedBytes{0};
}  // namespace

void VFNodeAllocator::SpinLock::lock() noexcept
{
    while (m_held.exchange(true, std::memory_order_acquire))
        while (m_held.load(std::memory_order_relaxed))
            std::this_thread::yield();
}

namespace {
// Every pool, for releaseUntouchedPages().
std::mutex g_poolsLock;
std::vector<VFNodeAllocator*>& pools()
{
    static auto* const all = new std::vector<VFNodeAllocator*>;
    return *all;
}
}  // namespace

VFNodeAllocator::VFNodeAllocator(std::size_t size)
    : m_size((size + 7) & ~std::size_t(7))
{
    std::lock_guard lock(g_poolsLock);
    pools().push_back(this);
}

// Pools live as long as the process; a slab still mapped then goes with it.
VFNodeAllocator::~VFNodeAllocator()
{
    std::lock_guard lock(g_poolsLock);
    std::erase(pools(), this);
}

void VFNodeAllocator::releaseUntouchedPages()
{
    std::lock_guard lock(g_poolsLock);
    for (VFNodeAllocator* pool : pools())
        pool->releaseUntouched();
}

void VFNodeAllocator::releaseUntouched()
{
    static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    std::lock_guard lock(m_lock);
    Slab* slab = m_current;
    // A slab of small pages holds none it has not reached.
    if (!slab || slab->capacity < kSlabSize)
        return;
    const std::size_t from = (slab->untouched + page - 1) & ~(page - 1);
    if (from < slab->capacity)
        madvise(reinterpret_cast<char*>(slab) + from, slab->capacity - from, MADV_DONTNEED);
}

VFNodeAllocator::Slab* VFNodeAllocator::newSlab()
{
    static_assert(sizeof(Slab) <= kHeaderSize);
    // Twice the size is mapped and the aligned middle kept.
    void* mapped = mmap(nullptr, 2 * kSlabSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kSlabSize - 1) & ~(kSlabSize - 1);
    if (aligned > start)
        munmap(mapped, aligned - start);
    if (const std::uintptr_t tail = start + 2 * kSlabSize - (aligned + kSlabSize))
        munmap(reinterpret_cast<void*>(aligned + kSlabSize), tail);
    auto* memory = reinterpret_cast<char*>(aligned);
    // A small tree keeps to small pages in a short first slab (still aligned
    // to the full size, which is how its blocks find it); a large one takes
    // huge pages, whose one fault replaces hundreds.
    const std::size_t capacity = m_slabs > 0 ? kSlabSize : kFirstSlabSize;
    if (capacity < kSlabSize)
        munmap(memory + capacity, kSlabSize - capacity);
    else
        madvise(memory, kSlabSize, MADV_HUGEPAGE);
    VF_REGISTER(memory, capacity);
    VF_POISON(memory + kHeaderSize, capacity - kHeaderSize);
    auto* slab = new (memory) Slab;
    slab->untouched = kHeaderSize;
    slab->capacity = capacity;
    ++m_slabs;
    g_mappedBytes.fetch_add(capacity, std::memory_order_relaxed);
    return slab;
}

void VFNodeAllocator::releaseSlab(Slab* slab)
{
    const std::size_t capacity = slab->capacity;
    VF_UNPOISON(slab, capacity);
    VF_UNREGISTER(slab, capacity);
    munmap(slab, capacity);
    --m_slabs;
    g_mappedBytes.fetch_sub(capacity, std::memory_order_relaxed);
}

void VFNodeAllocator::unlinkPartial(Slab* slab)
{
    if (slab->previous)
        slab->previous->next = slab->next;
    else
        m_partial = slab->next;
    if (slab->next)
        slab->next->previous = slab->previous;
    slab->previous = slab->next = nullptr;
    slab->partial = false;
}

void* VFNodeAllocator::allocate(std::size_t size)
{
    if (size > m_size || m_size > kLargestBlock)
        return ::operator new(size);
    std::lock_guard lock(m_lock);
    Slab* slab = m_partial;
    void* block = nullptr;
    if (slab) {
        // Freed blocks first: a tree that shrinks and grows stays in its slabs.
        block = slab->freeList;
        VF_UNPOISON(block, m_size);
        slab->freeList = *static_cast<void**>(block);
        if (!slab->freeList)
            unlinkPartial(slab);
    } else {
        if (!m_current || m_current->untouched + m_size > m_current->capacity)
            m_current = newSlab();
        slab = m_current;
        block = reinterpret_cast<char*>(slab) + slab->untouched;
        slab->untouched += m_size;
        VF_UNPOISON(block, m_size);
    }
    ++slab->live;
    ++m_live;
    return block;
}

void VFNodeAllocator::deallocate(void* block, std::size_t size) noexcept
{
    if (!block)
        return;
    if (size > m_size || m_size > kLargestBlock) {
        ::operator delete(block);
        return;
    }
    auto* slab = reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(block) & ~(kSlabSize - 1));
    std::lock_guard lock(m_lock);
    --m_live;
    if (--slab->live == 0) {
        if (slab->partial)
            unlinkPartial(slab);
        if (slab != m_current && (m_current || m_slabs > 1)) {
            releaseSlab(slab);
            return;
        }
        // The slab blocks are cut from stays, with its pages given back but
        // for a few: a tree that gains and loses one node at a slab's edge
        // would otherwise map and unmap a slab each time.
        auto* memory = reinterpret_cast<char*>(slab);
        if (slab->untouched > kKeptWhenEmpty)
            madvise(memory + kKeptWhenEmpty, slab->untouched - kKeptWhenEmpty, MADV_DONTNEED);
        slab->freeList = nullptr;
        slab->untouched = kHeaderSize;
        m_current = slab;
        VF_POISON(memory + kHeaderSize, slab->capacity - kHeaderSize);
        return;
    }
    *static_cast<void**>(block) = slab->freeList;
    slab->freeList = block;
    VF_POISON(block, m_size);
    if (!slab->partial) {
        slab->partial = true;
        slab->previous = nullptr;
        slab->next = m_partial;
        if (m_partial)
            m_partial->previous = slab;
        m_partial = slab;
    }
}

std::size_t VFNodeAllocator::liveBlocks() const
{
    std::lock_guard lock(m_lock);
    return m_live;
}

std::size_t VFNodeAllocator::mappedBytes()
{
    return g_mappedBytes.load(std::memory_order_relaxed);
}

std::size_t VFNodeAllocator::slabCount() const
{
    std::lock_guard lock(m_lock);
    return m_slabs;
}
