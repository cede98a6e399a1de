/*
 * Reads entry names and other text from the ZIP engine's bytes. HCZipEntryNameBytes picks the
 * bytes and turns backslashes into "/", copying only when there is one; HCZipDecodeText then tries
 * ASCII, UTF-8 and code page 437 in that order. HCZipEntryName joins the two.
 */
#include "HCZipText.h"

#include "ZipCompactBytes.h"
#include "ZipFileHeader.h"
#include "ZipString.h"

#include <QStringDecoder>

#include <cstdint>
#include <cstring>

namespace {
// Code page 437, bytes 0x80 to 0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool isAscii(QByteArrayView bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}
}  // namespace

QString HCZipDecodeText(QByteArrayView bytes)
{
    // ASCII bytes mean the same in all three readings, so these skip the decoder.
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    // Stateless makes a sequence cut off at the end count as an error, instead of being held back
    // for a next call.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    // Drops the failed decoding: every position is overwritten below. Code page 437 has one
    // character per byte, so the byte count is the exact length.
    text.resize(bytes.size());
    QChar* out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // The unsigned cast keeps the table index within 0 to 127. Byte 0x81 gives index 1, which
        // is U+00FC; as a negative char it would pass the test for ASCII.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        out[i] = byte < 0x80 ? QChar(byte) : QChar(kCp437High[byte - 0x80]);
    }
    return text;
}

QByteArrayView HCZipEntryNameBytes(const CZipFileHeader& header, CZipString& holder)
{
    uint32_t size = 0;
    QByteArrayView name;
    if (const char* path = header.GetUnicodePath(size)) {
        name = QByteArrayView(path, qsizetype(size));
    } else {
        // The stored bytes where the header keeps them, without a copy.
        const CZipCompactBytes& bytes = header.m_pszFileNameBuffer;
        // The fallback measures a C string, so it ends at the first zero byte, while the buffer
        // has its size given.
        name = bytes.IsAllocated() ? QByteArrayView(bytes.GetBuffer(), qsizetype(bytes.GetSize()))
                                   : QByteArrayView(header.GetFileNameRef().c_str());
    }
    // Asked of every entry of a listing: one scan, no search set-up.
    if (name.isEmpty() || !std::memchr(name.data(), '\\', std::size_t(name.size())))
        return name;
    // The header's own bytes stay untouched; the copy is changed instead. From here the view
    // points into `holder`, which must outlive it unchanged: "a\b.txt" is read as "a/b.txt".
    holder.assign(name.data(), size_t(name.size()));
    holder.Replace('\\', '/');
    return QByteArrayView(holder.data(), qsizetype(holder.size()));
}

QString HCZipEntryName(const CZipFileHeader& header)
{
    // Must live until the decoding is done, since the view may point into it.
    CZipString holder;
    return HCZipDecodeText(HCZipEntryNameBytes(header, holder));
}
