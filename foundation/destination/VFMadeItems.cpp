/*
 * Identifies items by 64-bit keys and keeps the keys of what a run made in a hash set. An identity
 * comes from the file system's handle, or from inode and birth time where there is none, and
 * VFMadeItems::keyOf mixes it into one key. The set is an array of slots with linear probing, in
 * which 0 marks a free slot. It lies in memory until keepIn moves it to a shared file mapping; add
 * and reserve enlarge it through rebuild, which returns to memory when the file cannot grow.
 * readFrom loads a copy from such a file.
 */
#include "VFMadeItems.h"

#include "VFPathKey.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
using VFPathKey::mixed;

// The file system's own handle of the item: its inode and the generation
// that tells a reused inode apart. A file system that gives none (some FUSE
// ones) has the inode and birth time stand for it, tagged apart.
constexpr dev_t kByHandle = dev_t(1) << 62;

bool handleOf(int folder, const char* name, int flags, VFItemIdentity* identity)
{
    alignas(struct file_handle) unsigned char storage[sizeof(struct file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<struct file_handle*>(storage);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    if (::name_to_handle_at(folder, name, handle, &mount, flags) != 0)
        return false;
    const unsigned char* bytes = storage + sizeof(struct file_handle);
    std::uint64_t key = mixed(std::uint64_t(unsigned(handle->handle_type)) + 1);
    for (unsigned i = 0; i < handle->handle_bytes; i += 8) {
        // Words are mixed in one after another, so their order counts; a handle of 12 bytes gives
        // 8, then 4 padded with zeros.
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + i, std::min<unsigned>(8, handle->handle_bytes - i));
        key = mixed(key ^ word) + i;
    }
    identity->device = kByHandle | dev_t(unsigned(mount));
    identity->key = key == 0 ? 1 : key;
    return true;
}

// `empty` asks about the descriptor itself, `whole` for type and link count as well. Where the
// handle alone answers, those two are left as they were.
bool identityFrom(int folder, const char* name, bool empty, bool whole, VFItemIdentity* identity)
{
    const bool handled = handleOf(folder, name, empty ? AT_EMPTY_PATH : 0, identity);
    if (handled && !whole)
        return true;
    struct statx st;
    if (::statx(folder, name, (empty ? AT_EMPTY_PATH : 0) | AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                STATX_TYPE | STATX_INO | STATX_NLINK | STATX_BTIME, &st)
        != 0)
        return false;
    identity->type = mode_t(st.stx_mode) & S_IFMT;
    identity->links = st.stx_nlink;
    if (handled)
        return true;
    std::uint64_t key = mixed(st.stx_ino);
    // Nanoseconds stay below 2^30, so the shift keeps them clear of the seconds. Without a birth
    // time the inode stands alone.
    if (st.stx_mask & STATX_BTIME)
        key ^= mixed((std::uint64_t(st.stx_btime.tv_sec) << 30) ^ st.stx_btime.tv_nsec);
    // The tag bit is cleared, so this kind of identity cannot equal one made from a handle.
    identity->device = makedev(st.stx_dev_major, st.stx_dev_minor) & ~kByHandle;
    identity->key = key == 0 ? 1 : key;
    return true;
}

constexpr std::size_t kFirstCapacity = 64;
// The table's size and count stand before its slots in a file.
constexpr std::size_t kFileHead = 2 * sizeof(std::uint64_t);
constexpr char kMagic[8] = {'H', 'C', 'Y', 'M', 'A', 'D', 'E', '1'};

// The slots are read and written in place as 64-bit words.
std::size_t alignedOffset(std::size_t offset)
{
    return (offset + alignof(std::uint64_t) - 1) & ~(alignof(std::uint64_t) - 1);
}
}  // namespace

std::uint64_t VFMadeItems::keyOf(const VFItemIdentity& item)
{
    // A result of 0 becomes 1 below, because 0 means a free slot in the table.
    const std::uint64_t key = mixed(item.key ^ mixed(std::uint64_t(item.device) + 0x9e3779b97f4a7c15ull));
    return key == 0 ? 1 : key;
}

// Needs an identity from at() or of(): keyAt() and keyOf() may leave `type` unfilled.
bool VFItemIdentity::isFolder() const
{
    return S_ISDIR(type);
}

