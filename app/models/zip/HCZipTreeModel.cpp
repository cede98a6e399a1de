/*
 * Sets up the ZIP tree with its root and fills in packed and unpacked totals through the shared
 * summing helpers, each started at the root.
 */
#include "HCZipTreeModel.h"

#include "HCTreeSizes.h"

#include <utility>
#include <vector>

HCZipTreeModel::HCZipTreeModel(HCModelDocument* document)
    : HCTreeModel(document)
{
    initializeRootAndNodes();
}

HCZipTreeModel::~HCZipTreeModel() = default;

void HCZipTreeModel::initializeRootAndNodes()
{
    VFNodePtr root = makeRoot(true);
    // The map and the model share this one root node; it goes into the map before the move below
    // empties the pointer.
    setNodes(HCNodeMap{{QStringLiteral("/"), root}});
    setRoot(std::move(root));
}

void HCZipTreeModel::calculateSizesForAllNodes()
{
    allCompressedSizesForNode(root());
    allUncompressedSizesForNode(root());
}


quint64 HCZipTreeModel::allCompressedSizesForNode(VFNode* node)
{
    // A folder starts from its own partner's packed size.
    return HCSumPackedSizes(node, true);
}

quint64 HCZipTreeModel::allUncompressedSizesForNode(VFNode* node)
{
    return HCSumUnpackedSizes(node);
}
