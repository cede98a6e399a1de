#include "RarComment.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <memory>

namespace rar {

namespace {

uint32_t Crc32(const void* data, std::size_t size)
{
    return uint32_t(::crc32(::crc32(0L, Z_NULL, 0), static_cast<const Bytef*>(data), uInt(size)));
}

void Put16(std::string& out, std::size_t at, uint32_t value)
{
    out[at] = char(value & 0xff);
    out[at + 1] = char((value >> 8) & 0xff);
}

void Put32(std::string& out, std::size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + std::size_t(i)] = char((value >> (8 * i)) & 0xff);
}

// A RAR 4 header whose 16-bit check covers everything after it.
std::string Header4(std::string body)
{
    std::string header = std::string(2, '\0') + body;
    Put16(header, 0, Crc32(header.data() + 2, header.size() - 2) & 0xffff);
    return header;
}

// A RAR 5 header: check, size, then the body.
std::string Header5(const std::string& body)
{
    std::string size;
    uint64_t value = body.size();
    do {
        uint8_t byte = value & 0x7f;
        value >>= 7;
        size += char(value ? byte | 0x80 : byte);
    } while (value);
    std::string header = std::string(4, '\0') + size + body;
    Put32(header, 0, Crc32(header.data() + 4, header.size() - 4));
    return header;
}

}  // namespace

std::string BuildCommentArchive(RarFormat format, const RarHeader& header, const std::string& packed)
{
    std::string out;
    if (format == RarFormat::Rar4) {
        out.assign("Rar!\x1a\x07\x00", 7);
        out += Header4(std::string("\x73\x00\x00\x0d\x00", 5) + std::string(6, '\0'));
        std::string file(header.raw.begin(), header.raw.end());
        file[2] = '\x74';
        out += Header4(file.substr(2));
        out += packed;
        out += Header4(std::string("\x7b\x00\x40\x07\x00", 5));
        return out;
    }
    out.assign("Rar!\x1a\x07\x01\x00", 8);
    out += Header5(std::string("\x01\x00\x00", 3));
    // The header's type follows its size field: a service header (3) becomes a file (2).
    std::string file(header.raw.begin(), header.raw.end());
    std::size_t typeAt = 4;
    while (typeAt < file.size() && (static_cast<uint8_t>(file[typeAt]) & 0x80))
        ++typeAt;
    ++typeAt;
    if (typeAt < file.size())
        file[typeAt] = '\x02';
    Put32(file, 0, Crc32(file.data() + 4, file.size() - 4));
    out += file;
    out += packed;
    out += Header5(std::string("\x05\x00\x00", 3));
    return out;
}

std::optional<std::string> ReadCommentData(RarInput& volume, RarFormat format, const RarHeader& header, RarRun& run)
{
    if (header.raw.size() < 8 || header.packedSize > MaxCommentPacked || header.encrypted ||
        header.dataOffset + header.packedSize > volume.Size())
        return std::nullopt;
    std::string packed(std::size_t(header.packedSize), '\0');
    if (volume.ReadAt(header.dataOffset, packed.data(), packed.size()) != packed.size())
        return std::nullopt;
    const std::string image = BuildCommentArchive(format, header, packed);

    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    if (!reader)
        throw std::bad_alloc();
    archive_read_support_format_rar(reader.get());
    archive_read_support_format_rar5(reader.get());
    archive_entry* entry = nullptr;
    if (archive_read_open_memory(reader.get(), image.data(), image.size()) != ARCHIVE_OK ||
        archive_read_next_header(reader.get(), &entry) < ARCHIVE_WARN)
        return std::nullopt;
    std::string text;
    char buffer[16 * 1024];
    uint64_t total = 0;
    for (;;) {
        la_ssize_t got = archive_read_data(reader.get(), buffer, sizeof buffer);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        run.Block(buffer, std::size_t(got));
        total += uint64_t(got);
        if (text.size() < 4096)
            text.append(buffer, std::min<std::size_t>(std::size_t(got), 4096 - text.size()));
    }
    if (total != header.unpackedSize)
        return std::nullopt;
    return text;
}

}  // namespace rar
