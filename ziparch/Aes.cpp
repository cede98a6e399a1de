/*
 * Encrypts and decrypts single 16-byte AES blocks and runs a counter-mode stream on top of block
 * encryption. Lookup tables are computed once and shared by every object; setting a key expands it
 * into m_ks and, for decryption, derives m_dks from that. Both schedules have a layout that suits
 * the AES instructions and the table code alike. Encrypt keeps its counter and the unused rest of
 * a key-stream block between calls, so a new stream needs Init first.
 */
#include "Aes.h"

#include "CpuCrypto.h"
#include "ZipException.h"

#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HALCYON_AES_NI 1
#endif

namespace ZipArchiveLib {

uint32_t CAes::m_fn[4][256];
uint32_t CAes::m_fl[4][256];
uint32_t CAes::m_in[4][256];
uint32_t CAes::m_il[4][256];
uint32_t CAes::m_im[4][256];
uint32_t CAes::m_rc[10];

// Filled before main so that worker threads only ever read the tables.
const bool CAes::m_bInit = CAes::GenerateTables();

namespace {

inline uint32_t rotl(uint32_t x, int n)
{
    // A shift by 32 bits is undefined in C++, so n = 0, used for the first table of each set,
    // returns early.
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}

inline uint32_t loadLittle(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void storeLittle(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline uint64_t loadCounter(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

inline void storeCounter(unsigned char* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i, v >>= 8)
        p[i] = static_cast<unsigned char>(v);
}

inline unsigned b0(uint32_t x) { return x & 0xFF; }
inline unsigned b1(uint32_t x) { return (x >> 8) & 0xFF; }
inline unsigned b2(uint32_t x) { return (x >> 16) & 0xFF; }
inline unsigned b3(uint32_t x) { return x >> 24; }

inline void xor16(unsigned char* data, const unsigned char* stream)
{
    uint64_t a[2], b[2];
    std::memcpy(a, data, 16);
    std::memcpy(b, stream, 16);
    a[0] ^= b[0];
    a[1] ^= b[1];
    std::memcpy(data, a, 16);
}

#ifdef HALCYON_AES_NI

// Compiles only the marked functions for these instructions, so the rest of the file still runs on
// processors without them. Call them only after CpuHasAes returned true.
#define AES_TARGET __attribute__((target("aes,sse4.1")))

inline const __m128i* roundKey(const uint32_t* ks, int r)
{
    return reinterpret_cast<const __m128i*>(ks + 4 * r);
}

AES_TARGET void encryptBlockNi(const uint32_t* ks, int rounds, const unsigned char* in, unsigned char* out)
{
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), _mm_loadu_si128(roundKey(ks, 0)));
    for (int r = 1; r < rounds; ++r)
        x = _mm_aesenc_si128(x, _mm_loadu_si128(roundKey(ks, r)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_aesenclast_si128(x, _mm_loadu_si128(roundKey(ks, rounds))));
}

// Expects the schedule from InvertSchedule: aesdec applies inverse MixColumns to the state before
// adding the round key, so the inner keys must already have gone through the same transform.
AES_TARGET void decryptBlockNi(const uint32_t* dks, int rounds, const unsigned char* in, unsigned char* out)
{
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), _mm_loadu_si128(roundKey(dks, 0)));
    for (int r = 1; r < rounds; ++r)
        x = _mm_aesdec_si128(x, _mm_loadu_si128(roundKey(dks, r)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_aesdeclast_si128(x, _mm_loadu_si128(roundKey(dks, rounds))));
}

// Eight counter blocks at a time keep the AES units busy.
AES_TARGET void ctrNi(const uint32_t* ks, int rounds, uint64_t& counter, unsigned char* data, std::size_t blocks)
{
    __m128i rk[15] = {};
    for (int r = 0; r <= rounds; ++r)
        rk[r] = _mm_loadu_si128(roundKey(ks, r));
    while (blocks >= 8) {
        __m128i x[8];
        // The counter rises before use, as in NextKeyStream, so on return it holds the last value
        // used. From 0, one pass encrypts counters 1 to 8 and leaves 8.
        for (int i = 0; i < 8; ++i)
            x[i] = _mm_xor_si128(_mm_set_epi64x(0, static_cast<long long>(++counter)), rk[0]);
        for (int r = 1; r < rounds; ++r)
            for (int i = 0; i < 8; ++i)
                x[i] = _mm_aesenc_si128(x[i], rk[r]);
        for (int i = 0; i < 8; ++i) {
            auto* p = reinterpret_cast<__m128i*>(data + 16 * i);
            const __m128i ks128 = _mm_aesenclast_si128(x[i], rk[rounds]);
            _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), ks128));
        }
        data += 128;
        blocks -= 8;
    }
    for (; blocks > 0; --blocks, data += 16) {
        __m128i x = _mm_xor_si128(_mm_set_epi64x(0, static_cast<long long>(++counter)), rk[0]);
        for (int r = 1; r < rounds; ++r)
            x = _mm_aesenc_si128(x, rk[r]);
        auto* p = reinterpret_cast<__m128i*>(data);
        _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), _mm_aesenclast_si128(x, rk[rounds])));
    }
}

