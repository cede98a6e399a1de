#pragma once
// Nodes by full name while a tree is built from a listing: one hash and one
// node per slot, open addressing, nothing copied of the names. It lives only
// as long as the build; the tree model's own map is made later, if ever. The
// build keeps its folders here and each folder's children apart (below).

#include "HCEntryRecord.h"
#include "VFNode.h"

#include <QStringView>

#include <cstddef>
#include <vector>

class HCNodeNameTable {
public:
    explicit HCNodeNameTable(std::size_t expected);

    static std::size_t hashOf(QStringView fullName);
    // nullptr when no node of that full name was entered.
    VFNode* find(QStringView fullName, std::size_t hash) const;
    // The node's record carries the full name; a name is entered once.
    void insert(VFNode* node, std::size_t hash);

private:
    struct Slot {
        std::size_t hash = 0;
        VFNode* node = nullptr;
    };
    void grow();

    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    std::size_t m_count = 0;
};

// The children of one folder by name while a tree is built: one 64-bit slot
// each (the name's hash and the child's place among the folder's children),
// small enough to stay in the cache while the entries of that folder come.
class HCChildNameTable {
public:
    static quint32 hashOf(QStringView name);
    // The child whose full name this is; `hash` is that of its last component.
    VFNode* find(const VFNode* folder, QStringView fullName, quint32 hash) const;
    // The child at `position` among the folder's children.
    void insert(quint32 hash, quint32 position);
    // Empties the table and keeps its room, for another folder.
    void clear();
    bool isEmpty() const { return m_count == 0; }

private:
    void grow();

    std::vector<quint64> m_slots;
    std::size_t m_count = 0;
};
