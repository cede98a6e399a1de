/*
 * Supplies icons for file kinds, plain or with a lock badge, from three sources in turn: icons
 * held in memory, PNG records in a data file, and fresh drawing. An index gives the offset and
 * length of each key's record and is saved in a separate list file. load opens the data and reads
 * the list, or starts both afresh if the list is refused. Later icons are appended to the data,
 * while the list on disk falls behind until writeIndexIfChanged runs. When the files cannot be
 * used, memory alone serves.
 */
#include "HCIconCache.h"

#include "HCKindIconMaker.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPixmap>
#include <QSaveFile>

#include <limits>

namespace {
const QString kLocked = QStringLiteral("Locked");
const QString kFolderKind = QStringLiteral("directory");
constexpr quint32 kIndexMagic = 0x4843494c;   // "HCIL"
constexpr quint32 kRecordMagic = 0x48434952;  // "HCIR"
// Shared by the list and the records: after a change here, readIndex refuses an older list and
// load rebuilds the data.
constexpr quint16 kVersion = 1;
constexpr quint32 kMaxKeys = 100000;
constexpr qsizetype kMaxKeyLength = 1024;
constexpr quint16 kMaxSizesPerRecord = 16;
// Fixes how strings and byte arrays are encoded, so that files written under one Qt release can be
// read under another.
constexpr auto kStreamVersion = QDataStream::Qt_6_0;

QByteArray encodeRecord(const QString& key, const QIcon& icon)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << kRecordMagic << kVersion << key;
    // The images are gathered first because their number is written ahead of them. Sizes that
    // cannot be supplied or encoded are left out; if none remain the count is 0, which readRecord
    // refuses, so the icon is drawn again in a later run.
    QList<QPair<quint16, QByteArray>> images;
    for (int side : HCKindIconMaker::kIconSides) {
        const QPixmap pixmap = icon.pixmap(QSize(side, side), 1.0);
        if (pixmap.isNull())
            continue;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (pixmap.toImage().save(&buffer, "PNG"))
            images.append({quint16(side), png});
    }
    out << quint16(images.size());
    for (const auto& [side, png] : std::as_const(images))
        out << side << png;
    return bytes;
}
}  // namespace

HCIconCache::HCIconCache(const QString& folder, const QString& dataName, const QString& listName)
{
    if (!folder.isEmpty()) {
        m_dataPath = QDir(folder).filePath(dataName);
        m_listPath = QDir(folder).filePath(listName);
    }
}

HCIconCache::~HCIconCache() = default;

QString HCIconCache::unlockedKind(const QString& key)
{
    // "zipLocked" gives "zip", and "Locked" alone gives the empty key, the kind of a file without
    // an extension.
    return isLockedKey(key) ? key.chopped(kLocked.size()) : key;
}

bool HCIconCache::isLockedKey(const QString& key)
{
    return key.endsWith(kLocked);
}

std::optional<HCIconCache::Range> HCIconCache::rangeForKey(const QString& key) const
{
    const auto found = m_index.constFind(key);
    return found == m_index.constEnd() ? std::nullopt : std::optional<Range>(*found);
}

bool HCIconCache::openData()
{
    if (m_dataPath.isEmpty())
        return false;
    if (m_data.isOpen())
        return true;
    QDir().mkpath(QFileInfo(m_dataPath).absolutePath());
    m_data.setFileName(m_dataPath);
    // Failures leave the cache working from memory alone.
    return m_data.open(QIODevice::ReadWrite);
}

void HCIconCache::load(const QString& themeName)
{
    // Set before the files are read, because readIndex compares the theme with the stored one and
    // rebuild writes it to the new list.
    m_theme = themeName;
    m_sessionIcons.clear();
    m_index.clear();
    openData();
    if (!readIndex())
        rebuild();
}

