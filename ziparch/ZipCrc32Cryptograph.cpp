/*
 * Encrypts and decrypts an entry's bytes in place with three running 32-bit keys. InitEncode or
 * InitDecode comes first: it seeds the keys from the password and sends the 12-byte header through
 * the cipher, which leaves the keys where the first data byte needs them. Encode and Decode then
 * carry on from m_keys, so blocks must arrive in archive order and only once, though they may be
 * split at any point.
 */
#include "ZipCrc32Cryptograph.h"

#include "RandomPool.h"
#include "ZipAutoBuffer.h"
#include "ZipFileHeader.h"
#include "ZipStorage.h"

#include <zlib.h>

namespace {

const z_crc_t* crcTable()
{
    static const z_crc_t* table = get_crc_table();
    return table;
}

// The cipher's three steps, kept in registers across a whole buffer.
struct Keys {
    uint32_t k0, k1, k2;

    unsigned char stream() const
    {
        // t lies between 2 and 65535, so the product is at most 65535 * 65534 and still fits 32
        // bits. With k2 = 0x1234, t is 0x1236.
        const uint32_t t = (k2 & 0xFFFF) | 2;
        return static_cast<unsigned char>((t * (t ^ 1)) >> 8);
    }

    void update(unsigned char c, const z_crc_t* table)
    {
        // The order matters: k1 takes the low byte of the new k0, and k2 the top byte of the new
        // k1.
        k0 = (k0 >> 8) ^ static_cast<uint32_t>(table[(k0 ^ c) & 0xFF]);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = (k2 >> 8) ^ static_cast<uint32_t>(table[(k2 ^ (k1 >> 24)) & 0xFF]);
    }
};

}  // namespace

CZipCrc32Cryptograph::CZipCrc32Cryptograph() : m_keys{0, 0, 0} {}

CZipCrc32Cryptograph::~CZipCrc32Cryptograph() = default;

char CZipCrc32Cryptograph::KeyStreamByte() const
{
    return static_cast<char>(Keys{m_keys[0], m_keys[1], m_keys[2]}.stream());
}

void CZipCrc32Cryptograph::CryptUpdateKeys(char c)
{
    Keys keys{m_keys[0], m_keys[1], m_keys[2]};
    keys.update(static_cast<unsigned char>(c), crcTable());
    m_keys[0] = keys.k0;
    m_keys[1] = keys.k1;
    m_keys[2] = keys.k2;
}

void CZipCrc32Cryptograph::CryptEncode(char& c)
{
    // The stream byte is taken before the keys move, and the keys move on the plain byte, so c is
    // overwritten last.
    const char stream = KeyStreamByte();
    CryptUpdateKeys(c);
    c = static_cast<char>(c ^ stream);
}

void CZipCrc32Cryptograph::CryptDecode(char& c)
{
    // Decrypting comes first here, because the keys must step on the plain byte, as they did when
    // encrypting.
    c = static_cast<char>(c ^ KeyStreamByte());
    CryptUpdateKeys(c);
}

void CZipCrc32Cryptograph::CryptInitKeys(CZipAutoBuffer& password)
{
    m_keys[0] = 0x12345678u;
    m_keys[1] = 0x23456789u;
    m_keys[2] = 0x34567890u;
    // An empty password leaves the three starting values as they are.
    for (uint32_t i = 0; i < password.GetSize(); ++i)
        CryptUpdateKeys(password.m_pBuffer[i]);
}

void CZipCrc32Cryptograph::Encode(char* buffer, unsigned long size)
{
    const z_crc_t* table = crcTable();
    Keys keys{m_keys[0], m_keys[1], m_keys[2]};
    auto* p = reinterpret_cast<unsigned char*>(buffer);
    for (unsigned long i = 0; i < size; ++i) {
        const unsigned char plain = p[i];
        p[i] = plain ^ keys.stream();
        keys.update(plain, table);
    }
    // Stored back so that the next block goes on where this one stopped.
    m_keys[0] = keys.k0;
    m_keys[1] = keys.k1;
    m_keys[2] = keys.k2;
}

void CZipCrc32Cryptograph::Decode(char* buffer, unsigned long size)
{
    const z_crc_t* table = crcTable();
    Keys keys{m_keys[0], m_keys[1], m_keys[2]};
    auto* p = reinterpret_cast<unsigned char*>(buffer);
    for (unsigned long i = 0; i < size; ++i) {
        const unsigned char plain = p[i] ^ keys.stream();
        p[i] = plain;
        keys.update(plain, table);
    }
    m_keys[0] = keys.k0;
    m_keys[1] = keys.k1;
    m_keys[2] = keys.k2;
}

void CZipCrc32Cryptograph::InitEncode(CZipAutoBuffer& password, CZipFileHeader& entry, CZipStorage& storage)
{
    CryptInitKeys(password);
    char header[encryptionHeaderSize];
    // The kernel's generator, not a clock-seeded one: two entries written in
    // the same second must not share their header bytes.
    ZipArchiveLib::CRandomPool::GetSystemRandom(header, 10);
    // A time of 0x6A3C gives 0x3C here and 0x6A in the last byte, the one InitDecode compares.
    header[10] = static_cast<char>(entry.m_uModTime & 0xFF);
    header[11] = static_cast<char>(entry.m_uModTime >> 8);
    Encode(header, encryptionHeaderSize);
    storage.Write(header, encryptionHeaderSize, false);
    // Set, not added: the compressor later adds its own output to these 12 bytes.
    entry.m_uComprSize = encryptionHeaderSize;
}

bool CZipCrc32Cryptograph::InitDecode(CZipAutoBuffer& password, CZipFileHeader& entry, CZipStorage& storage)
{
    CryptInitKeys(password);
    char header[encryptionHeaderSize];
    storage.Read(header, encryptionHeaderSize, false);
    Decode(header, encryptionHeaderSize);
    const auto check = [&entry](bool descriptor) {
        return descriptor ? static_cast<unsigned char>(entry.m_uModTime >> 8) : static_cast<unsigned char>(entry.m_uCrc32 >> 24);
    };
    // Only this one byte is compared, so true means that the password may fit, not that it does.
    // Without a descriptor, a CRC of 0xA1B2C3D4 expects 0xA1.
    const unsigned char last = static_cast<unsigned char>(header[11]);
    if (last == check(entry.IsDataDescriptor()))
        return true;
    // A writer whose local header alone announces a data descriptor checked
    // the time, as a reader of that header does.
    return entry.HasLocal() && ((entry.Local().m_uFlag & 8) != 0) != entry.IsDataDescriptor()
           && last == check(!entry.IsDataDescriptor());
}