#endif

}  // namespace

bool CAes::GenerateTables()
{
    static std::once_flag once;
    // The constructor calls this too, which covers a cipher built by another file's static
    // initialiser before m_bInit is set; call_once keeps the tables from being filled twice.
    std::call_once(once, [] {
        // Powers of 3 run through all 255 nonzero bytes, so products become sums of logarithms.
        // The 256th step comes back to 1 and leaves log[1] at 255, which acts like 0 in the modulo
        // below and makes 1 its own inverse.
        unsigned char pow[256], log[256] = {};
        unsigned p = 1;
        for (int i = 0; i < 256; ++i) {
            pow[i] = static_cast<unsigned char>(p);
            log[p] = static_cast<unsigned char>(i);
            p ^= (p << 1) ^ ((p & 0x80) ? 0x1B : 0);  // times 3
            p &= 0xFF;
        }
        auto mul = [&](unsigned a, unsigned b) -> uint32_t {
            return (a && b) ? pow[(log[a] + log[b]) % 255] : 0;
        };

        unsigned char sbox[256], inverse[256];
        // The S-box is the inverse in the field, XORed with its rotations by 1 to 4 bits and then
        // with 0x63. For x = 1 that is 0x1F ^ 0x63 = 0x7C; 0 has no inverse, counts as 0 and gives
        // 0x63.
        for (unsigned x = 0; x < 256; ++x) {
            const unsigned inv = x ? pow[255 - log[x]] : 0;
            unsigned s = inv;
            for (int k = 1; k <= 4; ++k)
                s ^= ((inv << k) | (inv >> (8 - k))) & 0xFF;
            sbox[x] = static_cast<unsigned char>(s ^ 0x63);
        }
        for (unsigned x = 0; x < 256; ++x)
            inverse[sbox[x]] = static_cast<unsigned char>(x);

        for (unsigned x = 0; x < 256; ++x) {
            const unsigned s = sbox[x], is = inverse[x];
            // One lookup does SubBytes and MixColumns for a byte of row 0; rotating by 8 * j gives
            // the table for row j. For x = 0, s is 0x63, 2s is 0xC6 and 3s is 0xA5, so fn is
            // 0xA56363C6.
            const uint32_t fn = mul(2, s) | (s << 8) | (s << 16) | (mul(3, s) << 24);
            const uint32_t in = mul(14, is) | (mul(9, is) << 8) | (mul(13, is) << 16) | (mul(11, is) << 24);
            // Indexed by x itself, not by its inverse S-box value: round keys need inverse
            // MixColumns without a substitution.
            const uint32_t im = mul(14, x) | (mul(9, x) << 8) | (mul(13, x) << 16) | (mul(11, x) << 24);
            for (int j = 0; j < 4; ++j) {
                m_fn[j][x] = rotl(fn, 8 * j);
                m_fl[j][x] = uint32_t(s) << (8 * j);
                m_in[j][x] = rotl(in, 8 * j);
                m_il[j][x] = uint32_t(is) << (8 * j);
                m_im[j][x] = rotl(im, 8 * j);
            }
        }
        unsigned rc = 1;
        for (int i = 0; i < 10; ++i) {
            m_rc[i] = rc;
            rc = ((rc << 1) ^ ((rc & 0x80) ? 0x1B : 0)) & 0xFF;
        }
    });
    return true;
}

