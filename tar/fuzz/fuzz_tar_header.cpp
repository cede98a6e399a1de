// Number fields and checksums of any bytes, read by the engine and by a plain byte-at-a-time
// reader: both must answer the same, and neither may read past its field.

#include "TarInternal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool plainFieldNumber(const unsigned char* p, std::size_t length, int64_t* value)
{
    if (p[0] & 0x80) {
        const bool negative = p[0] & 0x40;
        uint64_t v = negative ? ~uint64_t(0) : 0;
        v = (v << 6) | (p[0] & 0x3F);
        for (std::size_t i = 1; i < length; ++i) {
            const uint64_t top = v >> 55;
            if (top != 0 && top != 0x1FF)
                return false;
            v = (v << 8) | p[i];
        }
        if ((int64_t(v) < 0) != negative)
            return false;
        *value = int64_t(v);
        return true;
    }
    std::size_t i = 0;
    while (i < length && p[i] == ' ')
        ++i;
    if (i == length || p[i] < '0' || p[i] > '7')
        return false;
    uint64_t v = 0;
    for (; i < length && p[i] >= '0' && p[i] <= '7'; ++i) {
        if (v >> 60)
            return false;
        v = (v << 3) | uint64_t(p[i] - '0');
    }
    *value = int64_t(v);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // Every field length the input allows, each in a block of its own so that a read past
    // the field is caught.
    for (std::size_t length = 1; length <= size && length <= 64; ++length) {
        std::vector<unsigned char> field(data, data + length);
        int64_t expected = 0;
        int64_t value = 0;
        const bool expectedOk = plainFieldNumber(field.data(), length, &expected);
        const bool ok = tar_field_number(reinterpret_cast<const char*>(field.data()), length, &value);
        if (ok != expectedOk || (ok && value != expected))
            std::abort();
    }
    tar_header header;
    unsigned char* block = reinterpret_cast<unsigned char*>(&header);
    std::memset(block, 0, sizeof header);
    std::memcpy(block, data, size < sizeof header ? size : sizeof header);
    unsigned sum = 0;
    for (std::size_t i = 0; i < sizeof header; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : block[i];
    if (tar_header_crc_calc(&header) != sum)
        std::abort();
    return 0;
}
