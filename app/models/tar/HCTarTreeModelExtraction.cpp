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
    struct Pending {
        VFNodePtr node;
        QString folder;
        qsizetype levels;
    };
    std::vector<Pending> pending;
    for (auto it = nodes.crbegin(); it != nodes.crend(); ++it)
        pending.push_back({*it, destination, 0});
    QSet<QString> topNames;
    QElapsedTimer sinceStatus;
    while (!pending.empty()) {
        const Pending next = std::move(pending.back());
        pending.pop_back();
        if (isDocumentClosing() || isDocumentCancelling())
            return;
        const HCEntryRecord* record = HCRecord(next.node.get());
        if (!record)
            continue;
        const QList<VFNodePtr> children = next.node->children();
        if (next.node.get() == root()) {
            for (auto it = children.crbegin(); it != children.crend(); ++it)
                pending.push_back({*it, next.folder, 0});
            continue;
        }
        const QString name = record->name();
        const bool top = next.levels == 0;
        const qsizetype levels = next.levels + 1;
        const bool fits = HCSafeDestination::fits(next.folder.size() - destination.size(), next.levels);
        const QString placed = top ? HCFreeName(name, topNames) : name;
        const QString path = fits ? next.folder + u'/' + placed : next.folder;
        const std::optional<qint64> seconds = record->modificationTime();
        const QDateTime date = seconds ? QDateTime::fromSecsSinceEpoch(*seconds) : QDateTime::currentDateTime();
        const quint64 size = record->isLeaf() ? record->sizeNumber() : 0;
        const bool added = extractedNodes()
                               .try_emplace(record->index(), QVariantList{path, date, record->indexOfResFork(),
                                                                          record->isLeaf(), qulonglong(size)})
                               .second;
        if (added && top)
            topNames.insert(placed);
        if (added)
            addToTotalBytes(size);
        if (isStatusInfoUpdateEnabled() && (!sinceStatus.isValid() || sinceStatus.elapsed() >= 1000)) {
            performStatusInfo(tr("Preparing: %1").arg(name), false);
            sinceStatus.start();
        }
        for (auto it = children.crbegin(); it != children.crend(); ++it)
            pending.push_back({*it, path, levels});
    }
}
