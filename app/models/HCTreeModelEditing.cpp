// Add, delete and rename requests.
#include "HCTreeModel.h"

#include "HCDiskModel.h"
#include "HCMainThread.h"
#include "NotificationCenter.h"
#include "SystemSound.h"

#include <QStringList>

#include <vector>

namespace {
// Null for a tree without a document, so the requests below test the result before each use.
HCDiskModel* diskModelOf(const HCTreeModel* tree)
{
    return tree->document() ? tree->document()->diskModel() : nullptr;
}

QString closingStatus(const HCTreeModel* tree)
{
    return tree->closingStatusInfo();
}

// The items of an add that stayed out for another of the same name and
// place, by their paths on disk: a few, and how many more.
QString leftOutOfAddWarning(const QStringList& paths)
{
    // With 25 paths, the first 20 are listed and " and 5 more" follows; with 20 or fewer, nothing
    // is appended.
    constexpr qsizetype kShown = 20;
    QString listed = paths.mid(0, kShown).join(QStringLiteral(", "));
    if (paths.size() > kShown)
        listed += HCTreeModel::tr(" and %1 more").arg(paths.size() - kShown);
    return HCTreeModel::tr("These items were not added, since another item added has the same name in the same "
                           "folder of the archive: %1")
        .arg(listed);
}

// The parent's count of hidden children follows the children that come and
// go, so that the views keep showing every visible one.
void adjustInvisibleCount(VFNode* parent, const VFNode* child, qint64 delta)
{
    HCEntryRecord* parentRecord = HCRecord(parent);
    const HCEntryRecord* childRecord = HCRecord(child);
    if (parentRecord && childRecord && childRecord->isInvisible())
        parentRecord->setInvisibleCount(parentRecord->invisibleCount() + delta);
}
}  // namespace

