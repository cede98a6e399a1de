// The ZIP hooks of the add and rename requests.
#include "HCZipTreeModel.h"

// Empty until ZIP adding is built: builds no nodes.
void HCZipTreeModel::addChildWithName(const QString&, VFNode*, bool) {}

// Empty until ZIP renaming is built: lists nothing to rename.
void HCZipTreeModel::renameNodeWithParentName(VFNode*, const QString&) {}
