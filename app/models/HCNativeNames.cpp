#include "HCNativeNames.h"

namespace {
// The length of the UTF-8 character at `at` and its code point; 0 when the
// bytes there are no character.
int characterAt(QByteArrayView bytes, qsizetype at, char32_t* code)
{
    const uchar lead = uchar(bytes[at]);
    int length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (lead >= 0xF5 || length == 0 || at + length > bytes.size())
        return 0;
    char32_t c = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const uchar next = uchar(bytes[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond Unicode are no characters.
    const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
    if (overlong || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF)
        return 0;
    *code = c;
    return length;
}

// Where the run of ASCII that starts at `at` ends. Most names are ASCII
// throughout: a run goes over in one step, not a character at a time.
qsizetype asciiRunEnd(QByteArrayView bytes, qsizetype at)
{
    while (at < bytes.size() && uchar(bytes[at]) < 0x80)
        ++at;
    return at;
}

qsizetype asciiRunEnd(QStringView name, qsizetype at)
{
    const char16_t* const units = name.utf16();
    while (at < name.size() && units[at] < 0x80)
        ++at;
    return at;
}
}  // namespace

QString HCDecodeNativeName(QByteArrayView bytes)
{
    QString name;
    name.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        if (const qsizetype end = asciiRunEnd(bytes, at); end > at) {
            name += QLatin1String(bytes.data() + at, end - at);
            at = end;
            continue;
        }
        const uchar b = uchar(bytes[at]);
        char32_t code = 0;
        const int length = characterAt(bytes, at, &code);
        if (length == 0) {
            name += QChar(char16_t(0xDC00 + b));
            ++at;
            continue;
        }
        name += QString::fromUcs4(&code, 1);
        at += length;
    }
    return name;
}

QByteArray HCEncodeNativeName(QStringView name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    for (qsizetype at = 0; at < name.size(); ++at) {
        if (const qsizetype end = asciiRunEnd(name, at); end > at) {
            const qsizetype from = bytes.size();
            bytes.resize(from + (end - at));
            char* const out = bytes.data() + from;
            for (qsizetype i = at; i < end; ++i)
                out[i - at] = char(name[i].unicode());
            at = end - 1;
            continue;
        }
        const char16_t c = name[at].unicode();
        const bool pair = QChar::isHighSurrogate(c) && at + 1 < name.size() && name[at + 1].isLowSurrogate();
        if (!pair && c >= 0xDC80 && c <= 0xDCFF) {
            bytes += char(c - 0xDC00);
            continue;
        }
        bytes += name.sliced(at, pair ? 2 : 1).toUtf8();
        at += pair ? 1 : 0;
    }
    return bytes;
}
