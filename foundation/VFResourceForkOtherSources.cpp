/*
 * Looks up an item's custom icon family in the resource map at its path, without making a
 * VFResourceFork; a URL that is not local, a missing map and a missing icon each give nullopt.
 */
#include "VFResourceFork.h"

#include "ResourceFileChain.h"

namespace {
constexpr quint32 kIconFamilyType = 0x69636E73;  // 'icns'
constexpr qint16 kCustomIconId = -16455;
}  // namespace

std::optional<QByteArray> VFResourceFork::iconFamilyDataForURL(const QUrl& url)
{
    return url.isLocalFile() ? iconFamilyDataForFile(url.toLocalFile()) : std::nullopt;
}

std::optional<QByteArray> VFResourceFork::iconFamilyDataForFile(const QString& path)
{
    const auto map = ResourceFileChain::mapAtPath(path);
    if (!map)
        return std::nullopt;
    const auto icon = map->find(kIconFamilyType, kCustomIconId);
    return icon ? map->data(*icon) : std::nullopt;
}
