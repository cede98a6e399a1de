#include "HCSitTreeModel.h"

#include "HCFreeName.h"
#include "HCSafeDestination.h"
#include "HCSitDiskModel.h"
#include "HCTreeSizes.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSet>

#include <utility>
#include <vector>

HCSitTreeModel::HCSitTreeModel(HCModelDocument* document)
    : HCTreeModel(document)
{
    initializeRootAndNodes();
}

HCSitTreeModel::~HCSitTreeModel() = default;

void HCSitTreeModel::initializeRootAndNodes()
{
    VFNodePtr root = makeRoot(true);
    setNodes(HCNodeMap{{QStringLiteral("/"), root}});
    setRoot(std::move(root));
}

void HCSitTreeModel::calculateSizesForAllNodes()
{
    allCompressedSizesForNode(root());
    allUncompressedSizesForNode(root());
}

namespace {
QDateTime dateOr(const QVariant& value)
{
    const QDateTime date = value.toDateTime();
    return date.isValid() ? date : QDateTime::currentDateTime();
}
}  // namespace

quint64 HCSitTreeModel::allCompressedSizesForNode(VFNode* node)
{
    return HCSumPackedSizes(node, false);
}

quint64 HCSitTreeModel::allUncompressedSizesForNode(VFNode* node)
{
    return HCSumUnpackedSizes(node);
}

void HCSitTreeModel::prepareExtractedNodesWithNodes(const QList<VFNodePtr>& nodes, const QString& destination)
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
        const bool fits = HCSafeDestination::fits(next.folder.size() - destination.size(), next.levels);
        const QString placed = top ? HCFreeName(name, topNames) : name;
        const QString path = fits ? next.folder + u'/' + placed : next.folder;
        const bool leaf = record->isLeaf();
        const std::optional<qint64> modified = record->modificationTime();
        QVariantList value(HCSitItem::Count);
        value[HCSitItem::Path] = path;
        value[HCSitItem::ModifDate] = modified ? QDateTime::fromSecsSinceEpoch(*modified) : QDateTime::currentDateTime();
        value[HCSitItem::CreatDate] = dateOr(record->value(HCCreatDateKey));
        value[HCSitItem::ResForkIndex] = record->indexOfResFork();
        value[HCSitItem::Leaf] = leaf;
        value[HCSitItem::Encrypted] = record->isEncrypted();
        value[HCSitItem::Name] = record->fullName().mid(1);
        value[HCSitItem::Size] = leaf ? record->sizeNumber() : quint64(0);
        value[HCSitItem::FDType] = record->fdType();
        value[HCSitItem::FinderFlags] = record->value(HCFinderFlagsKey).isValid()
            ? quint16(record->value(HCFinderFlagsKey).toUInt())
            : quint16(0);
        value[HCSitItem::ResForkSize] =
            leaf ? record->value(QStringLiteral("ResForkSizeNumber")).toULongLong() : quint64(0);
        const bool added = extractedNodes().try_emplace(record->index(), std::move(value)).second;
        if (added && top)
            topNames.insert(placed);
        if (added && leaf)
            addToTotalBytes(record->sizeNumber());
        if (isStatusInfoUpdateEnabled() && (!sinceStatus.isValid() || sinceStatus.elapsed() >= 1000)) {
            performStatusInfo(tr("Preparing: %1").arg(name), false);
            sinceStatus.start();
        }
        for (auto it = children.crbegin(); it != children.crend(); ++it)
            pending.push_back({*it, path, next.levels + 1});
    }
}
