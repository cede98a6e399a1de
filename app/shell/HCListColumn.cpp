/*
 * Writes a column as a byte record led by a magic number and version, and reads it back in the
 * same field order and stream format.
 */
#include "HCListColumn.h"

#include <QDataStream>
#include <QIODevice>

namespace {
constexpr quint32 kMagic = 0x48434c43;  // "HCLC"
constexpr quint16 kVersion = 1;
}  // namespace

QByteArray HCListColumn::archived() const
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << kMagic << kVersion << identifier << title << editable << resizable << minWidth << width << maxWidth;
    return data;
}

std::optional<HCListColumn> HCListColumn::unarchived(const QByteArray& data)
{
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    quint16 version = 0;
    in >> magic >> version;
    if (magic != kMagic || version != kVersion)
        return std::nullopt;
    HCListColumn column;
    in >> column.identifier >> column.title >> column.editable >> column.resizable
       >> column.minWidth >> column.width >> column.maxWidth;
    // Bytes that end early spoil the stream's status, so a half-filled column is not returned.
    // Bytes after maxWidth are not looked at.
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    return column;
}
