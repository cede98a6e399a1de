#include "HCNodeNameTable.h"

#include <QHashFunctions>

namespace {
std::size_t capacityFor(std::size_t count)
{
    // At most half full: probes stay short.
    std::size_t capacity = 16;
    while (capacity < count * 2)
        capacity <<= 1;
    return capacity;
}
}  // namespace

HCNodeNameTable::HCNodeNameTable(std::size_t expected)
    : m_slots(capacityFor(expected))
    , m_mask(m_slots.size() - 1)
{
}

std::size_t HCNodeNameTable::hashOf(QStringView fullName)
{
    return qHash(fullName, 0);
}

VFNode* HCNodeNameTable::find(QStringView fullName, std::size_t hash) const
{
    for (std::size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
        const Slot& slot = m_slots[i];
        if (!slot.node)
            return nullptr;
        if (slot.hash == hash && HCRecord(slot.node)->fullName() == fullName)
            return slot.node;
    }
}

void HCNodeNameTable::insert(VFNode* node, std::size_t hash)
{
    if ((m_count + 1) * 2 > m_slots.size())
        grow();
    std::size_t i = hash & m_mask;
    while (m_slots[i].node)
        i = (i + 1) & m_mask;
    m_slots[i] = {hash, node};
    ++m_count;
}

void HCNodeNameTable::grow()
{
    std::vector<Slot> old(m_slots.size() * 2);
    old.swap(m_slots);
    m_mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (!slot.node)
            continue;
        std::size_t i = slot.hash & m_mask;
        while (m_slots[i].node)
            i = (i + 1) & m_mask;
        m_slots[i] = slot;
    }
}
