/*
 * Opens a file's resource fork by path or file URL and reads or writes it as one block through
 * MacMetadata. The factories lead to initForPermissionAtPath, which makes a missing item when
 * writing and checks what is there before the constructor registers the path with
 * ResourceFileChain; the destructor closes that reference. Whole-fork calls go by the stored path,
 * while enumeration and the choice of a free id use the chain's current map, which may belong to
 * another open fork. The per-resource calls are stubs, and adding a resource ends in one of them.
 */
#include "VFResourceFork.h"

#include "MacMetadata.h"
#include "MacRoman.h"
#include "ResourceFileChain.h"
#include "VFStringPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The first size refused, as both checks use >=. The cast comes before the shift because 1 << 32
// does not fit a 32-bit int.
constexpr qint64 kMaxForkSize = qint64(1) << 32;
// Counted in UTF-16 units, as QString::size gives them, not in encoded bytes.
constexpr qsizetype kMaxNameUnits = 1024;

bool itemExists(const QString& path)
{
    // lstat looks at a link itself, so a link whose target is gone still counts as an item.
    struct stat st {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Makes the item when it is missing, as creating a resource file does. The
// name needs no ':' to '/' swap here: that convention belongs to the Mac's
// catalog names, and a POSIX name reaches the file system as it is.
bool createItem(const QString& path)
{
    // Cleaned first so that a trailing slash does not hide the name: "/a/b/" gives "b". The root
    // has no name and is refused below.
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString name = QFileInfo(clean).fileName();
    if (name.isEmpty() || name.size() > kMaxNameUnits)
        return false;
    // Serves only as a test that the parent folder exists; no folder is made here.
    FileReference folder;
    if (!VFString::getFSRef(QFileInfo(clean).path(), &folder))
        return false;
    // With O_EXCL an item already there is neither opened nor truncated: the call fails with
    // EEXIST, which counts as success below.
    const int fd = ::open(QFile::encodeName(clean).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno == EEXIST;
}
}  // namespace

// Members are initialised in the order the class declares them, so m_path already holds the path
// when it is passed to open. Declaring m_fileReference before m_path would break this.
VFResourceFork::VFResourceFork(quint8 permission, QString path)
    : m_permission(permission), m_path(std::move(path)), m_fileReference(ResourceFileChain::open(m_path))
{
}

VFResourceFork::~VFResourceFork()
{
    ResourceFileChain::close(m_fileReference);
}

std::unique_ptr<VFResourceFork> VFResourceFork::initForPermissionAtPath(quint8 permission, const QString& path)
{
    if (path.isEmpty())
        return nullptr;
    // The mask is 2 | 4 = 6: a permission of 3 (read and write) counts as writing, 1 does not.
    const bool writing = permission & (kWritePermission | kSharedWritePermission);
    if (writing && !createItem(path))
        return nullptr;
    FileReference reference;
    // The item is refused only when both lookups fail; the reference itself is not kept.
    if (!VFString::getFSRef(path, &reference) && !itemExists(path))
        return nullptr;
    // A fork opened only for reading must exist; one opened for writing
    // comes into being with its first write.
    if (!writing && !MacMetadata::hasResourceFork(path))
        return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<VFResourceFork>(new VFResourceFork(permission, path));
}

std::unique_ptr<VFResourceFork> VFResourceFork::initForPermissionAtURL(quint8 permission, const QUrl& url)
{
    return url.isLocalFile() ? initForPermissionAtPath(permission, url.toLocalFile()) : nullptr;
}

std::unique_ptr<VFResourceFork> VFResourceFork::resourceForkForReadingAtPath(const QString& path)
{
    if (!itemExists(path))
        return nullptr;
    return initForPermissionAtPath(kReadPermission, path);
}

std::unique_ptr<VFResourceFork> VFResourceFork::resourceForkForWritingAtPath(const QString& path)
{
    return initForPermissionAtPath(kWritePermission, path);
}

std::unique_ptr<VFResourceFork> VFResourceFork::resourceForkForReadingAtURL(const QUrl& url)
{
    return url.isLocalFile() ? resourceForkForReadingAtPath(url.toLocalFile()) : nullptr;
}

std::unique_ptr<VFResourceFork> VFResourceFork::resourceForkForWritingAtURL(const QUrl& url)
{
    return initForPermissionAtURL(kWritePermission, url);
}

std::optional<QByteArray> VFResourceFork::dataForEntireResourceFork() const
{
    auto fork = MacMetadata::readResourceFork(m_path);
    if (!fork) {
        const bool writing = m_permission & (kWritePermission | kSharedWritePermission);
        // An empty fork is answered only when the object may write and the item exists without a
        // fork. A fork that is there but fails to read gives nullopt, so it is not mistaken for an
        // empty one.
        if (!writing || MacMetadata::hasResourceFork(m_path) || !itemExists(m_path))
            return std::nullopt;
        return QByteArray("");  // opened for writing, nothing written yet
    }
    if (fork->size() >= kMaxForkSize)
        return std::nullopt;
    return fork;
}

bool VFResourceFork::writeEntireResourceFork(const QByteArray& data)
{
    if (data.isEmpty() || data.size() >= kMaxForkSize)
        return false;
    QByteArray fork = data;
    // With 10 old bytes and 4 new ones, old bytes 4 to 9 are appended and 10 are written. An old
    // fork of the same or a smaller size adds nothing.
    if (const auto old = MacMetadata::readResourceFork(m_path); old && old->size() > data.size())
        fork.append(old->constData() + data.size(), old->size() - data.size());
    return MacMetadata::writeResourceFork(m_path, fork);
}

std::optional<QByteArray> VFResourceFork::dataForTypeId(quint32, qint16) const
{
    return std::nullopt;
}

std::optional<QByteArray> VFResourceFork::dataForTypeNamed(quint32, const QString&) const
{
    return std::nullopt;
}

bool VFResourceFork::removeType(quint32, qint16)
{
    return false;
}

QString VFResourceFork::nameOfResourceType(quint32, qint16) const
{
    return {};
}

bool VFResourceFork::getId(qint16*, quint32, const QString&) const
{
    return false;
}

bool VFResourceFork::getAttributeFlags(qint16*, quint32, qint16) const
{
    return false;
}

bool VFResourceFork::setAttributeFlags(qint16, quint32, qint16)
{
    return false;
}

bool VFResourceFork::addDataTypeId(const QByteArray&, quint32 type, qint16 id, const QString&)
{
    // Replacing goes through removal, which is not supported.
    return removeType(type, id);
}

bool VFResourceFork::addDataTypeName(const QByteArray& data, quint32 type, const QString& name)
{
    if (name.isNull())
        qWarning("Adding a resource without specifying the name of id.");
    // Takes the first id from 128 up that the current map does not hold for the type: with 128 and
    // 129 in use, 130. The bound keeps ++id from running past the largest qint16.
    qint16 id = 128;
    if (const auto map = ResourceFileChain::currentMap())
        while (map->find(type, id) && id < 0x7FFF)
            ++id;
    return addDataTypeId(data, type, id, name);
}

ResourceTypeEnumerator VFResourceFork::resourceTypeEnumerator() const
{
    return ResourceTypeEnumerator();
}

QList<quint32> VFResourceFork::everyResourceType() const
{
    return resourceTypeEnumerator().allObjects();
}

ResourceEnumeratorForType VFResourceFork::resourceEnumeratorOfType(quint32 type) const
{
    return ResourceEnumeratorForType::resourceEnumeratorForType(type);
}

QList<VFResourceInfo> VFResourceFork::everyResourceOfType(quint32 type) const
{
    return resourceEnumeratorOfType(type).allObjects();
}

std::optional<QByteArray> dataFromResourceHandle(ResourceHandle handle)
{
    if (!handle)
        return std::nullopt;
    // The result is a QByteArray of its own, so it stays valid after the one behind the handle is
    // gone.
    return *handle;
}

quint8 operateOnResourceUsingFunction(qint16 resourceFile, quint32 type, const QString* name, qint16 id,
                                      const std::function<quint8(ResourceHandle)>& function)
{
    const auto map = ResourceFileChain::mapOf(resourceFile);
    if (!map || !function)
        return 0;
    std::optional<ResourceMap::Resource> resource;
    // A given name decides alone: if it has no Mac Roman form or is not found, the id is not tried
    // instead.
    if (name) {
        const auto bytes = MacRoman::fromUnicode(*name);
        if (bytes)
            resource = map->find(type, *bytes);
    } else {
        resource = map->find(type, id);
    }
    const auto data = resource ? map->data(*resource) : std::nullopt;
    // The handle points to this local and is valid only while the function runs;
    // dataFromResourceHandle gives bytes that can be kept.
    return data ? function(&*data) : 0;
}
