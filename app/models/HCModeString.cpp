/*
 * Converts between the low nine mode bits and their letters, both ways by moving one bit down the
 * same letter table.
 */
#include "HCModeString.h"

namespace {
constexpr char kLetters[] = "rwxrwxrwx";
}

QString HCStringForMode(quint32 mode)
{
    QString text(9, u'-');
    // Starts at the owner's read bit: 0640 sets places 0, 1 and 3, giving "rw-r-----".
    for (int i = 0; i < 9; ++i)
        if (mode & (0400u >> i))
            text[i] = QLatin1Char(kLetters[i]);
    return text;
}

std::optional<quint32> HCModeForString(QByteArrayView letters)
{
    if (letters.size() != 9)
        return std::nullopt;
    quint32 mode = 0;
    for (int i = 0; i < 9; ++i) {
        if (letters[i] == kLetters[i])
            mode |= 0400u >> i;
        else if (letters[i] != '-')
            return std::nullopt;
    }
    return mode;
}