CAes::CAes(const char* key, unsigned keyLength, bool forEncryption)
    : m_uPosition(16), m_uRoundInfo(0), m_bDecrypt(false)
{
    GenerateTables();
    std::memset(m_ks, 0, sizeof(m_ks));
    std::memset(m_dks, 0, sizeof(m_dks));
    std::memset(m_keyStream, 0, sizeof(m_keyStream));
    if (forEncryption)
        SetEncryptKey(key, keyLength);
    else
        SetDecryptKey(key, keyLength);
    Init();
}

void CAes::Init()
{
    std::memset(m_counter, 0, sizeof(m_counter));
    m_uPosition = 16;
}

int CAes::Rounds() const
{
    switch (m_uRoundInfo & 0xFF) {
    case 160: return 10;
    case 192: return 12;
    case 224: return 14;
    default: return 0;
    }
}

// nk is the key length in 32-bit words: 4, 6 or 8 give 10, 12 or 14 rounds and 44, 52 or 60
// schedule words, the last filling m_ks exactly.
void CAes::ExpandKey(const char* key, unsigned nk)
{
    const auto* k = reinterpret_cast<const unsigned char*>(key);
    const unsigned rounds = nk + 6;
    const unsigned total = 4 * (rounds + 1);
    for (unsigned i = 0; i < nk; ++i)
        m_ks[i] = loadLittle(k + 4 * i);
    for (unsigned i = nk; i < total; ++i) {
        uint32_t t = m_ks[i - 1];
        // The first word of each group of nk is rotated by one byte, substituted and given a round
        // constant; with nk = 4, i = 40 takes the last one, m_rc[9]. Keys of 8 words also
        // substitute the middle word of each group, without rotating.
        if (i % nk == 0)
            t = (m_fl[0][b1(t)] ^ m_fl[1][b2(t)] ^ m_fl[2][b3(t)] ^ m_fl[3][b0(t)]) ^ m_rc[i / nk - 1];
        else if (nk > 6 && i % nk == 4)
            t = m_fl[0][b0(t)] ^ m_fl[1][b1(t)] ^ m_fl[2][b2(t)] ^ m_fl[3][b3(t)];
        m_ks[i] = m_ks[i - nk] ^ t;
    }
    m_uRoundInfo = 16 * rounds;
    // An earlier m_dks belongs to the old key, so DecryptBlock refuses until InvertSchedule has
    // run.
    m_bDecrypt = false;
}

// Reads m_ks, so ExpandKey must come first. Round keys are taken in reverse, and the inner ones
// pass through inverse MixColumns so that decryption rounds can be table lookups too. With 10
// rounds, words 40 to 43 of m_ks become words 0 to 3 of m_dks.
void CAes::InvertSchedule()
{
    const int rounds = Rounds();
    for (int r = 0; r <= rounds; ++r) {
        for (int c = 0; c < 4; ++c) {
            const uint32_t w = m_ks[4 * (rounds - r) + c];
            m_dks[4 * r + c] = (r == 0 || r == rounds)
                ? w
                : m_im[0][b0(w)] ^ m_im[1][b1(w)] ^ m_im[2][b2(w)] ^ m_im[3][b3(w)];
        }
    }
    m_bDecrypt = true;
}

void CAes::SetEncryptKey128(const char* key) { ExpandKey(key, 4); }
void CAes::SetEncryptKey192(const char* key) { ExpandKey(key, 6); }
void CAes::SetEncryptKey256(const char* key) { ExpandKey(key, 8); }
void CAes::SetDecryptKey128(const char* key) { ExpandKey(key, 4); InvertSchedule(); }
void CAes::SetDecryptKey192(const char* key) { ExpandKey(key, 6); InvertSchedule(); }
void CAes::SetDecryptKey256(const char* key) { ExpandKey(key, 8); InvertSchedule(); }

