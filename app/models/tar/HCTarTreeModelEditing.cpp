// The tar hook of the add request: disk items become new nodes.
#include "HCTarTreeModel.h"

#include "HCDiskItemWalk.h"
#include "HCFileTypeCode.h"
#include "HCMainThread.h"
#include "HCTarDiskModel.h"
#include "VFAppleDouble.h"

#include <QFile>

#include <utility>

namespace {
QString joinFullName(const QString& parentFullName, const QString& name)
{
    QString fullName;
    fullName.reserve(parentFullName.size() + 1 + name.size());
    fullName.append(parentFullName);
    if (!parentFullName.endsWith(u'/'))
        fullName.append(u'/');
    return fullName.append(name);
}
}  // namespace

void HCTarTreeModel::addChildWithName(const QString& path, VFNode* parent, bool foldersOnly)
{
    if (!parent)
        return;
    if (newNodes().isEmpty()) {
        m_pendingNames.clear();
        m_pendingFiles.clear();
        m_allNamesPending = false;
        m_addedSources.clear();
        m_newFolders.clear();
    }
    const QVariantMap parameters = document() ? document()->fileParameters() : QVariantMap();
    const bool preserveMac = parameters.value(HCPreserveMacKey).toBool();
    // Once some items wait for the usual way, the rest join them.
    auto* disk = qobject_cast<HCTarDiskModel*>(document() ? document()->diskModel() : nullptr);
    m_writingWhileWalking = disk && !preserveMac
        && (disk->isAddingWhileWalking() || (newFileNames().isEmpty() && disk->beginAddWhileWalking()));
    if (m_writingWhileWalking && disk->isAddWhileWalkingStopped())
        return;
    QString cleanPath = path;
    while (cleanPath.size() > 1 && cleanPath.endsWith(u'/'))
        cleanPath.chop(1);
    addDiskItem(cleanPath, HCRecord(parent)->fullName(), preserveMac, foldersOnly);
}

bool HCTarTreeModel::confirmOverwrite(VFNode* existing, const QString& name)
{
    if (!applyOverwriteToAll()) {
        // Paused before asking, so that a quick answer is not lost.
        setInfoPaused(true);
        HCPerformOnMainThread(this, [this, name] { showOverwriteInfo(name, true); }, false);
        waitWhileInfoPaused();
        if (isDocumentClosing())
            return false;
    }
    if (!overwrite())
        return false;
    addToOverwrittenNodes(existing);
    return true;
}