bool VFItemIdentity::isLink() const
{
    return S_ISLNK(type);
}

bool VFItemIdentity::at(int folder, const char* name, VFItemIdentity* identity)
{
    return identityFrom(folder, name, false, true, identity);
}

bool VFItemIdentity::of(int fd, VFItemIdentity* identity)
{
    return identityFrom(fd, "", true, true, identity);
}

bool VFItemIdentity::keyAt(int folder, const char* name, VFItemIdentity* identity)
{
    return identityFrom(folder, name, false, false, identity);
}

bool VFItemIdentity::keyOf(int fd, VFItemIdentity* identity)
{
    return identityFrom(fd, "", true, false, identity);
}

VFMadeItems::~VFMadeItems()
{
    unmap();
}

void VFMadeItems::unmap()
{
    if (m_mapping)
        ::munmap(m_mapping, m_mappedBytes);
    m_mapping = nullptr;
    m_mappedBytes = 0;
    if (m_file != -1)
        ::close(m_file);
    m_file = -1;
}

bool VFMadeItems::mapFile(std::size_t capacity)
{
    // At offset 16384, 64 slots need 16384 + 8 + 16 + 512 = 16920 bytes. The file grows before it
    // is mapped, since touching a page beyond its end raises SIGBUS.
    const std::size_t bytes = m_offset + sizeof kMagic + kFileHead + capacity * sizeof(std::uint64_t);
    if (::ftruncate(m_file, off_t(bytes)) != 0)
        return false;
    // The mapping covers the file from its first byte, hence m_offset in each address into it. It
    // may move as it grows, so m_slots must be worked out again afterwards.
    void* mapping = m_mapping ? ::mremap(m_mapping, m_mappedBytes, bytes, MREMAP_MAYMOVE)
                              : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_file, 0);
    if (mapping == MAP_FAILED)
        return false;
    m_mapping = mapping;
    m_mappedBytes = bytes;
    return true;
}

// Puts a key in the first free slot from its home on; one already there is not counted twice. The
// mask that wraps the search round needs a capacity that is a power of two.
void VFMadeItems::place(std::uint64_t key)
{
    std::size_t slot = slotOf(key);
    while (m_slots[slot] != 0) {
        if (m_slots[slot] == key)
            return;
        slot = (slot + 1) & (m_capacity - 1);
    }
    m_slots[slot] = key;
    ++m_count;
}

void VFMadeItems::rebuild(std::size_t capacity)
{
    // The keys are copied out first, as the slots they lie in are about to be cleared or released.
    // Each is then placed anew for the new capacity.
    std::vector<std::uint64_t> old;
    if (m_slots)
        old.assign(m_slots, m_slots + m_capacity);
    bool inFile = m_file != -1;
    if (inFile && !mapFile(capacity)) {
        // The file cannot grow: the record goes on in memory, as complete.
        ::munmap(m_mapping, m_mappedBytes);
        m_mapping = nullptr;
        ::close(m_file);
        m_file = -1;
        inFile = false;
    }
    if (inFile) {
        auto* base = static_cast<unsigned char*>(m_mapping) + m_offset;
        std::memcpy(base, kMagic, sizeof kMagic);
        m_slots = reinterpret_cast<std::uint64_t*>(base + sizeof kMagic + kFileHead);
        std::memset(m_slots, 0, capacity * sizeof(std::uint64_t));
        m_memory.clear();
        m_memory.shrink_to_fit();
    } else {
        m_memory.assign(capacity, 0);
        m_slots = m_memory.data();
    }
    m_capacity = capacity;
    m_count = 0;
    for (std::uint64_t key : old)
        if (key != 0)
            place(key);
    if (inFile) {
        auto* head = reinterpret_cast<std::uint64_t*>(static_cast<unsigned char*>(m_mapping) + m_offset + sizeof kMagic);
        head[0] = capacity;
        head[1] = m_stamp;
    }
}

void VFMadeItems::stamp(std::uint64_t value)
{
    m_stamp = value;
    if (m_mapping)
        reinterpret_cast<std::uint64_t*>(static_cast<unsigned char*>(m_mapping) + m_offset + sizeof kMagic)[1] = value;
}

