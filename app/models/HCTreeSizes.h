#pragma once
// Sums entry sizes up the tree, folders after their children, over an
// explicit stack: archives can nest deeper than a thread's stack allows.

#include "HCEntryRecord.h"
#include "VFNode.h"

#include <utility>
#include <vector>

// `own(record, false)` is what a folder counts before its children (its own
// partner, say); `own(record, true)` is a node's stored total, which `store`
// sets. Answers the top node's total.
template <typename Own, typename Store> quint64 HCSumUpTree(VFNode* top, Own own, Store store)
{
    if (!top)
        return 0;
    std::vector<std::pair<VFNode*, bool>> pending{{top, false}};
    while (!pending.empty()) {
        auto [node, expanded] = pending.back();
        pending.pop_back();
        HCEntryRecord* record = HCRecord(node);
        if (record->isLeaf()) {
            store(record, own(record, true));
            continue;
        }
        if (!expanded) {
            pending.emplace_back(node, true);
            for (int i = 0; i < node->numberOfChildren(); ++i)
                pending.emplace_back(node->childAtIndex(i), false);
            continue;
        }
        quint64 total = own(record, false);
        for (int i = 0; i < node->numberOfChildren(); ++i)
            total += own(HCRecord(node->childAtIndex(i)), true);
        store(record, total);
    }
    return own(HCRecord(top), true);
}

// Packed sizes: a folder starts from its own partner's packed size when
// `withFolderPartners`.
quint64 HCSumPackedSizes(VFNode* top, bool withFolderPartners);
quint64 HCSumUnpackedSizes(VFNode* top);
