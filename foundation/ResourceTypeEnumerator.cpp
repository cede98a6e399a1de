/*
 * Steps through the type list of the map that was current at construction; nextObject and
 * allObjects share one index, so allObjects gives only the types still left.
 */
#include "ResourceTypeEnumerator.h"

#include "ResourceFileChain.h"

#include <QtDebug>

ResourceTypeEnumerator::ResourceTypeEnumerator() : m_map(ResourceFileChain::currentMap())
{
    if (m_map)
        m_numberOfTypes = qint16(std::min<qsizetype>(m_map->types().size(), 0x7FFF));
}

std::optional<quint32> ResourceTypeEnumerator::nextObject()
{
    if (m_typeIndex >= m_numberOfTypes)
        return std::nullopt;
    ++m_typeIndex;
    if (!m_map || m_typeIndex > m_map->types().size()) {
        qWarning("Could not get type for resource %i", int(m_typeIndex));
        // Moving to the end makes later calls stop at the first check.
        m_typeIndex = m_numberOfTypes;
        return std::nullopt;
    }
    return m_map->types()[m_typeIndex - 1];
}

QList<quint32> ResourceTypeEnumerator::allObjects()
{
    QList<quint32> rest;
    while (auto type = nextObject())
        rest.append(*type);
    return rest;
}