// Replaces the schedule only: the counter and any left-over key stream stay until Init.
void CAes::SetEncryptKey(const char* key, unsigned length)
{
    switch (length) {
    case 16: SetEncryptKey128(key); break;
    case 24: SetEncryptKey192(key); break;
    case 32: SetEncryptKey256(key); break;
    default: CZipException::Throw(100, nullptr);
    }
}

void CAes::SetDecryptKey(const char* key, unsigned length)
{
    switch (length) {
    case 16: SetDecryptKey128(key); break;
    case 24: SetDecryptKey192(key); break;
    case 32: SetDecryptKey256(key); break;
    default: CZipException::Throw(100, nullptr);
    }
}

// The input is read in full before anything is written, so in and out may be the same block.
bool CAes::EncryptBlock(const char* in, char* out) const
{
    const int rounds = Rounds();
    if (rounds == 0)
        return false;
    const auto* src = reinterpret_cast<const unsigned char*>(in);
    auto* dst = reinterpret_cast<unsigned char*>(out);
#ifdef HALCYON_AES_NI
    if (CpuHasAes()) {
        encryptBlockNi(m_ks, rounds, src, dst);
        return true;
    }
#endif
    const uint32_t* rk = m_ks;
    uint32_t s0 = loadLittle(src) ^ rk[0], s1 = loadLittle(src + 4) ^ rk[1];
    uint32_t s2 = loadLittle(src + 8) ^ rk[2], s3 = loadLittle(src + 12) ^ rk[3];
    for (int r = 1; r < rounds; ++r) {
        rk += 4;
        // ShiftRows lies in the choice of words: for column c, the byte of row j comes from column
        // c + j, modulo 4.
        const uint32_t t0 = m_fn[0][b0(s0)] ^ m_fn[1][b1(s1)] ^ m_fn[2][b2(s2)] ^ m_fn[3][b3(s3)] ^ rk[0];
        const uint32_t t1 = m_fn[0][b0(s1)] ^ m_fn[1][b1(s2)] ^ m_fn[2][b2(s3)] ^ m_fn[3][b3(s0)] ^ rk[1];
        const uint32_t t2 = m_fn[0][b0(s2)] ^ m_fn[1][b1(s3)] ^ m_fn[2][b2(s0)] ^ m_fn[3][b3(s1)] ^ rk[2];
        const uint32_t t3 = m_fn[0][b0(s3)] ^ m_fn[1][b1(s0)] ^ m_fn[2][b2(s1)] ^ m_fn[3][b3(s2)] ^ rk[3];
        s0 = t0; s1 = t1; s2 = t2; s3 = t3;
    }
    rk += 4;
    storeLittle(dst, m_fl[0][b0(s0)] ^ m_fl[1][b1(s1)] ^ m_fl[2][b2(s2)] ^ m_fl[3][b3(s3)] ^ rk[0]);
    storeLittle(dst + 4, m_fl[0][b0(s1)] ^ m_fl[1][b1(s2)] ^ m_fl[2][b2(s3)] ^ m_fl[3][b3(s0)] ^ rk[1]);
    storeLittle(dst + 8, m_fl[0][b0(s2)] ^ m_fl[1][b1(s3)] ^ m_fl[2][b2(s0)] ^ m_fl[3][b3(s1)] ^ rk[2]);
    storeLittle(dst + 12, m_fl[0][b0(s3)] ^ m_fl[1][b1(s0)] ^ m_fl[2][b2(s1)] ^ m_fl[3][b3(s2)] ^ rk[3]);
    return true;
}

