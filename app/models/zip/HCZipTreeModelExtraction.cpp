// The ZIP side of extraction requests: the work list.
#include "HCZipTreeModel.h"

#include "HCFreeName.h"
#include "HCSafeDestination.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSet>

#include <vector>

// Each entry is listed under its index with [path on disk, date, partner
// index]; folders too, so that their dates and metadata are set once their
// contents are out.
void HCZipTreeModel::prepareExtractedNodesWithNodes(const QList<VFNodePtr>& nodes, const QString& destination)
{
    listExtractedNodes(nodes, destination, [](const HCEntryRecord& record, const QString& path, const QDateTime& date) {
        return QVariantList{path, date, record.indexOfResFork()};
    });
}
