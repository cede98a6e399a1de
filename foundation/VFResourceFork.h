#pragma once
// A file's resource fork, moved as a whole. On Linux the fork is stored as
// the platform's metadata layer keeps it (an extended attribute, or an
// AppleDouble sidecar where the file system refuses one that large).

#include "ResourceTypeEnumerator.h"
#include "ResourceEnumeratorForType.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class VFResourceFork {
public:
    static constexpr quint8 kReadPermission = 1;
    static constexpr quint8 kWritePermission = 2;
    static constexpr quint8 kSharedWritePermission = 4;

    // nullptr when nothing exists at the path, the item has no fork to read,
    // or a fork cannot be made for writing.
    static std::unique_ptr<VFResourceFork> resourceForkForReadingAtPath(const QString& path);
    static std::unique_ptr<VFResourceFork> resourceForkForWritingAtPath(const QString& path);
    static std::unique_ptr<VFResourceFork> resourceForkForReadingAtURL(const QUrl& url);
    static std::unique_ptr<VFResourceFork> resourceForkForWritingAtURL(const QUrl& url);
    // With write permission a missing item is created, as an empty file, in
    // an existing folder; its fork comes into being when it is written.
    static std::unique_ptr<VFResourceFork> initForPermissionAtPath(quint8 permission, const QString& path);
    static std::unique_ptr<VFResourceFork> initForPermissionAtURL(quint8 permission, const QUrl& url);

    ~VFResourceFork();
    VFResourceFork(const VFResourceFork&) = delete;
    VFResourceFork& operator=(const VFResourceFork&) = delete;

    // Above 0 while the fork is open, which is for the object's whole life.
    qint16 fileReference() const { return m_fileReference; }
    const QString& path() const { return m_path; }

    // nullopt when the fork cannot be read or is 4 GiB or larger.
    std::optional<QByteArray> dataForEntireResourceFork() const;
    // Writes over the fork from its start; a longer fork keeps its tail.
    // False for empty data or a failed write.
    bool writeEntireResourceFork(const QByteArray& data);

    // Per-resource changes are not supported: they answer nothing and
    // change nothing.
    std::optional<QByteArray> dataForTypeId(quint32 type, qint16 id) const;
    std::optional<QByteArray> dataForTypeNamed(quint32 type, const QString& name) const;
    bool removeType(quint32 type, qint16 id);
    QString nameOfResourceType(quint32 type, qint16 id) const;
    bool getId(qint16* id, quint32 type, const QString& name) const;
    bool getAttributeFlags(qint16* flags, quint32 type, qint16 id) const;
    bool setAttributeFlags(qint16 flags, quint32 type, qint16 id);
    bool addDataTypeId(const QByteArray& data, quint32 type, qint16 id, const QString& name);
    bool addDataTypeName(const QByteArray& data, quint32 type, const QString& name);

    bool addStringTypeId(const QString& text, quint32 type, qint16 id, const QString& name);
    bool addStringTypeName(const QString& text, quint32 type, const QString& name);
    QString stringForTypeId(quint32 type, qint16 id) const;
    QString stringForTypeNamed(quint32 type, const QString& name) const;

    // Enumeration goes over the current resource file: the fork opened last
    // that is still open, not necessarily this one.
    ResourceTypeEnumerator resourceTypeEnumerator() const;
    QList<quint32> everyResourceType() const;
    ResourceEnumeratorForType resourceEnumeratorOfType(quint32 type) const;
    QList<VFResourceInfo> everyResourceOfType(quint32 type) const;

    // The custom icon family ('icns', -16455) of the item, nullopt when it
    // has none.
    static std::optional<QByteArray> iconFamilyDataForURL(const QUrl& url);
    static std::optional<QByteArray> iconFamilyDataForFile(const QString& path);

private:
    VFResourceFork(quint8 permission, QString path);

    quint8 m_permission;
    QString m_path;
    qint16 m_fileReference = 0;
};

// A resource's bytes as the resource functions hand them around.
using ResourceHandle = const QByteArray*;

std::optional<QByteArray> dataFromResourceHandle(ResourceHandle handle);

// Fetches a resource of the open fork with that reference number, by name
// when one is given, else by type and id, and answers the function's result
// for it; 0 when the fork or the resource cannot be found.
quint8 operateOnResourceUsingFunction(qint16 resourceFile, quint32 type, const QString* name, qint16 id,
                                      const std::function<quint8(ResourceHandle)>& function);
