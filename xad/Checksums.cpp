// Reflected CRC-16 and CRC-32 tables and calculators, and the MSB-first table for 0x1021.
// Neither calculator inverts its value: callers start at 0 or pass a running value.

#include "XadInternal.h"

void MakeCRC16(uint16_t* table, uint32_t polynomial)
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t c = uint16_t(i);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? uint16_t((c >> 1) ^ polynomial) : uint16_t(c >> 1);
        table[i] = c;
    }
}

void MakeCRC32(uint32_t* table, uint32_t polynomial)
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ polynomial : c >> 1;
        table[i] = c;
    }
}

namespace {

// Eight tables for the default polynomials: table k holds the CRC of a byte
// followed by k zero bytes, so that eight bytes take eight look-ups and no
// dependency between them (slicing by eight).
template <typename Crc> struct SlicingTables {
    Crc t[8][256];
    explicit SlicingTables(uint32_t polynomial)
    {
        for (uint32_t i = 0; i < 256; ++i) {
            Crc c = Crc(i);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? Crc((c >> 1) ^ polynomial) : Crc(c >> 1);
            t[0][i] = c;
        }
        for (int k = 1; k < 8; ++k)
            for (uint32_t i = 0; i < 256; ++i)
                t[k][i] = Crc((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    }
};

template <typename Crc> Crc sliced(const SlicingTables<Crc>& s, Crc crc, uint64_t size, const uint8_t* p)
{
    for (; size >= 8; size -= 8, p += 8) {
        const uint32_t low = (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24) ^ crc;
        crc = Crc(s.t[7][low & 0xFF] ^ s.t[6][(low >> 8) & 0xFF] ^ s.t[5][(low >> 16) & 0xFF] ^ s.t[4][low >> 24]
                  ^ s.t[3][p[4]] ^ s.t[2][p[5]] ^ s.t[1][p[6]] ^ s.t[0][p[7]]);
    }
    for (; size; --size, ++p)
        crc = Crc(s.t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8));
    return crc;
}

}  // namespace

namespace {

// The usual polynomial's tables are made once; another's for the call.
template <typename Crc, uint32_t Usual> Crc calculate(uint32_t polynomial, Crc start, uint64_t size, const uint8_t* buffer)
{
    if (polynomial == Usual) {
        static const SlicingTables<Crc> tables(Usual);
        return sliced(tables, start, size, buffer);
    }
    const SlicingTables<Crc> own(polynomial);
    return sliced(own, start, size, buffer);
}

}  // namespace

uint16_t xadCalcCRC16(xadLibraryBase*, uint16_t polynomial, uint16_t start, uint64_t size, const uint8_t* buffer)
{
    return calculate<uint16_t, XCRC16_DEFAULT>(polynomial, start, size, buffer);
}

uint32_t xadCalcCRC32(xadLibraryBase*, uint32_t polynomial, uint32_t start, uint64_t size, const uint8_t* buffer)
{
    return calculate<uint32_t, XCRC32_DEFAULT>(polynomial, start, size, buffer);
}

namespace {

struct Crc1021Table {
    uint16_t entries[256];
    constexpr Crc1021Table() : entries{}
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i << 8);
            for (int k = 0; k < 8; ++k)
                c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
            entries[i] = c;
        }
    }
};
constexpr Crc1021Table kCrc1021;

}  // namespace

// The XMODEM table: entry i is the CRC of byte i shifted into a zero register.
const uint16_t xadCRC_1021_crctable[256] = {
#define XAD_ROW(i) kCrc1021.entries[i], kCrc1021.entries[i + 1], kCrc1021.entries[i + 2], kCrc1021.entries[i + 3], \
                   kCrc1021.entries[i + 4], kCrc1021.entries[i + 5], kCrc1021.entries[i + 6], kCrc1021.entries[i + 7]
    XAD_ROW(0), XAD_ROW(8), XAD_ROW(16), XAD_ROW(24), XAD_ROW(32), XAD_ROW(40), XAD_ROW(48), XAD_ROW(56),
    XAD_ROW(64), XAD_ROW(72), XAD_ROW(80), XAD_ROW(88), XAD_ROW(96), XAD_ROW(104), XAD_ROW(112), XAD_ROW(120),
    XAD_ROW(128), XAD_ROW(136), XAD_ROW(144), XAD_ROW(152), XAD_ROW(160), XAD_ROW(168), XAD_ROW(176), XAD_ROW(184),
    XAD_ROW(192), XAD_ROW(200), XAD_ROW(208), XAD_ROW(216), XAD_ROW(224), XAD_ROW(232), XAD_ROW(240), XAD_ROW(248),
#undef XAD_ROW
};
