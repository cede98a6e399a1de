#pragma once
// The resource types of the current resource file, counted at creation.

#include <QList>

#include <memory>
#include <optional>

class ResourceMap;

class ResourceTypeEnumerator {
public:
    ResourceTypeEnumerator();

    qint16 numberOfTypes() const { return m_numberOfTypes; }
    // nullopt once every type was given, or when a type cannot be read.
    std::optional<quint32> nextObject();
    QList<quint32> allObjects();

private:
    std::shared_ptr<const ResourceMap> m_map;
    qint16 m_numberOfTypes = 0;
    qint16 m_typeIndex = 0;
};
