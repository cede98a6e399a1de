#pragma once
// Just enough of the ZIP records to pull one entry's raw bytes out of an
// archive that a peer tool wrote, and to wrap raw bytes that we produced into
// an archive that peer tools can check.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace rawzip {

struct Entry {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;  // as stored: 99 for AES
    uint16_t time = 0;
    uint16_t date = 0x5A21;  // 2025-01-01
    uint32_t crc = 0;
    uint64_t csize = 0;
    uint64_t usize = 0;
    std::string extra;       // central extra field
    uint64_t dataOffset = 0;  // where the entry's bytes begin
};

inline uint32_t get(const std::string& s, std::size_t at, int bytes)
{
    if (at + bytes > s.size())
        throw std::runtime_error("truncated record");
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

inline void put(std::string& s, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i, v >>= 8)
        s.push_back(static_cast<char>(v & 0xFF));
}

// The entries of an archive without zip64 records or an archive comment.
inline std::vector<Entry> readEntries(const std::string& zip)
{
    const std::size_t end = zip.size() - 22;
    if (get(zip, end, 4) != 0x06054b50)
        throw std::runtime_error("no end record");
    const uint32_t count = get(zip, end + 10, 2);
    std::size_t at = get(zip, end + 16, 4);
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < count; ++i) {
        if (get(zip, at, 4) != 0x02014b50)
            throw std::runtime_error("bad central header");
        Entry e;
        e.flags = static_cast<uint16_t>(get(zip, at + 8, 2));
        e.method = static_cast<uint16_t>(get(zip, at + 10, 2));
        e.time = static_cast<uint16_t>(get(zip, at + 12, 2));
        e.date = static_cast<uint16_t>(get(zip, at + 14, 2));
        e.crc = get(zip, at + 16, 4);
        e.csize = get(zip, at + 20, 4);
        e.usize = get(zip, at + 24, 4);
        const uint32_t nameLength = get(zip, at + 28, 2), extraLength = get(zip, at + 30, 2);
        const uint32_t commentLength = get(zip, at + 32, 2), local = get(zip, at + 42, 4);
        e.name = zip.substr(at + 46, nameLength);
        e.extra = zip.substr(at + 46 + nameLength, extraLength);
        e.dataOffset = local + 30 + get(zip, local + 26, 2) + get(zip, local + 28, 2);
        entries.push_back(e);
        at += 46 + nameLength + extraLength + commentLength;
    }
    return entries;
}

// The AES record of an extra field: vendor version, strength, real method.
struct AesField {
    bool present = false;
    uint16_t version = 0;
    int strength = 0;
    uint16_t method = 0;
};

inline AesField aesField(const std::string& extra)
{
    AesField f;
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const uint32_t id = get(extra, at, 2), length = get(extra, at + 2, 2);
        if (id == 0x9901 && length >= 7) {
            f.present = true;
            f.version = static_cast<uint16_t>(get(extra, at + 4, 2));
            f.strength = static_cast<int>(get(extra, at + 8, 1));
            f.method = static_cast<uint16_t>(get(extra, at + 9, 2));
        }
        at += 4 + length;
    }
    return f;
}

inline std::string aesExtra(uint16_t version, int strength, uint16_t method)
{
    std::string x;
    put(x, 0x9901, 2);
    put(x, 7, 2);
    put(x, version, 2);
    x += "AE";
    put(x, static_cast<uint32_t>(strength), 1);
    put(x, method, 2);
    return x;
}

// One archive of entries whose raw bytes are given; sizes fit in 32 bits.
inline std::string makeZip(const std::vector<std::pair<Entry, std::string>>& entries)
{
    std::string zip, central;
    for (const auto& [entry, data] : entries) {
        const Entry& e = entry;  // not every compiler lets a lambda capture a structured binding yet
        const auto offset = static_cast<uint32_t>(zip.size());
        auto common = [&](std::string& s) {
            put(s, 20, 2);  // version needed
            put(s, e.flags, 2);
            put(s, e.method, 2);
            put(s, e.time, 2);
            put(s, e.date, 2);
            put(s, e.crc, 4);
            put(s, static_cast<uint32_t>(e.csize), 4);
            put(s, static_cast<uint32_t>(e.usize), 4);
            put(s, static_cast<uint32_t>(e.name.size()), 2);
            put(s, static_cast<uint32_t>(e.extra.size()), 2);
        };
        put(zip, 0x04034b50, 4);
        common(zip);
        zip += e.name + e.extra + data;
        if (e.flags & 8) {
            put(zip, 0x08074b50, 4);
            put(zip, e.crc, 4);
            put(zip, static_cast<uint32_t>(e.csize), 4);
            put(zip, static_cast<uint32_t>(e.usize), 4);
        }

        put(central, 0x02014b50, 4);
        put(central, 0x0314, 2);  // made by: Unix, 2.0
        common(central);
        put(central, 0, 2);  // comment
        put(central, 0, 2);  // volume
        put(central, 0, 2);  // internal attributes
        put(central, 0100644u << 16, 4);
        put(central, offset, 4);
        central += e.name + e.extra;
    }
    const auto centralOffset = static_cast<uint32_t>(zip.size());
    zip += central;
    put(zip, 0x06054b50, 4);
    put(zip, 0, 4);
    put(zip, static_cast<uint32_t>(entries.size()), 2);
    put(zip, static_cast<uint32_t>(entries.size()), 2);
    put(zip, static_cast<uint32_t>(central.size()), 4);
    put(zip, centralOffset, 4);
    put(zip, 0, 2);
    return zip;
}

}  // namespace rawzip
