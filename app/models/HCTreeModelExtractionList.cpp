// The extraction list of a request, built the same way for every format.

#include "HCTreeModel.h"
#include "HCFreeName.h"
#include "VFPathRule.h"

#include <QElapsedTimer>
#include <QSet>
#include <QStringBuilder>

#include <vector>

std::map<qint64, QString> HCTreeModel::fullNamesOfIndexes(const std::set<qint64>& indexes) const
{
    std::map<qint64, QString> names;
    std::vector<const VFNode*> pending{root()};
    while (!pending.empty() && names.size() < indexes.size()) {
        const VFNode* node = pending.back();
        pending.pop_back();
        if (!node)
            continue;
        if (const HCEntryRecord* record = HCRecord(node); record && node != root() && indexes.count(record->index()))
            names.emplace(record->index(), record->fullName().mid(1));
        for (int i = node->numberOfChildren() - 1; i >= 0; --i)
            pending.push_back(node->childAtIndex(i));
    }
    return names;
}

QDateTime HCTreeModel::extractionDate(std::optional<qint64> seconds)
{
    // In UTC: only the instant is used, and a local date looks the zone up for every entry.
    return seconds ? QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC) : QDateTime::currentDateTimeUtc();
}

void HCTreeModel::listExtractedNodes(const QList<VFNodePtr>& nodes, const QString& destination,
                                     const HCExtractedValueMaker& describe)
{
    walkExtractedNodes(nodes, destination, [&](const HCEntryRecord& record, const QString& path) {
        return extractedNodes().tryAdd(record.index(), describe(record, path, record.modificationTime()));
    });
}

void HCTreeModel::listExtractedEntries(const QList<VFNodePtr>& nodes, const QString& destination)
{
    extractedNodes().setEntryFolder(destination);
    walkExtractedNodes(nodes, destination, [&](const HCEntryRecord& record, const QString& path) {
        HCExtractedEntry entry;
        entry.index = record.index();
        entry.partner = record.indexOfResFork();
        entry.leaf = record.isLeaf();
        if (const std::optional<qint64> seconds = record.modificationTime()) {
            entry.seconds = *seconds;
            entry.dated = true;
        }
        return extractedNodes().tryAddEntry(entry, path);
    });
}

void HCTreeModel::walkExtractedNodes(const QList<VFNodePtr>& nodes, const QString& destination,
                                     const std::function<bool(const HCEntryRecord& record, const QString& path)>& add)
{
    struct Pending {
        VFNodePtr node;
        QString folder;
        qsizetype levels;
    };
    // A stack, not recursion: archives can nest deeper than a thread's stack.
    std::vector<Pending> pending;
    for (auto it = nodes.crbegin(); it != nodes.crend(); ++it)
        pending.push_back({*it, destination, 0});
    // Names taken in the destination itself: two selected entries of one
    // name (search hits in different folders) must not land on one path.
    QSet<QString> topNames;
    m_extractedTopNames = QStringList();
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
        // Beyond what the system can open, an entry keeps the path of its
        // first ancestor that is too deep: it is refused all the same, and
        // paths no longer grow with every level (no quadratic memory).
        const bool fits = VFPathRule::fits(size_t(next.folder.size() - destination.size()), size_t(next.levels));
        const QString placed = top ? HCFreeName(name, topNames) : name;
        const QString path = fits ? QString(next.folder % u'/' % placed) : next.folder;
        const bool added = add(*record, path);
        if (added && top) {
            topNames.insert(placed);
            m_extractedTopNames->append(placed);
        }
        // A node selected together with its folder is counted once.
        if (added && record->isLeaf()) {
            addToTotalBytes(record->sizeNumber());
            addToUnwrittenBytes(record->sizeNumber() - record->bytesToWrite());
        }
        // Workers post faster than the main thread mutes the line: hold back
        // to one line a second here as well.
        if (isStatusInfoUpdateEnabled() && (!sinceStatus.isValid() || sinceStatus.elapsed() >= 1000)) {
            performStatusInfo(tr("Preparing: %1").arg(name), false);
            sinceStatus.start();
        }
        // Entries stored below a file or a link of the same name hang below
        // its node: they are tried too, and reported if they cannot go there.
        for (auto it = children.crbegin(); it != children.crend(); ++it)
            pending.push_back({*it, path, next.levels + 1});
    }
}
