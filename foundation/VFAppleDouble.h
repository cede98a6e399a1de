#pragma once
// The codec of AppleDouble members: builds the AppleDouble bytes of an item
// on disk, reads one entry out of such bytes, and applies them to an item.
// The Finder information that it answers or takes is in host byte order;
// inside AppleDouble bytes it is big-endian.

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class VFAppleDouble {
public:
    static constexpr quint32 kResourceForkID = 2;
    static constexpr quint32 kFinderInfoID = 9;
    // The Finder flag of an invisible item.
    static constexpr quint16 kInvisibleFlag = 0x4000;

    // nullptr when nothing exists at the path.
    static std::unique_ptr<VFAppleDouble> appleDoubleWithFilePath(const QString& path);

    const QString& path() const { return m_path; }

    // The bytes with one entry per ID in that order; empty when no entry has
    // data; nullopt when the Finder information cannot be read.
    std::optional<QByteArray> headerDataForEntryIDs(const QList<quint32>& ids) const;

    // The fork as stored, or the 32 bytes of Finder information in host
    // order; empty for invalid bytes, a missing or empty entry, Finder
    // information of another length (but the longer one that carries
    // extended attributes after it), or another ID.
    static QByteArray dataForEntryWithIDInHeaderAsData(quint32 id, const QByteArray& header);
    static QByteArray dataForEntryWithIDInHeaderFile(quint32 id, const QString& path);

    // Applies entries 2 and 9 in order; false on invalid bytes, Finder
    // information other than 0 or 32 bytes (or 32 followed by extended
    // attributes), or a failed write. Entries applied before a failure stay
    // applied. Extended attributes that follow the Finder information are
    // not kept: the rest is applied, and the answer is false.
    bool fixForksWithHeaderAsData(const QByteArray& header);
    bool fixForksWithHeaderFile(const QString& path);

    // Between the big-endian and the host form of Finder information; the
    // conversion is its own inverse.
    static QByteArray finderInfoSwapped(const QByteArray& info);

private:
    explicit VFAppleDouble(QString path) : m_path(std::move(path)) {}

    QString m_path;
};
