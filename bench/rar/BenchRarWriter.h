#pragma once
// Writes a RAR 5 archive of stored files with their CRC-32s, as the RAR rows of
// the benchmarks need it: nothing here writes RAR otherwise, and no peer does.

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace benchrar {

class RarWriter {
public:
    explicit RarWriter(const std::string& path) : m_out(path, std::ios::binary)
    {
        m_out.write("Rar!\x1a\x07\x01\x00", 8);
        header(vint(1) + vint(0) + vint(0));  // main header, no archive flags
    }
    ~RarWriter() { header(vint(5) + vint(0) + vint(0)); }  // end of archive

    // A file from a Unix host, mode 0644, stored.
    void add(const std::string& name, const std::string& data)
    {
        const uint32_t crc = uint32_t(::crc32(0L, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        header(vint(2) + vint(0x0002) + vint(data.size()) + vint(0x0004) + vint(data.size()) + vint(0100644) +
               le32(crc) + vint(0) + vint(1) + vint(name.size()) + name);
        m_out.write(data.data(), std::streamsize(data.size()));
    }

private:
    static std::string vint(uint64_t value)
    {
        std::string out;
        do {
            const uint8_t byte = value & 0x7f;
            value >>= 7;
            out += char(value ? byte | 0x80 : byte);
        } while (value);
        return out;
    }
    static std::string le32(uint32_t value)
    {
        return {char(value & 0xff), char((value >> 8) & 0xff), char((value >> 16) & 0xff), char(value >> 24)};
    }
    void header(const std::string& body)
    {
        const std::string sized = vint(body.size()) + body;
        const uint32_t crc = uint32_t(::crc32(0L, reinterpret_cast<const Bytef*>(sized.data()), uInt(sized.size())));
        const std::string crcBytes = le32(crc);
        m_out.write(crcBytes.data(), 4);
        m_out.write(sized.data(), std::streamsize(sized.size()));
    }

    std::ofstream m_out;
};

}  // namespace benchrar
