// The libraries opened on demand: none is mapped before its first call, and
// every function reaches its library with its arguments in place (known
// answers for the cryptography, a fixture for the two RAR decoders).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "TestSupport.h"

#include <archive.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <unarr.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks that the forwarding functions open their libraries at the first call and pass arguments
// and results through unchanged. A single test does it all in a fixed order, because an opened
// library stays mapped: it looks for the names in the process's memory map, calls the functions,
// then looks again. Digests and key derivation are compared with known answers and ciphers with
// their own plain text, while both RAR decoders must produce the same text from one fixture.
bool mapped(const char* library)
{
    // If the map cannot be read the text stays empty and each library counts as not mapped; the
    // closing check of the test then fails, so this cannot pass unnoticed.
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find(library) != std::string::npos;
}

std::string hex(const unsigned char* bytes, size_t size)
{
    std::string out;
    // Two digits and the terminating zero. The padding in the format keeps a byte such as 0x0a as
    // "0a", without which the digests would come out short.
    char two[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

const auto* bytesOf(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

std::string fixture(const std::string& name)
{
    // A file that cannot be opened gives an empty string, not an error, so the caller has to check
    // the size.
    std::ifstream in(halcyon::test::fixturesDir() + "/rar/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The input that the three callbacks below share. The position stays between 0 and the size, which
// keeps their subtractions from wrapping around.
struct Memory {
    std::string bytes;
    size_t at = 0;
};

// Hands over the whole rest in one block, without copying, so the bytes must outlive the archive
// that reads them. The next call finds nothing left and returns 0, which libarchive takes as the
// end of the file.
la_ssize_t readMemory(struct archive*, void* data, const void** buffer)
{
    auto* m = static_cast<Memory*>(data);
    *buffer = m->bytes.data() + m->at;
    const size_t n = m->bytes.size() - m->at;
    m->at = m->bytes.size();
    return la_ssize_t(n);
}

// Skips no further than the end and reports what it really skipped: with 30 bytes left, a request
// for 100 returns 30.
la_int64_t skipMemory(struct archive*, void* data, la_int64_t count)
{
    auto* m = static_cast<Memory*>(data);
    const size_t n = std::min(size_t(count), m->bytes.size() - m->at);
    m->at += n;
    return la_int64_t(n);
}

// Any origin other than the start or the current position counts as the end. In 100 bytes, -10
// from the end gives 90, and a target outside the data is moved to 0 or 100.
la_int64_t seekMemory(struct archive*, void* data, la_int64_t offset, int whence)
{
    auto* m = static_cast<Memory*>(data);
    const la_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? la_int64_t(m->at) : la_int64_t(m->bytes.size());
    m->at = size_t(std::clamp<la_int64_t>(base + offset, 0, la_int64_t(m->bytes.size())));
    return la_int64_t(m->at);
}

}  // namespace

TEST(OnDemand, LibrariesOpenAtTheirFirstCallAndEveryFunctionReachesThem)
{
    // This has to come before any call into the three libraries; a call made earlier in the same
    // process would already have mapped one.
    for (const char* library : {"libcrypto", "libarchive", "libunarr"})
        EXPECT_FALSE(mapped(library)) << library << " is mapped before its first call";

    // Digests, whole and in pieces through a copied context.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const std::string abcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    ASSERT_NE(SHA256(bytesOf("abc"), 3, md), nullptr);
    EXPECT_EQ(hex(md, 32), abcSha256);
    ASSERT_EQ(EVP_Digest("abc", 3, md, &size, EVP_sha1(), nullptr), 1);
    EXPECT_EQ(hex(md, size), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestInit_ex(context, EVP_sha256(), nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(context, "a", 1), 1);
    // The copy takes over after "a" and is fed "bc", so it can only match the digest of "abc" if
    // the copied state holds the first byte.
    ASSERT_EQ(EVP_MD_CTX_copy_ex(copy, context), 1);
    ASSERT_EQ(EVP_DigestUpdate(copy, "bc", 2), 1);
    ASSERT_EQ(EVP_DigestFinal_ex(copy, md, &size), 1);
    EXPECT_EQ(hex(md, size), abcSha256);
    EVP_MD_CTX_free(copy);
    EVP_MD_CTX_free(context);

    // Keyed hashes and key derivation (RFC 4231 case 2, RFC 6070 case 2).
    ASSERT_NE(HMAC(EVP_sha256(), "Jefe", 4, bytesOf("what do ya want for nothing?"), 28, md, &size), nullptr);
    EXPECT_EQ(hex(md, size), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    unsigned char key[32];
    // The four numbers 8, 4, 2 and 20 all differ, so a forwarder that swapped two of them would
    // give another key.
    ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1("password", 8, bytesOf("salt"), 4, 2, 20, key), 1);
    EXPECT_EQ(hex(key, 20), "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");

    // Ciphers: what one way encrypts the other decrypts, for each cipher used.
    unsigned char iv[16];
    ASSERT_EQ(RAND_bytes(key, sizeof key), 1);
    ASSERT_EQ(RAND_bytes(iv, sizeof iv), 1);
    // 48 bytes are three AES blocks or six of triple DES. With padding turned off the length must
    // be a whole number of blocks, and the sealed text is then as long as the plain one.
    const std::string plain(48, 'p');
    for (const EVP_CIPHER* cipher : {EVP_aes_128_cbc(), EVP_aes_256_cbc(), EVP_des_ede3_cbc()}) {
        unsigned char sealed[64], opened[64];
        int length = 0, last = 0;
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        ASSERT_EQ(EVP_CipherInit_ex(c, cipher, nullptr, key, iv, 1), 1);
        EVP_CIPHER_CTX_set_padding(c, 0);
        ASSERT_EQ(EVP_CipherUpdate(c, sealed, &length, bytesOf(plain.c_str()), int(plain.size())), 1);
        ASSERT_EQ(EVP_CipherFinal_ex(c, sealed + length, &last), 1);
        EXPECT_EQ(length + last, int(plain.size()));
        ASSERT_EQ(EVP_DecryptInit_ex(c, cipher, nullptr, key, iv), 1);
        EVP_CIPHER_CTX_set_padding(c, 0);
        ASSERT_EQ(EVP_DecryptUpdate(c, opened, &length, sealed, int(plain.size())), 1);
        EVP_CIPHER_CTX_free(c);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(opened), size_t(length)), plain.substr(0, size_t(length)));
        // Decryption is not finalized here, so the test allows for one held-back block: 32 of the
        // 48 bytes are enough, and only the bytes delivered are compared.
        EXPECT_GE(length, int(plain.size()) - 16);
        EXPECT_EQ(CRYPTO_memcmp(opened, plain.data(), size_t(length)), 0);
        OPENSSL_cleanse(opened, sizeof opened);
        // Wiping must have changed the buffer, and the comparison must be able to report a
        // difference; the check before it would also pass if the function always returned 0.
        EXPECT_NE(CRYPTO_memcmp(opened, plain.data(), 16), 0);
    }

    // libarchive reads the fixture's first entry through callbacks.
    Memory memory{fixture("rar.rar")};
    // Catches a missing fixture, which reads as empty, and makes sure that offset 20, where
    // libunarr parses the entry below, lies inside the data.
    ASSERT_GT(memory.bytes.size(), 20u);
    struct archive* a = archive_read_new();
    ASSERT_EQ(archive_read_support_format_rar(a), ARCHIVE_OK);
    ASSERT_EQ(archive_read_support_format_rar5(a), ARCHIVE_OK);
    archive_read_set_callback_data(a, &memory);
    archive_read_set_read_callback(a, readMemory);
    archive_read_set_skip_callback(a, skipMemory);
    archive_read_set_seek_callback(a, seekMemory);
    ASSERT_EQ(archive_read_open1(a), ARCHIVE_OK) << archive_error_string(a);
    struct archive_entry* entry = nullptr;
    ASSERT_EQ(archive_read_next_header(a, &entry), ARCHIVE_OK) << archive_error_string(a);
    std::string data;
    const void* block = nullptr;
    size_t blockSize = 0;
    la_int64_t offset = 0;
    // The loop stops at the end of the entry and at an error alike; the comparison after it tells
    // the two apart.
    while (archive_read_data_block(a, &block, &blockSize, &offset) == ARCHIVE_OK)
        data.append(static_cast<const char*>(block), blockSize);
    EXPECT_EQ(data, "test text document\r\n");
    archive_read_free(a);

    // libunarr reads the same entry, from memory and from the file.
    ar_stream* stream = ar_open_memory(memory.bytes.data(), memory.bytes.size());
    ar_archive* rar = stream ? ar_open_rar_archive(stream) : nullptr;
    ASSERT_NE(rar, nullptr);
    ASSERT_TRUE(ar_parse_entry_at(rar, 20));
    ASSERT_EQ(ar_entry_get_size(rar), 20u);
    char text[20];
    ASSERT_TRUE(ar_entry_uncompress(rar, text, sizeof text));
    EXPECT_EQ(std::string(text, sizeof text), "test text document\r\n");
    ar_close_archive(rar);
    ar_close(stream);
    // Decoding was covered from memory, so opening and closing is enough to reach this last
    // function.
    ar_stream* file = ar_open_file((halcyon::test::fixturesDir() + "/rar/rar.rar").c_str());
    ASSERT_NE(file, nullptr);
    ar_close(file);

    for (const char* library : {"libcrypto", "libarchive", "libunarr"})
        EXPECT_TRUE(mapped(library)) << library << " is not mapped after its calls";
}