void VFMadeItems::reserve(std::size_t items)
{
    // Keeps at least twice as many slots as items: 100 items give 256. A table that is already
    // larger stays as it is.
    std::size_t capacity = kFirstCapacity;
    while (capacity < items * 2)
        capacity *= 2;
    if (capacity > m_capacity)
        rebuild(capacity);
}

void VFMadeItems::add(std::uint64_t key)
{
    // At most half the slots get filled: the 33rd key turns 64 slots into 128. Searches rely on
    // meeting a free slot to end.
    if ((m_count + 1) * 2 > m_capacity)
        rebuild(m_capacity == 0 ? kFirstCapacity : m_capacity * 2);
    place(key);
}

bool VFMadeItems::contains(std::uint64_t key) const
{
    if (m_count == 0)
        return false;
    for (std::size_t slot = slotOf(key); m_slots[slot] != 0; slot = (slot + 1) & (m_capacity - 1))
        if (m_slots[slot] == key)
            return true;
    return false;
}

void VFMadeItems::remove(std::uint64_t key)
{
    if (m_count == 0)
        return;
    const std::size_t mask = m_capacity - 1;
    std::size_t slot = slotOf(key);
    while (m_slots[slot] != key) {
        if (m_slots[slot] == 0)
            return;
        slot = (slot + 1) & mask;
    }
    // Backward shift: the keys after it that belong before it move up, so
    // that no search stops at the hole.
    std::size_t hole = slot;
    for (std::size_t next = (hole + 1) & mask; m_slots[next] != 0; next = (next + 1) & mask) {
        const std::size_t home = slotOf(m_slots[next]);
        // A key whose home lies after the hole, up to its own slot, must stay, or a search from
        // its home would miss it. The second form is for a run that wraps: with the hole at 63 and
        // the key at 0, home 0 stays and home 63 moves.
        const bool between = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (!between) {
            m_slots[hole] = m_slots[next];
            hole = next;
        }
    }
    m_slots[hole] = 0;
    --m_count;
}

void VFMadeItems::clear()
{
    if (m_slots)
        std::memset(m_slots, 0, m_capacity * sizeof(std::uint64_t));
    m_count = 0;
}

bool VFMadeItems::keepIn(int fd, std::size_t offset)
{
    if (m_file != -1 || fd < 0)
        return false;
    // Set before rebuild, which chooses the file by it; if mapping fails, rebuild sets it back to
    // -1 and the keys go on in memory.
    m_file = fd;
    m_offset = alignedOffset(offset);
    rebuild(std::max(m_capacity, kFirstCapacity));
    return m_file != -1;
}

bool VFMadeItems::readFrom(int fd, std::size_t offset)
{
    unmap();
    m_memory.clear();
    m_slots = nullptr;
    m_capacity = 0;
    m_count = 0;
    // Must round as keepIn does, or the magic is looked for in the wrong place.
    offset = alignedOffset(offset);
    struct stat st;
    if (::fstat(fd, &st) != 0 || std::size_t(st.st_size) < offset + sizeof kMagic + kFileHead)
        return false;
    char magic[sizeof kMagic];
    std::uint64_t head[2];
    if (::pread(fd, magic, sizeof magic, off_t(offset)) != ssize_t(sizeof magic)
        || std::memcmp(magic, kMagic, sizeof kMagic) != 0
        || ::pread(fd, head, sizeof head, off_t(offset + sizeof kMagic)) != ssize_t(sizeof head))
        return false;
    const std::uint64_t capacity = head[0];
    m_stamp = head[1];
    const std::size_t available = (std::size_t(st.st_size) - offset - sizeof kMagic - kFileHead) / sizeof(std::uint64_t);
    // A power of two that the file holds whole: a record cut short or
    // written over is read as far as it is sound.
    if (capacity == 0 || (capacity & (capacity - 1)) != 0 || capacity > available)
        return false;
    // The slots are read into memory and placed again, so the table does not depend on their
    // positions in the file, and the descriptor stays the caller's.
    std::vector<std::uint64_t> slots(capacity);
    if (::pread(fd, slots.data(), capacity * sizeof(std::uint64_t), off_t(offset + sizeof kMagic + kFileHead))
        != ssize_t(capacity * sizeof(std::uint64_t)))
        return false;
    m_memory.assign(capacity, 0);
    m_slots = m_memory.data();
    m_capacity = capacity;
    for (std::uint64_t key : slots)
        if (key != 0)
            place(key);
    return true;
}
