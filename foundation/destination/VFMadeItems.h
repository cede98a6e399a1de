#pragma once
// The record of what one extraction made: the key of every item (VFPathKey),
// with the marks of the names others changed since; and the identity of an
// item as the system tells it (VFItemIdentity), for the few folders whose
// identity is kept: the file system's own handle of the item (its inode and
// the generation that tells a reused inode apart), or, where a file system
// gives none, its inode and birth time.
//
// The record is one open table of 8-byte keys, at most half full: a million
// items cost some 16 MB. Kept in a file (keepIn), the table lives in a shared
// mapping of it: recording stays a store to memory, and what a run killed
// half-way recorded is there for a later start to take back (VFJournal).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct VFItemIdentity {
    dev_t device = 0;
    std::uint64_t key = 0;  // the file system's handle (or inode and birth time), mixed
    mode_t type = 0;        // S_IFMT bits
    std::uint64_t links = 0;

    bool isFolder() const;
    bool isLink() const;
    bool sameItem(const VFItemIdentity& other) const { return device == other.device && key == other.key; }
    // The item of that name in the folder (never a link's target); false
    // with errno where it cannot be looked at.
    static bool at(int folder, const char* name, VFItemIdentity* identity);
    // The item open as `fd`.
    static bool of(int fd, VFItemIdentity* identity);
    // The same for the device and key alone, with one call of the system
    // fewer where it can: for recording what was just made.
    static bool keyAt(int folder, const char* name, VFItemIdentity* identity);
    static bool keyOf(int fd, VFItemIdentity* identity);
};

class VFMadeItems {
public:
    VFMadeItems() = default;
    ~VFMadeItems();
    VFMadeItems(const VFMadeItems&) = delete;
    VFMadeItems& operator=(const VFMadeItems&) = delete;

    // Keys are never 0 (VFPathKey; keyOf).
    void add(std::uint64_t key);
    // The key of an item by its identity, for a record of what an owner
    // told it made by the item itself.
    static std::uint64_t keyOf(const VFItemIdentity& item);
    bool contains(std::uint64_t key) const;
    void remove(std::uint64_t key);
    std::size_t size() const { return m_count; }
    // Room for this many items without growing on the way.
    void reserve(std::size_t items);
    void clear();

    // From now on the table lives in the file open as `fd` (taken over),
    // after its first `offset` bytes, which are the caller's: what is
    // recorded so far moves there. False (the record stays in memory) where
    // the file cannot be sized or mapped.
    bool keepIn(int fd, std::size_t offset);
    // The table a run left in the file, for reading: false where the file
    // holds none. `offset` as given to keepIn.
    bool readFrom(int fd, std::size_t offset);
    // A time kept with the table (nanoseconds), a store to memory even where
    // the table lives in a file; what readFrom found there.
    void stamp(std::uint64_t value);
    std::uint64_t stamped() const { return m_stamp; }

private:
    std::size_t slotOf(std::uint64_t key) const { return std::size_t(key ^ (key >> 29)) & (m_capacity - 1); }
    void place(std::uint64_t key);
    void rebuild(std::size_t capacity);
    bool mapFile(std::size_t capacity);
    void unmap();

    std::uint64_t* m_slots = nullptr;
    std::size_t m_capacity = 0;
    std::size_t m_count = 0;
    std::vector<std::uint64_t> m_memory;
    // The file the table lives in, where it is kept in one.
    int m_file = -1;
    std::size_t m_offset = 0;
    void* m_mapping = nullptr;
    std::size_t m_mappedBytes = 0;
    std::uint64_t m_stamp = 0;
};
