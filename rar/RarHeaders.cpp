/*
 * Finds a RAR signature in a file, possibly behind a program stub, and walks the headers of RAR 4
 * and RAR 5 archives one at a time, turning both formats into the same RarHeader. IsArchive has to
 * succeed first: it sets the format and position and reads the main header. Next then goes to the
 * reader for that format, which has Raw4 or Raw5 fetch the header bytes, decrypting them if
 * headers are encrypted, and parses them through a bounded Cursor. Between calls m_pos stands
 * where the next header should start. Entry data is stepped over, and its place is reported in
 * dataOffset and packedSize.
 */
#include "RarHeaders.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace rar {

namespace {

constexpr uint8_t signature4[] = {'R', 'a', 'r', '!', 0x1a, 0x07, 0x00};
constexpr uint8_t signature5[] = {'R', 'a', 'r', '!', 0x1a, 0x07, 0x01, 0x00};
// The signature search stops about 1 MiB into the file, so a large file that is no archive costs a
// bounded amount of reading.
constexpr uint64_t maxStub = 1024 * 1024;

// Given a null buffer, zlib returns its starting value, which seeds the real run. RAR 5 headers
// compare all 32 bits of the result, RAR 4 headers only the low 16.
uint32_t Crc32(const uint8_t* data, std::size_t size)
{
    return uint32_t(::crc32(::crc32(0L, Z_NULL, 0), data, uInt(size)));
}

// Putting the bytes together by hand gives the little-endian value on any host and needs no
// alignment: 0x34 0x12 reads as 0x1234.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Reads fields of one header, never past its end.
class Cursor {
public:
    // The buffer is not copied, so it has to outlive the cursor.
    Cursor(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Ok() const { return m_ok; }
    std::size_t Pos() const { return m_pos; }
    // Zero after a failure, so loops that run while bytes are left also end on bad input.
    std::size_t Left() const { return m_ok ? m_size - m_pos : 0; }
    void Skip(uint64_t n)
    {
        if (!m_ok || n > m_size - m_pos)
            m_ok = false;
        else
            m_pos += std::size_t(n);
    }
    uint32_t U8() { return Take(1) ? m_data[m_pos - 1] : 0; }
    uint32_t U16() { return Take(2) ? Get16(m_data + m_pos - 2) : 0; }
    uint32_t U32() { return Take(4) ? Get32(m_data + m_pos - 4) : 0; }
    uint64_t U64()
    {
        // The low half is read in a statement of its own because the operands of | have no fixed
        // order of evaluation, and the two reads must happen in file order.
        uint64_t low = U32();
        return low | uint64_t(U32()) << 32;
    }
    // Decodes seven bits per byte, lowest group first; a set top bit means another byte follows.
    // The bytes 0x85 0x01 give 5 | 1 << 7 = 133. A number still unfinished after ten bytes fails
    // the cursor.
    uint64_t VInt()
    {
        uint64_t value = 0;
        for (int shift = 0; shift < 70; shift += 7) {
            if (!Take(1))
                return 0;
            uint8_t byte = m_data[m_pos - 1];
            // Nine bytes supply 63 bits, so the tenth can add bit 63 and nothing more. Higher bits
            // would be shifted out and silently change the value.
            if (shift == 63 && (byte & 0x7e)) {
                m_ok = false;
                return 0;
            }
            value |= uint64_t(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return value;
        }
        m_ok = false;
        return 0;
    }
    std::string Bytes(uint64_t n)
    {
        if (!Take(n))
            return {};
        return std::string(reinterpret_cast<const char*>(m_data + m_pos - n), std::size_t(n));
    }

private:
    // The other reads go through here: it checks the length and moves the position, and the caller
    // then looks back from the new position for its bytes.
    bool Take(uint64_t n)
    {
        // n often comes straight from the file, so it is compared with what is left; m_pos + n
        // could wrap around. m_pos never exceeds m_size, so the subtraction cannot wrap.
        if (!m_ok || n > m_size - m_pos) {
            m_ok = false;
            return false;
        }
        m_pos += std::size_t(n);
        return true;
    }
    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    // Once false it stays false, and later reads give 0 or an empty string. Callers can therefore
    // read a row of fields and test Ok once, before they use the values.
    bool m_ok = true;
};

void AppendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xc0 | (c >> 6));
        out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += char(0xe0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    } else {
        out += char(0xf0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3f));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
}

std::string Utf16ToUtf8(const std::vector<uint16_t>& units)
{
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        // A zero unit ends the name, whatever follows it.
        if (c == 0)
            break;
        // A high and a low surrogate make one code point: 0xd83d 0xde00 gives 0x10000 + (0x3d <<
        // 10) + 0x200 = 0x1f600. The second unit is then skipped so that it is not converted
        // again.
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < units.size() && units[i + 1] >= 0xdc00 && units[i + 1] < 0xe000) {
            c = 0x10000 + ((c - 0xd800) << 10) + (units[i + 1] - 0xdc00);
            ++i;
        } else if (c >= 0xd800 && c < 0xe000) {
            // Half a surrogate pair has no valid UTF-8 form, so the replacement character takes
            // its place.
            c = 0xfffd;
        }
        AppendUtf8(out, c);
    }
    return out;
}

