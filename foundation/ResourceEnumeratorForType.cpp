/*
 * Walks the resources of one type in the map that was current at construction; nextObject and
 * allObjects advance the same index, so allObjects returns just what is left.
 */
#include "ResourceEnumeratorForType.h"

#include "ResourceFileChain.h"

ResourceEnumeratorForType ResourceEnumeratorForType::resourceEnumeratorForType(quint32 type)
{
    return ResourceEnumeratorForType(type);
}

ResourceEnumeratorForType::ResourceEnumeratorForType(quint32 type)
    : m_map(ResourceFileChain::currentMap()), m_type(type)
{
    if (m_map)
        m_numberOfResources = qint16(std::min<qsizetype>(m_map->resources(type).size(), 0x7FFF));
}

std::optional<VFResourceInfo> ResourceEnumeratorForType::nextObject()
{
    if (m_resourceIndex >= m_numberOfResources)
        return std::nullopt;
    // Raised before use, so indexes run from 1 to the count.
    ++m_resourceIndex;
    return VFResourceInfo(m_map, m_type, m_resourceIndex);
}

QList<VFResourceInfo> ResourceEnumeratorForType::allObjects()
{
    QList<VFResourceInfo> rest;
    while (auto info = nextObject())
        rest.append(*info);
    return rest;
}