// Runs in three stages: addChildWithName() gathers the new and overwritten nodes in the working
// lists, the disk model writes the archive, and only then is the tree changed. A request that
// stops in the first stage therefore has nothing to undo in the tree.
void HCTreeModel::insertChildrenWithParams(const HCInsertParams& params)
{
    bool idle = false;
    // Test and claim are one atomic step, so of two workers starting together one goes on and the
    // other returns without a message. Every exit after this must clear the flag again, or no
    // later request could start.
    if (!m_processingDocument.compare_exchange_strong(idle, true))
        return;
    m_applyOverwriteToAll = false;
    m_totalBytes = 0;
    m_newNodes.clear();
    m_newFileNames.clear();
    m_overwrittenNodes.clear();
    m_leftOutOfAdd.clear();
    // The lists hold references to nodes, so each way out empties them rather than keeping the
    // nodes until the next request.
    auto releaseLists = [this] {
        m_newNodes = {};
        m_newFileNames = {};
        m_overwrittenNodes = {};
        m_leftOutOfAdd = {};
    };

    for (const QString& path : params.children) {
        if ((isDocumentClosing() || isDocumentCancelling()) && diskModelOf(this))
            diskModelOf(this)->abandonArchiving();
        // Closing is tested before cancelling: a closing document gets no status line, while a
        // cancelled one has its flag reset so that the next request does not stop at once.
        if (isDocumentClosing()) {
            m_processingDocument = false;
            releaseLists();
            return;
        }
        if (isDocumentCancelling()) {
            document()->setCancelling(false);
            m_processingDocument = false;
            if (document()->showsEntryCounts())
                performStatusInfo(closingStatus(this), false);
            releaseLists();
            return;
        }
        addChildWithName(path, params.parent.get(), params.foldersOnly);
    }

    HCDiskModel* disk = diskModelOf(this);
    if (disk)
        disk->archiveFiles(m_newFileNames, m_newNodes, m_overwrittenNodes.values());
    // The tree follows the archive: a cancel that comes after the archive
    // was rewritten no longer undoes anything.
    const bool changed = disk && disk->lastEditCommitted();
    if (changed) {
        // This call waits for the main thread, so it comes before the lock is taken: waiting with
        // the lock held could hang if the main thread wanted the same lock.
        performStatusInfo(tr("Updating archive..."), true);
        QMutexLocker lock(&m_nodesLock);
        // Old nodes leave before new ones are attached, so that a lookup by full name cannot
        // return a folder that is being replaced. The parent's count is adjusted first, since
        // removeChild() detaches the node from that parent.
        for (const VFNodePtr& node : std::as_const(m_overwrittenNodes)) {
            adjustInvisibleCount(node->parent(), node.get(), -1);
            removeChild(node.get());
        }
        // A new node's parent was there before or came earlier in the
        // request. The map of all nodes is made again only when next asked
        // for, not grown here node by node.
        QHash<QString, VFNode*> newFolders;
        // Adding "/docs" and then "/docs/a.txt" shows both lookups: "/docs" finds its parent in
        // the tree, while the file finds "/docs" in newFolders, as attachNewChild() enters nothing
        // in the name map. The raw pointers stay valid because m_newNodes still holds the nodes.
        for (const HCNewNode& record : std::as_const(m_newNodes)) {
            VFNode* parent = newFolders.value(record.parentFullName);
            if (!parent)
                parent = nodeForFullName(record.parentFullName);
            if (!parent)
                continue;
            attachNewChild(parent, record.node);
            if (!HCRecord(record.node.get())->isLeaf())
                newFolders.insert(HCRecord(record.node.get())->fullName(), record.node.get());
        }
        // A map made earlier, or by the lookups above, lacks the nodes just attached and must not
        // be used any longer.
        if (!m_newNodes.isEmpty())
            dropNodeMap();
    }
    if (disk && !m_overwrittenNodes.isEmpty())
        disk->reindexNodes();
    // Copied because releaseLists() empties the member before the warning is shown.
    const QStringList leftOut = m_leftOutOfAdd;
    releaseLists();
    // True only when there is a disk model, so `disk` needs no further test in this block.
    if (changed) {
        // The lambda holds the folder by VFNodePtr, which keeps it alive until the main thread
        // gets to it, as this call does not wait.
        HCPerformOnMainThread(this, [this, parent = params.parent] { noteOfNewArchivedNode(parent.get()); }, false);
        if (!disk->finishesArchiveInClose())
            SystemSound::play(QStringLiteral("VolumeMount"));
        if (!leftOut.isEmpty())
            disk->reportWarning(leftOutOfAddWarning(leftOut));
    }
    // A cancel that arrived too late to stop this request must not stop the next one.
    if (document())
        document()->setCancelling(false);
    m_processingDocument = false;
    if (!document() || document()->showsEntryCounts())
        performStatusInfo(closingStatus(this), true);
}

// Lists the node with everything below it, because removeChild() takes only the one name out of
// the map. Keys are full names, so a node reached twice is held once.
void HCTreeModel::addToOverwrittenNodes(VFNode* node)
{
    std::vector<VFNode*> pending{node};
    while (!pending.empty()) {
        VFNode* next = pending.back();
        pending.pop_back();
        if (!next)
            continue;
        m_overwrittenNodes.insert(HCRecord(next)->fullName(), VFNodePtr(next));
        for (int i = 0; i < next->numberOfChildren(); ++i)
            pending.push_back(next->childAtIndex(i));
    }
}

// Sorting and sizes come before the notification, so that its observers find the tree finished.
void HCTreeModel::noteOfNewArchivedNode(VFNode* folder)
{
    sortChildrenOfNode(folder, m_showInvisibleFiles, true);
    calculateSizesForAllNodes();
    NotificationCenter::defaultCenter().post(HCTreeModelFileArchivedNotification, this,
                                             {{"node", QVariant::fromValue(VFNodePtr(folder))}});
}

// Changes only the tree, not the full-name map; a caller must drop or update the map itself.
void HCTreeModel::attachNewChild(VFNode* parent, const VFNodePtr& child)
{
    adjustInvisibleCount(parent, child.get(), +1);
    parent->addChild(child);
}

void HCTreeModel::addChildWithName(const QString&, VFNode*, bool) {}

