#pragma once
// The resources of one type in the current resource file, counted at
// creation.

#include "VFResourceInfo.h"

#include <QList>

#include <memory>
#include <optional>

class ResourceEnumeratorForType {
public:
    static ResourceEnumeratorForType resourceEnumeratorForType(quint32 type);
    explicit ResourceEnumeratorForType(quint32 type);

    quint32 type() const { return m_type; }
    qint16 numberOfResources() const { return m_numberOfResources; }
    std::optional<VFResourceInfo> nextObject();
    QList<VFResourceInfo> allObjects();

private:
    std::shared_ptr<const ResourceMap> m_map;
    quint32 m_type = 0;
    qint16 m_numberOfResources = 0;
    qint16 m_resourceIndex = 0;
};
