// Add, delete and rename requests.
#include "HCTreeModel.h"

// Empty until adding is built: the request returns without adding.
void HCTreeModel::insertChildrenWithParams(const HCInsertParams&) {}

// Empty until adding is built.
void HCTreeModel::addToOverwrittenNodes(VFNode*) {}

// Empty until adding is built.
void HCTreeModel::noteOfNewArchivedNode(VFNode*) {}

// Format hook; the base adds nothing.
void HCTreeModel::addChildWithName(const QString&, VFNode*, bool) {}

// Empty until deleting is built: the request returns without deleting.
void HCTreeModel::deleteNodes(const QList<VFNodePtr>&) {}

// Empty until deleting is built.
void HCTreeModel::prepareDeletedNodesWithNodes(const QList<VFNodePtr>&) {}

// Empty until renaming is built: the request returns without renaming.
void HCTreeModel::renameNode(VFNodePtr, const QString&) {}

// Empty until renaming is built.
void HCTreeModel::postRenameNotification(VFNode*) {}

// Format hook; the base renames nothing.
void HCTreeModel::renameNodeWithParentName(VFNode*, const QString&) {}
