#include "VFMadeItems.h"

#include <fcntl.h>
#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {
std::uint64_t mixed(std::uint64_t value)
{
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdull;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ull;
    value ^= value >> 33;
    return value;
}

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
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + i, std::min<unsigned>(8, handle->handle_bytes - i));
        key = mixed(key ^ word) + i;
    }
    identity->device = kByHandle | dev_t(unsigned(mount));
    identity->key = key == 0 ? 1 : key;
    return true;
}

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
    if (st.stx_mask & STATX_BTIME)
        key ^= mixed((std::uint64_t(st.stx_btime.tv_sec) << 30) ^ st.stx_btime.tv_nsec);
    identity->device = makedev(st.stx_dev_major, st.stx_dev_minor) & ~kByHandle;
    identity->key = key == 0 ? 1 : key;
    return true;
}
}  // namespace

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

bool VFMadeItems::onDevice(dev_t device)
{
    if (!m_hasDevice) {
        m_hasDevice = true;
        m_device = device;
    }
    return device == m_device;
}

std::size_t VFMadeItems::slotOf(std::uint64_t key) const
{
    // Keys are mixed already.
    return std::size_t(key ^ (key >> 29)) & (m_slots.size() - 1);
}

void VFMadeItems::reserve(std::size_t items)
{
    std::size_t slots = 64;
    while (slots < items * 2)
        slots *= 2;
    if (slots > m_slots.size()) {
        std::vector<std::uint64_t> old = std::move(m_slots);
        m_slots.assign(slots, 0);
        for (std::uint64_t key : old) {
            if (key == 0)
                continue;
            std::size_t slot = slotOf(key);
            while (m_slots[slot] != 0)
                slot = (slot + 1) & (m_slots.size() - 1);
            m_slots[slot] = key;
        }
    }
}

void VFMadeItems::grow()
{
    reserve(m_slots.empty() ? 32 : m_slots.size());
}

void VFMadeItems::add(const VFItemIdentity& item)
{
    if (!onDevice(item.device)) {
        m_elsewhere.emplace(item.device, item.key);
        return;
    }
    if ((m_count + 1) * 2 > m_slots.size())
        grow();
    std::size_t slot = slotOf(item.key);
    while (m_slots[slot] != 0) {
        if (m_slots[slot] == item.key)
            return;
        slot = (slot + 1) & (m_slots.size() - 1);
    }
    m_slots[slot] = item.key;
    ++m_count;
}

bool VFMadeItems::contains(const VFItemIdentity& item) const
{
    if (!m_hasDevice)
        return false;
    if (item.device != m_device)
        return m_elsewhere.count({item.device, item.key}) != 0;
    if (m_slots.empty())
        return false;
    for (std::size_t slot = slotOf(item.key); m_slots[slot] != 0; slot = (slot + 1) & (m_slots.size() - 1))
        if (m_slots[slot] == item.key)
            return true;
    return false;
}

void VFMadeItems::remove(const VFItemIdentity& item)
{
    if (!m_hasDevice)
        return;
    if (item.device != m_device) {
        m_elsewhere.erase({item.device, item.key});
        return;
    }
    if (m_slots.empty())
        return;
    const std::size_t mask = m_slots.size() - 1;
    std::size_t slot = slotOf(item.key);
    while (m_slots[slot] != item.key) {
        if (m_slots[slot] == 0)
            return;
        slot = (slot + 1) & mask;
    }
    // Backward shift: the keys after it that belong before it move up, so
    // that no search stops at the hole.
    std::size_t hole = slot;
    for (std::size_t next = (hole + 1) & mask; m_slots[next] != 0; next = (next + 1) & mask) {
        const std::size_t home = slotOf(m_slots[next]);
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
    m_slots.clear();
    m_count = 0;
    m_elsewhere.clear();
    m_hasDevice = false;
}
