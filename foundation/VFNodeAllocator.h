#pragma once
// Fixed-size blocks for the objects a tree holds by the million: its nodes
// and their records. They are carved from large aligned slabs instead of one
// heap allocation each, which saves the heap's per-block overhead and most of
// its time. A block may be freed on any thread, one at a time; a slab goes
// back to the system once its last block is freed (the one slab that blocks
// are being cut from stays mapped, with no more than a few pages of it kept),
// so nothing of a closed document's tree stays behind.

#include <atomic>
#include <cstddef>

class VFNodeAllocator {
public:
    // Blocks of `size` bytes (rounded up to 8, the alignment of what they
    // hold); larger requests (a subclass), and blocks over 4 KiB, go to the
    // ordinary heap. A pool is meant to live as long as the process: blocks
    // may be freed at exit.
    explicit VFNodeAllocator(std::size_t size);
    ~VFNodeAllocator();
    VFNodeAllocator(const VFNodeAllocator&) = delete;
    VFNodeAllocator& operator=(const VFNodeAllocator&) = delete;

    // Throws std::bad_alloc like operator new.
    void* allocate(std::size_t size);
    // `size` is the one given to allocate().
    void deallocate(void* block, std::size_t size) noexcept;

    // Blocks handed out and not yet freed, and slabs mapped.
    std::size_t liveBlocks() const;
    std::size_t slabCount() const;
    // The bytes of every pool's slabs mapped now, in the whole process.
    static std::size_t mappedBytes();
    // Gives back the pages of every pool's current slab beyond its last
    // block: a huge page is held whole once touched, and a tree just built
    // leaves part of one unused in each pool. Blocks cut later fault their
    // pages in again.
    static void releaseUntouchedPages();

    static constexpr std::size_t kSlabSize = std::size_t(2) << 20;
    // A pool's first slab holds this much, in small pages: a small tree
    // takes no huge page, a larger one goes on to huge pages after a few
    // dozen faults.
    static constexpr std::size_t kFirstSlabSize = std::size_t(256) << 10;

    // The one pool of a class's objects, never destroyed: they may still be
    // released while the process exits. Call it from the class's own source
    // file only, so that the pool has one home.
    template <typename T>
    static VFNodeAllocator& poolFor()
    {
        static VFNodeAllocator* const pool = new VFNodeAllocator(sizeof(T));
        return *pool;
    }

private:
    struct Slab;
    Slab* newSlab();
    void releaseUntouched();
    void releaseSlab(Slab* slab);
    void unlinkPartial(Slab* slab);

    // Held for a few instructions at a time, and nearly never contended:
    // cheaper than a mutex, which would cost a tree of millions dearly.
    class SpinLock {
    public:
        void lock() noexcept;
        void unlock() noexcept { m_held.store(false, std::memory_order_release); }

    private:
        std::atomic<bool> m_held{false};
    };

    const std::size_t m_size;
    mutable SpinLock m_lock;
    // The slab blocks are cut from in turn, and the slabs with freed blocks.
    Slab* m_current = nullptr;
    Slab* m_partial = nullptr;
    std::size_t m_live = 0;
    std::size_t m_slabs = 0;
};
