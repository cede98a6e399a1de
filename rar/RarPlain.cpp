/*
 * Rewrites a range of a scanned set's entries as one stream in the set's own format. BuildPlain
 * puts down a start, then a header and data for each entry that can be decoded, then an end
 * record. AddPlainData first gathers an entry's data in a stream of its own, because the header
 * must state the final size and an entry without keys must leave nothing behind. File data goes in
 * as references to volume ranges; building reads only what LastBlockEnd needs to find where
 * encrypted RAR 5 data stops.
 */
#include "RarPlain.h"

#include <zlib.h>

#include <cstring>

namespace rar {

namespace {

uint32_t Crc32(const std::string& bytes, std::size_t from)
{
    return uint32_t(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data() + from),
                            uInt(bytes.size() - from)));
}

void Put16(std::string& out, uint32_t value)
{
    out += char(value & 0xff);
    out += char((value >> 8) & 0xff);
}

void Put32(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += char((value >> (8 * i)) & 0xff);
}

// Seven bits a byte, lowest first, with the top bit set while more follow: 300 gives 0xAC 0x02.
// Zero still gives one byte, because the loop tests at its end.
std::string VInt(uint64_t value)
{
    std::string out;
    do {
        uint8_t byte = value & 0x7f;
        value >>= 7;
        out += char(value ? byte | 0x80 : byte);
    } while (value);
    return out;
}

// A RAR 4 header: its 16-bit check, then the rest.
std::string Header4(const std::string& body)
{
    // These two bytes hold room for the check, which covers everything after them.
    std::string header(2, '\0');
    header += body;
    const uint32_t crc = Crc32(header, 2) & 0xffff;
    header[0] = char(crc & 0xff);
    header[1] = char(crc >> 8);
    return header;
}

// A RAR 5 header: its CRC-32, its size, then the body.
std::string Header5(const std::string& body)
{
    // The size counts the body alone, while the CRC covers the size field too.
    std::string sized = VInt(body.size()) + body;
    std::string header;
    Put32(header, Crc32(sized, 0));
    return header + sized;
}

std::string Rar4Start(bool solid)
{
    // The length is given because the signature ends in a zero byte, which a plain C string would
    // lose.
    std::string out("Rar!\x1a\x07\x00", 7);
    std::string main;
    main += char(0x73);
    Put16(main, solid ? 0x0008 : 0);
    // 2 check + 1 type + 2 flags + 2 size + 6 zero bytes = 13.
    Put16(main, 13);
    main += std::string(6, '\0');
    return out + Header4(main);
}

std::string Rar4End()
{
    std::string end;
    end += char(0x7b);
    Put16(end, 0x4000);
    Put16(end, 7);
    return Header4(end);
}

std::string Rar4File(const SetEntry& entry, uint64_t packed, std::size_t index)
{
    const RarHeader& h = entry.first();
    const std::string name = "f" + std::to_string(index);
    const bool large = packed > 0xffffffffu || h.unpackedSize > 0xffffffffu;
    uint32_t flags = 0x8000 | (h.solid ? 0x0010 : 0) | (large ? 0x0100 : 0);
    std::string body;
    body += char(0x74);
    Put16(body, flags);
    // Filled in below, once the optional high halves and the name are in.
    const std::size_t sizeAt = body.size();
    Put16(body, 0);
    Put32(body, uint32_t(packed));
    Put32(body, uint32_t(h.unpackedSize));
    body += char(0);  // MS-DOS: a plain file, whatever it was
    Put32(body, entry.last().crc);
    Put32(body, 0x21);  // 1980-01-01
    body += char(h.version);
    body += char(h.method);
    Put16(body, uint32_t(name.size()));
    Put32(body, 0x20);
    // Both high halves go in even when just one size needs it, since one flag announces the pair:
    // a packed size of 0x100000005 is written as 5 above and 1 here.
    if (large) {
        Put32(body, uint32_t(packed >> 32));
        Put32(body, uint32_t(h.unpackedSize >> 32));
    }
    body += name;
    // The 2 is the check that Header4 puts in front: 30 fixed bytes, the name "f0" and the check
    // make 34.
    const uint32_t size = uint32_t(body.size() + 2);
    body[sizeAt] = char(size & 0xff);
    body[sizeAt + 1] = char(size >> 8);
    return Header4(body);
}

std::string Rar5Start(bool solid)
{
    return std::string("Rar!\x1a\x07\x01\x00", 8) + Header5(VInt(1) + VInt(0) + VInt(solid ? 0x0004 : 0));
}

std::string Rar5End()
{
    return Header5(VInt(5) + VInt(0) + VInt(0));
}