void BackslashesToSlashes(std::string& name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
}

bool WindowsFamily(int hostOS)
{
    return hostOS == HostMSDOS || hostOS == HostOS2 || hostOS == HostWindows;
}

uint64_t Padded16(uint64_t size)
{
    // Rounds up to whole AES blocks: 45 becomes 48, while 48 stays 48.
    return (size + 15) / 16 * 16;
}

}  // namespace

// The field holds either a bare name or a plain name, a zero byte and a packed UTF-16 form. The
// packed form is a list of two-bit codes that add single characters or copy runs from the plain
// name at the same position. Input that stops early yields the characters decoded so far.
std::string DecodeRar4UnicodeName(const uint8_t* field, std::size_t size)
{
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(field, 0, size));
    if (!zero)
        return std::string(reinterpret_cast<const char*>(field), size);  // already UTF-8
    const std::size_t asciiSize = std::size_t(zero - field);
    const uint8_t* enc = zero + 1;
    const std::size_t encSize = size - asciiSize - 1;
    std::vector<uint16_t> out;
    const std::size_t maxOut = 2048;
    std::size_t pos = 0;
    // Nothing follows the zero byte. The empty result makes NextRar4 fall back to the plain name.
    if (encSize == 0)
        return {};
    // One high byte serves the whole name, so characters from a single 256-character page take one
    // byte each in the packed form.
    const uint32_t high = enc[pos++];
    uint32_t flags = 0;
    int flagBits = 0;
    // The cap is tested between codes, so a run that has started may pass it by a little. The test
    // on pos also guarantees the one byte that each code below reads without a check.
    while (pos < encSize && out.size() < maxOut) {
        if (flagBits == 0) {
            flags = enc[pos++];
            flagBits = 8;
            // The byte just taken may have been the last, which would leave no operand for its
            // codes.
            if (pos >= encSize)
                break;
        }
        flagBits -= 2;
        // Codes are taken from the top bits down: a flags byte of 0x1b holds the codes 0, 1, 2 and
        // 3 in that order.
        switch ((flags >> flagBits) & 3) {
        case 0:
            out.push_back(enc[pos++]);
            break;
        case 1:
            out.push_back(uint16_t(enc[pos++] | (high << 8)));
            break;
        case 2:
            // This code needs two bytes, one more than the loop condition guarantees.
            if (pos + 1 >= encSize)
                return Utf16ToUtf8(out);
            out.push_back(uint16_t(enc[pos] | (enc[pos + 1] << 8)));
            pos += 2;
            break;
        default: {
            uint32_t length = enc[pos++];
            if (length & 0x80) {
                if (pos >= encSize)
                    return Utf16ToUtf8(out);
                uint32_t correction = enc[pos++];
                // out.size() is also the index into the plain name, so a run copies from where the
                // output stands and has to stop at the plain name's end. The stored length is two
                // less than the real one: 0x83 means five characters, each with the correction
                // added modulo 256 and the shared high byte on top.
                for (length = (length & 0x7f) + 2; length > 0 && out.size() < asciiSize; --length)
                    out.push_back(uint16_t(((field[out.size()] + correction) & 0xff) + (high << 8)));
            } else {
                for (length += 2; length > 0 && out.size() < asciiSize; --length)
                    out.push_back(field[out.size()]);
            }
            break;
        }
        }
    }
    return Utf16ToUtf8(out);
}

bool RarHeaderReader::IsArchive()
{
    uint8_t head[8] = {};
    std::vector<uint8_t> window;
    // Self-extracting archives carry a program before the signature.
    const uint64_t limit = std::min<uint64_t>(m_in.Size(), maxStub + sizeof signature5);
    const std::size_t chunk = 64 * 1024;
    for (uint64_t start = 0; start < limit; start += chunk) {
        // Windows overlap by seven bytes, so a signature that straddles a chunk boundary still
        // lies whole within one of them.
        window.resize(std::size_t(std::min<uint64_t>(chunk + 7, limit - start)));
        std::size_t got = m_in.ReadAt(start, window.data(), window.size());
        for (std::size_t i = 0; i + 7 <= got; ++i) {
            // The first six bytes are common to both formats; the seventh and eighth tell them
            // apart.
            if (window[i] != 'R' || std::memcmp(window.data() + i, signature4, 6) != 0)
                continue;
            // Read again from the file because the eighth byte may lie beyond the window.
            std::size_t have = m_in.ReadAt(start + i, head, sizeof head);
            if (have >= 7 && head[6] == 0x00) {
                m_format = RarFormat::Rar4;
                m_pos = start + i + 7;
                // The first complete signature settles the answer: if its main header cannot be
                // read, the search does not go on.
                return ReadMain4();
            }
            if (have == 8 && std::memcmp(head, signature5, 8) == 0) {
                m_format = RarFormat::Rar5;
                m_pos = start + i + 8;
                return ReadMain5();
            }
        }
        if (got < window.size())
            break;
    }
    return false;
}