bool HCIconCache::readIndex()
{
    if (m_listPath.isEmpty() || !m_data.isOpen())
        return false;
    QFile list(m_listPath);
    if (!list.open(QIODevice::ReadOnly) || list.size() > qint64(kMaxIndexBytes))
        return false;
    const QByteArray bytes = list.read(kMaxIndexBytes);
    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    quint32 magic = 0;
    quint16 version = 0;
    QString theme;
    quint32 count = 0;
    in >> magic >> version >> theme >> count;
    if (in.status() != QDataStream::Ok || magic != kIndexMagic || version != kVersion || count > kMaxKeys)
        return false;
    // Icons of another theme are not this run's icons.
    if (theme != m_theme)
        return false;
    const qint64 dataSize = m_data.size();
    // Filled aside and moved into m_index only after the last entry, so a list that breaks off
    // halfway leaves no partial index.
    QHash<QString, Range> index;
    for (quint32 i = 0; i < count; ++i) {
        QString key;
        Range range;
        in >> key >> range.offset >> range.length;
        if (in.status() != QDataStream::Ok)
            return false;
        // A range that leaves the data file or claims too much is dropped:
        // its icon is made again when asked for. The empty key is a kind of
        // its own: a file without an extension.
        const bool fits = range.length > 0 && range.length <= kMaxRecordBytes
                          && qint64(range.offset) + qint64(range.length) <= dataSize;
        if (key.size() <= kMaxKeyLength && fits)
            index.insert(key, range);
        else
            m_changed = true;
    }
    m_index = std::move(index);
    return true;
}

void HCIconCache::rebuild()
{
    m_sessionIcons.clear();
    m_index.clear();
    // Emptying the data makes every old offset meaningless, which is why the index is cleared with
    // it.
    if (m_data.isOpen())
        m_data.resize(0);
    const QIcon folder = makeIcon(kFolderKind);
    storeIcon(folder, kFolderKind);
    storeIcon(m_badger ? m_badger(folder) : HCKindIconMaker::lockBadged(folder), kFolderKind + kLocked);
    writeIndexIfChanged();
}

QIcon HCIconCache::makeIcon(const QString& kind)
{
    return m_maker ? m_maker(kind) : HCKindIconMaker::iconForKind(kind);
}

// Goes past the cache in both directions: the icon is drawn anew on each call and is not stored.
QIcon HCIconCache::imageWithLockForType(const QString& kind)
{
    const QIcon icon = makeIcon(kind);
    return m_badger ? m_badger(icon) : HCKindIconMaker::lockBadged(icon);
}

QIcon HCIconCache::iconForType(const QString& key)
{
    if (const auto found = m_sessionIcons.constFind(key); found != m_sessionIcons.constEnd())
        return *found;
    if (const std::optional<Range> range = rangeForKey(key)) {
        // Kept once read: the file is not read again for the same kind.
        if (const std::optional<QIcon> icon = readRecord(key, *range)) {
            m_sessionIcons.insert(key, *icon);
            return *icon;
        }
    }
    // Also reached when a record exists but is refused; storing the new icon then points the index
    // at a fresh record.
    return makePair(key);
}

// Stores the plain and the locked icon together, whichever was asked for, so the base is drawn
// once for both. The key is one of the two just stored, so the final lookup finds it.
QIcon HCIconCache::makePair(const QString& key)
{
    const QString kind = unlockedKind(key);
    const QIcon icon = makeIcon(kind);
    storeIcon(icon, kind);
    storeIcon(m_badger ? m_badger(icon) : HCKindIconMaker::lockBadged(icon), kind + kLocked);
    return m_sessionIcons.value(key);
}

void HCIconCache::storeIcon(const QIcon& icon, const QString& key)
{
    m_sessionIcons.insert(key, icon);
    m_changed = true;
    if (!m_data.isOpen())
        return;
    const QByteArray record = encodeRecord(key, icon);
    // Records go at the end: with 500 bytes in the file, a record of 120 gets offset 500 and
    // length 120. A key stored again leaves its old record behind, unused, until rebuild or
    // refresh empties the file.
    const qint64 offset = m_data.size();
    // Offsets and lengths are 32-bit: a full file keeps the icon in memory only.
    if (offset + record.size() > qint64(std::numeric_limits<quint32>::max()) || record.size() > kMaxRecordBytes) {
        // An older range for this key must go as well, or a later run would read back the icon
        // that was just replaced.
        m_index.remove(key);
        return;
    }
    // The range enters the index only after the bytes have been written and flushed, so a failed
    // write is never listed.
    if (!m_data.seek(offset) || m_data.write(record) != record.size() || !m_data.flush()) {
        m_index.remove(key);
        return;
    }
    m_index.insert(key, Range{quint32(offset), quint32(record.size())});
}

