// The tar side of extraction requests: the work list.
#include "HCTarTreeModel.h"

#include "HCFreeName.h"
#include "HCSafeDestination.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSet>

#include <vector>

// Each entry is listed under its index with [path on disk, date, partner
// index, leaf, size]; folders the archive only implies carry negative
// indexes and are made before anything else.
void HCTarTreeModel::prepareExtractedNodesWithNodes(const QList<VFNodePtr>& nodes, const QString& destination)
{
    listExtractedNodes(nodes, destination, [](const HCEntryRecord& record, const QString& path, std::optional<qint64> seconds) {
        const quint64 size = record.isLeaf() ? record.sizeNumber() : 0;
        return QVariantList{path, extractionDate(seconds), record.indexOfResFork(), record.isLeaf(), qulonglong(size)};
    });
}