// Turns a stored name into a relative path with single slashes, dropping empty and "." parts. With
// a Windows-family host, C:\dir\.\a.txt becomes dir/a.txt. With other hosts a backslash or a drive
// prefix is an ordinary part of the name. The result is empty if no part remains.
std::string NormaliseEntryName(std::string name, int hostOS)
{
    if (WindowsFamily(hostOS)) {
        BackslashesToSlashes(name);
        if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
            name.erase(0, 2);
    }
    std::string out;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos)
            slash = name.size();
        const std::size_t length = slash - start;
        if (length > 0 && !(length == 1 && name[start] == '.')) {
            if (!out.empty())
                out += '/';
            out.append(name, start, length);
        }
        start = slash + 1;
    }
    // A folder keeps no trailing separator either.
    return out;
}

bool IsStored(const RarHeader& header, RarFormat format)
{
    // RAR 4 has a method byte for this; RAR 5 keeps the method in bits 7 to 9 of the compression
    // field, where 0 means stored.
    return format == RarFormat::Rar4 ? header.method == 0x30 : ((header.compression >> 7) & 7) == 0;
}

// RAR 4 derives a key from the salt in front of each header, while RAR 5 uses the archive-wide
// salt and ignores the argument. For RAR 5 key.iv is left for Raw5 to fill. False with
// m_wrongPassword set means the password was tested and refused; false without it may mean there
// was no way to ask for one.
bool RarHeaderReader::HeaderKey(const uint8_t* salt, RarCipherKey& key)
{
    if (!m_password.ask || !m_password.keys)
        return false;
    const std::string password = m_password.ask();
    if (m_format == RarFormat::Rar4) {
        key = m_password.keys->Rar3(password, salt);
        return true;
    }
    const Rar5Secrets& secrets = m_password.keys->Rar5(password, m_salt5.data(), m_kdf5);
    if (m_hasCheck5 && !Rar5CheckMatches(secrets, m_check5.data())) {
        m_wrongPassword = true;
        return false;
    }
    key.key = secrets.key;
    key.bits = 256;
    return true;
}

bool RarHeaderReader::ReadMain4()
{
    uint8_t base[7];
    // Type 0x73 is the main header, which has to come directly after the signature.
    if (m_in.ReadAt(m_pos, base, 7) != 7 || base[2] != 0x73)
        return false;
    const uint32_t flags = Get16(base + 3);
    const uint32_t size = Get16(base + 5);
    // Seven bytes of common fields and six more make the smallest main header; the check over 11
    // bytes below relies on this minimum.
    if (size < 13)
        return false;
    std::vector<uint8_t> header(size);
    if (m_in.ReadAt(m_pos, header.data(), size) != size)
        return false;
    // RAR 1.5-2.x keep the archive comment inside the main header, and its check
    // covers only the header's own 13 bytes.
    const uint32_t check = Get16(header.data());
    const bool commentInside = (flags & 0x0002) && size > 13;
    // The check field holds the low 16 bits of a CRC over what follows it, so the sum starts at
    // byte 2. For a header with a comment inside, 13 - 2 = 11 bytes are tried as well.
    if ((Crc32(header.data() + 2, size - 2) & 0xffff) != check &&
        !(commentInside && (Crc32(header.data() + 2, 11) & 0xffff) == check))
        return false;
    m_volume = flags & 0x0001;
    m_solid = flags & 0x0008;
    m_newNumbering = flags & 0x0010;
    m_headersEncrypted = flags & 0x0080;
    // Archives made before the first-volume flag existed leave the question to the names.
    m_firstVolume = !m_volume || (flags & 0x0100);
    m_pos += size;
    return true;
}

bool RarHeaderReader::ReadCryptHeader5(uint64_t start)
{
    std::vector<uint8_t> raw;
    uint64_t onDisk = 0;
    std::size_t sizeLength = 0;
    m_pos = start;
    // This header is itself stored in clear. Raw5 reads it that way because m_headersEncrypted is
    // not set until the end of this method.
    if (Raw5(raw, onDisk, sizeLength) != Status::Ok)
        return false;
    Cursor c(raw.data() + 4 + sizeLength, raw.size() - 4 - sizeLength);
    const uint64_t type = c.VInt();
    (void)c.VInt();  // header flags
    const uint64_t version = c.VInt();
    const uint64_t flags = c.VInt();
    m_kdf5 = c.U8();
    const std::string salt = c.Bytes(16);
    // The work factor is bounded before it is accepted, as the cost of deriving a key doubles with
    // each step of it.
    if (!c.Ok() || type != 4 || version != 0 || m_kdf5 > MaxRar5KdfLog2)
        return false;
    std::memcpy(m_salt5.data(), salt.data(), 16);
    if (flags & 0x0001) {
        const std::string check = c.Bytes(12);
        if (!c.Ok())
            return false;
        // With these bytes HeaderKey can refuse a wrong password outright; without them Raw5 has
        // to judge by whether the header makes sense.
        std::memcpy(m_check5.data(), check.data(), 12);
        m_hasCheck5 = true;
    }
    m_headersEncrypted = true;
    m_pos = start + onDisk;
    return true;
}

