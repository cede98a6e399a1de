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

uint16_t xadCalcCRC16(xadLibraryBase* base, uint16_t polynomial, uint16_t start, uint64_t size, const uint8_t* buffer)
{
    uint16_t own[256];
    const uint16_t* table = base ? base->crc16Table : nullptr;
    if (!table || polynomial != XCRC16_DEFAULT) {
        MakeCRC16(own, polynomial);
        table = own;
    }
    uint16_t crc = start;
    for (uint64_t i = 0; i < size; ++i)
        crc = uint16_t(table[(crc ^ buffer[i]) & 0xFF] ^ (crc >> 8));
    return crc;
}

uint32_t xadCalcCRC32(xadLibraryBase* base, uint32_t polynomial, uint32_t start, uint64_t size, const uint8_t* buffer)
{
    uint32_t own[256];
    const uint32_t* table = base ? base->crc32Table : nullptr;
    if (!table || polynomial != XCRC32_DEFAULT) {
        MakeCRC32(own, polynomial);
        table = own;
    }
    uint32_t crc = start;
    for (uint64_t i = 0; i < size; ++i)
        crc = table[(crc ^ buffer[i]) & 0xFF] ^ (crc >> 8);
    return crc;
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
