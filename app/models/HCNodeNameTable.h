#pragma once
// Nodes by full name while a tree is built from a listing: one hash and one
// node per slot, open addressing, nothing copied of the names. It lives only
// as long as the build; the tree model's own map is made later, if ever.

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