bool RarHeaderReader::ReadMain5()
{
    const uint64_t start = m_pos;
    uint8_t prefix[4 + 10];
    std::size_t got = m_in.ReadAt(m_pos, prefix, sizeof prefix);
    Cursor sizeField(prefix + 4, got > 4 ? got - 4 : 0);
    (void)sizeField.VInt();
    if (!sizeField.Ok())
        return false;
    // The encryption header stands before the main header when headers are encrypted.
    const std::size_t typePos = 4 + sizeField.Pos();
    // The type is only peeked at here and m_pos does not move. A number of ten bytes would put the
    // type past the prefix, hence the test on got.
    if (got > typePos && prefix[typePos] == 4) {
        m_newNumbering = true;
        if (!ReadCryptHeader5(start))
            return false;
    }
    RarHeader header;
    const Status status = NextRar5(header);
    // The main header goes through the ordinary reader, which leaves m_pos at the header after it.
    // m_sawMain5 shows that it really was a main header, since other unlisted types also come back
    // with the kind untouched.
    return status == Status::Ok && m_format == RarFormat::Rar5 && header.kind == RarHeader::Kind::Other && m_sawMain5;
}

RarHeaderReader::Status RarHeaderReader::Next(RarHeader& header)
{
    // Starts from a blank header so that no salt, name or flag of the previous entry carries over.
    header = RarHeader{};
    switch (m_format) {
    case RarFormat::Rar4:
        return NextRar4(header);
    case RarFormat::Rar5:
        return NextRar5(header);
    case RarFormat::Unknown:
        break;
    }
    return Status::Broken;
}

// Returns one whole header in raw, without salt or padding, and in onDisk the space it takes in
// the file. A plain header is not checksummed here, because NextRar4 has to allow for comments; an
// encrypted one is.
RarHeaderReader::Status RarHeaderReader::Raw4(std::vector<uint8_t>& raw, uint64_t& onDisk)
{
    const uint64_t fileSize = m_in.Size();
    if (!m_headersEncrypted) {
        uint8_t base[7];
        if (m_in.ReadAt(m_pos, base, sizeof base) < 7)
            return Status::Truncated;
        const uint32_t size = Get16(base + 5);
        if (size < 7)
            return Status::Broken;
        if (m_pos + size > fileSize)
            return Status::Truncated;
        raw.resize(size);
        if (m_in.ReadAt(m_pos, raw.data(), size) != size)
            return Status::Truncated;
        onDisk = size;
        return Status::Ok;
    }
    // An 8-byte salt, then the header in whole AES blocks.
    uint8_t head[8 + 16];
    if (m_in.ReadAt(m_pos, head, sizeof head) < sizeof head)
        return Status::Truncated;
    RarCipherKey key;
    if (!HeaderKey(head, key))
        return m_wrongPassword ? Status::WrongPassword : Status::Broken;
    uint8_t iv[16];
    std::memcpy(iv, key.iv.data(), 16);
    uint8_t first[16];
    // The header's length is itself encrypted, so the first block is decrypted alone to learn how
    // much to read.
    if (!AesCbcDecrypt(key, iv, head + 8, first, 16))
        return Status::Broken;
    const uint32_t size = Get16(first + 5);
    // Garbage from a wrong key rarely makes a header type.
    if (size < 7 || first[2] < 0x72 || first[2] > 0x7b)
        return Status::WrongPassword;
    // A header of 45 bytes takes 48 encrypted, and with the salt 56 on disk.
    const uint64_t padded = Padded16(size);
    if (m_pos + 8 + padded > fileSize)
        return Status::Truncated;
    raw.assign(first, first + 16);
    raw.resize(std::size_t(padded));
    if (padded > 16) {
        std::vector<uint8_t> cipher(std::size_t(padded - 16));
        if (m_in.ReadAt(m_pos + 8 + 16, cipher.data(), cipher.size()) != cipher.size())
            return Status::Truncated;
        if (!AesCbcDecrypt(key, iv, cipher.data(), raw.data() + 16, cipher.size()))
            return Status::Broken;
    }
    // Drops the padding, which the checksum does not cover and the parser must not take for
    // fields.
    raw.resize(size);
    // Every encrypted header is checked: a wrong sum means a wrong password.
    if ((Crc32(raw.data() + 2, size - 2) & 0xffff) != Get16(raw.data()))
        return Status::WrongPassword;
    onDisk = 8 + padded;
    return Status::Ok;
}

