/*
 * Carries an item's resource fork and Finder information between disk and AppleDouble bytes.
 * Building collects one entry per requested ID and passes the list to AppleDouble::build;
 * extracting and applying start from bytes and look up their entries there. Finder information is
 * swapped to host order only when an entry is extracted for a caller, while building and applying
 * pass it on unswapped. The header file variants load the whole file and then hand over to the
 * variants that take bytes.
 */
#include "VFAppleDouble.h"

#include "AppleDoubleImage.h"
#include "MacMetadata.h"
#include "VFResourceFork.h"

#include <QFile>
#include <QtEndian>

#include <sys/stat.h>

namespace {
// A header holds a fork under 4 GiB and little else.
constexpr qint64 kMaxHeaderFileSize = (qint64(1) << 32) + (1 << 20);

// The 16- and 32-bit fields of the classic and extended Finder information;
// the two single bytes at 24 and 25 stay as they are.
struct Field {
    int offset;
    int size;
};
constexpr Field kFinderInfoFields[] = {
    {0, 4}, {4, 4}, {8, 2}, {10, 2}, {12, 2}, {14, 2},
    {16, 2}, {18, 2}, {20, 2}, {22, 2}, {26, 2}, {28, 4},
};

std::optional<QByteArray> readHeaderFile(const QString& path)
{
    QFile file(path);
    struct stat st {};
    // The type is tested before the open, since opening a FIFO could block, and the size limit
    // bounds what readAll may load.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)
        || st.st_size > kMaxHeaderFileSize || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data = file.readAll();
    // readAll returns whatever it got before an error, so only the error state tells a partial
    // read from a full one.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return data;
}
}  // namespace

std::unique_ptr<VFAppleDouble> VFAppleDouble::appleDoubleWithFilePath(const QString& path)
{
    struct stat st {};
    // lstat doesn't follow links, so a symbolic link whose target is gone still counts as an
    // existing item.
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return nullptr;
    return std::unique_ptr<VFAppleDouble>(new VFAppleDouble(path));
}

QByteArray VFAppleDouble::finderInfoSwapped(const QByteArray& info)
{
    QByteArray out = info;
    // The last field ends at byte 32, so data of another length is returned unchanged rather than
    // indexed past its end.
    if (out.size() != AppleDouble::kFinderInfoSize)
        return out;
    char* p = out.data();
    for (const Field& f : kFinderInfoFields) {
        // On a little-endian host the bytes 40 00 at offset 8 become 00 40, which reads there as
        // 0x4000; on a big-endian host nothing changes.
        if (f.size == 4)
            qToUnaligned(qFromBigEndian<quint32>(p + f.offset), p + f.offset);
        else
            qToUnaligned(qFromBigEndian<quint16>(p + f.offset), p + f.offset);
    }
    return out;
}

std::optional<QByteArray> VFAppleDouble::headerDataForEntryIDs(const QList<quint32>& ids) const
{
    QList<AppleDouble::Entry> entries;
    bool anyData = false;
    for (quint32 id : ids) {
        AppleDouble::Entry entry{id, {}};
        if (id == kFinderInfoID) {
            const auto info = MacMetadata::readFinderInfo(m_path);
            if (!info)
                return std::nullopt;
            // Without classic information the extended part goes too.
            if (info->left(16).count('\0') != 16)
                entry.data = *info;
        } else if (id == kResourceForkID) {
            if (const auto fork = VFResourceFork::resourceForkForReadingAtPath(m_path))
                entry.data = fork->dataForEntireResourceFork().value_or(QByteArray());
        }
        // An entry without data is still appended, so the list keeps one entry per requested ID as
        // long as another one has data.
        anyData = anyData || !entry.data.isEmpty();
        entries.append(entry);
    }
    if (!anyData)
        return QByteArray();
    return AppleDouble::build(entries);
}

QByteArray VFAppleDouble::dataForEntryWithIDInHeaderAsData(quint32 id, const QByteArray& header)
{
    if (id != kResourceForkID && id != kFinderInfoID)
        return {};
    if (id == kFinderInfoID) {
        const auto list = AppleDouble::descriptors(header);
        if (!list)
            return {};
        // The first descriptor with the ID decides; a later duplicate isn't looked at, even if the
        // first gives no information.
        for (const AppleDouble::Descriptor& d : *list) {
            if (d.id == id) {
                const auto info = AppleDouble::finderInfo(header, d);
                return info ? finderInfoSwapped(info->info) : QByteArray();
            }
        }
        return {};
    }
    return AppleDouble::findEntry(header, id).value_or(QByteArray());
}

QByteArray VFAppleDouble::dataForEntryWithIDInHeaderFile(quint32 id, const QString& path)
{
    const auto header = readHeaderFile(path);
    return header ? dataForEntryWithIDInHeaderAsData(id, *header) : QByteArray();
}

bool VFAppleDouble::fixForksWithHeaderAsData(const QByteArray& header)
{
    // The descriptor list is read before any write, so bytes without a valid list leave the item
    // untouched.
    const auto list = AppleDouble::descriptors(header);
    if (!list)
        return false;
    bool keptAll = true;
    for (const AppleDouble::Descriptor& d : *list) {
        // An empty fork entry is skipped and leaves the item's fork alone, whereas an empty Finder
        // entry below is written as 32 zero bytes.
        if (d.id == kResourceForkID && d.length > 0) {
            const auto data = AppleDouble::entryData(header, d);
            if (!data)
                return false;
            const auto fork = VFResourceFork::resourceForkForWritingAtPath(m_path);
            if (!fork || !fork->writeEntireResourceFork(*data))
                return false;
        } else if (d.id == kFinderInfoID) {
            const auto info = d.length ? AppleDouble::finderInfo(header, d)
                                       : AppleDouble::FinderInfo{QByteArray(AppleDouble::kFinderInfoSize, '\0'), 0};
            // Stored big-endian, exactly as the bytes carry it.
            if (!info || !MacMetadata::writeFinderInfo(m_path, info->info))
                return false;
            // Other extended attributes have no place here: not all applied.
            keptAll = keptAll && info->attributeCount == 0;
        }
    }
    return keptAll;
}

bool VFAppleDouble::fixForksWithHeaderFile(const QString& path)
{
    const auto header = readHeaderFile(path);
    return header && fixForksWithHeaderAsData(*header);
}
