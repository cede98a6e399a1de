// Search by name.
#include "HCTreeModel.h"

// Empty until searching is built: the search finds nothing.
void HCTreeModel::searchForQuery(const QString&) {}

// Empty until searching is built.
void HCTreeModel::updateSearchResults(VFNode*) {}
