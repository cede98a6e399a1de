// The tar side of extraction requests: the work list.
#include "HCTarTreeModel.h"

// Each entry is listed under its index with its path on disk, date, partner
// index and kind; folders the archive only implies carry negative indexes
// and are made before anything else.
void HCTarTreeModel::prepareExtractedNodesWithNodes(const QList<VFNodePtr>& nodes, const QString& destination)
{
    listExtractedEntries(nodes, destination);
}
