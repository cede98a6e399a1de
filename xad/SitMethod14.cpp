// StuffIt method 14: LZ77 over a 256 KiB window in blocks, each with its own canonical
// Huffman tables for literals/lengths and distances, read least significant bit first.

#include "SitDecoders.h"

#include <memory>
#include <utility>
#include <vector>

namespace {

// The 256 byte values plus 52 length classes, so s - 256 in run() stays below 52, the size of the
// m_length arrays.
constexpr uint32_t kLiterals = 308;
constexpr uint32_t kDistances = 75;
// Has to stay a power of two, because positions wrap with & (kWindow - 1).
constexpr uint32_t kWindow = 262144;
constexpr uint32_t kMaxCodeLength = 32;
constexpr int kMaxNesting = 2;  // a table of code lengths may itself be coded once more

// A binary tree stored in pairs: the node at k has its 0 branch in tree[k] and its 1 branch in
// tree[k + 1], with the root at 0. An entry of 0 marks an unused branch, since no branch leads
// back to the root.
struct Table {
    uint32_t count = 0;
    std::vector<uint16_t> tree;  // 2n entries; values of 2n and above are symbols
};

class Method14 {
public:
    explicit Method14(xadIO* io) : m_io(io), m_window(kWindow)
    {
        // Classes 0 to 7 take no extra bits, and each group of four after them takes one more.
        // Class 8 has base 8 and one extra bit, so with the 4 added in run() it covers lengths 12
        // and 13; class 51 ends at 16,387.
        for (uint32_t i = 0, base = 0; i < 52; ++i) {
            m_lengthExtra[i] = uint8_t(i <= 3 ? 0 : (i - 4) >> 2);
            m_lengthBase[i] = base;
            base += 1u << m_lengthExtra[i];
        }
        // The base starts at 1, as distance 0 would name the byte about to be written. Class 7 has
        // base 8 and one extra bit, so it covers distances 8 and 9.
        for (uint32_t i = 0, base = 1; i < kDistances; ++i) {
            m_distanceExtra[i] = uint8_t(i <= 2 ? 0 : (i - 3) >> 2);
            m_distanceBase[i] = base;
            base += 1u << m_distanceExtra[i];
        }
    }

    int32_t run()
    {
        const uint32_t blocks = bits(16);
        Table literals, distances;
        for (uint32_t b = 0; b < blocks && !m_io->error && m_io->outSize; ++b) {
            bits(16);
            bits(16);
            // The block's output size in bytes, low half first: the halves 0 and 1 make 65,536.
            uint64_t count = bits(16);
            count |= uint64_t(bits(16)) << 16;
            if (!readTable(literals, kLiterals, 0) || !readTable(distances, kDistances, 0))
                break;
            while (count && !m_io->error) {
                const uint32_t s = decode(literals);
                if (m_io->error)
                    break;
                if (s < 256) {
                    put(uint8_t(s));
                    --count;
                    continue;
                }
                const uint32_t i = s - 256;
                // The order of reads is fixed by the stream: length symbol, its extra bits,
                // distance symbol, its extra bits.
                const uint32_t length = m_lengthBase[i] + 4 + bits(m_lengthExtra[i]);
                const uint32_t d = decode(distances);
                if (m_io->error)
                    break;
                const uint32_t distance = m_distanceBase[d] + bits(m_distanceExtra[d]);
                uint32_t from = (m_position - distance) & (kWindow - 1);
                // Copies byte by byte because source and target may overlap: distance 1 and length
                // 5 repeat the last byte five times, each read finding what put() has just stored.
                for (uint32_t k = 0; k < length && !m_io->error; ++k) {
                    put(m_window[from]);
                    from = (from + 1) & (kWindow - 1);
                }
                // A match may run past the block's count; it is still written whole, and the clamp
                // keeps the unsigned count from wrapping.
                count = count > length ? count - length : 0;
            }
            dropBits();
        }
        return m_io->error;
    }

private:
    // Keeps the first error, so a read failure is not replaced by the corruption it leads to.
    // Returns false so that callers can return its result directly.
    bool fail(int32_t error)
    {
        if (!m_io->error) {
            m_io->error = error;
            m_io->flags |= XIO_ERROR;
        }
        return false;
    }

    uint32_t bits(uint32_t n) { return xadIOGetBitsLow(m_io, uint8_t(n)); }

    void dropBits()
    {
        m_io->bitBuffer = 0;
        m_io->bitCount = 0;
    }

    // Sends each byte to the output and the window together; later matches read only the window.
    void put(uint8_t byte)
    {
        m_io->putFunc(m_io, byte);
        m_window[m_position] = byte;
        m_position = (m_position + 1) & (kWindow - 1);
    }

    // Follows one bit per level until a value reaches the leaves. The 0 returned on failure is
    // also a valid symbol, so callers have to check m_io->error.
    uint32_t decode(const Table& t)
    {
        const uint32_t leaves = 2 * t.count;
        uint32_t node = 0;
        do {
            node = t.tree[node + bits(1)];
            // A walk into a branch no code reaches is damage, not a loop back to the root.
            if (!node || m_io->error) {
                fail(XERR_CORRUPT_INPUT);
                return 0;
            }
        } while (node < leaves);
        return node - leaves;
    }

