// StuffIt method 13: LZ77 over a 64 KiB window with canonical Huffman codes, read least
// significant bit first. Codes of up to 12 bits are looked up in one step; longer ones
// continue bit by bit through a small node store.

#include "SitDecoders.h"
#include "SitMethod13.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Sets up Huffman tables, either from a built-in set or from code lengths in the stream, and then
// decodes bytes and matches until the end symbol. The tables share one node store for their long
// codes. Bits pass through the buffer in the xadIO, where looking ahead and consuming are separate
// steps, since a lookup takes more bits than a short code uses. Errors stay in the xadIO, and the
// loops stop on them.
constexpr uint32_t kLookupBits = 12;
constexpr uint32_t kLookupSize = 1u << kLookupBits;
// Cannot be mistaken for a length, as codes entered directly have at most 12 bits.
constexpr uint8_t kLongCode = 31;
constexpr uint16_t kNoValue = 0xFFFF;
constexpr uint32_t kNodes = 1795;
constexpr uint32_t kLiterals = 321;
constexpr uint32_t kEndSymbol = 320;
constexpr uint32_t kWindow = 65536;
// Past its packed bytes the stream reads as zero bits; a few are normal (the last code may
// be peeked beyond the end), many mean the end symbol never comes.
constexpr uint32_t kZeroBytesPastEnd = 8;

// Paired by index with the bit counts below, and stored with the first bit in bit 0, as enter()
// expects.
const uint16_t kLengthCodes[37] = {0x5D8, 0x58,  0x40,  0xC0,  0x0,   0x78,  0x2B,  0x14,  0xC,   0x1C,
                                   0x1B,  0xB,   0x10,  0x20,  0x38,  0x18,  0xD8,  0xBD8, 0x180, 0x680,
                                   0x380, 0xF80, 0x780, 0x480, 0x80,  0x280, 0x3D8, 0xFD8, 0x7D8, 0x9D8,
                                   0x1D8, 0x4,   0x1,   0x2,   0x7,   0x3,   0x8};
const uint8_t kLengthCodeBits[37] = {11, 8,  8,  8,  8,  7,  6,  5,  5,  5,  5,  6, 5, 6, 7, 7, 9, 12, 10,
                                     11, 11, 12, 12, 11, 11, 11, 12, 12, 12, 12, 12, 5, 2, 2, 3, 4, 5};

struct Entry {
    uint16_t value;
    uint8_t bits;  // 0: no code; kLongCode: value is the node where the code continues
};

// Branch 0 means no branch. Numbering starts at 1, so no code ever gets node 0.
struct Node {
    uint16_t value = kNoValue;
    uint16_t branch[2] = {};
};

using Table = std::vector<Entry>;

// build() forms codes with the first bit at the top, while the stream and the tables have it in
// bit 0: 0x80000000 becomes 1.
uint32_t reverse32(uint32_t v)
{
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i, v >>= 1)
        r = (r << 1) | (v & 1);
    return r;
}

class Method13 {
public:
    explicit Method13(xadIO* io)
        : m_io(io), m_nodes(kNodes), m_lengthCodes(kLookupSize), m_first(kLookupSize), m_second(kLookupSize),
          m_distance(kLookupSize), m_window(kWindow)
    {
    }

    int32_t run()
    {
        // Lets peek() read past the packed bytes without an input error; it keeps its own count
        // and fails at the ninth such byte.
        m_io->flags |= XIO_IN_NO_END_ERROR;
        for (uint16_t s = 0; s < 37; ++s)
            if (!enter(m_lengthCodes, kLengthCodes[s], kLengthCodeBits[s], s))
                return fail(XERR_CORRUPT_INPUT);
        // The high half picks a built-in set, or 0 for tables in the stream. Then bit 3 reuses the
        // first table as the second, and the low three bits plus 10 count the distance symbols:
        // 0x0B means a shared table and 13 distances.
        const uint8_t h = uint8_t(bits(8));
        const uint32_t set = h >> 4;
        if (set > 5)
            return fail(XERR_CORRUPT_INPUT);
        bool ok;
        if (set) {
            const SIT13FixedSet& fixed = SIT13Static[set - 1];
            ok = build(m_first, fixed.first, kLiterals) && build(m_second, fixed.second, kLiterals) &&
                 build(m_distance, fixed.distance, fixed.distanceCount);
        } else {
            ok = readTable(m_first, kLiterals);
            if (ok && (h & 0x08))
                m_second = m_first;
            else if (ok)
                ok = readTable(m_second, kLiterals);
            ok = ok && readTable(m_distance, (h & 7) + 10);
        }
        if (!ok)
            return fail(XERR_CORRUPT_INPUT);
        return decode();
    }

private:
    int32_t fail(int32_t error)
    {
        if (!m_io->error) {
            m_io->error = error;
            m_io->flags |= XIO_ERROR;
        }
        return m_io->error;
    }