void HCTreeModel::deleteNodes(const QList<VFNodePtr>& nodes)
{
    // An archive that cannot change keeps its entries in view too: its
    // model writes nothing, and taking them out would say it had.
    if (const HCDiskModel* disk = diskModelOf(this); disk && !disk->areFilesDeletable())
        return;
    bool idle = false;
    if (!m_processingDocument.compare_exchange_strong(idle, true))
        return;
    // Taken now, because the nodes lose their parent once removed. Only the first node's parent is
    // kept, and it is the folder refreshed at the end.
    const VFNodePtr parent(nodes.isEmpty() ? nullptr : nodes.first()->parent());
    m_deletedNodes.clear();
    prepareDeletedNodesWithNodes(nodes);
    // The preparation may have stopped early for either flag and left a partial list, so both are
    // tested before anything is handed to the disk model.
    if (isDocumentClosing()) {
        m_processingDocument = false;
        m_deletedNodes = {};
        return;
    }
    if (isDocumentCancelling()) {
        m_processingDocument = false;
        performStatusInfo(closingStatus(this), false);
        document()->setCancelling(false);
        m_deletedNodes = {};
        return;
    }

    HCDiskModel* disk = diskModelOf(this);
    if (disk)
        disk->deleteFilesForNodes(m_deletedNodes);
    if (disk && disk->lastEditCommitted()) {
        QMutexLocker lock(&m_nodesLock);
        // The list holds folders and their contents alike, so every descendant's name leaves the
        // map too.
        for (const VFNodePtr& node : std::as_const(m_deletedNodes)) {
            adjustInvisibleCount(node->parent(), node.get(), -1);
            removeChild(node.get());
        }
        lock.unlock();
        SystemSound::play(QStringLiteral("EmptyTrash"));
    }
    m_deletedNodes = {};
    if (disk)
        disk->reindexNodes();
    if (document())
        document()->setCancelling(false);
    m_processingDocument = false;
    // Waits, so that the tree is sorted and its sizes recomputed before the closing line is made.
    HCPerformOnMainThread(this, [this, parent] { noteOfNewArchivedNode(parent.get()); }, true);
    performStatusInfo(closingStatus(this), true);
}

void HCTreeModel::prepareDeletedNodesWithNodes(const QList<VFNodePtr>& nodes)
{
    // Depth first, each folder before its contents, over a stack of its own:
    // archives can nest deeper than a thread's stack.
    std::vector<VFNodePtr> pending(nodes.crbegin(), nodes.crend());
    // The stack is filled in reverse so that items come off in order. For a selected folder A
    // holding x and y, then B, the list becomes A, x, y, B.
    while (!pending.empty()) {
        if (isDocumentClosing() || isDocumentCancelling())
            return;
        VFNodePtr node = std::move(pending.back());
        pending.pop_back();
        const HCEntryRecord* record = HCRecord(node.get());
        // One line a second: a large folder would flood the main thread.
        if (m_updateStatusInfo)
            performStatusInfo(tr("Preparing: %1").arg(record->fullName()), false);
        m_deletedNodes.append(node);
        if (!record->isLeaf())
            for (int i = node->numberOfChildren() - 1; i >= 0; --i)
                pending.emplace_back(node->childAtIndex(i));
    }
}

namespace {
// A name that the archive can hold beside its siblings without becoming
// another path.
// Why a node cannot take the name; empty when it can.
QString refusalOfNewName(const VFNode* node, const QString& name)
{
    if (name.isEmpty())
        return HCTreeModel::tr("A name cannot be empty.");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return HCTreeModel::tr("\".\" and \"..\" name folders themselves, not an item in them.");
    if (name.contains(u'/'))
        return HCTreeModel::tr("A name cannot hold \"/\", which separates folders.");
    if (name.contains(QChar(0)))
        return HCTreeModel::tr("A name cannot hold a NUL character.");
    const VFNode* parent = node->parent();
    // This refusal also guarantees renameNode() a parent, which it uses without a test further on.
    if (!parent)
        return HCTreeModel::tr("The top folder of the archive has no name to change.");
    for (int i = 0; i < parent->numberOfChildren(); ++i) {
        const VFNode* sibling = parent->childAtIndex(i);
        // The node itself is skipped, so its present name is not refused. The comparison is exact:
        // "readme" and "README" can stand side by side.
        if (sibling != node && HCRecord(sibling)->nameView() == name)
            return HCTreeModel::tr("An item named \"%1\" is already in this folder.").arg(name);
    }
    return {};
}
}  // namespace

