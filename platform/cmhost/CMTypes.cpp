/*
 * Converts 16-byte identifiers to and from text through QUuid, whose RFC 4122 byte order matches
 * the order in which the text shows them.
 */
#include "CMTypes.h"

#include <QUuid>

namespace cm {

UUIDBytes UUIDBytes::fromString(const QString& text)
{
    const QUuid uuid = QUuid::fromString(text);
    UUIDBytes result;
    const QByteArray raw = uuid.toRfc4122();
    for (int i = 0; i < 16 && i < raw.size(); ++i)
        result.bytes[std::size_t(i)] = std::uint8_t(raw.at(i));
    return result;
}

QString UUIDBytes::toString() const
{
    QByteArray raw(16, 0);
    for (int i = 0; i < 16; ++i)
        raw[i] = char(bytes[std::size_t(i)]);
    // Upper case is applied here because QUuid writes lower-case digits.
    return QUuid::fromRfc4122(raw).toString(QUuid::WithoutBraces).toUpper();
}

bool UUIDBytes::isNull() const
{
    for (const std::uint8_t b : bytes)
        if (b)
            return false;
    return true;
}

}  // namespace cm
