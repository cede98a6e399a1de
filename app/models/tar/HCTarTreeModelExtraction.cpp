// The tar side of extraction requests: the work list.
#include "HCTarTreeModel.h"

#include "HCSafeDestination.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSet>

#include <vector>

namespace {
// The name a selected entry takes beside others of the same name: "a 2.txt",
// "a 3.txt", as files copied side by side are named.
QString freeName(const QString& name, QSet<QString>& taken)
{
    if (!taken.contains(name))
        return name;
    const QString extension = HCPathExtension(name);
    const QString stem = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
    for (int number = 2;; ++number) {
        QString candidate = stem + u' ' + QString::number(number);
        if (!extension.isEmpty())
            candidate += u'.' + extension;
        if (!taken.contains(candidate))
            return candidate;
    }
}
}  // namespace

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
        const QString placed = top ? freeName(name, topNames) : name;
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
