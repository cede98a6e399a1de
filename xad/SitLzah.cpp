// StuffIt method 5: LZSS over a 4 KiB window with adaptive Huffman codes for bytes and
// match lengths, and a fixed code for the upper bits of the distance. Bits are read most
// significant first.

#include "SitDecoders.h"

#include <cstring>
#include <memory>

namespace {

// Decodes symbols by walking a Huffman tree that changes after each one, and writes either a byte
// or a copy of earlier output from the window. The tree lives in three parallel arrays for
// frequency, child and parent, which must change together. Encoder and decoder stay in step only
// if each symbol updates the tree exactly once, before the next is read.
constexpr uint32_t kWindow = 4096;
constexpr uint32_t kSymbols = 314;  // 256 bytes and lengths 3 to 60
// A binary tree with 314 leaves has 627 nodes, so the root is node 626. A child value of 627 or
// more stands for a leaf, and less 627 it is the symbol.
constexpr uint32_t kNodes = 2 * kSymbols - 1;
constexpr uint32_t kRoot = kNodes - 1;
constexpr uint32_t kMaxFrequency = 0x8000;

// The fixed distance code: SITLZAH_HuffLength gives the bits of each leading byte,
// SITLZAH_HuffCode (divided by 4 here) the upper six bits of the distance.
struct DistanceCode {
    // Indexed by the next eight bits of input. The groups cover 256 bytes and 64 codes; byte 40 is
    // the ninth of the 4-bit group, where a code spans 16 bytes, so its length is 4 and its upper
    // part 1 + 8 / 16 = 1.
    uint8_t length[256];
    uint8_t upper[256];
    DistanceCode()
    {
        const uint8_t groups[6][2] = {{3, 32}, {4, 48}, {5, 64}, {6, 48}, {7, 48}, {8, 16}};
        uint32_t i = 0, code = 0;
        for (const auto& g : groups) {
            const uint32_t perCode = 1u << (8 - g[0]);
            for (uint32_t k = 0; k < g[1]; ++k, ++i) {
                length[i] = g[0];
                upper[i] = uint8_t(code + k / perCode);
            }
            code += g[1] / perCode;
        }
    }
};

const DistanceCode kDistance;

// Nodes stay sorted by rising frequency, and the two children of a node are neighbours, so one
// child index is enough and the next bit is added to it.
class Lzah {
public:
    explicit Lzah(xadIO* io) : m_io(io)
    {
        // A match may reach back before the first byte written, and then copies spaces.
        std::memset(m_window, ' ', sizeof m_window);
        for (uint32_t i = 0; i < kSymbols; ++i) {
            m_freq[i] = 1;
            m_son[i] = uint16_t(i + kNodes);
            m_parent[i + kNodes] = uint16_t(i);
        }
        for (uint32_t i = 0, j = kSymbols; j <= kRoot; i += 2, ++j) {
            m_freq[j] = m_freq[i] + m_freq[i + 1];
            m_son[j] = uint16_t(i);
            m_parent[i] = m_parent[i + 1] = uint16_t(j);
        }
        // A sentinel above any real frequency, which stops the upward scan in update() behind the
        // root. The parent value 0 of the root ends the climb there.
        m_freq[kNodes] = 0xFFFF;
        m_parent[kRoot] = 0;
    }

    int32_t run()
    {
        while (m_io->outSize && !m_io->error) {
            const uint32_t c = symbol();
            if (m_io->error)
                break;
            if (c < 256) {
                put(uint8_t(c));
                continue;
            }
            // Distance 0 is the byte just written. Lengths run from 256 - 253 = 3 to 313 - 253 =
            // 60, and copying bytewise lets a match read its own output.
            uint32_t from = (m_position - distance() - 1) & (kWindow - 1);
            for (uint32_t k = 0; k < c - 253 && m_io->outSize && !m_io->error; ++k) {
                put(m_window[from]);
                from = (from + 1) & (kWindow - 1);
            }
        }
        return m_io->error;
    }

private:
    uint32_t bits(uint8_t n) { return xadIOGetBitsHigh(m_io, n); }

