/*
 * Reads and writes disk images whose data is AES-CBC encrypted under keys that a password unlocks.
 * The constructor takes the big-endian header apart, unwraps the keys, then tries both choices of
 * IV key until the decrypted bytes parse as a disk; that trial already goes through read(), so
 * sizes and keys must be set before it. Reads work block by block through a cache of one decrypted
 * block, which makes read() change state: callers sharing an object between threads must lock. The
 * two writers share writeBlocks and differ in whether the header is taken over or built anew.
 */
#include "EncryptedContainer.h"

#include "Bytes.h"
#include "FileUtil.h"
#include "ImageError.h"
#include "HfsPlusReader.h"
#include "PropertyList.h"
#include "UdifImage.h"
#include "UdifTrailer.h"
#include "VolumeProbe.h"

#include <algorithm>
#include <cstring>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <vector>

namespace diskimage {

namespace {

// Header layout: fixed fields, a table of key entries, and the password
// record where peers look for it.
constexpr std::size_t kPasswordRecord = 680;
constexpr std::size_t kRecordSize = 152;
// 680 + 152 = 832 bytes. The constructor refuses shorter files, so the record at the usual place
// can be read without a further range check.
constexpr std::size_t kHeaderBytes = kPasswordRecord + kRecordSize;

// Filled only after parseRecord has checked the lengths. The wrapped keys are still encrypted
// here.
struct PasswordRecord {
    uint32_t iterations = 0;
    std::string salt;
    std::string blobIv;
    std::string wrappedKeys;
};

// The record the key table names, else the usual place.
std::size_t recordOffset(const std::string& h)
{
    // A damaged count cannot lead far: at most 16 entries are looked at, the last ending at 76 +
    // 16 * 20 = 396.
    const uint32_t count = be32(bytes(h, 72));
    for (uint32_t i = 0; i < std::min<uint32_t>(count, 16); ++i) {
        const std::size_t entry = 76 + std::size_t(i) * 20;
        if (entry + 20 > h.size())
            break;
        // An entry is a 4-byte type, an 8-byte offset and an 8-byte length; the length is not
        // consulted, since the record has a fixed minimum size.
        const uint64_t offset = be64(bytes(h, entry + 4));
        // Compared as a distance: a huge offset must not wrap round into range.
        if (be32(bytes(h, entry)) == 1 && offset >= 76 && offset <= h.size() && h.size() - offset >= kRecordSize)
            return std::size_t(offset);
    }
    return kPasswordRecord;
}

// Relies on recordOffset leaving at least 152 bytes from the record's start, which covers every
// fixed field read here. Lengths come from the file and are checked before anything is copied.
PasswordRecord parseRecord(const std::string& h, uint32_t maxIterations)
{
    PasswordRecord r;
    const std::size_t at = recordOffset(h);
    const unsigned char* p = bytes(h, at);
    r.iterations = be32(p + 8);
    const uint32_t saltLength = be32(p + 12);
    const uint32_t ivLength = be32(p + 48);
    const uint32_t wrappedLength = be32(p + 100);
    // A salt of at most 32 bytes stays within its field (16 to 48). The wrapped keys may reach 104
    // + 64 = 168 bytes, past the 152 assured, hence their own check against the header. They must
    // also be whole 8-byte DES blocks.
    if (saltLength == 0 || saltLength > 32 || ivLength < 8 || ivLength > 32 || wrappedLength == 0 || wrappedLength > 64
        || at + 104 + wrappedLength > h.size()
        || wrappedLength % 8 != 0 || r.iterations == 0 || r.iterations > maxIterations)
        throw ImageError("the encryption header is damaged");
    r.salt = h.substr(at + 16, saltLength);
    // 3DES in CBC mode takes an IV of 8 bytes, so a longer declared one is cut to that.
    r.blobIv = h.substr(at + 52, 8);
    r.wrappedKeys = h.substr(at + 104, wrappedLength);
    return r;
}

// Runs one whole message through OpenSSL and returns an empty string on any failure, so callers
// judge success by the size of the result. Key and IV are handed over as bare pointers: they must
// be as long as the cipher type expects. Without padding the input must be a multiple of the
// cipher's block size, or the final step fails.
std::string cipher(const EVP_CIPHER* type, const std::string& key, const std::string& iv, const std::string& in, bool encrypt,
                   bool padding)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(in.size() + 32, '\0');
    int n1 = 0;
    int n2 = 0;
    const bool ok = ctx
        && EVP_CipherInit_ex(ctx, type, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                             reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0) == 1
        && EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1
        && EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1, reinterpret_cast<const unsigned char*>(in.data()),
                            int(in.size())) == 1
        && EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return {};
    out.resize(std::size_t(n1 + n2));
    return out;
}