    // Sorts the (length, symbol) pairs of [low, high) by length; the order that equal
    // lengths end up in decides their codes, so this is the format's own procedure.
    static void sortPairs(std::vector<uint8_t>& lengths, std::vector<uint16_t>& symbols, int low, int high)
    {
        // Not a stable sort: three symbols 0, 1, 2 of equal length come out as 2, 0, 1. Replacing
        // it with a library sort would assign other codes.
        while (high - low >= 2) {
            const uint8_t pivot = lengths[size_t(low)];
            int i = low, j = high;
            for (;;) {
                while (i + 1 < high && lengths[size_t(i + 1)] < pivot)
                    ++i;
                ++i;
                while (j - 1 > low && pivot < lengths[size_t(j - 1)])
                    --j;
                --j;
                if (i >= j)
                    break;
                std::swap(lengths[size_t(i)], lengths[size_t(j)]);
                std::swap(symbols[size_t(i)], symbols[size_t(j)]);
            }
            if (j == low) {
                ++low;
                continue;
            }
            std::swap(lengths[size_t(low)], lengths[size_t(j)]);
            std::swap(symbols[size_t(low)], symbols[size_t(j)]);
            // Recurses into the smaller part and loops on the larger, which keeps the recursion
            // depth logarithmic.
            if (high - (j + 1) > j - low) {
                sortPairs(lengths, symbols, low, j);
                low = j + 1;
            } else {
                sortPairs(lengths, symbols, j + 1, high);
                high = j;
            }
        }
    }

    bool readTable(Table& t, uint32_t n, int nesting)
    {
        const bool hasZero = bits(1);
        const uint32_t width = bits(2) + 2;
        const uint32_t offset = bits(3) + 1;
        const uint32_t mode = bits(2);
        // The top one or two values of the width are commands. With width 3 and hasZero, 6 means
        // length 0 and 7 a repeat, leaving 0 to 5 for real lengths; without hasZero the marker is
        // a number no read can give.
        const uint32_t zeroValue = hasZero ? (1u << width) - 2 : 0xFFFFFFFF;
        const uint32_t repeatValue = (1u << width) - 1;
        std::vector<uint8_t> lengths(n);
        Table sub;
        const bool coded = mode & 1;
        if (coded) {
            if (nesting >= kMaxNesting)
                return fail(XERR_CORRUPT_INPUT);
            // The nested table has one symbol for each value of width bits. It ends with
            // dropBits(), so the coded lengths that follow start on fresh input.
            if (!readTable(sub, 1u << width, nesting + 1))
                return false;
        }
        auto next = [&]() { return coded ? decode(sub) : bits(width); };
        // Starting at 0 makes a repeat that comes first fill in unused symbols.
        uint32_t previous = 0;
        for (uint32_t i = 0; i < n && !m_io->error;) {
            const uint32_t v = next();
            if (v == zeroValue) {
                previous = lengths[i++] = 0;
            } else if (v == repeatValue) {
                // A repeat past the symbol count is damage.
                const uint32_t times = next() + 3;
                if (times > n - i)
                    return fail(XERR_CORRUPT_INPUT);
                for (uint32_t k = 0; k < times; ++k)
                    lengths[i++] = uint8_t(previous);
            } else {
                previous = v + offset;
                if (previous > kMaxCodeLength)
                    return fail(XERR_CORRUPT_INPUT);
                lengths[i++] = uint8_t(previous);
            }
        }
        if (m_io->error)
            return false;
        dropBits();
        return build(t, n, lengths);
    }

    // Takes lengths by value because sorting reorders them, while bySymbol keeps the order by
    // symbol. For lengths 1, 2, 2 the sort gives symbols 0, 2, 1, hence codes 0 for symbol 0, 10
    // for symbol 2 and 11 for symbol 1.
    bool build(Table& t, uint32_t n, std::vector<uint8_t> lengths)
    {
        std::vector<uint16_t> symbols(n);
        for (uint32_t i = 0; i < n; ++i)
            symbols[i] = uint16_t(i);
        const std::vector<uint8_t> bySymbol = lengths;
        sortPairs(lengths, symbols, 0, int(n));
        std::vector<uint32_t> codes(n);
        uint64_t counter = 0;
        uint32_t previous = 0;
        bool first = true;
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t length = lengths[k];
            if (!length)
                continue;
            if (!first)
                counter <<= (length - previous);
            first = false;
            previous = length;
            // Codes count up from their high bit, but decode() meets that bit first, so it is
            // moved to bit 0.
            uint32_t reversed = 0;
            for (uint32_t b = 0; b < length; ++b)
                reversed |= uint32_t((counter >> b) & 1) << (length - 1 - b);
            codes[symbols[k]] = reversed;
            ++counter;
        }
        t.count = n;
        t.tree.assign(2 * size_t(n), 0);
        const uint32_t leaves = 2 * n;
        // Pair 0 is the root, so new nodes start at index 2 and take two entries each.
        uint32_t free = 2;
        for (uint32_t s = 0; s < n; ++s) {
            const uint32_t length = bySymbol[s];
            if (!length)
                continue;
            uint32_t node = 0;
            for (uint32_t b = 0; b + 1 < length; ++b) {
                node += (codes[s] >> b) & 1;
                if (!t.tree[node]) {
                    if (free + 2 > leaves)
                        return fail(XERR_CORRUPT_INPUT);
                    t.tree[node] = uint16_t(free);
                    free += 2;
                }
                node = t.tree[node];
                if (node >= leaves)
                    return fail(XERR_CORRUPT_INPUT);  // a code that runs through another's leaf
            }
            t.tree[node + ((codes[s] >> (length - 1)) & 1)] = uint16_t(leaves + s);
        }
        return true;
    }

    xadIO* m_io;
    std::vector<uint8_t> m_window;
    uint32_t m_position = 0;
    uint32_t m_lengthBase[52];
    uint8_t m_lengthExtra[52];
    uint32_t m_distanceBase[kDistances];
    uint8_t m_distanceExtra[kDistances];
};

}  // namespace

int32_t SIT_method14(xadIO* io)
{
    auto decoder = std::make_unique<Method14>(io);
    return decoder->run();
}
