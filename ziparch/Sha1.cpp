/*
 * Computes SHA-1 by gathering input into 64-byte blocks and compressing them into the five words
 * of m_hash. A digest needs Begin, then any number of Hash calls, then End, which pads the last
 * block and writes the result. Compression goes through CompileBlocks, which picks the processor's
 * SHA instructions or the portable rounds at run time; both leave the same chaining value. The low
 * six bits of the byte count tell how much of m_block is filled.
 */
#include "Sha1.h"

#include "CpuCrypto.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HALCYON_SHA_NI 1
#endif

namespace ZipArchiveLib {

namespace {

inline uint32_t rol(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline uint32_t loadBig(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void storeBig(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Fully unrolled with the five working variables renamed instead of moved,
// and the message schedule kept in a 16-word ring.
#define SHA1_W(t) (w[(t) & 15] = rol(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
// A round writes only e and b. The caller shifts the names by one place for the next round, so
// after five rounds every variable is back under its own name.
#define SHA1_R(a, b, c, d, e, f, k, wt) \
    e += rol(a, 5) + (f) + (k) + (wt); \
    b = rol(b, 30)
// Takes the bit of c where b is 1 and the bit of d where b is 0, without a separate NOT.
#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// Gives the majority of the three bits.
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define SHA1_FIVE(t, F, k, W) \
    SHA1_R(a, b, c, d, e, F(b, c, d), k, W(t)); \
    SHA1_R(e, a, b, c, d, F(a, b, c), k, W(t + 1)); \
    SHA1_R(d, e, a, b, c, F(e, a, b), k, W(t + 2)); \
    SHA1_R(c, d, e, a, b, F(d, e, a), k, W(t + 3)); \
    SHA1_R(b, c, d, e, a, F(c, d, e), k, W(t + 4))
// Loads the first 16 schedule words big-endian, which also fills the ring that SHA1_W reads later.
#define SHA1_W0(t) (w[t] = loadBig(data + 4 * (t)))

void compilePortable(uint32_t* hash, const unsigned char* data, std::size_t blocks)
{
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[16];
        uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4];
        SHA1_FIVE(0, SHA1_F1, 0x5A827999u, SHA1_W0);
        SHA1_FIVE(5, SHA1_F1, 0x5A827999u, SHA1_W0);
        SHA1_FIVE(10, SHA1_F1, 0x5A827999u, SHA1_W0);
        // The fourth group of five straddles the change from input words to computed ones, so
        // rounds 15 to 19 are written out singly.
        SHA1_R(a, b, c, d, e, SHA1_F1(b, c, d), 0x5A827999u, SHA1_W0(15));
        // For t = 16 the ring slots read are 13, 8, 2 and 0, and slot 0 is then overwritten
        // because no later round needs the old word.
        SHA1_R(e, a, b, c, d, SHA1_F1(a, b, c), 0x5A827999u, SHA1_W(16));
        SHA1_R(d, e, a, b, c, SHA1_F1(e, a, b), 0x5A827999u, SHA1_W(17));
        SHA1_R(c, d, e, a, b, SHA1_F1(d, e, a), 0x5A827999u, SHA1_W(18));
        SHA1_R(b, c, d, e, a, SHA1_F1(c, d, e), 0x5A827999u, SHA1_W(19));
        SHA1_FIVE(20, SHA1_F2, 0x6ED9EBA1u, SHA1_W);
        SHA1_FIVE(25, SHA1_F2, 0x6ED9EBA1u, SHA1_W);
        SHA1_FIVE(30, SHA1_F2, 0x6ED9EBA1u, SHA1_W);
        SHA1_FIVE(35, SHA1_F2, 0x6ED9EBA1u, SHA1_W);
        SHA1_FIVE(40, SHA1_F3, 0x8F1BBCDCu, SHA1_W);
        SHA1_FIVE(45, SHA1_F3, 0x8F1BBCDCu, SHA1_W);
        SHA1_FIVE(50, SHA1_F3, 0x8F1BBCDCu, SHA1_W);
        SHA1_FIVE(55, SHA1_F3, 0x8F1BBCDCu, SHA1_W);
        SHA1_FIVE(60, SHA1_F2, 0xCA62C1D6u, SHA1_W);
        SHA1_FIVE(65, SHA1_F2, 0xCA62C1D6u, SHA1_W);
        SHA1_FIVE(70, SHA1_F2, 0xCA62C1D6u, SHA1_W);
        SHA1_FIVE(75, SHA1_F2, 0xCA62C1D6u, SHA1_W);
        hash[0] += a;
        hash[1] += b;
        hash[2] += c;
        hash[3] += d;
        hash[4] += e;
    }
}

#ifdef HALCYON_SHA_NI

// Allows these instructions in the marked functions without enabling them for the whole build, so
// such code may run only after CpuHasSha has agreed.
#define SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds of group k (k >= 1) with round function F; m[k % 4] receives
// the schedule words of the group, computed from the four groups before.
template <int F>
SHA_TARGET inline void shaGroup(int k, __m128i (&m)[4], __m128i& abcd, __m128i& prev)
{
    // Groups 1 to 3 use the loaded message as it is. Group 4 is the first to compute words: it
    // replaces words 0 to 3 in m[0] with words 16 to 19.
    if (k >= 4) {
        __m128i x = _mm_sha1msg1_epu32(m[k % 4], m[(k + 1) % 4]);
        x = _mm_xor_si128(x, m[(k + 2) % 4]);
        m[k % 4] = _mm_sha1msg2_epu32(x, m[(k + 3) % 4]);
    }
    // The e of this group is the a from four rounds earlier, rotated by 30. That a sits in the top
    // lane of prev, so prev must be updated only after this line.
    const __m128i e = _mm_sha1nexte_epu32(prev, m[k % 4]);
    prev = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, F);
}

SHA_TARGET void compileShaNi(uint32_t* hash, const unsigned char* data, std::size_t blocks)
{
    // Reverses all 16 bytes, which puts the words in big-endian value and the first word in the
    // top lane, where the SHA instructions expect it.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hash)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(hash[4]), 0, 0, 0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abcdSave = abcd;
        const __m128i eSave = e0;
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), reverse);

