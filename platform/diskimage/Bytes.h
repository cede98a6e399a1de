#pragma once
// Fixed-width integers in the byte orders that image structures use.

#include <cstdint>
#include <string>

namespace diskimage {

inline uint16_t be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t be32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t be64(const unsigned char* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }
inline uint16_t le16(const unsigned char* p) { return uint16_t(p[1] << 8 | p[0]); }
inline uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
}
inline uint64_t le64(const unsigned char* p) { return uint64_t(le32(p + 4)) << 32 | le32(p); }

inline const unsigned char* bytes(const std::string& s, std::size_t at = 0)
{
    return reinterpret_cast<const unsigned char*>(s.data()) + at;
}

inline void putBe16(unsigned char* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void putBe32(unsigned char* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void putBe64(unsigned char* p, uint64_t v) { putBe32(p, uint32_t(v >> 32)); putBe32(p + 4, uint32_t(v)); }

inline void appendBe32(std::string& s, uint32_t v)
{
    unsigned char b[4];
    putBe32(b, v);
    s.append(reinterpret_cast<const char*>(b), 4);
}
inline void appendBe64(std::string& s, uint64_t v)
{
    appendBe32(s, uint32_t(v >> 32));
    appendBe32(s, uint32_t(v));
}

}  // namespace diskimage
