#pragma once
// The record of what one extraction made: the identity of every item, so
// that a stop takes back exactly those and never an item that stands under
// one of their names by now, and the run never enters, replaces or writes
// through an item it did not make. An identity is the device, the inode and
// the birth time: a file system hands a freed inode to the next new file at
// once, and birth times are coarse, so the inode alone would take a user's
// file made in place of one of ours for ours: the file system's own handle
// holds the inode's generation as well. One slot of 8 bytes for each item, at most half of them
// used: a million items cost some 16 MB.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

struct VFItemIdentity {
    dev_t device = 0;
    std::uint64_t key = 0;  // the file system's handle (or inode and birth time), mixed
    mode_t type = 0;        // S_IFMT bits
    std::uint64_t links = 0;

    bool isFolder() const;
    bool isLink() const;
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
    void add(const VFItemIdentity& item);
    bool contains(const VFItemIdentity& item) const;
    // The item is gone.
    void remove(const VFItemIdentity& item);
    std::size_t size() const { return m_count + m_elsewhere.size(); }
    // Room for this many items without growing on the way.
    void reserve(std::size_t items);
    void clear();

private:
    bool onDevice(dev_t device);
    std::size_t slotOf(std::uint64_t key) const;
    void grow();

    // Nearly every item lies on the device of the first: those are kept by
    // key in an open table (0 marks a free slot: no key is 0); the few
    // elsewhere by both numbers.
    bool m_hasDevice = false;
    dev_t m_device = 0;
    std::vector<std::uint64_t> m_slots;
    std::size_t m_count = 0;
    std::set<std::pair<dev_t, std::uint64_t>> m_elsewhere;
};
