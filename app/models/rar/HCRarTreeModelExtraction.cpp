// The RAR side of extraction requests: the work list, and previews.
#include "HCRarTreeModel.h"

#include "HCDiskModel.h"
#include "HCEntryRecord.h"
#include "HCFreeName.h"
#include "HCFreeSpaceProbe.h"
#include "HCMainThread.h"
#include "HCRarExtraction.h"
#include "SupportFolder.h"
#include "Workspace.h"

#include <QAnyStringView>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <tuple>
#include <vector>


// One record under the destination: [destination, HCRarExtraction].
void HCRarTreeModel::prepareExtractedNodesWithNodes(const QList<VFNodePtr>& nodes, const QString& destination)
{
    QList<VFNodePtr> selected;
    for (const VFNodePtr& node : nodes) {
        if (node.get() == root())
            selected += node->children();
        else if (node)
            selected << node;
    }
    QSet<const VFNode*> selectedSet;
    for (const VFNodePtr& node : selected)
        selectedSet.insert(node.get());

    HCRarExtraction extraction;
    extraction.everything = selected.size() == root()->numberOfChildren() && selectedSet.size() == selected.size()
                            && std::all_of(selected.cbegin(), selected.cend(),
                                           [this](const VFNodePtr& node) { return node->parent() == root(); });
    extraction.selections.reserve(selected.size());
    // At least one item each; a folder's grow the list further.
    extraction.expected.reserve(selected.size());
    // Items of one folder, each chosen once, have names of their own: only
    // items of several folders can meet one another's names at the top.
    const bool oneFolder = selectedSet.size() == selected.size() && std::all_of(selected.cbegin(), selected.cend(), [&selected](const VFNodePtr& node) {
        return node->parent() == selected.front()->parent();
    });
    QSet<QString> topNames;
    if (!oneFolder)
        topNames.reserve(selected.size());
    QElapsedTimer sinceStatus;
    // A stack, not recursion: archives can nest deeper than a thread's stack.
    // One for all the selection: most items are a file alone. The flag: the
    // item hangs below a file.
    std::vector<std::tuple<const VFNode*, QString, bool>> pending;
    for (const VFNodePtr& node : selected) {
        if (isDocumentClosing() || isDocumentCancelling())
            return;
        const HCEntryRecord* record = HCRecord(node.get());
        if (!record)
            continue;
        // Selected with its folder: it comes out inside it, once.
        bool inSelectedFolder = false;
        for (const VFNode* parent = node->parent(); parent && !inSelectedFolder; parent = parent->parent())
            inSelectedFolder = selectedSet.contains(parent);
        if (inSelectedFolder)
            continue;
        // Workers post faster than the main thread mutes the line: hold back
        // to one line a second here as well.
        if (isStatusInfoUpdateEnabled() && (!sinceStatus.isValid() || sinceStatus.elapsed() >= 1000)) {
            performStatusInfo(tr("Preparing: %1").arg(record->name()), false);
            sinceStatus.start();
        }
        HCRarSelection selection;
        selection.name = record->fullName();
        selection.name.remove(0, 1);
        const qsizetype slash = selection.name.lastIndexOf(u'/');
        selection.folder = slash < 0 ? QStringLiteral("") : selection.name.left(slash);
        // At the top the name is the whole key: one text serves both.
        const bool nameIsKey = slash < 0 && QAnyStringView::equal(record->nameView(), selection.name);
        const QString name = nameIsKey ? selection.name : record->name();
        selection.placedName = oneFolder ? name : HCFreeName(name, topNames);
        selection.withContents = node->numberOfChildren() > 0;
        if (!oneFolder)
            topNames.insert(selection.placedName);
        selection.firstExpected = extraction.expected.size();

        pending.emplace_back(node.get(), selection.placedName, false);
        while (!pending.empty()) {
            const auto [item, path, belowFile] = std::move(pending.back());
            pending.pop_back();
            const HCEntryRecord* itemRecord = HCRecord(item);
            if (!itemRecord)
                continue;
            // Out of view below a file's name: the file is what comes out.
            if (belowFile) {
                extraction.belowFiles << itemRecord->fullName().mid(1);
            } else if (itemRecord->indexOfResFork() != -1) {
                const QString member = itemRecord->value(HCResForkNameKey).toString();
                if (!member.isEmpty())
                    extraction.partners << HCRarPartner{member, path};
            }
            if (itemRecord->isLeaf() && !belowFile) {
                // A selected file is its own item: its texts are shared, not made again.
                extraction.expected << HCRarExpectedItem{item == node.get() ? selection.name : itemRecord->fullName().mid(1),
                                                         path, itemRecord->isEncrypted()};
                addToTotalBytes(itemRecord->sizeNumber());
                addToUnwrittenBytes(itemRecord->sizeNumber() - itemRecord->bytesToWrite());
            }
            for (int i = item->numberOfChildren() - 1; i >= 0; --i) {
                const VFNode* child = item->childAtIndex(i);
                if (const HCEntryRecord* childRecord = HCRecord(child))
                    pending.emplace_back(child, path + u'/' + childRecord->name(), belowFile || itemRecord->isLeaf());
            }
        }
        selection.expectedCount = extraction.expected.size() - selection.firstExpected;
        extraction.selections << std::move(selection);
    }
    QStringList placed;
    placed.reserve(extraction.selections.size());
    for (const HCRarSelection& selection : std::as_const(extraction.selections))
        placed << selection.placedName;
    setExtractedTopNames(std::move(placed));
    extractedNodes().set(destination, QVariantList{destination, QVariant::fromValue(extraction)});
}

void HCRarTreeModel::extractNodesOpenWithApp(const QList<VFNodePtr>& nodes, const QString& application)
{
    if (isProcessingDocument())
        return;
    setProcessingDocument(true);
    // The selected items themselves, under the names they were placed under.
    previewNodes(nodes, SupportFolder::temporaryFolder(QStringLiteral("tempApp")), application,
                 [](const HCExtractedNodes& extracted) {
                     QStringList paths;
                     if (extracted.empty())
                         return paths;
                     const HCRarExtraction extraction = extracted.begin()->second.value(1).value<HCRarExtraction>();
                     for (const HCRarSelection& selection : extraction.selections)
                         paths << extracted.begin()->second.value(0).toString() + u'/' + selection.placedName;
                     return paths;
                 });
}
