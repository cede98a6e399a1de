/*
 * Reads and writes the unsigned little-endian numbers of ZIP records byte by byte, so neither
 * alignment nor the byte order of the machine matters.
 */
#pragma once
// Little-endian fields of ZIP records.

#include <cstdint>
#include <cstring>

namespace ZipArchiveLib {

inline uint16_t ReadUInt16(const char* p)
{
    // Plain char may be signed: the byte 0x80 would then widen to a negative number and set the
    // higher bits.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint16_t(b[0] | (b[1] << 8));
}

inline uint32_t ReadUInt32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

inline uint64_t ReadUInt64(const char* p)
{
    return uint64_t(ReadUInt32(p)) | (uint64_t(ReadUInt32(p + 4)) << 32);
}

inline void WriteUInt16(char* p, uint16_t v)
{
    p[0] = char(v & 0xFF);
    p[1] = char(v >> 8);
}

inline void WriteUInt32(char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xFF);
}

inline void WriteUInt64(char* p, uint64_t v)
{
    WriteUInt32(p, uint32_t(v));
    WriteUInt32(p + 4, uint32_t(v >> 32));
}

// The low 32 bits, or the zip64 marker when the value does not fit.
inline uint32_t Clamp32(uint64_t v)
{
    // 0xFFFFFFFF itself comes out as the marker, so 0xFFFFFFFE is the largest value stored as it
    // is.
    return v >= 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v);
}

inline bool SignatureAt(const char* p, const char* signature)
{
    return std::memcmp(p, signature, 4) == 0;
}

}  // namespace ZipArchiveLib