    uint32_t peek(uint32_t n)
    {
        // Requests stay at 15 bits or fewer for stream-defined tables, so the buffer then holds at
        // most 14 + 8 = 22 bits.
        while (m_io->bitCount < n) {
            if (!m_io->inSize && ++m_pastEnd > kZeroBytesPastEnd)
                fail(XERR_DECRUNCHING);
            m_io->bitBuffer |= uint32_t(m_io->getFunc(m_io)) << m_io->bitCount;
            m_io->bitCount = uint16_t(m_io->bitCount + 8);
        }
        return m_io->bitBuffer & ((1u << n) - 1);
    }

    void skip(uint32_t n)
    {
        m_io->bitBuffer >>= n;
        m_io->bitCount = uint16_t(m_io->bitCount - n);
    }

    uint32_t bits(uint32_t n)
    {
        if (!n)
            return 0;
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }

    // Enters a code whose first bit is bit 0. Answers false when the node store is full.
    bool enter(Table& table, uint32_t code, uint32_t length, uint16_t value)
    {
        if (length <= kLookupBits) {
            // A short code fills each slot whose low bits match it, whatever follows. A 10-bit
            // code 5 goes to slots 5, 1029, 2053 and 3077.
            for (uint32_t i = code & ((1u << length) - 1); i < kLookupSize; i += 1u << length)
                table[i] = {value, uint8_t(length)};
            return true;
        }
        // Long codes with the same first 12 bits share one slot and its node. A 14-bit code then
        // takes two branches, with nodes added where the path is new.
        Entry& e = table[code & (kLookupSize - 1)];
        if (e.bits != kLongCode) {
            if (m_used >= kNodes)
                return false;
            e = {uint16_t(m_used++), kLongCode};
        }
        uint32_t node = e.value;
        for (uint32_t i = kLookupBits; i < length; ++i) {
            uint16_t& next = m_nodes[node].branch[(code >> i) & 1];
            if (!next) {
                if (m_used >= kNodes)
                    return false;
                next = uint16_t(m_used++);
            }
            node = next;
        }
        m_nodes[node].value = value;
        return true;
    }

    // Canonical codes from lengths (255 means no code), by length and then symbol.
    bool build(Table& table, const uint8_t* lengths, uint32_t count)
    {
        std::fill(table.begin(), table.end(), Entry{});
        std::vector<uint16_t> order(count);
        for (uint32_t i = 0; i < count; ++i)
            order[i] = uint16_t(i);
        // Comparing as signed puts 255, as -1, ahead of the real lengths. The stable sort keeps
        // symbols of equal length in order, which the code assignment depends on.
        std::stable_sort(order.begin(), order.end(),
                         [&](uint16_t a, uint16_t b) { return int8_t(lengths[a]) < int8_t(lengths[b]); });
        uint32_t accumulator = 0, step = 0;
        for (uint16_t symbol : order) {
            const int length = int8_t(lengths[symbol]);
            if (length > 32)
                return false;  // a code longer than the accumulator
            // The accumulator holds the code left-aligned in 32 bits. Lengths 1, 2, 2 give 0,
            // 0x80000000 and 0xC0000000, that is the codes 0, 10 and 11.
            accumulator += step;
            step = lengths[symbol] == 255 ? 0 : uint32_t(1) << ((32 - length) & 31);
            if (length > 0 && !enter(table, reverse32(accumulator), uint32_t(length), symbol))
                return false;
        }
        return true;
    }

