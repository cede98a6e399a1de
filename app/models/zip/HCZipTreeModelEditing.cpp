// The ZIP hooks of the add and rename requests.
#include "HCZipTreeModel.h"

#include "HCAddedItemRules.h"
#include "HCFileTypeCode.h"
#include "HCMainThread.h"
#include "HCZipMemberNames.h"
#include "MacMetadata.h"
#include "VFAppleDouble.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <sys/stat.h>

#include <vector>

void HCZipTreeModel::addChildWithName(const QString& path, VFNode* parent, bool foldersOnly)
{
    if (!parent)
        return;
    if (newNodes().isEmpty())
        m_pendingNames.clear();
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
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    const QString name = QFileInfo(path).fileName();
    if (name.isEmpty() || (!options.preserveMac && HCIsFinderFile(name)) || HCIsSidecarOfSibling(path, name))
        return;
    const bool isFolder = S_ISDIR(st.st_mode);
    const bool isLink = S_ISLNK(st.st_mode);
    // Devices, pipes and sockets hold no data an archive could keep.
    if (!isFolder && !isLink && !S_ISREG(st.st_mode))
        return;
    if (options.foldersOnly && !isFolder)
        return;

    quint32 type = 0;
    quint16 finderFlags = 0;
    quint64 forkSize = 0;
    if (!isLink) {
        if (const auto info = MacMetadata::readFinderInfo(path)) {
            type = qFromBigEndian<quint32>(info->constData());
            finderFlags = qFromBigEndian<quint16>(info->constData() + 8);
        }
        if (options.preserveMac && !isFolder)
            if (const auto fork = MacMetadata::readResourceFork(path))
                forkSize = quint64(fork->size());
    }

    const QString fullName = HCZipJoinFullName(parentFullName, name);
    auto record = std::make_unique<HCEntryRecord>();
    record->setFullName(fullName);
    record->setLeaf(!isFolder);
    record->setInvisible(name.startsWith(u'.') || (finderFlags & VFAppleDouble::kInvisibleFlag));
    record->setInvisibleCount(0);
    record->setModificationTime(qint64(st.st_mtime));
    const quint64 size = isFolder ? 0 : quint64(st.st_size) + forkSize;
    record->setSizeNumber(size);
    record->setPackedNumber(0);
    record->setIndex(-1);
    record->setIndexOfResFork(-1);
    record->setComment(options.comment);
    if (isFolder) {
        record->setFolderType();
        record->setResForkPackedNumber(0);
    } else if (isLink) {
        record->setFDType(HCSymLinkType);
    } else if (type != 0) {
        record->setFDType(HCFileTypeForHFSTypeCode(type));
    } else {
        record->setExtensionType(false);
    }
    if (isStatusInfoUpdateEnabled())
        performStatusInfo(tr("Preparing: %1").arg(name), false);

    bool take = !m_pendingNames.contains(fullName);
    if (take && !overwrittenNodes().contains(fullName))
        if (VFNode* existing = nodeForFullName(fullName))
            take = confirmOverwrite(existing, name);
    if (isDocumentClosing())
        return;
    if (take) {
        newNodes().append({VFNode::treeNodeWithContent(std::move(record)), parentFullName, {{"isSymLink", isLink}}});
        newFileNames().append(path);
        addToTotalBytes(size);
        m_pendingNames.insert(fullName);
    }
    if (!isFolder)
        return;
    // A folder that stays out still has its contents looked at: they find
    // their existing counterparts by full name.
    const QStringList entries =
        QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        if (isDocumentClosing() || isDocumentCancelling())
            return;
        addDiskItem(path + u'/' + entry, fullName, options);
    }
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
