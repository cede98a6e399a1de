// StuffIt method 15: an adaptive arithmetic coder over frequency models carries a block
// sort with move-to-front and zero-run coding, optional randomisation and a final
// run-length coding; the fork ends with its own CRC-32.

#include "SitDecoders.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Distances, in bytes of the unsorted block, between the bytes whose lowest bit is flipped in a
// randomised block. decodeBlock runs through them in a circle.
const uint16_t SIT_rndtable[256] = {
    238, 86,  248, 195, 157, 159, 174, 44,  173, 205, 36,  157, 166, 257, 24,  185, 161, 130, 117, 233, 159, 85,
    102, 106, 134, 113, 220, 132, 86,  150, 86,  161, 132, 120, 183, 50,  106, 3,   227, 2,   17,  257, 8,   68,
    131, 256, 67,  227, 28,  240, 134, 106, 107, 15,  3,   45,  134, 23,  123, 16,  246, 128, 120, 122, 161, 225,
    239, 140, 246, 135, 75,  167, 226, 119, 250, 184, 129, 238, 119, 192, 157, 41,  32,  39,  113, 18,  224, 107,
    209, 124, 10,  137, 125, 135, 196, 257, 193, 49,  175, 56,  3,   104, 27,  118, 121, 63,  219, 199, 27,  54,
    123, 226, 99,  129, 238, 12,  99,  139, 120, 56,  151, 155, 215, 143, 221, 242, 163, 119, 140, 195, 57,  32,
    179, 18,  17,  14,  23,  66,  128, 44,  196, 146, 89,  200, 219, 64,  118, 100, 180, 85,  26,  158, 254, 95,
    6,   60,  65,  239, 212, 170, 152, 41,  205, 31,  2,   168, 135, 210, 160, 147, 152, 239, 12,  67,  237, 157,
    194, 235, 129, 233, 100, 35,  104, 30,  37,  87,  222, 154, 207, 127, 229, 186, 65,  234, 234, 54,  26,  40,
    121, 32,  94,  24,  78,  124, 142, 88,  122, 239, 145, 2,   147, 187, 86,  161, 73,  27,  121, 146, 243, 88,
    79,  82,  156, 2,   119, 175, 42,  143, 73,  208, 153, 77,  152, 257, 96,  147, 256, 117, 49,  206, 73,  32,
    86,  87,  226, 245, 38,  43,  138, 191, 222, 208, 131, 52,  244, 23};

// Adaptive frequencies kept as running sums from the end of the table. An entry's own frequency is
// its sum less that of the next, and entry 0 holds the total. Two symbols from 0 with increment 1
// start as sums 2, 1 and the sentinel's 0.
struct Model {
    struct Entry {
        uint16_t symbol;
        uint32_t cumulative;
    };
    uint32_t increment = 0, limit = 0;
    std::vector<Entry> table;  // descending symbols; entry n is a sentinel with 0

    void init(uint32_t count, uint32_t first, uint32_t inc, uint32_t lim)
    {
        increment = inc;
        limit = lim;
        table.assign(count + 1, {});
        for (uint32_t i = 0; i <= count; ++i)
            table[i] = {uint16_t(first + count - 1 - i), (count - i) * inc};
    }
    // The sentinel's symbol is one below the first, so adding 1 recovers it. For first 0 it is
    // stored as 65535 and gives 65536, which the cast to 16 bits in init turns back into the right
    // symbols.
    void reset() { init(uint32_t(table.size() - 1), uint32_t(table.back().symbol) + 1, increment, limit); }
};

// Decodes one fork. symbol() draws on the bit stream, decodeBlock() turns symbols into a block,
// inverts the sort and expands runs into putFunc. The coder's range and code run on across blocks,
// so an object serves for a single run().
class Arsenic {
public:
    explicit Arsenic(xadIO* io) : m_io(io) {}

