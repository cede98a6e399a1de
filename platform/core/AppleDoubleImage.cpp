/*
 * Reads and builds AppleDouble images held in memory. descriptors checks the header and the table,
 * entryData cuts out one entry after a bounds check, and findEntry and finderInfo rest on these
 * two; build lays out an image in the same format. The readBig helpers check no bounds, so a
 * caller has to test the size before reading.
 */
#include "AppleDoubleImage.h"

namespace AppleDouble {

quint32 readBig32(const char* p)
{
    // Read as unsigned: a plain char of 0x80 or more may be negative, and its sign bits would
    // spill into the higher bytes.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return quint32(u[0]) << 24 | quint32(u[1]) << 16 | quint32(u[2]) << 8 | quint32(u[3]);
}

quint16 readBig16(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return quint16(u[0] << 8 | u[1]);
}

void appendBig32(QByteArray& out, quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void appendBig16(QByteArray& out, quint16 value)
{
    const char bytes[2] = {char(value >> 8), char(value)};
    out.append(bytes, 2);
}

std::optional<QList<Descriptor>> descriptors(const QByteArray& image)
{
    if (image.size() < kHeaderSize)
        return std::nullopt;
    const char* p = image.constData();
    if (readBig32(p) != kMagic || readBig32(p + 4) != kVersion2)
        return std::nullopt;
    // The count follows magic, version and 16 filler bytes, at 4 + 4 + 16 = 24. With 2 entries the
    // table ends at 26 + 2 * 12 = 50, and a shorter image is refused.
    const quint16 count = readBig16(p + 24);
    if (image.size() < kHeaderSize + qsizetype(count) * kDescriptorSize)
        return std::nullopt;
    QList<Descriptor> result;
    result.reserve(count);
    for (int i = 0; i < count; ++i) {
        const char* d = p + kHeaderSize + i * kDescriptorSize;
        result.append({readBig32(d), readBig32(d + 4), readBig32(d + 8)});
    }
    return result;
}

std::optional<QByteArray> entryData(const QByteArray& image, const Descriptor& descriptor)
{
    // Added in 64 bits: in 32, offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 and pass.
    if (quint64(descriptor.offset) + descriptor.length > quint64(image.size()))
        return std::nullopt;
    return image.mid(descriptor.offset, descriptor.length);
}

std::optional<QByteArray> findEntry(const QByteArray& image, quint32 id)
{
    const auto list = descriptors(image);
    if (!list)
        return std::nullopt;
    // The first match decides: when its data does not fit, a later entry with the same ID is not
    // tried.
    for (const Descriptor& d : *list)
        if (d.id == id)
            return entryData(image, d);
    return std::nullopt;
}

std::optional<FinderInfo> finderInfo(const QByteArray& image, const Descriptor& descriptor)
{
    // After the 32 bytes and 2 of padding: "ATTR", a debug tag, the total
    // size, the data's start and length, 12 reserved bytes, flags and the
    // number of attributes, 36 bytes in all.
    constexpr qsizetype kAttributesAt = kFinderInfoSize + 2;
    constexpr qsizetype kAttributesHeaderSize = 36;
    constexpr quint32 kAttributesMagic = 0x41545452;
    const auto data = entryData(image, descriptor);
    if (!data)
        return std::nullopt;
    if (data->size() == kFinderInfoSize)
        return FinderInfo{*data, 0};
    // The size test comes first, as the magic is read at byte 34: a longer entry needs at least 34
    // + 36 = 70 bytes.
    if (data->size() < kAttributesAt + kAttributesHeaderSize || readBig32(data->constData() + kAttributesAt) != kAttributesMagic)
        return std::nullopt;
    // The attribute count is the header's last 2 bytes, at 34 + 36 - 2 = 68.
    return FinderInfo{data->left(kFinderInfoSize), readBig16(data->constData() + kAttributesAt + kAttributesHeaderSize - 2)};
}

QByteArray build(const QList<Entry>& entries)
{
    QByteArray out;
    qsizetype total = kHeaderSize + entries.size() * kDescriptorSize;
    for (const Entry& e : entries)
        total += e.data.size();
    out.reserve(total);
    appendBig32(out, kMagic);
    appendBig32(out, kVersion2);
    out.append(16, '\0');
    appendBig16(out, quint16(entries.size()));
    // Offsets count from the start of the image. With two entries the first one's data starts at
    // 50; if that is 32 bytes long, the second starts at 82.
    quint32 offset = quint32(kHeaderSize + entries.size() * kDescriptorSize);
    for (const Entry& e : entries) {
        appendBig32(out, e.id);
        appendBig32(out, offset);
        appendBig32(out, quint32(e.data.size()));
        offset += quint32(e.data.size());
    }
    for (const Entry& e : entries)
        out.append(e.data);
    return out;
}

}  // namespace AppleDouble