    void put(uint8_t byte)
    {
        m_io->putFunc(m_io, byte);
        m_window[m_position] = byte;
        m_position = (m_position + 1) & (kWindow - 1);
    }

    uint32_t symbol()
    {
        uint32_t c = m_son[kRoot];
        while (c < kNodes && !m_io->error)
            c = m_son[c + bits(1)];
        if (m_io->error)
            return 0;
        c -= kNodes;
        update(c);
        return c;
    }

    uint32_t distance()
    {
        // The eight bits hold the code and the first low bits of the distance; length - 2 more
        // complete the six. For byte 40, then bits 11: upper 1 gives 64, the low bits are 100011 =
        // 35, together 99.
        uint32_t i = bits(8);
        const uint32_t upper = uint32_t(kDistance.upper[i]) << 6;
        for (uint32_t j = kDistance.length[i] - 2u; j; --j)
            i = (i << 1) + bits(1);
        return upper | (i & 0x3F);
    }

    // Halves the leaf frequencies and pairs the nodes again in order.
    void rebuild()
    {
        uint32_t j = 0;
        for (uint32_t i = 0; i < kNodes; ++i)
            if (m_son[i] >= kNodes) {
                // Rounding up keeps each leaf at 1 or more.
                m_freq[j] = (m_freq[i] + 1) / 2;
                m_son[j] = m_son[i];
                ++j;
            }
        for (uint32_t i = 0, k = kSymbols; k < kNodes; i += 2, ++k) {
            const uint32_t f = m_freq[i] + m_freq[i + 1];
            m_freq[k] = f;
            // The new node goes behind those of equal frequency, and so behind its own children.
            // Parents are set afterwards, because these moves shift nodes.
            uint32_t at = k;
            while (at > 0 && f < m_freq[at - 1])
                --at;
            std::memmove(&m_freq[at + 1], &m_freq[at], (k - at) * sizeof m_freq[0]);
            std::memmove(&m_son[at + 1], &m_son[at], (k - at) * sizeof m_son[0]);
            m_freq[at] = f;
            m_son[at] = uint16_t(i);
        }
        for (uint32_t i = 0; i < kNodes; ++i) {
            const uint32_t k = m_son[i];
            if (k >= kNodes)
                m_parent[k] = uint16_t(i);
            else
                m_parent[k] = m_parent[k + 1] = uint16_t(i);
        }
    }

    void update(uint32_t symbol)
    {
        // The root starts at 314 and gains 1 per symbol, so the first rebuild comes after 32768 -
        // 314 = 32454 symbols.
        if (m_freq[kRoot] == kMaxFrequency)
            rebuild();
        uint32_t c = m_parent[symbol + kNodes];
        do {
            const uint32_t k = ++m_freq[c];
            uint32_t l = c + 1;
            // The raised node changes places with the last node of smaller frequency. With 1, 1,
            // 1, 1, 2 from node 0, raising node 0 to 2 swaps it with node 3. The climb then goes
            // on from the new place.
            if (k > m_freq[l]) {
                while (k > m_freq[++l]) {
                }
                --l;
                m_freq[c] = m_freq[l];
                m_freq[l] = k;
                const uint32_t i = m_son[c];
                m_parent[i] = uint16_t(l);
                if (i < kNodes)
                    m_parent[i + 1] = uint16_t(l);
                const uint32_t j = m_son[l];
                m_son[l] = uint16_t(i);
                m_parent[j] = uint16_t(c);
                if (j < kNodes)
                    m_parent[j + 1] = uint16_t(c);
                m_son[c] = uint16_t(j);
                c = l;
            }
        } while ((c = m_parent[c]) != 0);
    }

    xadIO* m_io;
    uint8_t m_window[kWindow];
    uint32_t m_position = 0;
    uint32_t m_freq[kNodes + 1];
    uint16_t m_parent[kNodes + kSymbols];
    uint16_t m_son[kNodes];
};

}  // namespace

int32_t SIT_lzah(xadIO* io)
{
    auto decoder = std::make_unique<Lzah>(io);
    return decoder->run();
}
