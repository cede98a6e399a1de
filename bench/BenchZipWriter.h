/*
 * Builds an archive in one forward pass: add() writes a local header and the uncompressed data and
 * remembers the name, CRC, size and offset, from which finish() writes the central directory and
 * the end records. Both rely on m_offset as the file position, so bytes must reach m_out through
 * write(). Call finish() once, after the last add().
 */
#pragma once
// Writes ZIP archives of stored entries as fast as the disk takes them, with
// the zip64 end records, so that benchmarks can make millions of entries.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>
#include <zlib.h>

namespace benchzip {

class ZipWriter {
public:
    explicit ZipWriter(const std::string& path) : m_out(path, std::ios::binary) {}

    // The header fields limit the input: a name must fit in 65535 bytes, and the data size and the
    // entry's start in 32 bits, as entries carry no zip64 extra field.
    void add(const std::string& name, const std::string& data)
    {
        const bool folder = !name.empty() && name.back() == '/';
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        // Taken before write() moves m_offset, so it is where the local header starts, as the
        // directory needs.
        Entry entry{name, crc, uint32_t(data.size()), m_offset, folder};
        std::string header;
        put32(header, 0x04034b50);
        put16(header, 10);
        put16(header, 0);
        put16(header, 0);
        putDosTime(header);
        put32(header, crc);
        put32(header, uint32_t(data.size()));
        put32(header, uint32_t(data.size()));
        put16(header, uint16_t(name.size()));
        put16(header, 0);
        header += name;
        header += data;
        write(header);
        m_entries.push_back(std::move(entry));
    }

    void finish()
    {
        const uint64_t directoryStart = m_offset;
        for (const Entry& e : m_entries) {
            std::string record;
            put32(record, 0x02014b50);
            put16(record, 0x031E);
            put16(record, 10);
            put16(record, 0);
            put16(record, 0);
            putDosTime(record);
            put32(record, e.crc);
            put32(record, e.size);
            put32(record, e.size);
            put16(record, uint16_t(e.name.size()));
            put16(record, 0);
            put16(record, 0);
            put16(record, 0);
            put16(record, 0);
            // The upper half is the Unix mode, which the host byte 3 in 0x031E announces; 0x10 is
            // the DOS directory bit.
            put32(record, e.folder ? (040755u << 16) | 0x10 : (0100644u << 16));
            put32(record, uint32_t(e.offset));
            record += e.name;
            write(record);
        }
        const uint64_t directorySize = m_offset - directoryStart;
        const uint64_t zip64End = m_offset;
        std::string tail;
        put32(tail, 0x06064b50);
        // Length of this record after the signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        put64(tail, 44);
        put16(tail, 0x031E);
        put16(tail, 45);
        put32(tail, 0);
        put32(tail, 0);
        put64(tail, m_entries.size());
        put64(tail, m_entries.size());
        put64(tail, directorySize);
        put64(tail, directoryStart);
        put32(tail, 0x07064b50);
        put32(tail, 0);
        put64(tail, zip64End);
        put32(tail, 1);
        put32(tail, 0x06054b50);
        put16(tail, 0);
        put16(tail, 0);
        // The largest value in the 16-bit counts sends readers to the zip64 record for the real
        // count, even when there are few entries.
        put16(tail, 0xFFFF);
        put16(tail, 0xFFFF);
        put32(tail, uint32_t(directorySize));
        put32(tail, uint32_t(directoryStart));
        put16(tail, 0);
        write(tail);
        m_out.close();
    }

private:
    struct Entry {
        std::string name;
        uint32_t crc;
        uint32_t size;
        uint64_t offset;
        bool folder;
    };
    // Low byte first, as ZIP wants: put32 of 0x04034b50 gives the bytes 50 4B 03 04.
    static void put16(std::string& s, uint16_t v) { s += char(v & 0xFF), s += char(v >> 8); }
    static void put32(std::string& s, uint32_t v) { put16(s, uint16_t(v)), put16(s, uint16_t(v >> 16)); }
    static void put64(std::string& s, uint64_t v) { put32(s, uint32_t(v)), put32(s, uint32_t(v >> 32)); }
    static void putDosTime(std::string& s)
    {
        put16(s, (12 << 11) | (30 << 5));                 // 12:30:00
        put16(s, uint16_t(((2007 - 1980) << 9) | (3 << 5) | 14));  // 2007-03-14
    }
    void write(const std::string& bytes)
    {
        m_out.write(bytes.data(), std::streamsize(bytes.size()));
        m_offset += bytes.size();
    }

    std::ofstream m_out;
    uint64_t m_offset = 0;
    std::vector<Entry> m_entries;
};

}  // namespace benchzip
