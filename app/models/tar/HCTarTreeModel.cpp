/*
 * Starts the tree with a lone root, filed under "/", and sums file sizes into the folders above
 * them. Each total is kept in the folder's own record, where its parent's sum then reads it.
 */
#include "HCTarTreeModel.h"

#include "HCModeString.h"

#include <utility>
#include <vector>

HCTarTreeModel::HCTarTreeModel(HCModelDocument* document)
    : HCTreeModel(document)
{
    // Called during construction, this runs this class's override, even when a derived object is
    // being built.
    initializeRootAndNodes();
}

HCTarTreeModel::~HCTarTreeModel() = default;

void HCTarTreeModel::initializeRootAndNodes()
{
    VFNodePtr root = makeRoot(false);
    // The map is filled first, since the move below gives `root` away.
    setNodes(HCNodeMap{{QStringLiteral("/"), root}});
    setRoot(std::move(root));
}

void HCTarTreeModel::calculateSizesForAllNodes()
{
    allSizesForNode(root());
}

quint64 HCTarTreeModel::allSizesForNode(VFNode* top)
{
    if (!top)
        return 0;
    // Post-order over an explicit stack: archives can nest deeper than a
    // thread's stack allows.
    std::vector<std::pair<VFNode*, bool>> pending{{top, false}};
    while (!pending.empty()) {
        auto [node, expanded] = pending.back();
        pending.pop_back();
        HCEntryRecord* record = HCRecord(node);
        if (record->isLeaf()) {
            record->setSizeText();
            continue;
        }
        if (!expanded) {
            // Pushed back beneath its children, the folder comes up again only once their totals
            // are set.
            pending.emplace_back(node, true);
            for (int i = 0; i < node->numberOfChildren(); ++i)
                pending.emplace_back(node->childAtIndex(i), false);
            continue;
        }
        // Files of 3 and 5 bytes give 8, an empty folder 0.
        quint64 total = 0;
        for (int i = 0; i < node->numberOfChildren(); ++i)
            total += HCRecord(node->childAtIndex(i))->sizeNumber();
        record->setSizeNumber(total);
        record->setSizeText();
    }
    return HCRecord(top)->sizeNumber();
}

QString HCTarTreeModel::stringForMode(unsigned int mode)
{
    return HCStringForMode(mode);
}
