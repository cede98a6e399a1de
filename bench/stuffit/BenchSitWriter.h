/*
 * Builds whole archives in memory as strings: a 22-byte archive header, then 112-byte entry
 * headers, each file's followed by its fork bytes. The put functions fill numbers into headers
 * already at full size, and crcArc supplies the fork checksums and, last of all, each header's
 * own. The archive header comes last because it holds the total length.
 */
#pragma once
// Classic StuffIt archives for the benchmarks: many stored entries, or one
// data fork packed with LZW (method 2).

#include <cstddef>
#include <cstdint>
#include <string>

namespace benchsit {

// Overwrites two bytes in place, high byte first, so 0x1234 becomes 0x12, 0x34. The string must
// already reach past at + 1, as nothing here grows it.
inline void put16(std::string& s, size_t at, uint32_t v)
{
    s[at] = char(v >> 8);
    s[at + 1] = char(v);
}

inline void put32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + size_t(i)] = char(v >> (24 - 8 * i));
}

// Bitwise CRC-16, low bit first, starting from 0 with no final inversion, so an empty fork gives
// 0.
inline uint16_t crcArc(const char* data, size_t size)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint8_t(data[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// Files of 100 bytes in folders of 1,000; every tenth with a 64-byte fork.
inline std::string classicArchive(int entries)
{
    std::string body;
    int top = 0;
    auto header = [](uint8_t method, const std::string& name, const std::string& typeCreator) {
        std::string h(112, '\0');
        h[0] = char(method);
        h[1] = char(method);
        h[2] = char(name.size());
        h.replace(3, name.size(), name);
        h.replace(66, 8, typeCreator);
        put32(h, 76, 3'000'000'000u);
        put32(h, 80, 3'000'000'000u);
        return h;
    };
    // The checksum covers bytes 0 to 109, so sealing must follow the last field written.
    auto seal = [](std::string h) {
        put16(h, 110, crcArc(h.data(), 110));
        return h;
    };
    const std::string data(100, 'd');
    const std::string fork(64, 'r');
    for (int i = 0; i < entries; ++i) {
        // With 2,500 entries, folders open at 0, 1000 and 2000; the latter two first close the one
        // before, and the end marker after the loop closes the last.
        if (i % 1000 == 0) {
            if (i)
                body += seal(header(33, "", std::string(8, '\0')));
            body += seal(header(32, "Folder " + std::to_string(i / 1000), std::string(8, '\0')));
            ++top;
        }
        const bool withFork = i % 10 == 0;
        std::string h = header(0, "file " + std::to_string(i) + ".txt", "TEXTttxt");
        const std::string& r = withFork ? fork : std::string();
        put32(h, 84, uint32_t(r.size()));
        put32(h, 88, uint32_t(data.size()));
        put32(h, 92, uint32_t(r.size()));
        put32(h, 96, uint32_t(data.size()));
        put16(h, 100, crcArc(r.data(), r.size()));
        put16(h, 102, crcArc(data.data(), data.size()));
        body += seal(h) + r + data;
    }
    body += seal(header(33, "", std::string(8, '\0')));
    std::string head(22, '\0');
    head.replace(0, 4, "SIT!");
    // Only the folders count here, not the files inside: 100,000 entries give 100.
    put16(head, 4, uint32_t(top));
    put32(head, 6, uint32_t(22 + body.size()));
    head.replace(10, 4, "rLau");
    head[14] = 1;
    return head + body;
}

// One file whose data fork `packed` holds as compress -b14 writes it, less its
// three-byte header.
inline std::string lzwArchive(const std::string& name, const std::string& data, const std::string& packed)
{
    std::string h(112, '\0');
    h[1] = 2;
    h[2] = char(name.size());
    h.replace(3, name.size(), name);
    h.replace(66, 8, "TEXTttxt");
    put32(h, 88, uint32_t(data.size()));
    put32(h, 96, uint32_t(packed.size()));
    // Taken over the unpacked data, while the length at 96 is the packed one.
    put16(h, 102, crcArc(data.data(), data.size()));
    put16(h, 110, crcArc(h.data(), 110));
    std::string head(22, '\0');
    head.replace(0, 4, "SIT!");
    put16(head, 4, 1);
    put32(head, 6, uint32_t(22 + h.size() + packed.size()));
    head.replace(10, 4, "rLau");
    head[14] = 1;
    return head + h + packed;
}

}  // namespace benchsit
