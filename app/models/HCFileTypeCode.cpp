#include "HCFileTypeCode.h"

#include "MacRoman.h"

#include <QByteArray>

QString HCFileTypeForHFSTypeCode(quint32 code)
{
    if (code == 0)
        return QString("");
    const char chars[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    return u'\'' + MacRoman::toUnicode(QByteArray(chars, 4)) + u'\'';
}
