/*
 * Keeps the tree of a disk image and prepares the lists that later work on the volume uses:
 * entries to extract, disk items to add, nodes to rename. Adding and renaming walk their subtree
 * with an explicit stack and append to lists held by the base class, parents ahead of their
 * contents. Adding may stop to ask about a name that is already in the tree, so it has to run
 * where it can wait while the main thread shows the question. Folder sizes are summed by a similar
 * walk that finishes children before their parent.
 */
#include "HCDmgTreeModel.h"

#include "HCDmgDiskModel.h"
#include "HCDmgVolumeItem.h"
#include "HCMainThread.h"
#include "HCModelDocument.h"

#include <QDir>
#include <QFileInfo>
#include <QVariantList>

#include <optional>
#include <vector>

const QString HCDmgTreeModel::kOldFileNameKey = QStringLiteral("oldFileName");
const QString HCDmgTreeModel::kNewFileNameKey = QStringLiteral("newFileName");

namespace {
// The root's name already ends in the separator: "/" and "a" give "/a", while "/a" and "b" give
// "/a/b".
QString childFullName(const QString& parentFullName, const QString& name)
{
    return parentFullName == QLatin1String("/") ? u'/' + name : parentFullName + u'/' + name;
}

// "._NAME" beside NAME holds NAME's metadata; it is not an item of its own.
bool isSidecar(const QString& path)
{
    // A "._NAME" without its NAME in the same folder is an ordinary item, and so is one called
    // just "._".
    const QFileInfo info(path);
    const QString name = info.fileName();
    return name.startsWith(QLatin1String("._")) && name.size() > 2
           && QFileInfo(info.path() + u'/' + name.mid(2)).exists();
}
}  // namespace

HCDmgTreeModel::HCDmgTreeModel(HCModelDocument* document)
    : HCTreeModel(document)
{
    initializeRootAndNodes();
}

HCDmgTreeModel::~HCDmgTreeModel() = default;

void HCDmgTreeModel::initializeRootAndNodes()
{
    VFNodePtr root = makeRoot(false);
    HCNodeMap map;
    map.insert(QStringLiteral("/"), root);
    setRoot(root);
    setNodes(std::move(map));
}

void HCDmgTreeModel::calculateSizesForAllNodes()
{
    allSizesForNode(root());
}

// Returns the total and stores each node's size on the way. A folder holding files of 3 and 5
// bytes gets 8, which is then added to its parent's frame. A null node gives 0.
quint64 HCDmgTreeModel::allSizesForNode(VFNode* node)
{
    if (!node)
        return 0;
    // Children before parents, over a stack of its own.
    struct Frame {
        VFNode* node;
        int next;
        quint64 sum;
    };
    std::vector<Frame> stack{{node, 0, 0}};
    quint64 result = 0;
    while (!stack.empty()) {
        Frame& top = stack.back();
        HCEntryRecord* record = HCRecord(top.node);
        if (record && record->isLeaf()) {
            top.sum = record->sizeNumber();
        } else if (top.next < top.node->numberOfChildren()) {
            // `next` moves on before the push, so the parent resumes at the following child.
            // push_back() may move the frames, which leaves `top` dangling; hence the `continue`
            // right after it.
            VFNode* child = top.node->childAtIndex(top.next++);
            stack.push_back({child, 0, 0});
            continue;
        }
        // Copied out, because pop_back() destroys the frame that `top` refers to.
        const quint64 size = top.sum;
        if (record) {
            record->setSizeNumber(size);
            record->setSizeText();
        }
        stack.pop_back();
        if (stack.empty())
            result = size;
        else
            stack.back().sum += size;
    }
    return result;
}

void HCDmgTreeModel::prepareExtractedNodesWithNodes(const QList<VFNodePtr>& nodes, const QString& destination)
{
    // Read from the image's catalog, entries are known by their index there:
    // one compact item each, no name to look up again.
    const auto* disk = document() ? qobject_cast<const HCDmgDiskModel*>(document()->diskModel()) : nullptr;
    if (disk && disk->listsFromCatalog()) {
        listExtractedEntries(nodes, destination);
        return;
    }
    // An attached volume is read by the entries' names.
    listExtractedNodes(nodes, destination, [](const HCEntryRecord& record, const QString& path, std::optional<qint64>) {
        return QVariantList{path, record.fullName()};
    });
}

void HCDmgTreeModel::addChildWithName(const QString& path, VFNode* parent, bool foldersOnly)
{
    if (!parent || isSidecar(path))
        return;
    addDiskItem(path, HCRecord(parent)->fullName(), foldersOnly);
}

