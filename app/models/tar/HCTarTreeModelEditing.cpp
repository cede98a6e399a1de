// The tar hook of the add request: disk items become new nodes.
#include "HCTarTreeModel.h"

#include "HCAddedItemRules.h"
#include "HCFileTypeCode.h"
#include "HCMainThread.h"
#include "MacMetadata.h"
#include "VFAppleDouble.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <sys/stat.h>

namespace {
QString joinFullName(const QString& parentFullName, const QString& name)
{
    return parentFullName.endsWith(u'/') ? parentFullName + name : parentFullName + u'/' + name;
}
}  // namespace

void HCTarTreeModel::addChildWithName(const QString& path, VFNode* parent, bool foldersOnly)
{
    if (!parent)
        return;
    if (newNodes().isEmpty())
        m_pendingNames.clear();
    const QVariantMap parameters = document() ? document()->fileParameters() : QVariantMap();
    QString cleanPath = path;
    while (cleanPath.size() > 1 && cleanPath.endsWith(u'/'))
        cleanPath.chop(1);
    addDiskItem(cleanPath, HCRecord(parent)->fullName(), parameters.value(HCPreserveMacKey).toBool(), foldersOnly);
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
    struct stat st;
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &st) != 0)
        return;
    const QString name = QFileInfo(path).fileName();
    if (name.isEmpty() || (!preserveMac && HCIsFinderFile(name)) || HCIsSidecarOfSibling(path, name))
        return;
    const bool isFolder = S_ISDIR(st.st_mode);
    const bool isLink = S_ISLNK(st.st_mode);
    // Devices, pipes and sockets hold no data an archive could keep; a
    // dangling link is left out too.
    if (!isFolder && !isLink && !S_ISREG(st.st_mode))
        return;
    struct stat target;
    if (isLink && ::stat(native.constData(), &target) != 0)
        return;
    if (foldersOnly && !isFolder)
        return;

    quint32 type = 0;
    quint16 finderFlags = 0;
    quint64 forkSize = 0;
    if (!isLink) {
        if (const auto info = MacMetadata::readFinderInfo(path)) {
            type = qFromBigEndian<quint32>(info->constData());
            finderFlags = qFromBigEndian<quint16>(info->constData() + 8);
        }
        if (preserveMac && !isFolder)
            if (const auto fork = MacMetadata::readResourceFork(path))
                forkSize = quint64(fork->size());
    }

    const QString fullName = joinFullName(parentFullName, name);
    auto record = std::make_unique<HCEntryRecord>();
    record->setFullName(fullName);
    // Stored with the bytes the name has on disk, as peers will write it.
    record->setFullNameInTar(QFile::encodeName(fullName.mid(1)) + (isFolder ? "/" : ""));
    record->setLeaf(!isFolder);
    record->setInvisible(name.startsWith(u'.') || (finderFlags & VFAppleDouble::kInvisibleFlag));
    record->setInvisibleCount(0);
    record->setModificationTime(qint64(st.st_mtime));
    const quint64 size = isFolder || isLink ? 0 : quint64(st.st_size) + forkSize;
    record->setSizeNumber(size);
    record->setSizeText();
    record->setMode(st.st_mode);
    record->setIndex(-1);
    record->setIndexOfResFork(-1);
    if (isFolder)
        record->setFolderType();
    else if (type != 0)
        record->setFDType(HCFileTypeForHFSTypeCode(type));
    else
        record->setExtensionType(false);
    if (isStatusInfoUpdateEnabled())
        performStatusInfo(tr("Preparing: %1").arg(name), false);

    bool take = !m_pendingNames.contains(fullName);
    if (take && !overwrittenNodes().contains(fullName))
        if (VFNode* existing = nodeForFullName(fullName))
            take = confirmOverwrite(existing, name);
    if (isDocumentClosing())
        return;
    if (take) {
        newNodes().append({VFNode::treeNodeWithContent(std::move(record)), parentFullName, {}});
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
        addDiskItem(path + u'/' + entry, fullName, preserveMac, foldersOnly);
    }
}