void HCTarTreeModel::addDiskItem(const QString& path, const QString& parentFullName, bool preserveMac, bool foldersOnly)
{
    HCDiskItemWalkOptions options;
    options.preserveMac = preserveMac;
    options.foldersOnly = foldersOnly;
    // A link without its target is left out.
    options.skipDanglingLinks = true;
    auto* disk = m_writingWhileWalking ? qobject_cast<HCTarDiskModel*>(document()->diskModel()) : nullptr;
    options.openFiles = disk != nullptr;
    bool stopped = false;
    bool first = true;
    // Stored with the bytes the names have on disk, as peers write them,
    // also where they are not UTF-8: the folder the chosen item goes into,
    // then the item's path from where it was chosen.
    QByteArray storedPrefix = QStringView(parentFullName).sliced(1).toUtf8();
    if (!storedPrefix.isEmpty() && !storedPrefix.endsWith('/'))
        storedPrefix.append('/');
    const QByteArray chosenPath = QFile::encodeName(path);
    // An item handed over by a second name goes in under its own.
    const QByteArray chosenDiskName = document() ? document()->diskNameOf(path) : QByteArray();
    options.followLinkAtStart = !chosenDiskName.isEmpty();
    QByteArray chosenName;
    // Reused from item to item: no allocation of its own per item.
    QByteArray stored;
    // The new folder the last item went into, as most go where the one before went.
    QString lastFolderName;
    VFNode* lastFolder = nullptr;
    auto visit = [&, this, disk](const HCDiskItem& item, const QString& parentFullName) {
        const bool chosen = std::exchange(first, false);
        // A file's full name is made only where it is looked up.
        const bool named = item.isFolder || !disk || chosen || m_allNamesPending;
        const QString fullName = named ? joinFullName(parentFullName, item.name) : QString();
        auto record = std::make_unique<HCEntryRecord>();
        if (named)
            record->setFullName(fullName);
        else
            record->setFullName(parentFullName, item.name);
        if (chosen)
            chosenName = chosenDiskName.isEmpty() ? item.nativeName : chosenDiskName;
        const QByteArrayView below = chosen ? QByteArrayView() : QByteArrayView(item.nativeFolder).sliced(chosenPath.size());
        stored.resize(0);
        stored.append(storedPrefix).append(chosenName).append(below);
        if (!chosen)
            stored.append('/').append(item.nativeName);
        record->setFullNameInTar(item.isFolder ? stored + '/' : stored);
        record->setLeaf(!item.isFolder);
        record->setInvisible(item.name.startsWith(u'.') || (item.finderFlags & VFAppleDouble::kInvisibleFlag));
        record->setInvisibleCount(0);
        record->setModificationTime(qint64(item.st.st_mtime));
        const quint64 size = item.isFolder || item.isLink ? 0 : quint64(item.st.st_size) + item.forkSize;
        record->setSizeNumber(size);
        record->setSizeText();
        record->setMode(item.st.st_mode);
        record->setIndex(-1);
        record->setIndexOfResFork(-1);
        if (item.isFolder)
            record->setFolderType();
        else if (item.type != 0)
            record->setFDType(HCFileTypeForHFSTypeCode(item.type));
        else
            record->setExtensionType(false);
        // Written as met, the item shows as being archived instead.
        if (!disk && isStatusInfoUpdateEnabled())
            performStatusInfo(tr("Preparing: %1").arg(item.name), false);

        if (disk) {
            // The archive has no entries: only the request's own items can
            // clash, two chosen items of one name and then what lies below
            // them. Until that happens the chosen items' names tell the
            // others apart.
            bool take = true;
            if (chosen || m_allNamesPending) {
                take = !m_pendingNames.contains(fullName);
                if (!take && !m_allNamesPending) {
                    std::vector<const VFNode*> pending;
                    for (const HCNewNode& added : std::as_const(newNodes()))
                        pending.push_back(added.node.get());
                    while (!pending.empty()) {
                        const VFNode* node = pending.back();
                        pending.pop_back();
                        m_pendingNames.insert(HCRecord(node)->fullName());
                        if (HCRecord(node)->isLeaf())
                            m_pendingFiles.insert(HCRecord(node)->fullName());
                        for (int i = 0; i < node->numberOfChildren(); ++i)
                            pending.push_back(node->childAtIndex(i));
                    }
                    m_allNamesPending = true;
                }
            }
            // Kept out, a folder has nothing to merge into where a file
            // goes: its contents would go below that file.
            if (!take && leaveOutOfAdd(item.path, item.isFolder, m_pendingFiles.contains(fullName)) && item.isFolder)
                return QString();
            if (take && !isDocumentClosing()) {
                if (!disk->appendWalkedItem(item, stored, *record, totalBytes() + size)) {
                    stopped = true;
                    return fullName;
                }
                VFNodePtr node = VFNode::treeNodeWithContent(std::move(record));
                if (!chosen && (!lastFolder || parentFullName != lastFolderName)) {
                    lastFolder = m_newFolders.value(parentFullName);
                    lastFolderName = parentFullName;
                }
                if (!chosen && lastFolder) {
                    attachNewChild(lastFolder, node);
                } else {
                    newNodes().append({node, parentFullName, {}});
                }
                if (item.isFolder)
                    m_newFolders.insert(fullName, node.get());
                addToTotalBytes(size);
                if (chosen || m_allNamesPending) {
                    m_pendingNames.insert(fullName);
                    if (!item.isFolder)
                        m_pendingFiles.insert(fullName);
                }
            }
            return fullName;
        }
        bool take = !m_pendingNames.contains(fullName);
        if (!take && leaveOutOfAdd(item.path, item.isFolder, m_pendingFiles.contains(fullName)) && item.isFolder)
            return QString();
        if (take && !overwrittenNodes().contains(fullName))
            if (VFNode* existing = nodeForFullName(fullName)) {
                take = confirmOverwrite(existing, item.name);
                // Kept out, a folder has nothing to merge into where a file
                // stands: its contents would go below that file.
                if (!take && item.isFolder && HCRecord(existing)->isLeaf())
                    return QString();
            }
        if (take && !isDocumentClosing()) {
            newNodes().append({VFNode::treeNodeWithContent(std::move(record)), parentFullName, {}});
            newFileNames().append(item.path);
            m_addedSources.push_back({item.nativeFolder, item.nativeName, unsigned(item.st.st_mode & S_IFMT)});
            addToTotalBytes(size);
            m_pendingNames.insert(fullName);
            if (!item.isFolder)
                m_pendingFiles.insert(fullName);
        }
        // A folder that stays out still has its contents looked at: they
        // find their existing counterparts by full name.
        return fullName;
    };
    HCWalkDiskItems(path, parentFullName, options, visit,
                    [this, &stopped] { return stopped || isDocumentClosing() || isDocumentCancelling(); });
}