std::optional<QIcon> HCIconCache::readRecord(const QString& key, const Range& range)
{
    // The sum is made in 64 bits: in 32 bits, offset 4294967290 plus length 10 would wrap to 4 and
    // seem to fit.
    if (!m_data.isOpen() || range.length == 0 || range.length > kMaxRecordBytes
        || qint64(range.offset) + qint64(range.length) > m_data.size())
        return std::nullopt;
    if (!m_data.seek(range.offset))
        return std::nullopt;
    const QByteArray bytes = m_data.read(range.length);
    if (bytes.size() != qsizetype(range.length))
        return std::nullopt;
    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    quint32 magic = 0;
    quint16 version = 0;
    QString storedKey;
    quint16 count = 0;
    in >> magic >> version >> storedKey >> count;
    // A record whose key is not the index's belongs to another kind: the
    // index was written before the data changed.
    if (in.status() != QDataStream::Ok || magic != kRecordMagic || version != kVersion || storedKey != key
        || count == 0 || count > kMaxSizesPerRecord)
        return std::nullopt;
    QIcon icon;
    for (quint16 i = 0; i < count; ++i) {
        quint16 side = 0;
        QByteArray png;
        in >> side >> png;
        if (in.status() != QDataStream::Ok || side == 0 || side > kMaxIconSide)
            return std::nullopt;
        QBuffer buffer(&png);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "PNG");
        const QSize size = reader.size();
        // The size is checked before the image is decoded. Smaller than the stated side is
        // accepted, since QIcon may supply a smaller pixmap than requested; larger is refused.
        if (!size.isValid() || size.width() > side || size.height() > side)
            return std::nullopt;
        const QImage image = reader.read();
        if (image.isNull())
            return std::nullopt;
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

void HCIconCache::refresh()
{
    // Copied before the index is cleared, as these keys decide what is drawn again. Icons held
    // only in memory are dropped and made when next asked for.
    const QStringList keys = m_index.keys();
    m_sessionIcons.clear();
    m_index.clear();
    if (m_data.isOpen())
        m_data.resize(0);
    // Keeps each base icon for the length of the loop, so "zip" and "zipLocked" share one drawing
    // in whichever order they come.
    QHash<QString, QIcon> made;
    const auto baseIcon = [&](const QString& kind) {
        auto found = made.constFind(kind);
        if (found == made.constEnd())
            found = made.insert(kind, makeIcon(kind));
        return *found;
    };
    for (const QString& key : keys) {
        const QIcon base = baseIcon(unlockedKind(key));
        storeIcon(isLockedKey(key) ? (m_badger ? m_badger(base) : HCKindIconMaker::lockBadged(base)) : base, key);
    }
    // With no keys storeIcon never runs, yet the list on disk may still name ranges in the data
    // just emptied, so it has to be written in that case too.
    m_changed = true;
    // At once, not at quit: a crash now would leave ranges naming other records.
    writeIndexIfChanged();
}

bool HCIconCache::writeIndexIfChanged()
{
    if (!m_changed)
        return true;
    if (m_listPath.isEmpty() || !m_data.isOpen())
        return false;
    QSaveFile list(m_listPath);
    if (!list.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&list);
    out.setVersion(kStreamVersion);
    out << kIndexMagic << kVersion << m_theme << quint32(m_index.size());
    for (auto it = m_index.constBegin(); it != m_index.constEnd(); ++it)
        out << it.key() << it->offset << it->length;
    // The old list stays in place until commit succeeds. After a failure m_changed remains set, so
    // the next call tries again.
    if (out.status() != QDataStream::Ok || !list.commit())
        return false;
    m_changed = false;
    return true;
}