    bool readTable(Table& table, uint32_t count)
    {
        std::vector<uint8_t> lengths(count);
        int current = 0;
        uint32_t stored = 0;
        auto store = [&](uint32_t times) {
            // A run past the symbol count stops at it.
            for (; times && stored < count; --times)
                lengths[stored++] = uint8_t(current);
        };
        while (stored < count && !m_io->error) {
            const uint32_t v = symbol(m_lengthCodes);
            if (m_io->error)
                break;
            // Symbols 0 to 30 set the length to 1 to 31, and 31 sets no code, stored as 255. The
            // next two move it by one, and the rest repeat it: at length 5, symbol 35 with bits 4
            // gives 7 more symbols that length.
            if (v <= 30) {
                current = int(v) + 1;
                store(1);
            } else if (v == 31) {
                current = -1;
                store(1);
            } else if (v == 32) {
                current = int8_t(current + 1);
                store(1);
            } else if (v == 33) {
                current = int8_t(current - 1);
                store(1);
            } else if (v == 34) {
                store(bits(1) ? 2 : 1);
            } else if (v == 35) {
                store(bits(3) + 3);
            } else {
                store(bits(6) + 11);
            }
        }
        return !m_io->error && build(table, lengths.data(), count);
    }

    uint32_t symbol(const Table& table)
    {
        const Entry e = table[peek(kLookupBits)];
        // No code begins with these bits, so the stream is damaged. The 0 returned here is no
        // symbol; callers must look at the error first.
        if (!e.bits) {
            fail(XERR_CORRUPT_INPUT);
            return 0;
        }
        if (e.bits != kLongCode) {
            skip(e.bits);
            return e.value;
        }
        skip(kLookupBits);
        uint32_t node = e.value;
        while (!m_io->error) {
            node = m_nodes[node].branch[bits(1)];
            if (!node)
                break;  // a walk into a node no code reaches
            if (m_nodes[node].value != kNoValue)
                return m_nodes[node].value;
        }
        fail(XERR_CORRUPT_INPUT);
        return 0;
    }

    void put(uint8_t byte)
    {
        m_io->putFunc(m_io, byte);
        m_window[m_position] = byte;
        m_position = (m_position + 1) & (kWindow - 1);
    }

    int32_t decode()
    {
        // The first table applies at the start and after a byte, the second after a match.
        const Table* current = &m_first;
        while (!m_io->error) {
            const uint32_t s = symbol(*current);
            if (m_io->error || s == kEndSymbol)
                break;
            if (s < 256) {
                put(uint8_t(s));
                current = &m_first;
                continue;
            }
            // Symbols 256 to 317 give lengths 3 to 64. Symbol 318 reaches 1023 + 65 = 1088, and
            // 319 reaches 32767 + 65 = 32832.
            uint32_t length;
            if (s < 318)
                length = s - 253;
            else if (s == 318)
                length = bits(10) + 65;
            else if (s == 319)
                length = bits(15) + 65;
            else
                return fail(XERR_CORRUPT_INPUT);
            current = &m_second;
            const uint32_t d = symbol(m_distance);
            // The symbol gives the position of the top bit, and the bits below it follow: d = 5
            // means 16 plus four bits, 16 to 31. For d = 1 no bits are read and the distance is 1.
            const uint32_t distance = d ? (1u << (d - 1)) + bits(d - 1) : 0;
            // Distance 0 means the previous byte, so a match can repeat it for its whole length.
            uint32_t from = (m_position - distance - 1) & (kWindow - 1);
            for (uint32_t i = 0; i < length && !m_io->error; ++i) {
                put(m_window[from]);
                from = (from + 1) & (kWindow - 1);
            }
        }
        return m_io->error;
    }

    xadIO* m_io;
    std::vector<Node> m_nodes;
    uint32_t m_used = 1;
    Table m_lengthCodes, m_first, m_second, m_distance;
    std::vector<uint8_t> m_window;
    uint32_t m_position = 0;
    uint32_t m_pastEnd = 0;
};

}  // namespace

int32_t SIT_method13(xadIO* io)
{
    auto decoder = std::make_unique<Method13>(io);
    return decoder->run();
}
