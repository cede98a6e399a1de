/*
 * Starts the tree as a lone root stored under "/", and hands the packed and unpacked totals to
 * shared summing functions, begun at the root.
 */
#include "HCRarTreeModel.h"

#include "HCTreeSizes.h"

#include <utility>
#include <vector>

HCRarTreeModel::HCRarTreeModel(HCModelDocument* document)
    : HCTreeModel(document)
{
    initializeRootAndNodes();
}

HCRarTreeModel::~HCRarTreeModel() = default;

void HCRarTreeModel::initializeRootAndNodes()
{
    VFNodePtr root = makeRoot(true);
    // The map copies the pointer first, because the next line moves it away.
    setNodes(HCNodeMap{{QStringLiteral("/"), root}});
    setRoot(std::move(root));
}

void HCRarTreeModel::calculateSizesForAllNodes()
{
    allCompressedSizesForNode(root());
    allUncompressedSizesForNode(root());
}


quint64 HCRarTreeModel::allCompressedSizesForNode(VFNode* node)
{
    // A folder starts from its own partner's packed size.
    return HCSumPackedSizes(node, true);
}

quint64 HCRarTreeModel::allUncompressedSizesForNode(VFNode* node)
{
    return HCSumUnpackedSizes(node);
}
