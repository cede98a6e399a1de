// The tar header reader's oracle, shared by the header test and its fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>

// Number fields and the checksum read one byte at a time: what the faster
// reader must answer, field for field.
inline bool plainFieldNumber(const unsigned char* p, std::size_t length, int64_t* value)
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

inline unsigned plainChecksum(const unsigned char* block)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : block[i];
    return sum;
}

// The same sum with every byte taken as signed, as old writers made it.
inline int plainSignedChecksum(const unsigned char* block)
{
    int sum = 0;
    for (std::size_t i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : int(static_cast<signed char>(block[i]));
    return sum;
}