RarHeaderReader::Status RarHeaderReader::NextRar4(RarHeader& header)
{
    const uint64_t fileSize = m_in.Size();
    // Ending exactly at the end of the file is a normal finish even without an end header. A
    // position beyond it was set by the previous call, whose data ran past the end.
    if (m_pos == fileSize)
        return Status::End;
    if (m_pos > fileSize)
        return Status::Truncated;
    std::vector<uint8_t> raw;
    uint64_t onDisk = 0;
    if (Status status = Raw4(raw, onDisk); status != Status::Ok) {
        if (status == Status::WrongPassword)
            m_wrongPassword = true;
        return status;
    }
    const uint32_t type = raw[2];
    const uint32_t flags = Get16(raw.data() + 3);
    const std::size_t size = raw.size();
    // File and service headers carry a data size at byte 7 whatever the flag says, so they need at
    // least 11 bytes.
    const bool hasAddSize = (flags & 0x8000) || type == 0x74 || type == 0x7a;
    if (size < (hasAddSize ? 11u : 7u))
        return Status::Broken;
    const bool checked = type == 0x73 || type == 0x74 || type == 0x7a || type == 0x7b;
    // RAR 1.5-2.x keep a file's comment inside its header, after the name, and
    // check the header only up to the end of the name.
    const bool commentInside = type == 0x74 && (flags & 0x0008);
    if (checked && (Crc32(raw.data() + 2, size - 2) & 0xffff) != Get16(raw.data())) {
        // 32 fixed bytes, 8 more for the high size halves, then the name: a 10-byte name without
        // the high halves ends at 42. A header too short to hold the name length gets an end past
        // its size and is rejected.
        const std::size_t nameEnd = 32 + ((flags & 0x0100) ? 8 : 0) + (size >= 28 ? Get16(raw.data() + 26) : size);
        if (!commentInside || nameEnd > size || (Crc32(raw.data() + 2, nameEnd - 2) & 0xffff) != Get16(raw.data()))
            return Status::Broken;
    }
    uint64_t dataSize = hasAddSize ? Get32(raw.data() + 7) : 0;
    header.offset = m_pos;
    header.dataOffset = m_pos + onDisk;

    if (type == 0x74 || type == 0x7a) {
        Cursor c(raw.data(), raw.size());
        c.Skip(7);
        uint64_t packed = c.U32();
        uint64_t unpacked = c.U32();
        header.hostOS = int(c.U8());
        header.crc = c.U32();
        header.hasCrc = true;
        uint32_t dosTime = c.U32();
        header.version = c.U8();
        header.method = c.U8();
        uint32_t nameSize = c.U16();
        header.attributes = c.U32();
        if (flags & 0x0100) {
            // The high halves come after the attributes and before the name, so they must be read
            // here for the name to be found. dataSize then takes the full value, which m_pos needs
            // to skip large entries.
            packed |= uint64_t(c.U32()) << 32;
            unpacked |= uint64_t(c.U32()) << 32;
            dataSize = packed;
        }
        if (!c.Ok() || nameSize > c.Left())
            return Status::Broken;
        const uint8_t* nameField = raw.data() + c.Pos();
        c.Skip(nameSize);
        if (type == 0x74 && (flags & 0x0200))
            header.name = DecodeRar4UnicodeName(nameField, nameSize);
        // An empty result means the field had no packed form. The raw field "a.txt" plus a zero
        // byte is taken instead and cut at the zero just below.
        if (header.name.empty())
            header.name.assign(reinterpret_cast<const char*>(nameField), nameSize);
        if (auto zero = header.name.find('\0'); zero != std::string::npos)
            header.name.resize(zero);
        // RAR 4 keeps backslashes between folders whatever the host.
        BackslashesToSlashes(header.name);
        if (type == 0x74)
            header.name = NormaliseEntryName(std::move(header.name), header.hostOS);
        // What follows the name of a header that carries a comment is the
        // comment: it is passed over with the header, never read as fields.
        if (commentInside)
            c.Skip(c.Left());
        if (flags & 0x0400) {
            const std::string salt = c.Bytes(8);
            if (c.Ok()) {
                std::memcpy(header.salt.data(), salt.data(), 8);
                header.hasSalt = true;
            }
        }
        header.mtime.SetDos(dosTime);
        // One group of four bits per time, highest group first: 8 means present, 4 adds a second,
        // and the low two bits count extra bytes. With 0xd800 the first group is 0xd, so the
        // modification time gains a second and one byte is skipped; the second is 8, so a creation
        // time follows.
        if ((flags & 0x1000) && c.Left() >= 2) {
            const uint32_t timeFlags = c.U16();
            for (int i = 0; i < 4 && c.Ok(); ++i) {
                const uint32_t mode = timeFlags >> ((3 - i) * 4);
                if (!(mode & 8))
                    continue;
                RarTime* target = i == 0 ? &header.mtime : i == 1 ? &header.ctime : nullptr;
                // The first time has its base value in the fixed fields, so only the later ones
                // bring four bytes here. Those without a target are still read to keep the
                // position right.
                if (i != 0) {
                    uint32_t other = c.U32();
                    if (target)
                        target->SetDos(other);
                }
                c.Skip(mode & 3);
                // DOS times count in steps of two seconds, so an odd second needs this bit.
                if (target && (mode & 4))
                    target->AddSeconds(1);
            }
        }
        header.kind = type == 0x74 ? RarHeader::Kind::File : RarHeader::Kind::Service;
        header.packedSize = packed;
        header.unpackedSize = unpacked;
        header.splitBefore = flags & 0x0001;
        header.splitAfter = flags & 0x0002;
        header.encrypted = flags & 0x0004;
        header.solid = flags & 0x0010;
        // All three bits set mark a folder; other combinations do not.
        header.directory = (flags & 0x00e0) == 0x00e0;
        // Stored data is the same in every version; 2.0 and later compression is read
        // here, 1.5 compression is not.
        const bool stored = header.method == 0x30;
        header.methodUnknown = header.method < 0x30 || header.method > 0x35 ||
                               (!stored && (header.version < 20 || header.version > 36));
        // AES came with 2.9; what came before it is not read here.
        header.cipherKnown = !header.encrypted || (header.version >= 29 && header.hasSalt);
        // The top four bits of a Unix mode hold the file type, and 0xa000 is a symbolic link. The
        // attributes are a Unix mode only when the host is Unix.
        if (header.hostOS == HostUnix && (header.attributes & 0xf000) == 0xa000)
            header.link = RarLinkKind::Symlink;
        // Done last, since the fields above are read out of raw and it is empty afterwards.
        if (type == 0x7a)
            header.raw = std::move(raw);
    } else if (type == 0x7b) {
        header.kind = RarHeader::Kind::End;
        header.nextVolume = flags & 0x0001;
    }
    // A size past the end leaves the next read at Truncated.
    m_pos = dataSize > fileSize - m_pos - onDisk ? fileSize + 1 : m_pos + onDisk + dataSize;
    return Status::Ok;
}