    int32_t run()
    {
        m_io->flags &= ~XIO_NO_CRC32;
        m_io->flags |= XIO_NO_CRC16;
        m_io->crc32 = 0xFFFFFFFF;
        // The code register needs its first bits before any symbol can be decoded.
        m_code = bits(26);
        m_primary.init(2, 0, 1, 256);
        m_selector.init(11, 0, 8, 1024);
        // Model i covers the move-to-front positions from firsts[i] to twice that less one: 2 to
        // 3, 4 to 7, up to 128 to 255. That is why first and count are the same number.
        const uint32_t firsts[7] = {2, 4, 8, 16, 32, 64, 128};
        const uint32_t increments[7] = {8, 4, 4, 4, 2, 2, 1};
        for (int i = 0; i < 7; ++i)
            m_index[i].init(firsts[i], firsts[i], increments[i], 1024);
        const uint32_t a = number(8), s = number(8), v = number(4);
        if (a != 'A' || s != 's')
            return fail(XERR_CORRUPT_INPUT);
        // Four bits give 9 to 24, so a block holds 512 bytes to 16 MiB.
        m_blockBits = v + 9;
        m_blockSize = size_t(1) << m_blockBits;
        // The header's block size may be up to 16 MiB whatever the input's size:
        // the buffers grow with what the blocks really decode to.
        m_block.clear();
        m_vector.clear();
        bool end = symbol(m_primary);
        while (!end && !m_io->error) {
            decodeBlock();
            end = symbol(m_primary);
            // Selector and position models start afresh for each block, while the primary model
            // keeps what it has learnt. Resetting that one too would lose step with the stream.
            m_selector.reset();
            for (Model& m : m_index)
                m.reset();
        }
        if (m_io->error)
            return m_io->error;
        if (xadIOWriteBuf(m_io))
            return m_io->error;
        // The checksum is coded with the primary model like the flags before it, so it can be read
        // only after the end flag. It is stored complemented.
        const uint32_t crc = number(32);
        if (!m_io->error && crc != ~m_io->crc32)
            return fail(XERR_WRONG_CHECKSUM);
        return m_io->error;
    }

private:
    int32_t fail(int32_t error)
    {
        // The first error stays; later ones are mostly its consequences.
        if (!m_io->error) {
            m_io->error = error;
            m_io->flags |= XIO_ERROR;
        }
        return m_io->error;
    }

    uint32_t bits(uint8_t n) { return xadIOGetBitsHigh(m_io, n); }

    // Decodes one symbol and adapts the model. With range 2^25, sums 2, 1, 0 and code 20000000,
    // step is 2^24 and target 1, so entry 0 is chosen. The code drops to 3222784 and the range to
    // 2^24, which is then doubled with one new bit.
    uint32_t symbol(Model& m)
    {
        auto& t = m.table;
        const uint32_t n = uint32_t(t.size() - 1);
        const uint32_t total = t[0].cumulative;
        // After a read error the range is no longer renormalised; decode nothing more.
        if (m_io->error || m_range < total)
            return 0;
        const uint32_t step = m_range / total;
        const uint32_t target = m_code / step;
        uint32_t i = 1;
        while (i < n && t[i].cumulative > target)
            ++i;
        const uint16_t sym = t[i - 1].symbol;
        const uint32_t low = t[i].cumulative, high = t[i - 1].cumulative;
        m_code -= step * low;
        // The top symbol also gets the remainder of the division, so the whole range stays
        // covered.
        if (high == total)
            m_range -= step * low;
        else
            m_range = step * (high - low);
        while (m_range <= (1u << 24) && !m_io->error) {
            m_range <<= 1;
            m_code = (m_code << 1) | bits(1);
        }
        // Raising the sums from the chosen entry up to entry 0 raises that one symbol's frequency.
        for (uint32_t k = 0; k < i; ++k)
            t[k].cumulative += m.increment;
        // Sums become frequencies, are halved rounding up so that none reaches 0, and are summed
        // again from the sentinel. Frequencies 5 and 1 become 3 and 1, sums 4 and 1.
        if (t[0].cumulative > m.limit) {
            for (uint32_t k = 0; k < n; ++k)
                t[k].cumulative -= t[k + 1].cumulative;
            for (uint32_t k = 0; k < n; ++k)
                t[k].cumulative = (t[k].cumulative + 1) / 2;
            for (uint32_t k = n; k-- > 0;)
                t[k].cumulative += t[k + 1].cumulative;
        }
        return sym;
    }

