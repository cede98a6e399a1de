// AES, SHA-1, HMAC-SHA1 and the random pool against published vectors, on
// both the processor-instruction and the portable paths.

#include "Aes.h"
#include "CpuCrypto.h"
#include "Hmac.h"
#include "RandomPool.h"
#include "Sha1.h"
#include "ZipAutoBuffer.h"
#include "ZipException.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace ZipArchiveLib;

namespace {

// Reads two digits at a time in base 16, so "0a1f" gives the bytes 10 and 31. A leftover odd digit
// is dropped by the i + 1 bound, and a pair that starts with no hex digit makes std::stoi throw.
std::string unhex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string tohex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned because a plain char may be signed: a byte such as 0xda would
    // then shift to a negative index into digits. As written it gives 13 and 10, hence "da".
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Hashes the data in one call and returns 40 lower-case hex digits. End writes 20 raw bytes into
// the string, so it is sized beforehand.
std::string sha1(const std::string& data)
{
    CSha1 sha;
    sha.Begin();
    sha.Hash(data.data(), static_cast<unsigned>(data.size()));
    std::string digest(20, '\0');
    sha.End(digest.data());
    return tohex(digest);
}

// The length is handed on to End, which may be asked for less than the full 20 bytes; a length of
// 12 returns 24 hex digits.
std::string hmac(const std::string& key, const std::string& data, unsigned length = 20)
{
    CHmac mac;
    mac.SHA1Key(key.data(), static_cast<unsigned>(key.size()));
    mac.Data(data.data(), static_cast<unsigned>(data.size()));
    std::string out(length, '\0');
    mac.End(out.data(), length);
    return tohex(out);
}

// A linear congruential generator with a fixed seed, so equal sizes give equal bytes on every run
// and failures can be reproduced. Arithmetic wraps at 32 bits: the first state is 3554416254,
// whose bits 16 to 23 give the byte 0xdc. Bits are taken from higher up because the lowest ones of
// such a generator repeat after very few steps.
std::string pseudoRandom(std::size_t size)
{
    std::string s(size, '\0');
    uint32_t x = 12345;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// Runs each test once with the processor's instructions and once without.
class CryptoPaths : public ::testing::TestWithParam<bool> {
protected:
    // The switch outlives the fixture object, so the earlier setting is kept and put back in
    // TearDown, which GoogleTest runs even after a failed ASSERT. Without that, the portable run
    // would change the path taken by tests that follow.
    void SetUp() override { m_previous = SetCpuCryptoEnabled(GetParam()); }
    void TearDown() override { SetCpuCryptoEnabled(m_previous); }
    bool m_previous = true;
};

INSTANTIATE_TEST_SUITE_P(Cpu, CryptoPaths, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "instructions" : "portable"; });

TEST_P(CryptoPaths, AesBlocksMatchFips197)
{
    const std::string plain = unhex("00112233445566778899aabbccddeeff");
    const struct {
        const char* key;
        const char* cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& c : cases) {
        const std::string key = unhex(c.key);
        // The last argument picks the direction: true prepares the key for encrypting and false,
        // further down, for decrypting.
        CAes enc(key.data(), static_cast<unsigned>(key.size()), true);
        std::string out(16, '\0');
        ASSERT_TRUE(enc.EncryptBlock(plain.data(), out.data()));
        EXPECT_EQ(tohex(out), c.cipher) << c.key;
        // The refused call gets the ciphertext as both source and target. It must leave those
        // bytes alone, since the decrypting context reads them next.
        EXPECT_FALSE(enc.DecryptBlock(out.data(), out.data())) << "no inverse schedule was set";

        CAes dec(key.data(), static_cast<unsigned>(key.size()), false);
        std::string back(16, '\0');
        ASSERT_TRUE(dec.DecryptBlock(out.data(), back.data()));
        EXPECT_EQ(back, plain) << c.key;
    }
}

TEST(Aes, RejectsKeyLengthsOtherThan128192256)
{
    const std::string key(32, 'k');
    // 20 shows that being a multiple of four is not enough. For 33 the string's terminating null
    // supplies the byte after the 32 characters, so the pointer covers the stated length.
    for (unsigned length : {0u, 15u, 20u, 33u}) {
        try {
            CAes aes(key.data(), length, true);
            FAIL() << length;
        } catch (const CZipException& e) {
            EXPECT_EQ(e.m_iCause, 100);
        }
    }
}

TEST_P(CryptoPaths, CounterModeStartsAtOneAndCountsLittleEndianOverEightBytes)
{
    const std::string key = unhex("000102030405060708090a0b0c0d0e0f");
    // More than 255 blocks are needed for the counter to carry out of its lowest byte.
    const std::size_t blocks = 300;
    std::string stream(blocks * 16, '\0');
    CAes ctr(key.data(), 16, true);
    // Encrypting zeros leaves the bare key stream, because counter mode XORs the stream into the
    // data.
    ctr.Encrypt(stream.data(), static_cast<unsigned>(stream.size()));

    CAes block(key.data(), 16, true);
    // Block i uses counter i + 1, so block 254 has ff 00 in its first two bytes and block 255 has
    // 00 01. These two sit on either side of the carry.
    for (std::size_t i : {std::size_t(0), std::size_t(1), std::size_t(254), std::size_t(255), blocks - 1}) {
        std::string counter(16, '\0');
        const std::size_t value = i + 1;
        // Two bytes hold each value used here, the largest being 300, or 2c 01; the other fourteen
        // stay zero.
        counter[0] = static_cast<char>(value & 0xFF);
        counter[1] = static_cast<char>(value >> 8);
        std::string expected(16, '\0');
        block.EncryptBlock(counter.data(), expected.data());
        EXPECT_EQ(tohex(stream.substr(16 * i, 16)), tohex(expected)) << "block " << i;
    }
}

TEST_P(CryptoPaths, CounterModeGivesTheSameBytesWhateverThePieces)
{
    const std::string key = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const std::string plain = pseudoRandom(5000);

    std::string whole = plain;
    CAes one(key.data(), 32, true);
    one.Encrypt(whole.data(), static_cast<unsigned>(whole.size()));
    EXPECT_NE(whole, plain);

    // The first list drifts across block edges. The second reaches an edge after 1 + 1 + 14 bytes
    // and then takes eight blocks and one byte. The third mixes in empty calls, which must not use
    // up any key stream.
    for (const std::vector<unsigned>& pieces :
         {std::vector<unsigned>{7, 16, 17}, {1, 1, 14, 129, 3}, {0, 16, 0, 48, 5, 200}}) {
        std::string parts = plain;
        CAes aes(key.data(), 32, true);
        std::size_t at = 0;
        for (std::size_t i = 0; at < parts.size(); ++i) {
            // The list is repeated until the data runs out and the last piece is cut to fit: with
            // the second list, 116 bytes remain after 33 rounds, so its 129 becomes 100.
            const unsigned n = std::min<unsigned>(pieces[i % pieces.size()], static_cast<unsigned>(parts.size() - at));
            aes.Encrypt(parts.data() + at, n);
            at += n;
        }
        EXPECT_EQ(parts, whole);
    }

    // Counter mode decrypts by encrypting again.
    CAes again(key.data(), 32, true);
    // A new context is needed because the key stream carries on from call to call; reusing the
    // first one would continue after byte 5000 instead of starting at counter one.
    again.Encrypt(whole.data(), static_cast<unsigned>(whole.size()));
    EXPECT_EQ(whole, plain);
}

TEST(Aes, BothPathsAgree)
{
    const std::string key = unhex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b");
    const std::string plain = pseudoRandom(4099);
    std::string results[2];
    for (int hw = 0; hw < 2; ++hw) {
        const bool previous = SetCpuCryptoEnabled(hw == 1);
        results[hw] = plain;
        CAes aes(key.data(), 24, true);
        // Three bytes leave 13 of the first key stream block unused, so the 4096 bytes that follow
        // start inside a block, run through 255 whole ones and end with 3 bytes of another.
        aes.Encrypt(results[hw].data(), 3);
        aes.Encrypt(results[hw].data() + 3, static_cast<unsigned>(plain.size() - 3));
        SetCpuCryptoEnabled(previous);
    }
    EXPECT_EQ(results[0], results[1]);
}

// Each archive on its own thread: the shared tables are only read.
TEST(Aes, CiphersOnSeveralThreadsAgree)
{
    const std::string key = unhex("000102030405060708090a0b0c0d0e0f");
    const std::string plain = pseudoRandom(3000);
    std::string expected = plain;
    CAes(key.data(), 16, true).Encrypt(expected.data(), static_cast<unsigned>(expected.size()));

    // The vector has its final size before a thread starts, so the captured references stay valid,
    // and each thread writes only its own string.
    std::vector<std::string> results(8, plain);
    std::vector<std::thread> workers;
    for (auto& result : results)
        workers.emplace_back([&key, &result] {
            CAes aes(key.data(), 16, true);
            aes.Encrypt(result.data(), static_cast<unsigned>(result.size()));
        });
    for (auto& w : workers)
        w.join();
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
}

TEST_P(CryptoPaths, Sha1MatchesFips180)
{
    EXPECT_EQ(sha1(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // These 56 bytes leave no room in the first 64-byte block for the padding byte and the 8-byte
    // length, so a second block is needed.
    EXPECT_EQ(sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million bytes are exactly 15625 blocks, so the padding fills a block of its own.
    EXPECT_EQ(sha1(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST_P(CryptoPaths, Sha1IsTheSameFedInPieces)
{
    const std::string data = pseudoRandom(1000);
    const std::string whole = sha1(data);
    // Piece sizes around the 56- and 64-byte edges of padding and blocks.
    for (unsigned piece : {1u, 55u, 56u, 63u, 64u, 65u, 129u}) {
        CSha1 sha;
        sha.Begin();
        // With 65-byte pieces the unfinished part of a block grows by one byte per call, and the
        // final piece is cut to the remaining 25.
        for (std::size_t at = 0; at < data.size(); at += piece)
            sha.Hash(data.data() + at, static_cast<unsigned>(std::min<std::size_t>(piece, data.size() - at)));
        std::string digest(20, '\0');
        sha.End(digest.data());
        EXPECT_EQ(tohex(digest), whole) << piece;
    }
}

TEST_P(CryptoPaths, HmacMatchesRfc2202)
{
    EXPECT_EQ(hmac(std::string(20, '\x0b'), "Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00");
    EXPECT_EQ(hmac("Jefe", "what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    EXPECT_EQ(hmac(std::string(20, '\xaa'), std::string(50, '\xdd')), "125d7342b9ac11cd91a39af48aa17b4f63f175d3");
    EXPECT_EQ(hmac(unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd')),
              "4c9007f4026250c6bc8414f9bf50c86c2d7235da");
    EXPECT_EQ(hmac(std::string(20, '\x0c'), "Test With Truncation", 12), "4c1a03424b55e07fe7f27be1");
    // Keys longer than the 64-byte block are replaced by their digest, a branch that the shorter
    // keys above do not reach.
    EXPECT_EQ(hmac(std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First"),
              "aa4ae5e15272d00e95705637ce8a3b55ed402112");
    EXPECT_EQ(hmac(std::string(80, '\xaa'),
                   "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
              "e8e99d0f45237d786d6bbaa7965c7808bbff1a91");
}

TEST(Hmac, KeyInPiecesLongKeysAndCopies)
{
    const std::string longKey = pseudoRandom(100);
    const std::string expected = hmac(longKey, "message");

    // A long key arriving in pieces that cross the 64-byte block.
    CHmac pieces;
    EXPECT_EQ(pieces.SHA1Key(longKey.data(), 40), 1);
    // The block fills up 24 bytes into this second piece, which is where the key has to switch
    // from being stored to being hashed.
    EXPECT_EQ(pieces.SHA1Key(longKey.data() + 40, 60), 1);
    pieces.Data("message", 7);
    // The refused piece must also leave the state untouched, which the comparison with the
    // expected code below confirms.
    EXPECT_EQ(pieces.SHA1Key("late", 4), 0) << "the key is fixed once data came";
    std::string out(20, '\0');
    pieces.End(out.data(), 20);
    EXPECT_EQ(tohex(out), expected);

    // A key longer than the block is the same as its digest used as key.
    CSha1 sha;
    sha.Begin();
    sha.Hash(longKey.data(), 100);
    std::string digest(20, '\0');
    sha.End(digest.data());
    EXPECT_EQ(hmac(digest, "message"), expected);

    // A keyed context copied before its data serves several messages.
    CHmac keyed;
    keyed.SHA1Key("Jefe", 4);
    for (int i = 0; i < 2; ++i) {
        // Data and End run on the copy alone. The second round gives the right code only if the
        // first one left the keyed context unchanged.
        CHmac copy(keyed);
        copy.Data("what do ya want ", 16);
        copy.Data("for nothing?", 12);
        copy.End(out.data(), 20);
        EXPECT_EQ(tohex(out), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    }

    // No data at all is the code of the empty message.
    CHmac empty;
    empty.SHA1Key("key", 3);
    // End has to finish the key setup itself here, as no Data call came before it.
    empty.End(out.data(), 20);
    EXPECT_EQ(tohex(out), "f42bb0eeb018ebbd4597ae7213711ec60760843f");
}

TEST(RandomPool, DrawsNeverRepeatAcrossThreadsOrPoolRefills)
{
    CRandomPool pool;
    const int threads = 8, draws = 200;
    std::vector<std::vector<std::string>> salts(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&pool, &salts, t] {
            for (int i = 0; i < draws; ++i) {
                // 16-byte salts and odd sizes that cross the 260-byte refill.
                CZipAutoBuffer buffer(i % 3 == 0 ? 300 : 16);
                // All eight threads share the pool without a lock around this call, so the test
                // depends on GetRandom guarding its own state.
                pool.GetRandom(buffer);
                // Each thread appends only to its own list, and the outer vector is never resized,
                // so no lock is needed here. Passing the size keeps zero bytes inside the string.
                salts[t].emplace_back(buffer.m_pBuffer, buffer.GetSize());
            }
        });
    }
    for (auto& w : workers)
        w.join();

    std::set<std::string> distinct;
    for (const auto& list : salts)
        for (const auto& s : list) {
            EXPECT_NE(s, std::string(s.size(), '\0'));
            // Cutting to 16 bytes makes long and short draws comparable, so a short draw that
            // repeats the start of a long one is noticed too.
            distinct.insert(s.substr(0, 16));
        }
    // Eight threads with 200 draws each must leave 1600 entries; each repeated draw would lower
    // the count by one.
    EXPECT_EQ(distinct.size(), std::size_t(threads * draws));
}

TEST(RandomPool, TwoPoolsDiffer)
{
    CRandomPool a, b;
    std::string x(64, '\0'), y(64, '\0');
    a.GetRandom(x.data(), x.size());
    b.GetRandom(y.data(), y.size());
    // Two independent draws of 64 bytes match by chance with a probability of 1 in 2^512, so
    // equality would mean that both pools began from the same state.
    EXPECT_NE(x, y) << "pools are seeded from the kernel, not the clock";
}

}  // namespace
