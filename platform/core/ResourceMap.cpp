/*
 * Parses the map of a resource fork into one list of resources per type entry, then answers
 * lookups from those lists. The parser checks the map's offsets before following them and gives up
 * on the first bad one. Resource data is not looked at until it is asked for, so a fork can parse
 * well and still have a resource whose data cannot be had.
 */
#include "ResourceMap.h"

#include "AppleDoubleImage.h"

using AppleDouble::readBig16;
using AppleDouble::readBig32;

std::optional<ResourceMap> ResourceMap::parse(const QByteArray& fork)
{
    const quint64 size = quint64(fork.size());
    if (size < 16)
        return std::nullopt;
    const char* p = fork.constData();
    const quint32 dataStart = readBig32(p), mapStart = readBig32(p + 4);
    const quint32 dataLength = readBig32(p + 8), mapLength = readBig32(p + 12);
    // Sums are taken in 64 bits so that they cannot wrap. The 30 bytes cover the two list offsets
    // at 24 and 26 and a type count after them.
    if (quint64(dataStart) + dataLength > size || quint64(mapStart) + mapLength > size || mapLength < 30)
        return std::nullopt;

    const char* map = p + mapStart;
    const quint64 mapEnd = quint64(mapStart) + mapLength;
    const quint64 typeList = quint64(mapStart) + readBig16(map + 24);
    const quint64 nameList = quint64(mapStart) + readBig16(map + 26);
    auto fits = [&](quint64 offset, quint64 length) { return offset + length <= mapEnd; };
    if (!fits(typeList, 2))
        return std::nullopt;
    // The count is stored less one, so an empty list holds 0xFFFF.
    const int typeCount = quint16(readBig16(p + typeList) + 1);
    if (!fits(typeList + 2, quint64(typeCount) * 8))
        return std::nullopt;

    ResourceMap result;
    result.m_fork = fork;
    result.m_dataStart = dataStart;
    result.m_dataLength = dataLength;
    // Each reference has 12 bytes of its own in the map. Types that share
    // references could otherwise make a small fork list billions of them.
    quint64 references = 0;
    for (int t = 0; t < typeCount; ++t) {
        const char* entry = p + typeList + 2 + t * 8;
        const quint32 type = readBig32(entry);
        // Stored less one like the type count, but without wrapping: 0 means one reference and
        // 0xFFFF means 65536.
        const int count = readBig16(entry + 4) + 1;
        const quint64 refs = typeList + readBig16(entry + 6);
        // The total runs over all types: a map of 1200 bytes may list at most 100 references, even
        // where the ranges overlap.
        references += quint64(count);
        if (!fits(refs, quint64(count) * 12) || references * 12 > mapLength)
            return std::nullopt;
        QList<Resource> list;
        list.reserve(count);
        for (int r = 0; r < count; ++r) {
            const char* ref = p + refs + r * 12;
            Resource res;
            res.type = type;
            // Ids are signed: 0xFFFF is -1.
            res.id = qint16(readBig16(ref));
            const quint16 nameOffset = readBig16(ref + 2);
            res.attributes = quint8(ref[4]);
            // Attributes and offset share four bytes: 0x20000100 gives attributes 0x20 and offset
            // 0x100.
            res.dataOffset = readBig32(ref + 4) & 0xFFFFFF;
            // 0xFFFF marks a resource without a name, which differs from a name of length 0.
            if (nameOffset != 0xFFFF) {
                const quint64 name = nameList + nameOffset;
                // The length byte must be known to lie in the map before it is read to check the
                // text after it.
                if (!fits(name, 1) || !fits(name + 1, quint8(p[name])))
                    return std::nullopt;
                res.name = fork.mid(qsizetype(name + 1), quint8(p[name]));
            }
            list.append(res);
        }
        result.m_types.append(type);
        result.m_resources.append(list);
    }
    return result;
}

QList<ResourceMap::Resource> ResourceMap::resources(quint32 type) const
{
    // A type may be listed more than once; its lists are joined in map order.
    QList<Resource> all;
    for (qsizetype i = 0; i < m_types.size(); ++i)
        if (m_types[i] == type)
            all.append(m_resources[i]);
    return all;
}

std::optional<ResourceMap::Resource> ResourceMap::find(quint32 type, qint16 id) const
{
    for (const Resource& r : resources(type))
        if (r.id == id)
            return r;
    return std::nullopt;
}

std::optional<ResourceMap::Resource> ResourceMap::find(quint32 type, const QByteArray& name) const
{
    // Compares bytes exactly, so case matters; unnamed resources never match, not even an empty
    // name.
    for (const Resource& r : resources(type))
        if (r.name && *r.name == name)
            return r;
    return std::nullopt;
}

std::optional<QByteArray> ResourceMap::data(const Resource& resource) const
{
    // The data starts with its own 4-byte length: with data at 256 and offset 100, the length is
    // at 356 and the bytes begin at 360.
    const quint64 end = quint64(m_dataStart) + m_dataLength;
    const quint64 at = quint64(m_dataStart) + resource.dataOffset;
    if (at + 4 > end)
        return std::nullopt;
    const quint32 length = readBig32(m_fork.constData() + at);
    if (at + 4 + length > end)
        return std::nullopt;
    return m_fork.mid(qsizetype(at + 4), length);
}