// Returns checksum, size field and header body in raw, with sizeLength telling where the body
// starts. An encrypted header is preceded by its own 16-byte IV, and its size field can only be
// read after the first block is decrypted.
RarHeaderReader::Status RarHeaderReader::Raw5(std::vector<uint8_t>& raw, uint64_t& onDisk, std::size_t& sizeLength)
{
    const uint64_t fileSize = m_in.Size();
    const bool encrypted = m_headersEncrypted;
    const uint64_t at = encrypted ? m_pos + 16 : m_pos;
    uint8_t prefix[16];
    std::size_t got = m_in.ReadAt(at, prefix, sizeof prefix);
    RarCipherKey key;
    uint8_t iv[16];
    if (encrypted) {
        if (got < 16)
            return Status::Truncated;
        if (!HeaderKey(nullptr, key))
            return m_wrongPassword ? Status::WrongPassword : Status::Broken;
        if (m_in.ReadAt(m_pos, key.iv.data(), 16) != 16)
            return Status::Truncated;
        std::memcpy(iv, key.iv.data(), 16);
        uint8_t cipher[16];
        std::memcpy(cipher, prefix, 16);
        if (!AesCbcDecrypt(key, iv, cipher, prefix, 16))
            return Status::Broken;
    }
    if (got < 5)
        return Status::Truncated;
    // Without a check value a wrong password shows only as a header that makes no sense.
    const Status nonsense = encrypted && !m_hasCheck5 ? Status::WrongPassword : Status::Broken;
    Cursor sizeField(prefix + 4, std::min<std::size_t>(got, sizeof prefix) - 4);
    const uint64_t headerSize = sizeField.VInt();
    // In a plain header, a number cut off by the end of the file counts as truncation; with a full
    // prefix it is malformed.
    if (!sizeField.Ok())
        return encrypted ? nonsense : got < sizeof prefix ? Status::Truncated : Status::Broken;
    // The limit comes before the sums and the allocation below, so a nonsense length can neither
    // overflow them nor ask for a huge buffer.
    if (headerSize == 0 || headerSize > MaxHeaderSize)
        return nonsense;
    sizeLength = sizeField.Pos();
    const uint64_t total = 4 + sizeLength + headerSize;
    // A one-byte size field and a 30-byte body total 35, which takes 48 encrypted and 64 with the
    // IV.
    const uint64_t stored = encrypted ? 16 + Padded16(total) : total;
    // A length read with a wrong password may also point past the end, so without a check value
    // the password is blamed before the file.
    if (m_pos + stored > fileSize)
        return encrypted && !m_hasCheck5 ? Status::WrongPassword : Status::Truncated;
    raw.resize(std::size_t(encrypted ? Padded16(total) : total));
    if (!encrypted) {
        if (m_in.ReadAt(m_pos, raw.data(), raw.size()) != raw.size())
            return Status::Truncated;
    } else {
        std::memcpy(raw.data(), prefix, 16);
        if (raw.size() > 16) {
            std::vector<uint8_t> cipher(raw.size() - 16);
            if (m_in.ReadAt(at + 16, cipher.data(), cipher.size()) != cipher.size())
                return Status::Truncated;
            if (!AesCbcDecrypt(key, iv, cipher.data(), raw.data() + 16, cipher.size()))
                return Status::Broken;
        }
        raw.resize(std::size_t(total));
    }
    // The checksum covers the size field as well as the body, so it starts right after its own
    // four bytes.
    if (Crc32(raw.data() + 4, raw.size() - 4) != Get32(raw.data()))
        return nonsense;
    onDisk = stored;
    return Status::Ok;
}