bool CAes::DecryptBlock(const char* in, char* out) const
{
    const int rounds = Rounds();
    if (rounds == 0 || !m_bDecrypt)
        return false;
    const auto* src = reinterpret_cast<const unsigned char*>(in);
    auto* dst = reinterpret_cast<unsigned char*>(out);
#ifdef HALCYON_AES_NI
    if (CpuHasAes()) {
        decryptBlockNi(m_dks, rounds, src, dst);
        return true;
    }
#endif
    const uint32_t* rk = m_dks;
    uint32_t s0 = loadLittle(src) ^ rk[0], s1 = loadLittle(src + 4) ^ rk[1];
    uint32_t s2 = loadLittle(src + 8) ^ rk[2], s3 = loadLittle(src + 12) ^ rk[3];
    for (int r = 1; r < rounds; ++r) {
        rk += 4;
        // Inverse ShiftRows runs the other way, so row j comes from column c - j, modulo 4: t0
        // takes row 1 from s3.
        const uint32_t t0 = m_in[0][b0(s0)] ^ m_in[1][b1(s3)] ^ m_in[2][b2(s2)] ^ m_in[3][b3(s1)] ^ rk[0];
        const uint32_t t1 = m_in[0][b0(s1)] ^ m_in[1][b1(s0)] ^ m_in[2][b2(s3)] ^ m_in[3][b3(s2)] ^ rk[1];
        const uint32_t t2 = m_in[0][b0(s2)] ^ m_in[1][b1(s1)] ^ m_in[2][b2(s0)] ^ m_in[3][b3(s3)] ^ rk[2];
        const uint32_t t3 = m_in[0][b0(s3)] ^ m_in[1][b1(s2)] ^ m_in[2][b2(s1)] ^ m_in[3][b3(s0)] ^ rk[3];
        s0 = t0; s1 = t1; s2 = t2; s3 = t3;
    }
    rk += 4;
    storeLittle(dst, m_il[0][b0(s0)] ^ m_il[1][b1(s3)] ^ m_il[2][b2(s2)] ^ m_il[3][b3(s1)] ^ rk[0]);
    storeLittle(dst + 4, m_il[0][b0(s1)] ^ m_il[1][b1(s0)] ^ m_il[2][b2(s3)] ^ m_il[3][b3(s2)] ^ rk[1]);
    storeLittle(dst + 8, m_il[0][b0(s2)] ^ m_il[1][b1(s1)] ^ m_il[2][b2(s0)] ^ m_il[3][b3(s3)] ^ rk[2]);
    storeLittle(dst + 12, m_il[0][b0(s3)] ^ m_il[1][b1(s2)] ^ m_il[2][b2(s1)] ^ m_il[3][b3(s0)] ^ rk[3]);
    return true;
}

// Counts before encrypting, so the first block after Init uses 1. It needs only m_ks, whichever
// direction the key was set for.
void CAes::NextKeyStream()
{
    storeCounter(m_counter, loadCounter(m_counter) + 1);
    EncryptBlock(reinterpret_cast<const char*>(m_counter), reinterpret_cast<char*>(m_keyStream));
    m_uPosition = 0;
}

void CAes::Encrypt(char* data, unsigned length)
{
    auto* p = reinterpret_cast<unsigned char*>(data);
    // Bytes left from an earlier call go first. After this loop either the data is used up or no
    // key stream is left.
    while (length > 0 && m_uPosition < 16) {
        *p++ ^= m_keyStream[m_uPosition++];
        --length;
    }
    if (length >= 16) {
        const std::size_t blocks = length / 16;
#ifdef HALCYON_AES_NI
        // The fast path builds counter blocks itself, so bytes 8-15 must be zero as they always are here.
        uint64_t high;
        std::memcpy(&high, m_counter + 8, 8);
        if (high == 0 && CpuHasAes()) {
            uint64_t counter = loadCounter(m_counter);
            ctrNi(m_ks, Rounds(), counter, p, blocks);
            storeCounter(m_counter, counter);
        } else
#endif
        {
            for (std::size_t i = 0; i < blocks; ++i) {
                NextKeyStream();
                xor16(p + 16 * i, m_keyStream);
            }
            // NextKeyStream set the position to 0, but its block is used up; without this the next
            // call would apply the same key stream again.
            m_uPosition = 16;
        }
        p += blocks * 16;
        length -= static_cast<unsigned>(blocks * 16);
    }
    // The rest of this block waits for the next call. A fresh cipher given 40 bytes uses counters
    // 1 and 2 for 32 bytes, then 8 bytes of block 3, and leaves m_uPosition at 8.
    if (length > 0) {
        NextKeyStream();
        for (unsigned i = 0; i < length; ++i)
            p[i] ^= m_keyStream[i];
        m_uPosition = length;
    }
}

}  // namespace ZipArchiveLib
