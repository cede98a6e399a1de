/*
 * Describes one resource, picked by type and 1-based index from a resource map that the object
 * shares and keeps alive. The id and name are loaded together by getResourceInfo and the data by a
 * lookup of its own, each on first use, then cached in mutable members. A change of type or index
 * must clear these caches, as setTypeIndex does.
 */
#include "VFResourceInfo.h"

#include "MacRoman.h"
#include "ResourceFileChain.h"
#include "ResourceMap.h"

#include <QtDebug>

QString fileTypeText(quint32 type)
{
    // Highest byte first, whatever the machine's byte order: 0x54455854 gives 'TEXT'.
    const char bytes[4] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type)};
    const QByteArray code(bytes, 4);
    return u'\'' + MacRoman::toUnicode(code) + u'\'';
}

VFResourceInfo VFResourceInfo::resourceInfoWithType(quint32 type, qint16 index)
{
    return VFResourceInfo(ResourceFileChain::currentMap(), type, index);
}

VFResourceInfo::VFResourceInfo(std::shared_ptr<const ResourceMap> map, quint32 type, qint16 index)
    : m_map(std::move(map)), m_type(type), m_index(index)
{
}

void VFResourceInfo::setTypeIndex(quint32 type, qint16 index)
{
    m_type = type;
    m_index = index;
    m_id.reset();
    m_name.clear();
    m_data.reset();
}

bool VFResourceInfo::getResourceInfo() const
{
    if (m_map && m_index >= 1) {
        const auto list = m_map->resources(m_type);
        if (m_index <= list.size()) {
            const ResourceMap::Resource& r = list[m_index - 1];
            m_id = r.id;
            m_name = r.name ? MacRoman::toUnicode(*r.name) : QString();
            return true;
        }
    }
    qWarning("Could not get name for resource");
    return false;
}

qint16 VFResourceInfo::resourceId() const
{
    if (!m_id && !getResourceInfo()) {
        qWarning("Could not get id for resource");
        return 0;
    }
    return *m_id;
}

QString VFResourceInfo::name() const
{
    // The id tells whether the name was loaded. An empty name cannot, since a resource without a
    // name leaves it empty too.
    if (!m_id)
        getResourceInfo();
    return m_name;
}

std::optional<QByteArray> VFResourceInfo::data() const
{
    if (m_data)
        return m_data;
    // A failed lookup is not cached, so the next call tries and logs again.
    if (m_map && m_index >= 1) {
        const auto list = m_map->resources(m_type);
        if (m_index <= list.size())
            m_data = m_map->data(list[m_index - 1]);
    }
    if (!m_data)
        qWarning("Could not get data for resource");
    return m_data;
}

QString VFResourceInfo::description() const
{
    return QStringLiteral("type = %1, id = %2, name = %3").arg(fileTypeText(m_type)).arg(resourceId()).arg(name());
}