namespace {
// A file or service header's extra records: encryption, hash, times and
// links. A record that is cut short or of a kind not known is passed over.
void ReadRar5Extra(const uint8_t* extraData, std::size_t extraSize, RarHeader& header)
{
    Cursor extra(extraData, extraSize);
    while (extra.Ok() && extra.Left() > 0) {
        const uint64_t recordSize = extra.VInt();
        if (!extra.Ok() || recordSize == 0 || recordSize > extra.Left())
            break;
        // Each record gets a cursor of its own, so a bad one cannot read into the next. The outer
        // cursor moves on before parsing, which lets continue go straight to the following record.
        Cursor record(extraData + extra.Pos(), std::size_t(recordSize));
        extra.Skip(recordSize);
        const uint64_t recordType = record.VInt();
        if (recordType == 0x01) {
            // Set before the record is parsed: if it turns out damaged or unsupported, the entry
            // still counts as encrypted, with cipherKnown false.
            header.encrypted = true;
            const uint64_t version = record.VInt();
            const uint64_t cryptFlags = record.VInt();
            header.kdfLog2 = record.U8();
            const std::string salt = record.Bytes(16);
            const std::string iv = record.Bytes(16);
            header.cipherKnown = record.Ok() && version == 0 && header.kdfLog2 <= MaxRar5KdfLog2;
            if (!header.cipherKnown)
                continue;
            std::memcpy(header.salt.data(), salt.data(), 16);
            std::memcpy(header.iv.data(), iv.data(), 16);
            header.hasSalt = true;
            header.macChecksums = cryptFlags & 0x0002;
            if (cryptFlags & 0x0001) {
                const std::string check = record.Bytes(12);
                if (record.Ok()) {
                    std::memcpy(header.check.data(), check.data(), 12);
                    header.hasCheck = true;
                }
            }
        } else if (recordType == 0x02) {
            if (record.VInt() == 0) {
                const std::string hash = record.Bytes(32);
                if (record.Ok()) {
                    std::memcpy(header.blake2.data(), hash.data(), 32);
                    header.hasBlake2 = true;
                }
            }
        } else if (recordType == 0x03) {
            const uint64_t timeFlags = record.VInt();
            const bool unixFormat = timeFlags & 0x0001;
            // The times are stored in this order and only if their bit is set. The third has no
            // field in the header but is still read. Either format applies to the whole record: 4
            // bytes per Unix time, 8 per Windows time.
            for (uint64_t bit : {uint64_t(0x0002), uint64_t(0x0004), uint64_t(0x0008)}) {
                if (!(timeFlags & bit))
                    continue;
                RarTime value;
                if (unixFormat)
                    value.SetUnix(record.U32());
                else
                    value.SetWindows(record.U64());
                if (!record.Ok())
                    break;
                if (bit == 0x0002)
                    header.mtime = value;
                else if (bit == 0x0004)
                    header.ctime = value;
            }
        } else if (recordType == 0x05) {
            const uint64_t linkType = record.VInt();
            (void)record.VInt();
            const uint64_t targetSize = record.VInt();
            // The target length is checked before the header is touched, so a damaged record
            // leaves no half-filled link.
            if (!record.Ok() || targetSize > record.Left())
                continue;
            header.linkTarget = record.Bytes(targetSize);
            if (auto zero = header.linkTarget.find('\0'); zero != std::string::npos)
                header.linkTarget.resize(zero);
            // A type outside 2 to 5 is treated as a plain symbolic link.
            header.link = linkType == 2   ? RarLinkKind::WindowsSymlink
                          : linkType == 3 ? RarLinkKind::Junction
                          : linkType == 4 ? RarLinkKind::Hardlink
                          : linkType == 5 ? RarLinkKind::FileCopy
                                          : RarLinkKind::Symlink;
            if (linkType == 2 || linkType == 3)
                BackslashesToSlashes(header.linkTarget);
            // Hard links and copies name an entry of the archive, as its names are.
            if (linkType == 4 || linkType == 5)
                header.linkTarget = NormaliseEntryName(std::move(header.linkTarget), header.hostOS);
        }
    }
}
}  // namespace

