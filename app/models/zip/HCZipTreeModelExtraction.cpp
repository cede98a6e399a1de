// The ZIP side of extraction requests: the work list.
#include "HCZipTreeModel.h"

// Empty until ZIP extraction is built: lists nothing.
void HCZipTreeModel::prepareExtractedNodesWithNodes(const QList<VFNodePtr>&, const QString&) {}
