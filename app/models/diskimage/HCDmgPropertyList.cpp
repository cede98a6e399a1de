/*
 * Turns an XML property list into nested QVariants by recursive descent over one stream reader.
 * Dictionaries and arrays call back into readValue() for their contents, and each reader must stop
 * on its own end element so that the caller's loop goes on with the next sibling. One unreadable
 * value gives up the whole list.
 */
#include "HCDmgPropertyList.h"

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>
#include <QXmlStreamReader>

namespace {
// Bounds the recursion: the outermost value has depth 0, so one at depth 256 is still read and one
// at 257 fails the parse.
constexpr int kMaxDepth = 256;

std::optional<QVariant> readValue(QXmlStreamReader& xml, int depth);

std::optional<QVariant> readDict(QXmlStreamReader& xml, int depth)
{
    QVariantMap map;
    while (xml.readNextStartElement()) {
        if (xml.name() != u"key")
            return std::nullopt;
        const QString key = xml.readElementText();
        // A key with no value after it meets the dictionary's end here and fails.
        if (xml.hasError() || !xml.readNextStartElement())
            return std::nullopt;
        std::optional<QVariant> value = readValue(xml, depth + 1);
        if (!value)
            return std::nullopt;
        // Of repeated keys the last one wins.
        map.insert(key, *value);
    }
    // The loop ends alike at the closing tag and on malformed XML; only the error state tells them
    // apart.
    return xml.hasError() ? std::nullopt : std::optional<QVariant>(map);
}

std::optional<QVariant> readArray(QXmlStreamReader& xml, int depth)
{
    QVariantList list;
    while (xml.readNextStartElement()) {
        std::optional<QVariant> value = readValue(xml, depth + 1);
        if (!value)
            return std::nullopt;
        list.append(*value);
    }
    return xml.hasError() ? std::nullopt : std::optional<QVariant>(list);
}

// Called on a start element; leaves the reader on its end element.
std::optional<QVariant> readValue(QXmlStreamReader& xml, int depth)
{
    if (depth > kMaxDepth)
        return std::nullopt;
    const QStringView name = xml.name();
    if (name == u"dict")
        return readDict(xml, depth);
    if (name == u"array")
        return readArray(xml, depth);
    if (name == u"true" || name == u"false") {
        const bool value = name == u"true";
        xml.skipCurrentElement();
        return QVariant(value);
    }
    const QString text = xml.readElementText();
    if (xml.hasError())
        return std::nullopt;
    if (name == u"string")
        return QVariant(text);
    if (name == u"integer") {
        bool ok = false;
        const qlonglong value = text.trimmed().toLongLong(&ok);
        // Text that is no decimal number, or exceeds 64 signed bits, fails the parse.
        return ok ? std::optional<QVariant>(value) : std::nullopt;
    }
    if (name == u"real") {
        bool ok = false;
        const double value = text.trimmed().toDouble(&ok);
        return ok ? std::optional<QVariant>(value) : std::nullopt;
    }
    if (name == u"data")
        return QVariant(QByteArray::fromBase64(text.toLatin1()));
    // An unreadable date does not fail the parse; it comes back as an invalid QDateTime.
    if (name == u"date")
        return QVariant(QDateTime::fromString(text.trimmed(), Qt::ISODate));
    return std::nullopt;
}
}  // namespace

std::optional<QVariant> HCDmgParsePropertyList(const QByteArray& bytes)
{
    QXmlStreamReader xml(bytes);
    if (!xml.readNextStartElement() || xml.name() != u"plist" || !xml.readNextStartElement())
        return std::nullopt;
    std::optional<QVariant> value = readValue(xml, 0);
    if (!value)
        return std::nullopt;
    // Nothing but the end of the list may follow.
    if (xml.readNextStartElement())
        return std::nullopt;
    // Reading on past the closing tag brings out errors in whatever trails it.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        return std::nullopt;
    return value;
}
