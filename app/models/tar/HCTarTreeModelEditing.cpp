// The tar hook of the add request: disk items become new nodes.
#include "HCTarTreeModel.h"

#include "HCDiskItemWalk.h"
#include "HCFileTypeCode.h"
#include "HCMainThread.h"
#include "VFAppleDouble.h"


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
        m_addedSources.clear();
    }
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
    HCDiskItemWalkOptions options;
    options.preserveMac = preserveMac;
    options.foldersOnly = foldersOnly;
    // A link without its target is left out.
    options.skipDanglingLinks = true;
    auto visit = [this](const HCDiskItem& item, const QString& parentFullName) {
        const QString fullName = joinFullName(parentFullName, item.name);
        auto record = std::make_unique<HCEntryRecord>();
        record->setFullName(fullName);
        // Stored with the bytes the name has on disk, as peers will write it.
        QByteArray stored = QStringView(fullName).sliced(1).toUtf8();
        if (item.isFolder)
            stored.append('/');
        record->setFullNameInTar(stored);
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
        if (isStatusInfoUpdateEnabled())
            performStatusInfo(tr("Preparing: %1").arg(item.name), false);

        bool take = !m_pendingNames.contains(fullName);
        if (take && !overwrittenNodes().contains(fullName))
            if (VFNode* existing = nodeForFullName(fullName))
                take = confirmOverwrite(existing, item.name);
        if (take && !isDocumentClosing()) {
            newNodes().append({VFNode::treeNodeWithContent(std::move(record)), parentFullName, {}});
            newFileNames().append(item.path);
            m_addedSources.push_back({item.nativeFolder, item.nativeName, unsigned(item.st.st_mode & S_IFMT)});
            addToTotalBytes(size);
            m_pendingNames.insert(fullName);
        }
        // A folder that stays out still has its contents looked at: they
        // find their existing counterparts by full name.
        return fullName;
    };
    HCWalkDiskItems(path, parentFullName, options, visit, [this] { return isDocumentClosing() || isDocumentCancelling(); });
}
