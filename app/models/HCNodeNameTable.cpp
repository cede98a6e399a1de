#include "HCNodeNameTable.h"

#include <QHashFunctions>

#include <algorithm>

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
        if (slot.hash == hash && HCRecord(slot.node)->fullNameView() == fullName)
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

quint32 HCChildNameTable::hashOf(QStringView name)
{
    const std::size_t hash = qHash(name, 0);
    return quint32(hash ^ (hash >> 32));
}

VFNode* HCChildNameTable::find(const VFNode* folder, QStringView fullName, quint32 hash) const
{
    if (m_slots.empty())
        return nullptr;
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const quint64 slot = m_slots[i];
        if (slot == 0)
            return nullptr;
        if (quint32(slot >> 32) != hash)
            continue;
        VFNode* child = folder->childAtIndex(int(quint32(slot) - 1));
        if (child && HCRecord(child)->fullNameView() == fullName)
            return child;
    }
}

void HCChildNameTable::insert(quint32 hash, quint32 position)
{
    if ((m_count + 1) * 2 > m_slots.size())
        grow();
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = hash & mask;
    while (m_slots[i] != 0)
        i = (i + 1) & mask;
    // Places count from 1: a zero slot is free.
    m_slots[i] = (quint64(hash) << 32) | (quint64(position) + 1);
    ++m_count;
}

void HCChildNameTable::clear()
{
    std::fill(m_slots.begin(), m_slots.end(), 0);
    m_count = 0;
}

void HCChildNameTable::grow()
{
    std::vector<quint64> old(std::max<std::size_t>(8, m_slots.size() * 2));
    old.swap(m_slots);
    const std::size_t mask = m_slots.size() - 1;
    for (const quint64 slot : old) {
        if (slot == 0)
            continue;
        std::size_t i = std::size_t(slot >> 32) & mask;
        while (m_slots[i] != 0)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}
