/*
 * Decodes text as UTF-8 or, after an error, wholly as Latin-1, and trims entry names to keys.
 */
#include "HCRarText.h"

#include <QStringDecoder>

QString HCRarDecodeText(QByteArrayView text)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(text);
    if (!utf8.hasError())
        return decoded;
    return QString::fromLatin1(text);
}

QString HCRarEntryKey(QString name)
{
    if (name.startsWith(u'/'))
        name.remove(0, 1);
    // Tested after the slash is gone, so "/./a/" also becomes "a".
    if (name.startsWith(QLatin1String("./")))
        name.remove(0, 2);
    while (name.endsWith(u'/'))
        name.chop(1);
    return name;
}
