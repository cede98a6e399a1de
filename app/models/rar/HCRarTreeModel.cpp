#include "HCRarTreeModel.h"

#include <utility>
#include <vector>

HCRarTreeModel::HCRarTreeModel(HCDocument* document)
    : HCTreeModel(document)
{
    initializeRootAndNodes();
}

HCRarTreeModel::~HCRarTreeModel() = default;

void HCRarTreeModel::initializeRootAndNodes()
{
    VFNodePtr root = makeRoot(true);
    setNodes(HCNodeMap{{QStringLiteral("/"), root}});
    setRoot(std::move(root));
}

void HCRarTreeModel::calculateSizesForAllNodes()
{
    allCompressedSizesForNode(root());
    allUncompressedSizesForNode(root());
}

namespace {
// Post-order over an explicit stack: archives can nest deeper than a
// thread's stack allows.
template <typename Own, typename Store> quint64 sumUpTree(VFNode* top, Own own, Store store)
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
}  // namespace

quint64 HCRarTreeModel::allCompressedSizesForNode(VFNode* node)
{
    // A folder starts from its own partner's packed size.
    return sumUpTree(
        node,
        [](const HCEntryRecord* r, bool total) { return total ? r->packedNumber() : r->resForkPackedNumber(); },
        [](HCEntryRecord* r, quint64 total) {
            r->setPackedNumber(total);
            r->setPackedText();
        });
}

quint64 HCRarTreeModel::allUncompressedSizesForNode(VFNode* node)
{
    return sumUpTree(
        node, [](const HCEntryRecord* r, bool total) { return total ? r->sizeNumber() : 0; },
        [](HCEntryRecord* r, quint64 total) {
            r->setSizeNumber(total);
            r->setSizeText();
        });
}
