/*
 * Builds archives as byte strings in memory. SitBuilder is fed files and folders in archive order;
 * for a file it packs both forks, fills a 112-byte header from their lengths and checksums, seals
 * the header with its own CRC and appends all of it to one body. bytes() then puts a 22-byte head
 * before that body, once the count and total length are known. packItEntry() and macBinary() need
 * no builder and return a finished piece per call. Numbers are stored high byte first.
 */
#pragma once
// Classic Mac archives made in the tests: classic StuffIt (methods 0, 1 and
// 3), PackIt ("PMag") and MacBinary II, in the layouts their clients read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace halcyon::test::sit {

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

// CRC-16 with the reflected polynomial 0xA001 (StuffIt). A table made from
// the bitwise definition: the tests check forks of a hundred megabytes, and
// bit by bit that takes most of a minute where tests are built unoptimized.
inline uint16_t crcArc(const std::string& s)
{
    // Made once, on the first call, and kept. Entry n is what eight shifts make of n: 1 ends as
    // 0xC0C1. The loop below can then take a byte per step instead of a bit.
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (unsigned n = 0; n < 256; ++n) {
            uint16_t crc = uint16_t(n);
            for (int i = 0; i < 8; ++i)
                crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
            t[n] = crc;
        }
        return t;
    }();
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
    const size_t size = s.size();
    uint16_t crc = 0;
    for (size_t at = 0; at < size; ++at)
        crc = uint16_t((crc >> 8) ^ table[(crc ^ bytes[at]) & 0xFF]);
    return crc;
}

