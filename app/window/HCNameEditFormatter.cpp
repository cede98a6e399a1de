#include "HCNameEditFormatter.h"

#include <QApplication>

QValidator::State HCNameEditFormatter::validate(QString& input, int& /*position*/) const
{
    const qsizetype slash = input.indexOf(u'/');
    const qsizetype backslash = input.indexOf(u'\\');
    // The first of the two decides, as it does for pasted text.
    if (backslash >= 0 && (slash < 0 || backslash < slash)) {
        QApplication::beep();
        return Invalid;
    }
    if (slash >= 0)
        input[slash] = u':';
    return Acceptable;
}
