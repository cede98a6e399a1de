// Images of several volumes: each shows as a top folder named after it,
// edits stay inside the volumes and note which changed, and an image that
// holds more than what it shows is written back in place, or opened
// read-only where that cannot be done.
#include "HCDmgDiskModel.h"

#include "ImageVolumes.h"
#include "VolumeProbe.h"

#include <QFileInfo>

namespace {
QString fileSystemName(const std::string& name)
{
    // Joliet is ISO 9660 with other names.
    if (name == "ISO9660" || name == "Joliet")
        return QStringLiteral("ISO 9660");
    return QString::fromStdString(name);
}

QString topNameOf(const QString& fullName)
{
    return fullName.section(u'/', 1, 1);
}

bool isTopLevel(const QString& fullName)
{
    return fullName.size() > 1 && fullName.indexOf(u'/', 1) < 0;
}
}  // namespace

void HCDmgDiskModel::takeWriteBackPlan(const diskimage::DiskLayout& layout, QString* reason)
{
    const diskimage::WriteBackPlan plan = diskimage::writeBackPlan(layout);
    m_writesInPlace = plan.how == diskimage::WriteBack::InPlace;
    if (plan.how != diskimage::WriteBack::Refused || m_readOnly)
        return;
    // Asked before any question: the image cannot open otherwise.
    m_readOnly = true;
    if (openModePreference() == HCOpenReadOnlyTag)
        return;
    const QString image = QFileInfo(document()->fileName()).fileName();
    const QString volume = QString::fromStdString(plan.volumeName);
    *reason = plan.sharedWith.empty()
                  ? tr("Disk image \"%1\" opens read-only: its %2 volume \"%3\" cannot be rewritten within its partition "
                       "here, and rebuilding the image would lose its other volumes and partitions.")
                        .arg(image, fileSystemName(plan.fileSystem), volume)
                  : tr("Disk image \"%1\" opens read-only: its volume \"%2\" shares its place with a %3 volume, which "
                       "rewriting it would break, and rebuilding the image would lose its other volumes and "
                       "partitions.")
                        .arg(image, volume, fileSystemName(plan.sharedWith));
}

bool HCDmgDiskModel::takeMountPoints(const QStringList& mountPoints)
{
    m_severalVolumes = mountPoints.size() > 1;
    if (!m_severalVolumes) {
        m_mountPoint = mountPoints.value(0);
        return !m_mountPoint.isEmpty();
    }
    // The listing's top folders are the volumes: they must be all that one
    // folder holds, side by side.
    const QString folder = QFileInfo(mountPoints.first()).path();
    for (const QString& mountPoint : mountPoints)
        if (QFileInfo(mountPoint).path() != folder || QFileInfo(mountPoint).fileName().isEmpty())
            return false;
    m_mountPoint = folder;
    return true;
}

QString HCDmgDiskModel::volumeFolderOf(const QString& fullName) const
{
    if (!m_severalVolumes)
        return m_mountPoint;
    const QString top = topNameOf(fullName);
    return top.isEmpty() ? QString() : m_mountPoint + u'/' + top;
}

QString HCDmgDiskModel::refusalOfVolumeEdit(const QStringList& fullNames, bool adding) const
{
    if (!m_severalVolumes)
        return {};
    for (const QString& name : fullNames) {
        if (adding && isTopLevel(name))
            return tr("Items can only be added into one of the image's volumes, not beside them.");
        if (isTopLevel(name) || name == QLatin1String("/"))
            return tr("The volume \"%1\" itself cannot be changed here, only the items inside it.").arg(topNameOf(name));
    }
    return {};
}

void HCDmgDiskModel::noteEdited(const QStringList& fullNames)
{
    for (const QString& name : fullNames) {
        const QString folder = volumeFolderOf(name);
        if (!folder.isEmpty() && !m_editedVolumes.contains(folder))
            m_editedVolumes << folder;
    }
}