std::string Rar5File(const SetEntry& entry, uint64_t packed, std::size_t index)
{
    const RarHeader& h = entry.first();
    const RarHeader& last = entry.last();
    const std::string name = "f" + std::to_string(index);
    // A checksum tweaked with the password means nothing to the decoder: we check it.
    const bool plainSums = !last.macChecksums;
    std::string extra;
    if (plainSums && last.hasBlake2) {
        std::string record = VInt(0x02) + VInt(0) + std::string(reinterpret_cast<const char*>(last.blake2.data()), 32);
        extra = VInt(record.size()) + record;
    }
    // The low flag announces the extra area's size, so it must be set exactly when that size is
    // written below.
    std::string body = VInt(2) + VInt(0x0002 | (extra.empty() ? 0 : 0x0001));
    if (!extra.empty())
        body += VInt(extra.size());
    body += VInt(packed);
    const bool crc = plainSums && last.hasCrc;
    body += VInt((crc ? 0x0004 : 0) | (h.unpackedSizeKnown ? 0 : 0x0008));
    body += VInt(h.unpackedSize);
    body += VInt(0x20);
    if (crc)
        Put32(body, last.crc);
    body += VInt(h.compression) + VInt(0) + VInt(name.size()) + name + extra;
    return Header5(body);
}

// The end of RAR 5 compressed data: the block marked last. Padding after it would
// read as one more block.
std::optional<uint64_t> LastBlockEnd(RarStream& data)
{
    // Hops from block header to block header without reading the data between. Flags 0x48 mean two
    // length bytes and the last block; with lengths 0x10 0x01 the data is 272 bytes, the check
    // byte must be 0x03, and a block at 0 ends at 2 + 2 + 272 = 276.
    uint64_t pos = 0;
    const uint64_t size = data.Size();
    while (pos < size) {
        uint8_t head[5];
        const std::size_t got = data.ReadAt(pos, head, sizeof head);
        if (got < 3)
            return std::nullopt;
        const uint8_t flags = head[0];
        const std::size_t count = ((flags >> 3) & 7) + 1;
        if (count > 3 || got < 2 + count)
            return std::nullopt;
        uint64_t length = 0;
        uint8_t check = 0x5a ^ flags;
        for (std::size_t i = 0; i < count; ++i) {
            length |= uint64_t(head[2 + i]) << (8 * i);
            check ^= head[2 + i];
        }
        if (check != head[1])
            return std::nullopt;
        pos += 2 + count + length;
        if (flags & 0x40)
            return pos <= size ? std::optional<uint64_t>(pos) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// Encrypted parts take two passes: the first joins them whole in a scratch stream to learn where
// the data ends, the second adds them to the caller's stream cut there. A missing key is found in
// the first pass, while the caller's stream is still untouched. The entry must have a part.
void AddPlainData(RarStream& stream, const SetScan& scan, const SetEntry& entry, const RarPartKey& keys, bool* ok)
{
    *ok = true;
    if (!entry.first().encrypted) {
        for (const RarPart& part : entry.parts)
            stream.AddRange(scan.files->Volume(part.volume), part.header.dataOffset, part.header.packedSize);
        return;
    }
    RarStream plain;
    for (const RarPart& part : entry.parts) {
        std::optional<RarCipherKey> key = keys ? keys(part.header) : std::nullopt;
        if (!key || part.header.packedSize % 16 != 0) {
            *ok = false;
            return;
        }
        plain.AddDecrypted(scan.files->Volume(part.volume), part.header.dataOffset, part.header.packedSize, *key);
    }
    uint64_t keep = plain.Size();
    // Stored data is as long as the file: 32 decrypted bytes for a file of 20 keep 20. For RAR 5
    // compressed data whose last block is not found, the whole length stays.
    if (IsStored(entry.first(), scan.format)) {
        keep = std::min(keep, entry.first().unpackedSize);
    } else if (scan.format == RarFormat::Rar5) {
        if (std::optional<uint64_t> end = LastBlockEnd(plain))
            keep = *end;
    }
    // The pieces again, cut where the data ends.
    uint64_t done = 0;
    // With two parts of 32 bytes and 40 to keep, this takes 32, then 8; parts wholly past the end
    // add nothing.
    for (const RarPart& part : entry.parts) {
        const uint64_t take = std::min<uint64_t>(part.header.packedSize, keep - done);
        if (take == 0)
            break;
        RarCipherKey key = *keys(part.header);
        stream.AddDecrypted(scan.files->Volume(part.volume), part.header.dataOffset, take, key);
        done += take;
    }
}

RarPlain BuildPlain(const SetScan& scan, std::size_t from, std::size_t to, const RarPartKey& keys)
{
    RarPlain plain;
    RarStream& out = *plain.stream;
    const bool rar4 = scan.format == RarFormat::Rar4;
    out.AddBytes(rar4 ? Rar4Start(scan.solid) : Rar5Start(scan.solid));
    for (std::size_t i = from; i < to && i < scan.entries.size(); ++i) {
        const SetEntry& entry = scan.entries[i];
        // The test for no parts must come first: first() takes the front one.
        if (entry.parts.empty() || entry.first().directory || entry.continuesFromMissing || entry.incomplete)
            continue;
        RarStream data;
        bool ok = false;
        AddPlainData(data, scan, entry, keys, &ok);
        if (!ok)
            continue;
        plain.entries.push_back(i);
        // Noted before the header is added, so it is the offset of the header's first byte. Both
        // vectors grow together and share their index.
        plain.headerOffsets.push_back(out.Size());
        out.AddBytes(rar4 ? Rar4File(entry, data.Size(), i) : Rar5File(entry, data.Size(), i));
        out.Append(data);
    }
    out.AddBytes(rar4 ? Rar4End() : Rar5End());
    return plain;
}

}  // namespace rar
