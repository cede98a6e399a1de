// Extraction requests: extract into a folder, extract and open.
#include "HCTreeModel.h"

// Empty until extraction is built: the request returns without extracting.
void HCTreeModel::extractNodesToDestination(const QList<VFNodePtr>&, const QString&) {}

// Empty until extraction is built.
void HCTreeModel::extractNodesOpenWithApp(const QList<VFNodePtr>&, const QString&) {}

// Format hook; the base lists nothing.
void HCTreeModel::prepareExtractedNodesWithNodes(const QList<VFNodePtr>&, const QString&) {}
