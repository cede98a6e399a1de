// The ZIP hooks of the add and rename requests.
#include "HCZipTreeModel.h"

#include "HCAddedItemRules.h"
#include "HCDiskItemWalk.h"
#include "HCFileTypeCode.h"
#include "HCMainThread.h"
#include "HCZipMemberNames.h"
#include "VFAppleDouble.h"

#include <QFile>

#include <utility>
#include <vector>

void HCZipTreeModel::addChildWithName(const QString& path, VFNode* parent, bool foldersOnly)
{
    if (!parent)
        return;
    if (newNodes().isEmpty()) {
        m_pendingNames.clear();
        m_pendingFiles.clear();
    }
    const QVariantMap parameters = document() ? document()->fileParameters() : QVariantMap();
    AddOptions options;
    options.preserveMac = parameters.value(HCPreserveMacKey).toBool();
    options.foldersOnly = foldersOnly;
    options.comment = parameters.value(HCFileCommentKey).toString();
    QString cleanPath = path;
    while (cleanPath.size() > 1 && cleanPath.endsWith(u'/'))
        cleanPath.chop(1);
    addDiskItem(cleanPath, HCRecord(parent)->fullName(), options);
}

bool HCZipTreeModel::confirmOverwrite(VFNode* existing, const QString& name)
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

void HCZipTreeModel::addDiskItem(const QString& path, const QString& parentFullName, const AddOptions& options)
{
    HCDiskItemWalkOptions walk;
    walk.preserveMac = options.preserveMac;
    walk.foldersOnly = options.foldersOnly;
    // Names go in with the bytes they have on disk, also where they are not
    // UTF-8: the chosen item's own (an item handed over by a second name
    // has it from the document), then the names below it. Only a name that
    // its full name does not spell is kept beside the node, with the path
    // to read it by.
    QByteArray storedPrefix = QStringView(parentFullName).sliced(qMin<qsizetype>(1, parentFullName.size())).toUtf8();
    if (!storedPrefix.isEmpty() && !storedPrefix.endsWith('/'))
        storedPrefix.append('/');
    const QByteArray chosenPath = QFile::encodeName(path);
    QByteArray chosenName = document() ? document()->diskNameOf(path) : QByteArray();
    walk.followLinkAtStart = !chosenName.isEmpty();
    bool first = true;
    auto visit = [&, this](const HCDiskItem& item, const QString& parentFullName) {
        const QString fullName = HCZipJoinFullName(parentFullName, item.name);
        QVariantMap extra{{QStringLiteral("isSymLink"), item.isLink}};
        const bool chosen = std::exchange(first, false);
        if (chosen && chosenName.isEmpty())
            chosenName = item.nativeName;
        QByteArray stored = storedPrefix + chosenName;
        if (!chosen) {
            const QByteArray diskPath = item.nativeFolder + '/' + item.nativeName;
            stored.append(QByteArrayView(diskPath).sliced(chosenPath.size()));
            if (diskPath != QFile::encodeName(item.path))
                extra.insert(QStringLiteral("diskPath"), diskPath);
        }
        if (stored != HCZipMemberName(fullName, false).toUtf8())
            extra.insert(QStringLiteral("storedName"), stored);
        auto record = std::make_unique<HCEntryRecord>();
        record->setFullName(fullName);
        record->setLeaf(!item.isFolder);
        record->setInvisible(item.name.startsWith(u'.') || (item.finderFlags & VFAppleDouble::kInvisibleFlag));
        record->setInvisibleCount(0);
        record->setModificationTime(qint64(item.st.st_mtime));
        const quint64 size = item.isFolder ? 0 : quint64(item.st.st_size) + item.forkSize;
        record->setSizeNumber(size);
        record->setPackedNumber(0);
        record->setIndex(-1);
        record->setIndexOfResFork(-1);
        record->setComment(options.comment);
        if (item.isFolder) {
            record->setFolderType();
            record->setResForkPackedNumber(0);
        } else if (item.isLink) {
            record->setFDType(HCSymLinkType);
        } else if (item.type != 0) {
            record->setFDType(HCFileTypeForHFSTypeCode(item.type));
        } else {
            record->setExtensionType(false);
        }
        if (isStatusInfoUpdateEnabled())
            performStatusInfo(tr("Preparing: %1").arg(item.name), false);

        bool take = !m_pendingNames.contains(fullName);
        // Kept out, a folder has nothing to merge into where a file goes:
        // its contents would go below that file.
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
            newNodes().append({VFNode::treeNodeWithContent(std::move(record)), parentFullName, std::move(extra)});
            newFileNames().append(item.path);
            addToTotalBytes(size);
            m_pendingNames.insert(fullName);
            if (!item.isFolder)
                m_pendingFiles.insert(fullName);
        }
        // A folder that stays out still has its contents looked at: they
        // find their existing counterparts by full name.
        return fullName;
    };
    HCWalkDiskItems(path, parentFullName, walk, visit, [this] { return isDocumentClosing() || isDocumentCancelling(); });
}

void HCZipTreeModel::renameNodeWithParentName(VFNode* node, const QString& parentFullName)
{
    if (isStatusInfoUpdateEnabled())
        performStatusInfo(tr("Preparing: %1").arg(HCRecord(node)->fullName()), false);
    // Folder by folder over a stack: archives can nest deeper than a
    // thread's stack.
    std::vector<std::pair<VFNode*, QString>> pending{{node, parentFullName}};
    while (!pending.empty()) {
        auto [next, parentName] = pending.back();
        pending.pop_back();
        const HCEntryRecord* record = HCRecord(next);
        const QString newFullName = HCZipJoinFullName(parentName, record->name());
        const bool isFolder = !record->isLeaf();
        if (record->index() >= 0)
            renamedFiles()[record->index()] = HCZipMemberName(newFullName, isFolder);
        if (record->indexOfResFork() >= 0)
            renamedFiles()[record->indexOfResFork()] = HCZipPartnerMemberName(newFullName, isFolder);
        renamedNodes().append({VFNodePtr(next), record->fullName(), newFullName});
        if (isDocumentClosing() || isDocumentCancelling())
            return;
        for (int i = next->numberOfChildren() - 1; i >= 0; --i)
            pending.emplace_back(next->childAtIndex(i), newFullName);
    }
}
