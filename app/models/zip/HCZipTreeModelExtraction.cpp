// The ZIP side of extraction requests: the work list.
#include "HCZipTreeModel.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <vector>

// Each entry is listed under its index with [path on disk, date, partner
// index]; folders too, so that their dates and metadata are set once their
// contents are out.
void HCZipTreeModel::prepareExtractedNodesWithNodes(const QList<VFNodePtr>& nodes, const QString& destination)
{
    struct Pending {
        VFNodePtr node;
        QString folder;
    };
    // A stack, not recursion: archives can nest deeper than a thread's stack.
    std::vector<Pending> pending;
    for (auto it = nodes.crbegin(); it != nodes.crend(); ++it)
        pending.push_back({*it, destination});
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
                pending.push_back({*it, next.folder});
            continue;
        }
        const QString name = record->name();
        const QString path = next.folder + u'/' + name;
        const std::optional<qint64> seconds = record->modificationTime();
        const QDateTime date = seconds ? QDateTime::fromSecsSinceEpoch(*seconds) : QDateTime::currentDateTime();
        const bool added =
            extractedNodes().try_emplace(record->index(), QVariantList{path, date, record->indexOfResFork()}).second;
        // A node selected together with its folder is counted once.
        if (added && record->isLeaf())
            addToTotalBytes(record->sizeNumber());
        // Workers post faster than the main thread mutes the line: hold back
        // to one line a second here as well.
        if (isStatusInfoUpdateEnabled() && (!sinceStatus.isValid() || sinceStatus.elapsed() >= 1000)) {
            performStatusInfo(tr("Preparing: %1").arg(name), false);
            sinceStatus.start();
        }
        if (!record->isLeaf())
            for (auto it = children.crbegin(); it != children.crend(); ++it)
                pending.push_back({*it, path});
    }
}
