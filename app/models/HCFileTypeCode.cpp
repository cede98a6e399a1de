/*
 * Turns Mac type codes into quoted text, and reads the type and the invisible flag from
 * AppleDouble Finder information.
 */
#include "HCFileTypeCode.h"

#include "MacRoman.h"
#include "VFAppleDouble.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cstring>

QString HCFileTypeForHFSTypeCode(quint32 code)
{
    if (code == 0)
        return QString("");
    // High byte first, whatever the host's order: 0x54455854 gives 'TEXT'.
    const char chars[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    return u'\'' + MacRoman::toUnicode(QByteArray(chars, 4)) + u'\'';
}

bool HCFinderFactsOfAppleDouble(const QByteArray& appleDouble, HCFinderFacts* facts)
{
    const QByteArray info =
        VFAppleDouble::dataForEntryWithIDInHeaderAsData(VFAppleDouble::kFinderInfoID, appleDouble);
    // Checked before anything is stored, so on false the caller's facts stay untouched.
    if (info.size() != 32)
        return false;
    // In host order already; copied out of a buffer of our own, whose size
    // the compiler can see.
    std::array<char, 32> bytes{};
    std::copy(info.cbegin(), info.cend(), bytes.begin());
    quint32 type = 0;
    quint16 flags = 0;
    std::memcpy(&type, bytes.data(), sizeof type);
    // The type fills bytes 0 to 3, the flags bytes 8 and 9.
    std::memcpy(&flags, bytes.data() + 8, sizeof flags);
    facts->type = HCFileTypeForHFSTypeCode(type);
    facts->invisible = (flags & VFAppleDouble::kInvisibleFlag) != 0;
    return true;
}
