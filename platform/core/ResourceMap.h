#pragma once
// A read-only view of the resources in a resource fork, in the classic
// resource-file layout: a header, the resource data and the resource map
// with its type list, reference lists and name list.

#include <QByteArray>
#include <QList>

#include <optional>

class ResourceMap {
public:
    struct Resource {
        quint32 type = 0;
        qint16 id = 0;
        std::optional<QByteArray> name;  // Mac Roman bytes
        quint8 attributes = 0;
        quint32 dataOffset = 0;          // from the start of the resource data
    };

    // nullopt when the bytes are not a well-formed resource file.
    static std::optional<ResourceMap> parse(const QByteArray& fork);

    const QList<quint32>& types() const { return m_types; }
    QList<Resource> resources(quint32 type) const;
    std::optional<Resource> find(quint32 type, qint16 id) const;
    std::optional<Resource> find(quint32 type, const QByteArray& name) const;
    // nullopt when the resource's data reaches past the fork.
    std::optional<QByteArray> data(const Resource& resource) const;

private:
    QByteArray m_fork;
    quint32 m_dataStart = 0;
    quint32 m_dataLength = 0;
    QList<quint32> m_types;
    QList<QList<Resource>> m_resources;  // parallel to m_types
};