    // The lowest bit comes first: symbols 1, 0, 1, 0 give 5.
    uint32_t number(int count)
    {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i)
            v |= symbol(m_primary) << i;
        return v;
    }

    // Grows the block by doubling, never past the size the header declared.
    void roomFor(size_t bytes)
    {
        // Callers must have checked bytes against m_blockSize, since the outer minimum would
        // otherwise leave too little room.
        if (bytes > m_block.size())
            m_block.resize(std::min(m_blockSize, std::max(bytes, std::max<size_t>(m_block.size() * 2, 4096))));
    }

    void decodeBlock()
    {
        const bool randomised = symbol(m_primary);
        const uint32_t origin = number(m_blockBits);
        uint8_t mtf[256];
        for (int i = 0; i < 256; ++i)
            mtf[i] = uint8_t(i);
        size_t length = 0;
        uint64_t run = 0, weight = 0;
        auto flushRun = [&]() {
            // A run longer than the room left in the block is damage.
            if (run > m_blockSize - length) {
                fail(XERR_CORRUPT_INPUT);
                return;
            }
            roomFor(length + run);
            std::fill_n(m_block.begin() + std::ptrdiff_t(length), run, mtf[0]);
            length += run;
            run = weight = 0;
        };
        while (!m_io->error) {
            const uint32_t sel = symbol(m_selector);
            if (sel <= 1) {
                // Selectors 0 and 1 are the digits 1 and 2 of a run length, lowest first with
                // doubling weight: 0 then 1 gives 1 + 2 * 2 = 5. A weight of 0 means no run is
                // pending.
                if (!weight) {
                    run = sel + 1;
                    weight = 1;
                } else {
                    weight *= 2;
                    run += weight * (sel + 1);
                    // Checked at every further digit, so neither run nor weight can grow until it
                    // wraps.
                    if (run > m_blockSize) {
                        fail(XERR_CORRUPT_INPUT);
                        return;
                    }
                }
                continue;
            }
            // Must come before the selector is acted on: the run repeats the present front byte,
            // and the end mark 10 can follow a run directly.
            if (weight)
                flushRun();
            if (sel == 10 || m_io->error)
                break;
            // Selector 2 means position 1 and selectors 3 to 9 pick the model for the higher ones.
            // Position 0 is coded through runs.
            uint32_t k = 1;
            if (sel >= 3 && sel <= 9)
                k = symbol(m_index[sel - 3]);
            else if (sel != 2) {
                fail(XERR_CORRUPT_INPUT);
                return;
            }
            if (length >= m_blockSize) {
                fail(XERR_CORRUPT_INPUT);
                return;
            }
            const uint8_t byte = mtf[k];
            std::memmove(mtf + 1, mtf, k);
            mtf[0] = byte;
            roomFor(length + 1);
            m_block[length++] = byte;
        }
        if (m_io->error)
            return;
        if (!length)
            return;  // nothing to invert
        // The inverse sort runs over the bytes decoded, and its start must lie among them.
        if (origin >= length) {
            fail(XERR_CORRUPT_INPUT);
            return;
        }
        if (m_vector.size() < length)
            m_vector.resize(length);
        uint32_t counts[256] = {};
        for (size_t p = 0; p < length; ++p)
            ++counts[m_block[p]];
        uint32_t starts[256];
        for (uint32_t c = 0, sum = 0; c < 256; ++c) {
            starts[c] = sum;
            sum += counts[c];
        }
        // A stable counting sort: entry j is the place of the byte that comes j-th in order. For
        // the block "cab" it gives 1, 2, 0, and from origin 2 the walk below visits 0, 1, 2 and
        // yields "cab".
        for (size_t p = 0; p < length; ++p)
            m_vector[starts[m_block[p]]++] = uint32_t(p);
        uint32_t t = m_vector[origin];
        // The first 238 bytes pass unchanged, then byte 238, counted from 0, is flipped and the
        // next table value gives the distance to the following one. It counts bytes before run
        // expansion and restarts with each block.
        uint32_t countdown = 238, tableIndex = 0;
        int same = 0;
        uint8_t last = 0;
        for (size_t n = 0; n < length && !m_io->error; ++n) {
            uint8_t c = m_block[t];
            t = m_vector[t];
            if (randomised) {
                if (!countdown) {
                    c ^= 1;
                    tableIndex = (tableIndex + 1) & 0xFF;
                    countdown = SIT_rndtable[tableIndex];
                }
                --countdown;
            }
            // After four equal bytes the next one is a count of further copies: "aaaa" and 3 give
            // seven. The count may be 0, and it is not itself compared with last.
            if (same == 4) {
                for (uint32_t r = 0; r < c && !m_io->error; ++r)
                    m_io->putFunc(m_io, last);
                same = 0;
                continue;
            }
            m_io->putFunc(m_io, c);
            if (c == last) {
                ++same;
            } else {
                same = 1;
                last = c;
            }
        }
    }

    xadIO* m_io;
    // The starting range is half the span of the 26 bits read into m_code.
    uint32_t m_range = 1u << 25;
    uint32_t m_code = 0;
    Model m_primary, m_selector, m_index[7];
    uint32_t m_blockBits = 0;
    size_t m_blockSize = 0;
    std::vector<uint8_t> m_block;
    std::vector<uint32_t> m_vector;
};

}  // namespace

int32_t SIT_Arsenic(xadIO* io)
{
    auto decoder = std::make_unique<Arsenic>(io);
    return decoder->run();
}