std::string derivedKey(const std::string& password, const std::string& salt, uint32_t iterations)
{
    // 24 bytes make the three 8-byte keys of 3DES.
    std::string key(24, '\0');
    PKCS5_PBKDF2_HMAC_SHA1(password.data(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.data()), int(salt.size()),
                           int(iterations), 24, reinterpret_cast<unsigned char*>(key.data()));
    return key;
}

// HMAC-SHA1 gives 20 bytes, of which AES takes the first 16 as its IV. The block number goes in as
// four big-endian bytes, so block 1 is hashed as 00 00 00 01; reader and writer must agree on this
// exactly.
std::string ivFor(const std::string& ivKey, uint64_t block)
{
    unsigned char number[4];
    putBe32(number, uint32_t(block));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    HMAC(EVP_sha1(), ivKey.data(), int(ivKey.size()), number, 4, digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

const EVP_CIPHER* aesFor(const std::string& key)
{
    // The constructor admits only keys of 16 or 32 bytes, so the length alone settles the cipher.
    return key.size() == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
}

// With a 16-byte AES key, AfterAesKey takes bytes 16 to 35 and FirstTwenty bytes 0 to 19, which
// overlap the AES key. Returns an empty string when the unwrapped keys are too short.
std::string ivKeyFor(const std::string& unwrapped, std::size_t keyLength, IvKeyVariant variant)
{
    const std::size_t at = variant == IvKeyVariant::AfterAesKey ? keyLength : 0;
    return unwrapped.size() >= at + 20 ? unwrapped.substr(at, 20) : std::string();
}

void writeBlocks(DiskSource& plain, int fd, const std::string& aesKey, const std::string& ivKey, uint32_t blockSize)
{
    std::string block(blockSize, '\0');
    // Rounds up, so a partial last block is written whole. 10,000 bytes in blocks of 4096 make 3
    // blocks, the last with 1808 bytes of data and 2288 zeros; the true size is kept in the
    // header.
    const uint64_t blocks = (plain.size() + blockSize - 1) / blockSize;
    for (uint64_t b = 0; b < blocks; ++b) {
        const uint64_t at = b * blockSize;
        const std::size_t n = std::size_t(std::min<uint64_t>(blockSize, plain.size() - at));
        // Cleared on each round, or the end of a short last block would carry bytes of the block
        // before it.
        std::fill(block.begin(), block.end(), '\0');
        plain.read(at, block.data(), n);
        const std::string sealed = cipher(aesFor(aesKey), aesKey, ivFor(ivKey, b), block, true, false);
        if (sealed.size() != blockSize)
            throw ImageError("encryption failed");
        writeAll(fd, sealed.data(), sealed.size());
    }
}

}  // namespace

bool EncryptedContainer::looksEncrypted(DiskSource& file)
{
    // The size is tested first, so a file shorter than the mark is simply not encrypted. The
    // constructor does not repeat this test; it begins with the version field at 8.
    return file.size() >= 8 && file.readString(0, 8) == "encrcdsa";
}

EncryptedContainer::EncryptedContainer(std::shared_ptr<DiskSource> file, const std::string& password, uint32_t maxIterations)
    : m_file(std::move(file))
{
    if (m_file->size() < kHeaderBytes)
        throw ImageError("the encryption header is damaged");
    // The password record is looked for within these first 4096 bytes only.
    const std::string h = m_file->readString(0, std::size_t(std::min<uint64_t>(m_file->size(), 4096)));
    if (be32(bytes(h, 8)) != 2)
        throw ImageError("this kind of encrypted image cannot be read here");
    const uint32_t keyBits = be32(bytes(h, 24));
    m_keys.blockSize = be32(bytes(h, 52));
    m_size = be64(bytes(h, 56));
    m_keys.dataOffset = be64(bytes(h, 64));
    // The block size must be a power of two from 512 to 1 MiB: 4096 & 4095 is 0, while 4608 & 4607
    // is not. That also makes it a multiple of the 16-byte AES block, which decrypting without
    // padding needs. The data offset is checked against the file size before it is subtracted, so
    // the last comparison cannot wrap.
    if ((keyBits != 128 && keyBits != 256) || m_keys.blockSize < 512 || m_keys.blockSize > (1u << 20)
        || (m_keys.blockSize & (m_keys.blockSize - 1)) != 0 || m_keys.dataOffset < kHeaderBytes || m_keys.dataOffset > m_file->size()
        || m_size > m_file->size() - m_keys.dataOffset)
        throw ImageError("the encryption header is damaged");
    m_keys.header = m_file->readString(0, std::size_t(std::min<uint64_t>(m_keys.dataOffset, 1 << 20)));
    const PasswordRecord record = parseRecord(h, maxIterations);
    const std::string unwrapped = cipher(EVP_des_ede3_cbc(), derivedKey(password, record.salt, record.iterations), record.blobIv,
                                         record.wrappedKeys, false, true);
    const std::size_t keyLength = keyBits / 8;
    // A wrong password mostly ends here, as bad padding makes cipher() return nothing. Now and
    // then random bytes pass for valid padding, and then the check of the plaintext below has to
    // catch it.
    if (unwrapped.size() < keyLength + 20)
        throw ImageError(kAuthenticationError);
    m_keys.aesKey = unwrapped.substr(0, keyLength);
    for (IvKeyVariant variant : {IvKeyVariant::AfterAesKey, IvKeyVariant::FirstTwenty}) {
        m_variant = variant;
        m_ivKey = ivKeyFor(unwrapped, keyLength, variant);
        m_keys.hmacKey = m_ivKey;
        // The cached block was decrypted with the previous variant's IVs; kept, it would spoil the
        // trial of the next one.
        m_cachedBlock = UINT64_MAX;
        if (!m_ivKey.empty() && plaintextChecksOut())
            return;
    }
    throw ImageError(kAuthenticationError);
}

// A trailer whose property list reads, or a map and file system that read.
// A wrong IV spoils only the first 16 bytes of each block, so the check
// must reach structures that span or start at block boundaries.
bool EncryptedContainer::plaintextChecksOut()
{
    // Parsing wrong plaintext is expected to fail, so an ImageError from anywhere in here means
    // "not this variant" and does not reach the caller.
    try {
        if (m_size >= 512) {
            const auto trailer = UdifTrailer::parse(readString(m_size - 512, 512));
            if (trailer) {
                // The offset is compared before it is subtracted, so made-up values cannot wrap
                // round into range.
                if (trailer->xmlLength == 0 || trailer->xmlLength > (64 << 20) || trailer->xmlOffset > m_size
                    || trailer->xmlLength > m_size - trailer->xmlOffset)
                    return false;
                // An aliasing pointer with no owner: it refers to this object without ever
                // deleting it. The UdifImage must therefore stay local to this check.
                UdifImage udif(std::shared_ptr<DiskSource>(std::shared_ptr<DiskSource>(), this), "");
                udif.checkDataForkStart();
                return true;
            }
        }
        const DiskLayout layout = probeDisk(*this);
        for (const FoundVolume& v : layout.volumes)
            if (std::find(v.fileSystems.begin(), v.fileSystems.end(), "HFS+") != v.fileSystems.end()) {
                SliceSource slice(*this, v.offset, v.length);
                // Built only to see whether its constructor throws; the object itself is not used.
                HfsPlusReader reader(slice);
            }
        return !layout.volumes.empty();
    } catch (const ImageError&) {
        return false;
    }
}

void EncryptedContainer::decryptBlock(uint64_t block, unsigned char* out)
{
    // Blocks are sealed independently, each with its own IV, so any one can be read without those
    // before it.
    const std::string sealed = m_file->readString(m_keys.dataOffset + block * m_keys.blockSize, m_keys.blockSize);
    const std::string plain = cipher(aesFor(m_keys.aesKey), m_keys.aesKey, ivFor(m_ivKey, block), sealed, false, false);
    if (plain.size() != m_keys.blockSize)
        throw ImageError("an encrypted block cannot be read");
    std::memcpy(out, plain.data(), plain.size());
}

void EncryptedContainer::read(uint64_t offset, void* buffer, std::size_t length)
{
    // Written as a subtraction because offset + length could overflow.
    if (offset > m_size || length > m_size - offset)
        throw ImageError("the image is truncated");
    char* out = static_cast<char*>(buffer);
    while (length > 0) {
        const uint64_t block = offset / m_keys.blockSize;
        if (block != m_cachedBlock) {
            m_cache.assign(m_keys.blockSize, '\0');
            // CBC needs the whole sealed block even where the image ends inside it: with 4096-byte
            // blocks, an image of 5000 bytes needs 8192 bytes of data in the file.
            if ((block + 1) * m_keys.blockSize > m_file->size() - m_keys.dataOffset)
                throw ImageError("the image is truncated");
            decryptBlock(block, reinterpret_cast<unsigned char*>(m_cache.data()));
            m_cachedBlock = block;
        }
        const std::size_t within = std::size_t(offset % m_keys.blockSize);
        // Copies up to the end of the block or of the request. With 4096-byte blocks, 5000 bytes
        // from offset 5000 come as 3192 from block 1 and 1808 from block 2.
        const std::size_t n = std::min<std::size_t>(length, m_keys.blockSize - within);
        std::memcpy(out, m_cache.data() + within, n);
        out += n;
        offset += n;
        length -= n;
    }
}

void EncryptedContainer::writeLike(const EncryptedContainer& original, DiskSource& plain, const std::string& outputPath)
{
    std::string header = original.m_keys.header;
    // Only the size changes. Salt and wrapped keys stay as they were, so the original's password
    // opens the new file too.
    putBe64(reinterpret_cast<unsigned char*>(header.data()) + 56, plain.size());
    ReplacingFile out(outputPath);
    writeAll(out.fd(), header.data(), header.size());
    // Uses the IV key that passed the check when the original was opened, so the copy follows the
    // same variant.
    writeBlocks(plain, out.fd(), original.m_keys.aesKey, original.m_ivKey, original.m_keys.blockSize);
    out.commit();
}

void EncryptedContainer::writeNew(DiskSource& plain, const std::string& outputPath, const std::string& password, unsigned keyBits,
                                  IvKeyVariant variant, uint32_t iterations)
{
    const std::size_t keyLength = keyBits / 8;
    // One draw is cut into AES key, HMAC key, salt and IV. For 128 bits these are bytes 0-15,
    // 16-35, 36-55 and 68-75; the rest is left over.
    std::string random(keyLength + 20 + 32 + 8 + 16, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), int(random.size()));
    const std::string aesKey = random.substr(0, keyLength);
    const std::string hmacKey = random.substr(keyLength, 20);
    const std::string salt = random.substr(keyLength + 20, 20);
    const std::string blobIv = random.substr(keyLength + 52, 8);
    const std::string keys = aesKey + hmacKey;
    const std::string& realAes = aesKey;
    const std::string wrapped = cipher(EVP_des_ede3_cbc(), derivedKey(password, salt, iterations), blobIv, keys, true, true);
    // parseRecord refuses more than 64 bytes. Padding brings the 36 bytes of a 128-bit set to 40,
    // and the 52 of a 256-bit set to 56.
    if (wrapped.size() > 64)
        throw ImageError("the keys do not fit the header");

    constexpr uint32_t kBlockSize = 4096;
    // The header fills exactly one block, so its size is also the data offset stored at 64. Fields
    // not set below stay zero.
    std::string h(kBlockSize, '\0');
    auto* p = reinterpret_cast<unsigned char*>(h.data());
    std::memcpy(p, "encrcdsa", 8);
    putBe32(p + 8, 2);
    putBe32(p + 12, 16);
    putBe32(p + 24, keyBits);
    putBe32(p + 32, 160);
    RAND_bytes(p + 36, 16);
    putBe32(p + 52, kBlockSize);
    putBe64(p + 56, plain.size());
    putBe64(p + 64, kBlockSize);
    putBe32(p + 72, 1);                       // one key entry: the password record
    putBe32(p + 76, 1);
    // The record sits at the usual place and is named by the table as well, so readers find it
    // either way.
    putBe64(p + 80, kPasswordRecord);
    putBe64(p + 88, kRecordSize);
    // The fields at 8, 12, 16, 48, 52, 100 and 104 are those parseRecord reads back; change both
    // together.
    unsigned char* r = p + kPasswordRecord;
    putBe32(r + 0, 103);                      // PBKDF2
    putBe32(r + 4, 0);
    putBe32(r + 8, iterations);
    putBe32(r + 12, uint32_t(salt.size()));
    std::memcpy(r + 16, salt.data(), salt.size());
    putBe32(r + 48, 8);
    std::memcpy(r + 52, blobIv.data(), blobIv.size());
    putBe32(r + 84, 192);
    putBe32(r + 88, 17);                      // 3DES
    putBe32(r + 92, 7);                       // PKCS#7 padding
    putBe32(r + 96, 6);                       // CBC
    putBe32(r + 100, uint32_t(wrapped.size()));
    std::memcpy(r + 104, wrapped.data(), wrapped.size());

    ReplacingFile out(outputPath);
    writeAll(out.fd(), h.data(), h.size());
    // The header does not say which variant was used; the constructor finds it by trial.
    writeBlocks(plain, out.fd(), realAes, ivKeyFor(keys, keyLength, variant), kBlockSize);
    out.commit();
}

}  // namespace diskimage