// Walks one disk item and its contents, and records what is to be added; the tree itself is not
// changed here. Closing or cancelling ends the walk between items and leaves what was recorded so
// far in the lists.
void HCDmgTreeModel::addDiskItem(const QString& topPath, const QString& topParent, bool foldersOnly)
{
    std::vector<std::pair<QString, QString>> pending{{topPath, topParent}};
    while (!pending.empty()) {
        if (isDocumentClosing() || isDocumentCancelling())
            return;
        // Moved into values of its own before pop_back() removes the element.
        const auto [path, parentFullName] = std::move(pending.back());
        pending.pop_back();
        std::unique_ptr<HCEntryRecord> record = HCDmgRecordForItem(path, HCDmgItemPlace::UserDisk);
        // Items that cannot be read are passed over without a message. With `foldersOnly`
        // everything but directories is skipped, links included.
        if (!record || (foldersOnly && record->isLeaf()))
            continue;
        const QString name = QFileInfo(path).fileName();
        const QString fullName = childFullName(parentFullName, name);
        record->setFullName(fullName);
        const bool folder = !record->isLeaf();
        const quint64 size = record->sizeNumber();
        if (isStatusInfoUpdateEnabled())
            performStatusInfo(tr("Preparing: %1").arg(name), false);
        // The record moves into the node here, so `folder` and `size` had to be read before.
        VFNodePtr node = VFNode::treeNodeWithContent(std::move(record));

        VFNode* existing = nullptr;
        if (VFNode* parentNode = nodeForFullName(parentFullName))
            for (int i = 0; i < parentNode->numberOfChildren() && !existing; ++i)
                if (HCRecord(parentNode->childAtIndex(i))->nameView() == name)
                    existing = parentNode->childAtIndex(i);
        bool take = true;
        // An item already marked as overwritten is taken without asking again.
        if (existing && !overwrittenNodes().contains(fullName)) {
            if (!applyOverwriteToAll()) {
                // The pause is set before the question is posted; set afterwards, it could undo an
                // answer that came quickly.
                setInfoPaused(true);
                HCPerformOnMainThread(this, [this, name] { showOverwriteInfo(name, true); }, false);
                waitWhileInfoPaused();
                if (isDocumentClosing() || isDocumentCancelling())
                    return;
            }
            // Either the answer just given or, when it applies to all, the earlier one.
            take = overwrite();
            if (take)
                addToOverwrittenNodes(existing);
        }
        if (take) {
            // The node and its path are appended together, so the two lists stay in step. A folder
            // comes before its contents because it is popped first.
            newNodes().append({node, parentFullName, {}});
            newFileNames().append(path);
            addToTotalBytes(size);
        }
        if (folder) {
            // A kept folder takes the new contents in: each clash is asked.
            QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                     QDir::Name);
            // Pushed in reverse, so that the stack gives the names back in order: c, b, a go in
            // and a, b, c come out.
            for (auto it = names.crbegin(); it != names.crend(); ++it) {
                const QString child = path + u'/' + *it;
                if (!isSidecar(child))
                    pending.emplace_back(child, fullName);
            }
        }
    }
}

// Records the move of a node under a new parent, without changing the tree. With "/a" going under
// "/b", the node is listed as "/b/a" and its child "/a/c" as "/b/a/c".
void HCDmgTreeModel::renameNodeWithParentName(VFNode* node, const QString& parentFullName)
{
    if (!node)
        return;
    const HCEntryRecord* record = HCRecord(node);
    performStatusInfo(tr("Preparing: %1").arg(record->fullName()), false);
    const QString newFullName = childFullName(parentFullName, record->name());
    renamedFiles()[kOldFileNameKey] = record->fullName();
    // The new name is stored without its leading slash, "b/a" for "/b/a"; the old one is stored
    // just as the record has it.
    renamedFiles()[kNewFileNameKey] = newFullName.mid(1);
    std::vector<std::pair<VFNode*, QString>> pending{{node, parentFullName}};
    while (!pending.empty()) {
        auto [next, parent] = pending.back();
        pending.pop_back();
        const HCEntryRecord* r = HCRecord(next);
        const QString full = childFullName(parent, r->name());
        renamedNodes().append({VFNodePtr(next), r->fullName(), full});
        // Children are pushed last to first, so the list keeps their order in the tree, each
        // parent before its children.
        for (int i = next->numberOfChildren() - 1; i >= 0; --i)
            pending.emplace_back(next->childAtIndex(i), full);
    }
}