// CRC-16 with the polynomial 0x1021 (MacBinary, PackIt).
inline uint16_t crcXmodem(const std::string& s)
{
    uint16_t crc = 0;
    for (unsigned char c : s) {
        crc ^= uint16_t(c << 8);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

// Method 1: 0x90 is written as 90 00, runs of three or more as byte 90 n.
// Plain pointers: the tests pack forks of a hundred megabytes.
inline std::string rle(const std::string& in)
{
    const char* bytes = in.data();
    const size_t size = in.size();
    std::string out;
    for (size_t i = 0; i < size;) {
        const char c = bytes[i];
        // The run stops at 255 because its length has to fit one byte: 300 equal bytes c become c
        // 90 FF and then c 90 2D.
        size_t run = 1;
        while (i + run < size && bytes[i + run] == c && run < 255)
            ++run;
        // Tested before the run length, so a run of 0x90 is escaped byte by byte and not packed as
        // a run. The append names its length because the literal holds a zero byte, where a plain
        // C string would end.
        if (c == char(0x90)) {
            out.append("\x90\x00", 2);
            ++i;
        } else if (run >= 3) {
            const char packed[] = {c, char(0x90), char(run)};
            out.append(packed, 3);
            i += run;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

// Method 3: a balanced code tree over the bytes that occur, then the codes,
// most significant bit first.
inline std::string huffman(const std::string& in)
{
    std::vector<uint8_t> symbols;
    bool seen[256] = {};
    for (unsigned char c : in)
        seen[c] = true;
    for (int c = 0; c < 256; ++c)
        if (seen[c])
            symbols.push_back(uint8_t(c));
    std::string bits;
    std::map<uint8_t, std::string> codes;
    struct Walk {
        static void tree(const std::vector<uint8_t>& s, size_t from, size_t to, const std::string& prefix,
                         std::string& bits, std::map<uint8_t, std::string>& codes)
        {
            // A leaf is a 1 and the byte's eight bits; an inner node is a 0 followed by its left
            // and right halves. For "ab" the tree is 0, 1 01100001, 1 01100010: 19 bits, and each
            // letter then takes one bit.
            if (to - from == 1) {
                bits += '1';
                for (int i = 7; i >= 0; --i)
                    bits += ((s[from] >> i) & 1) ? '1' : '0';
                codes[s[from]] = prefix;
                return;
            }
            bits += '0';
            const size_t middle = from + (to - from) / 2;
            tree(s, from, middle, prefix + "0", bits, codes);
            tree(s, middle, to, prefix + "1", bits, codes);
        }
    };
    Walk::tree(symbols, 0, symbols.size(), "", bits, codes);
    for (unsigned char c : in)
        bits += codes[c];
    // Filled up with zeros to whole bytes: the 21 bits of "ab" become 24. Without this the loop
    // below would read past the end of bits.
    bits.resize((bits.size() + 7) / 8 * 8, '0');
    std::string out;
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t b = 0;
        for (size_t k = 0; k < 8; ++k)
            b = uint8_t(b << 1 | (bits[i + k] == '1'));
        out += char(b);
    }
    return out;
}

struct SitFile {
    std::string name;
    std::string data, resource;
    uint8_t dataMethod = 0, resourceMethod = 0;
    std::string typeCreator = "TEXTttxt";
    uint16_t flags = 0;
    uint32_t modified = 3'000'000'000u;  // seconds since 1904
    // A resource-fork length other than the fork's own, as a forged header
    // claims it.
    uint32_t claimedResourceLength = 0;
};

inline std::string packedFork(uint8_t method, const std::string& data)
{
    switch (method & 0x0F) {
    case 1: return rle(data);
    case 3: return huffman(data);
    default: return data;
    }
}

class SitBuilder {
public:
    SitBuilder& file(const SitFile& f)
    {
        const std::string r = packedFork(f.resourceMethod, f.resource);
        const std::string d = packedFork(f.dataMethod, f.data);
        std::string h = entry(f.resourceMethod, f.dataMethod, f.name, f.typeCreator, f.flags, f.modified);
        // A claimed length of 0 means that none is claimed. The lie reaches just this field: the
        // packed lengths below stay true, so the place of the next header can still be worked out.
        put32(h, 84, f.claimedResourceLength ? f.claimedResourceLength : uint32_t(f.resource.size()));
        put32(h, 88, uint32_t(f.data.size()));
        put32(h, 92, uint32_t(r.size()));
        put32(h, 96, uint32_t(d.size()));
        // Both checksums are taken over the forks as they were before packing, not over r and d.
        put16(h, 100, crcArc(f.resource));
        put16(h, 102, crcArc(f.data));
        m_body += seal(h) + r + d;
        // Adds one at the top level only: a file, then a folder with a file in it, make a count of
        // 2.
        m_count += m_depth == 0;
        return *this;
    }
    SitBuilder& folder(const std::string& name)
    {
        m_body += seal(entry(32, 32, name, std::string(8, '\0'), 0, 3'000'000'000u));
        m_count += m_depth++ == 0;
        return *this;
    }
    SitBuilder& endFolder()
    {
        m_body += seal(entry(33, 33, "", std::string(8, '\0'), 0, 0));
        // Takes nothing off at depth 0, so the depth can't go negative and later top-level items
        // are still counted.
        m_depth -= m_depth > 0;
        return *this;
    }
    std::string bytes() const
    {
        std::string head(22, '\0');
        head.replace(0, 4, "SIT!");
        put16(head, 4, uint32_t(m_count));
        put32(head, 6, uint32_t(22 + m_body.size()));
        head.replace(10, 4, "rLau");
        head[14] = 1;
        return head + m_body;
    }

private:
    static std::string entry(uint8_t resourceMethod, uint8_t dataMethod, const std::string& name,
                             const std::string& typeCreator, uint16_t flags, uint32_t modified)
    {
        // The offsets hold only while the string keeps its 112 bytes, so typeCreator has to be
        // exactly 8 long. The name has the 63 bytes from 3 to 65; the type is written from 66 on.
        std::string h(112, '\0');
        h[0] = char(resourceMethod);
        h[1] = char(dataMethod);
        h[2] = char(name.size());
        h.replace(3, name.size(), name);
        h.replace(66, 8, typeCreator);
        put16(h, 74, flags);
        put32(h, 76, modified - 1000);  // created
        put32(h, 80, modified);
        return h;
    }
    static std::string seal(std::string h)
    {
        // Covers the first 110 bytes, so it has to come after the last change to the header.
        put16(h, 110, crcArc(h.substr(0, 110)));
        return h;
    }

    std::string m_body;
    int m_count = 0;
    int m_depth = 0;
};

// One stored PackIt entry ("PMag"); an archive ends with "PEnd".
inline std::string packItEntry(const std::string& name, const std::string& data, const std::string& resource,
                               const std::string& typeCreator = "TEXTttxt", uint16_t flags = 0)
{
    std::string h(94, '\0');
    h[0] = char(name.size());
    h.replace(1, name.size(), name);
    h.replace(64, 8, typeCreator);
    put16(h, 72, flags);
    put32(h, 76, uint32_t(data.size()));
    put32(h, 80, uint32_t(resource.size()));
    put32(h, 84, 3'000'000'000u);
    put32(h, 88, 3'100'000'000u);
    put16(h, 92, crcXmodem(h.substr(0, 92)));
    std::string forkCrc(2, '\0');
    // One checksum for both forks joined, data first, as they are written below; SitBuilder puts
    // the resource fork first.
    put16(forkCrc, 0, crcXmodem(data + resource));
    return "PMag" + h + data + resource + forkCrc;
}

// A MacBinary II file of one Mac file.
inline std::string macBinary(const std::string& name, const std::string& data, const std::string& resource,
                             const std::string& typeCreator = "TEXTttxt", uint16_t flags = 0)
{
    std::string s(128, '\0');
    s[1] = char(name.size());
    s.replace(2, name.size(), name);
    s.replace(65, 8, typeCreator);
    s[73] = char(flags >> 8);
    put32(s, 83, uint32_t(data.size()));
    put32(s, 87, uint32_t(resource.size()));
    put32(s, 91, 2'999'000'000u);
    put32(s, 95, 3'000'000'000u);
    s[101] = char(flags & 0xFF);
    const uint16_t crc = crcXmodem(s.substr(0, 124));
    s[124] = char(crc >> 8);
    s[125] = char(crc);
    auto pad = [](std::string fork) {
        // Fills a fork up to a multiple of 128: 1 byte becomes 128, 128 stay 128, and an empty
        // fork adds nothing.
        fork.resize((fork.size() + 127) / 128 * 128, '\0');
        return fork;
    };
    return s + pad(data) + pad(resource);
}

}  // namespace halcyon::test::sit
