/*
 * Sets up the tree of a classic Mac archive, sums its sizes and turns the nodes chosen for
 * extraction into work items. The tree begins as a root alone, filed under "/", and both sums
 * start from that root. Records are read through the HCEntryRecord interface, with the Mac values
 * fetched by key and defaults put in for missing ones.
 */
#include "HCSitTreeModel.h"

#include "HCFreeName.h"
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
    // A virtual call made here, not left to the base constructor, which could not reach this
    // class's version.
    initializeRootAndNodes();
}

HCSitTreeModel::~HCSitTreeModel() = default;

void HCSitTreeModel::initializeRootAndNodes()
{
    VFNodePtr root = makeRoot(true);
    // The map takes its copy before the pointer is moved into setRoot.
    setNodes(HCNodeMap{{QStringLiteral("/"), root}});
    setRoot(std::move(root));
}

void HCSitTreeModel::calculateSizesForAllNodes()
{
    allCompressedSizesForNode(root());
    allUncompressedSizesForNode(root());
}

namespace {
// An unset or unreadable date becomes the current time.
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
    // Runs for a listed record and fills slots by HCSitItem position, so whoever reads the list
    // must use the same enum.
    listExtractedNodes(nodes, destination, [](const HCEntryRecord& record, const QString& path, std::optional<qint64> seconds) {
        const bool leaf = record.isLeaf();
        QVariantList value(HCSitItem::Count);
        value[HCSitItem::Path] = path;
        value[HCSitItem::ModifDate] = extractionDate(seconds);
        value[HCSitItem::CreatDate] = dateOr(record.value(HCCreatDateKey));
        value[HCSitItem::ResForkIndex] = record.indexOfResFork();
        value[HCSitItem::Leaf] = leaf;
        value[HCSitItem::Encrypted] = record.isEncrypted();
        // Drops the first character of the full name.
        value[HCSitItem::Name] = record.fullName().mid(1);
        value[HCSitItem::Size] = leaf ? record.sizeNumber() : quint64(0);
        value[HCSitItem::FDType] = record.fdType();
        value[HCSitItem::FinderFlags] = record.value(HCFinderFlagsKey).isValid()
            ? quint16(record.value(HCFinderFlagsKey).toUInt())
            : quint16(0);
        value[HCSitItem::ResForkSize] =
            leaf ? record.value(QStringLiteral("ResForkSizeNumber")).toULongLong() : quint64(0);
        return value;
    });
}