RarHeaderReader::Status RarHeaderReader::NextRar5(RarHeader& header)
{
    const uint64_t fileSize = m_in.Size();
    if (m_pos == fileSize)
        return Status::End;
    if (m_pos > fileSize)
        return Status::Truncated;
    std::vector<uint8_t> raw;
    uint64_t total = 0;
    std::size_t sizeLength = 0;
    if (Status status = Raw5(raw, total, sizeLength); status != Status::Ok) {
        if (status == Status::WrongPassword)
            m_wrongPassword = true;
        return status;
    }
    const uint64_t headerSize = raw.size() - 4 - sizeLength;
    Cursor c(raw.data() + 4 + sizeLength, std::size_t(headerSize));
    const uint64_t type = c.VInt();
    const uint64_t flags = c.VInt();
    const uint64_t extraSize = (flags & 0x0001) ? c.VInt() : 0;
    const uint64_t dataSize = (flags & 0x0002) ? c.VInt() : 0;
    if (!c.Ok() || extraSize > c.Left())
        return Status::Broken;
    // The extra area is the tail of the header, so its start is counted back from the end. The
    // check above keeps this from wrapping.
    const std::size_t extraStart = std::size_t(headerSize - extraSize);
    header.offset = m_pos;
    header.dataOffset = m_pos + total;
    header.packedSize = dataSize;
    header.splitBefore = flags & 0x0008;
    header.splitAfter = flags & 0x0010;

    if (type == 1) {
        const uint64_t archiveFlags = c.VInt();
        const uint64_t volumeNumber = (archiveFlags & 0x0002) ? c.VInt() : 0;
        if (!c.Ok())
            return Status::Broken;
        m_volume = archiveFlags & 0x0001;
        m_solid = archiveFlags & 0x0004;
        // The volume number is present only when its flag is set, and its absence means the first
        // volume.
        m_firstVolume = volumeNumber == 0;
        m_newNumbering = true;
        m_sawMain5 = true;
    } else if (type == 2 || type == 3) {
        const uint64_t fileFlags = c.VInt();
        header.unpackedSize = c.VInt();
        header.unpackedSizeKnown = !(fileFlags & 0x0008);
        header.attributes = uint32_t(c.VInt());
        if (fileFlags & 0x0002)
            header.mtime.SetUnix(c.U32());
        if (fileFlags & 0x0004) {
            header.crc = c.U32();
            header.hasCrc = true;
        }
        const uint64_t compression = c.VInt();
        const uint64_t host = c.VInt();
        const uint64_t nameSize = c.VInt();
        // The name must also end before the extra area; fitting within the header is not enough.
        if (!c.Ok() || nameSize > c.Left() || c.Pos() + nameSize > extraStart)
            return Status::Broken;
        header.name = c.Bytes(nameSize);
        if (auto zero = header.name.find('\0'); zero != std::string::npos)
            header.name.resize(zero);
        header.directory = fileFlags & 0x0001;
        // Only 0 and 1 are translated to the shared host codes. Others are moved to 100 and up so
        // that host 2 becomes 102 and is not mistaken for a RAR 4 code; the cap keeps the
        // conversion within int.
        header.hostOS = host == 0 ? HostWindows : host == 1 ? HostUnix : int(100 + std::min<uint64_t>(host, 1000));
        if (type == 2)
            header.name = NormaliseEntryName(std::move(header.name), header.hostOS);
        header.compression = compression;
        header.solid = compression & 0x0040;
        // Version 0 is the one format libarchive reads; later ones (RAR 7) are not.
        header.methodUnknown = (compression & 0x3f) != 0;
        header.kind = type == 2 ? RarHeader::Kind::File : RarHeader::Kind::Service;

        // Has to come after hostOS is set, because link targets are normalised by it, and before
        // raw is moved away, because the records are read from it.
        ReadRar5Extra(raw.data() + 4 + sizeLength + extraStart, std::size_t(extraSize), header);
        if (type == 3)
            header.raw = std::move(raw);
    } else if (type == 5) {
        header.kind = RarHeader::Kind::End;
        header.nextVolume = c.VInt() & 0x0001;
    }
    // The same rule as in NextRar4: data that runs past the end puts the position one beyond it,
    // and the next call reports Truncated.
    m_pos = dataSize > fileSize - m_pos - total ? fileSize + 1 : m_pos + total + dataSize;
    return Status::Ok;
}

}  // namespace rar
