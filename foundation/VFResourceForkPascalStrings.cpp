/*
 * Stores and reads resources as text, in the form of Pascal strings: a length byte, then Mac Roman
 * bytes. The add calls convert first, so text that does not fit is refused before addDataTypeId or
 * addDataTypeName is reached; the read calls decode what the data calls answer, and no data
 * becomes an empty string.
 */
#include "VFResourceFork.h"

#include "VFStringPaths.h"

namespace {
std::optional<QByteArray> pascalBytes(const QString& text)
{
    unsigned char buffer[256];
    if (!VFString::pascalString(text, buffer, sizeof buffer))
        return std::nullopt;
    // The length byte does not count itself: "abc" gives 3 + 1 = 4 bytes.
    return QByteArray(reinterpret_cast<const char*>(buffer), buffer[0] + 1);
}

QString fromPascalBytes(const std::optional<QByteArray>& data)
{
    if (!data || data->isEmpty())
        return {};
    return VFString::stringWithPascalString(reinterpret_cast<const unsigned char*>(data->constData()), data->size());
}
}  // namespace

bool VFResourceFork::addStringTypeId(const QString& text, quint32 type, qint16 id, const QString& name)
{
    const auto bytes = pascalBytes(text);
    return bytes && addDataTypeId(*bytes, type, id, name);
}

bool VFResourceFork::addStringTypeName(const QString& text, quint32 type, const QString& name)
{
    const auto bytes = pascalBytes(text);
    return bytes && addDataTypeName(*bytes, type, name);
}

QString VFResourceFork::stringForTypeId(quint32 type, qint16 id) const
{
    return fromPascalBytes(dataForTypeId(type, id));
}

QString VFResourceFork::stringForTypeNamed(quint32 type, const QString& name) const
{
    return fromPascalBytes(dataForTypeNamed(type, name));
}
