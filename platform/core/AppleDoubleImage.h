#pragma once
// AppleDouble version 2 images, big-endian throughout: the form in which
// resource forks and Finder information travel in archives and in "._NAME"
// sidecar files.

#include <QByteArray>
#include <QList>

#include <optional>

namespace AppleDouble {

constexpr quint32 kMagic = 0x00051607;
constexpr quint32 kVersion2 = 0x00020000;
constexpr quint32 kResourceForkID = 2;
constexpr quint32 kFinderInfoID = 9;
constexpr qsizetype kHeaderSize = 26;
constexpr qsizetype kDescriptorSize = 12;
constexpr qsizetype kFinderInfoSize = 32;

struct Descriptor {
    quint32 id = 0;
    quint32 offset = 0;
    quint32 length = 0;
};

struct Entry {
    quint32 id = 0;
    QByteArray data;
};

// The descriptors of a version 2 image, nullopt when the magic or version is
// wrong or the descriptors do not fit. Entry data is not checked here.
std::optional<QList<Descriptor>> descriptors(const QByteArray& image);

// The data of one entry, nullopt when it reaches past the image.
std::optional<QByteArray> entryData(const QByteArray& image, const Descriptor& descriptor);

// The first entry with the ID: nullopt when the image is invalid, the ID is
// missing or its data does not fit.
std::optional<QByteArray> findEntry(const QByteArray& image, quint32 id);

// The Finder information of an entry with ID 9: its 32 bytes as stored, and
// how many extended attributes follow them. Mac OS X writes the entry of a
// "._NAME" file longer, the 32 bytes then 2 of padding and an "ATTR" header
// with the file's other extended attributes. nullopt for any other length.
struct FinderInfo {
    QByteArray info;
    quint32 attributeCount = 0;
};
std::optional<FinderInfo> finderInfo(const QByteArray& image, const Descriptor& descriptor);

// An image with zero filler and the entries' data in order.
QByteArray build(const QList<Entry>& entries);

quint32 readBig32(const char* p);
quint16 readBig16(const char* p);
void appendBig32(QByteArray& out, quint32 value);
void appendBig16(QByteArray& out, quint16 value);

}  // namespace AppleDouble
