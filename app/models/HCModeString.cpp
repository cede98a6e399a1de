#include "HCModeString.h"

QString HCStringForMode(unsigned int mode)
{
    static constexpr char kLetters[] = "rwxrwxrwx";
    QString text(9, u'-');
    for (int i = 0; i < 9; ++i)
        if (mode & (0400u >> i))
            text[i] = QLatin1Char(kLetters[i]);
    return text;
}