void HCTreeModel::renameNode(VFNodePtr node, const QString& newName)
{
    if (!node)
        return;
    bool idle = false;
    if (!m_processingDocument.compare_exchange_strong(idle, true))
        return;
    HCEntryRecord* record = HCRecord(node.get());
    const VFNodePtr parent(node->parent());
    const QString refusal = refusalOfNewName(node.get(), newName);
    if (!refusal.isEmpty()) {
        m_processingDocument = false;
        if (HCDiskModel* disk = diskModelOf(this)) {
            // Both names go into one arg() call, so a "%2" within the old name is not taken for a
            // placeholder.
            const QString message = tr("Cannot rename \"%1\" to \"%2\".").arg(record->name(), newName) + u'\n' + refusal;
            HCPerformOnMainThread(disk, [disk, message] { disk->showFileIOError(message); }, false);
        }
        return;
    }
    m_totalBytes = record->sizeNumber();
    const QString oldName = record->name();
    // Set before the format hook, which expects the node to carry its new name. The full name
    // stays as it was until the archive is written, so going back means restoring this name alone.
    record->setName(newName);
    m_renamedNodes.clear();
    m_renamedFiles.clear();
    auto releaseLists = [this] {
        m_renamedNodes = {};
        m_renamedFiles = {};
    };
    renameNodeWithParentName(node.get(), HCRecord(parent.get())->fullName());

    if (isDocumentClosing()) {
        m_processingDocument = false;
        releaseLists();
        return;
    }
    if (isDocumentCancelling()) {
        record->setName(oldName);
        m_processingDocument = false;
        performStatusInfo(closingStatus(this), false);
        document()->setCancelling(false);
        releaseLists();
        return;
    }

    HCDiskModel* disk = diskModelOf(this);
    if (disk)
        disk->renameFiles(m_renamedFiles);
    if (disk && disk->lastEditCommitted()) {
        QMutexLocker lock(&m_nodesLock);
        // Renaming "/a/old" to "new" also turns "/a/old/x" into "/a/new/x", provided the format
        // hook listed that node; nothing here looks for descendants.
        for (const HCRenamedNode& renamed : std::as_const(m_renamedNodes)) {
            HCRecord(renamed.node.get())->setFullName(renamed.newFullName);
            // A map not made yet is made from the new names.
            if (m_nodeMapValid.load(std::memory_order_acquire)) {
                m_nodes.remove(renamed.oldFullName);
                m_nodes.insert(renamed.newFullName, renamed.node);
            }
        }
    } else {
        // Without a disk model or a committed edit the archive still has the old name, and the
        // node returns to it.
        record->setName(oldName);
    }
    releaseLists();
    if (disk)
        disk->reindexNodes();
    m_processingDocument = false;
    if (!isDocumentClosing()) {
        // Not recursive: one name in this folder changed, and the order inside its subfolders is
        // unaffected.
        sortChildrenOfNode(parent.get(), m_showInvisibleFiles, false);
        performStatusInfo(closingStatus(this), true);
    }
    HCPerformOnMainThread(this, [this, parent] { postRenameNotification(parent.get()); }, false);
    if (document())
        document()->setCancelling(false);
}

// Posts the same notification as an add, but without sorting or sizes: renameNode() has sorted the
// folder already.
void HCTreeModel::postRenameNotification(VFNode* folder)
{
    NotificationCenter::defaultCenter().post(HCTreeModelFileArchivedNotification, this,
                                             {{"node", QVariant::fromValue(VFNodePtr(folder))}});
}

// With this default both rename lists stay empty, and the disk model receives an empty map.
void HCTreeModel::renameNodeWithParentName(VFNode*, const QString&) {}
