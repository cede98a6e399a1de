// The ZIP side of extraction requests: the work list.
#include "HCZipTreeModel.h"

#include "HCFreeName.h"
#include "HCSafeDestination.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSet>

#include <vector>

// Each entry is listed under its index with [path on disk, modification time
// in seconds, partner index], the partner left out when there is none (most
// entries: a million of them make a large list); folders too, so that their
// dates and metadata are set once their contents are out.
void HCZipTreeModel::prepareExtractedNodesWithNodes(const QList<VFNodePtr>& nodes, const QString& destination)
{
    listExtractedNodes(nodes, destination, [](const HCEntryRecord& record, const QString& path, std::optional<qint64> seconds) {
        const qint64 time = seconds ? *seconds : QDateTime::currentSecsSinceEpoch();
        const qint64 partner = record.indexOfResFork();
        return partner == -1 ? QVariantList{path, time} : QVariantList{path, time, partner};
    });
}