        __m128i prev = abcd;
        // The first group adds e directly, because e0 already holds the finished value and must
        // not be rotated again.
        abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e0, m[0]), 0);
        for (int k = 1; k < 5; ++k)
            shaGroup<0>(k, m, abcd, prev);
        for (int k = 5; k < 10; ++k)
            shaGroup<1>(k, m, abcd, prev);
        for (int k = 10; k < 15; ++k)
            shaGroup<2>(k, m, abcd, prev);
        for (int k = 15; k < 20; ++k)
            shaGroup<3>(k, m, abcd, prev);

        // Rotates the last e into place and adds the saved one in a single step, as the other four
        // words are added below.
        e0 = _mm_sha1nexte_epu32(prev, eSave);
        abcd = _mm_add_epi32(abcd, abcdSave);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hash), _mm_shuffle_epi32(abcd, 0x1B));
    hash[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

#endif

}  // namespace

// Zeroes the state but does not start a hash; the initial chaining values come from Begin.
CSha1::CSha1()
{
    std::memset(m_count, 0, sizeof(m_count));
    std::memset(m_hash, 0, sizeof(m_hash));
    std::memset(m_block, 0, sizeof(m_block));
}

void CSha1::CompileBlocks(uint32_t* hash, const unsigned char* data, std::size_t blocks)
{
#ifdef HALCYON_SHA_NI
    if (CpuHasSha()) {
        compileShaNi(hash, data, blocks);
        return;
    }
#endif
    compilePortable(hash, data, blocks);
}

void CSha1::Begin()
{
    m_count[0] = m_count[1] = 0;
    m_hash[0] = 0x67452301u;
    m_hash[1] = 0xEFCDAB89u;
    m_hash[2] = 0x98BADCFEu;
    m_hash[3] = 0x10325476u;
    m_hash[4] = 0xC3D2E1F0u;
}

void CSha1::Compile()
{
    CompileBlocks(m_hash, reinterpret_cast<const unsigned char*>(m_block), 1);
}

void CSha1::Hash(const char* data, unsigned length)
{
    auto* block = reinterpret_cast<unsigned char*>(m_block);
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    unsigned used = m_count[0] & 63;
    // A sum smaller than what was added has wrapped: 0xFFFFFFF0 plus 0x20 gives 0x10, so one is
    // carried into the high word.
    if ((m_count[0] += length) < length)
        ++m_count[1];

    // A partial block is completed first. With 60 bytes waiting and 100 arriving, 4 fill the
    // block, 64 are compressed straight from the input and 32 are kept for later.
    if (used > 0) {
        const unsigned take = length < 64 - used ? length : 64 - used;
        std::memcpy(block + used, in, take);
        in += take;
        length -= take;
        used += take;
        if (used < 64)
            return;
        Compile();
    }
    if (length >= 64) {
        CompileBlocks(m_hash, in, length / 64);
        in += length & ~63u;
        length &= 63;
    }
    if (length > 0)
        std::memcpy(block, in, length);
}

void CSha1::End(char* digest)
{
    auto* block = reinterpret_cast<unsigned char*>(m_block);
    const uint64_t bits = ((uint64_t(m_count[1]) << 32) | m_count[0]) << 3;
    unsigned used = m_count[0] & 63;
    block[used++] = 0x80;
    // The last 8 bytes of the final block hold the bit count. After 60 leftover bytes the marker
    // makes 61, so this block is filled with zeros and compressed, and the count goes into another
    // one. With 55 leftover bytes it just fits.
    if (used > 56) {
        std::memset(block + used, 0, 64 - used);
        Compile();
        used = 0;
    }
    std::memset(block + used, 0, 56 - used);
    storeBig(block + 56, static_cast<uint32_t>(bits >> 32));
    storeBig(block + 60, static_cast<uint32_t>(bits));
    Compile();
    for (int i = 0; i < 5; ++i)
        storeBig(reinterpret_cast<unsigned char*>(digest) + 4 * i, m_hash[i]);
}

}  // namespace ZipArchiveLib
