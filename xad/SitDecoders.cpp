// The simpler StuffIt compression methods.

#include "SitDecoders.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

int32_t fail(xadIO* io, int32_t error)
{
    if (!io->error) {
        io->error = error;
        io->flags |= XIO_ERROR;
    }
    return io->error;
}

bool going(const xadIO* io) { return io->outSize && !io->error; }

}  // namespace

int32_t SIT_stored(xadIO* io)
{
    while (going(io))
        io->putFunc(io, io->getFunc(io));
    return io->error;
}

int32_t SIT_rle(xadIO* io)
{
    uint8_t last = 0;
    while (going(io)) {
        const uint8_t b = io->getFunc(io);
        if (b != 0x90) {
            io->putFunc(io, b);
            last = b;
            continue;
        }
        const uint8_t n = io->getFunc(io);
        if (!n) {
            io->putFunc(io, 0x90);
            last = 0x90;
        } else {
            for (int i = 1; i < n && going(io); ++i)
                io->putFunc(io, last);
        }
    }
    return io->error;
}

namespace {

// The block-mode LZW of the Unix compress format, 9 to 14 bits.
class Lzw {
public:
    explicit Lzw(xadIO* io) : m_io(io), m_prefix(kLimit), m_suffix(kLimit), m_stack(kLimit + 1)
    {
        for (int i = 0; i < 256; ++i)
            m_suffix[size_t(i)] = uint8_t(i);
    }

    int32_t run()
    {
        int code = getCode();
        if (code < 0)
            return fail(m_io, XERR_DECRUNCHING);
        int old = code;
        uint8_t first = uint8_t(code);
        xadIOPutBytes(m_io, &first, 1);
        // Each string is unwound backwards from the end of the stack and
        // written in one piece.
        uint8_t* const end = m_stack.data() + m_stack.size();
        while (!m_io->error && (code = getCode()) >= 0) {
            if (code == kClear) {
                std::fill(m_prefix.begin(), m_prefix.begin() + 256, 0);
                m_clear = true;
                m_free = 256;
                if ((code = getCode()) < 0)
                    break;
            }
            const int incoming = code;
            uint8_t* top = end;
            if (code > m_free)
                return fail(m_io, XERR_CORRUPT_INPUT);
            if (code == m_free) {
                *--top = first;
                code = old;
            }
            // Every string fits the stack, which holds as many bytes as there are codes; a
            // chain that would pass it can only come from damage.
            while (code >= 256) {
                if (top == m_stack.data() + 1)
                    return fail(m_io, XERR_CORRUPT_INPUT);
                *--top = m_suffix[size_t(code)];
                code = m_prefix[size_t(code)];
            }
            first = m_suffix[size_t(code)];
            *--top = first;
            xadIOPutBytes(m_io, top, uint64_t(end - top));
            if (m_free < kLimit) {
                m_prefix[size_t(m_free)] = uint16_t(old);
                m_suffix[size_t(m_free)] = first;
                ++m_free;
            }
            old = incoming;
        }
        return m_io->error;
    }

private:
    static constexpr int kClear = 256;
    static constexpr int kLimit = 16384;
    static constexpr int kMaxWidth = 14;

    // Codes come in groups of as many bytes as the width has bits; a new
    // width or a clear drops what is left of the group.
    int getCode()
    {
        if (m_clear || m_offset >= m_size || m_free > m_maxCode) {
            if (m_free > m_maxCode) {
                ++m_width;
                m_maxCode = m_width == kMaxWidth ? kLimit : (1 << m_width) - 1;
            }
            if (m_clear) {
                m_width = 9;
                m_maxCode = 511;
                m_clear = false;
            }
            const int count = int(std::min<uint64_t>(uint64_t(m_width), m_io->inSize));
            if (count <= 0)
                return -1;
            for (int i = 0; i < count; ++i)
                m_buffer[i] = m_io->getFunc(m_io);
            if (m_io->error)
                return -1;
            m_offset = 0;
            m_size = count * 8 - (m_width - 1);
            if (m_size <= 0)
                return -1;
        }
        // A code spans at most three bytes (7 + 14 bits); bits past the group
        // are masked off.
        const uint8_t* at = m_buffer + (m_offset >> 3);
        const uint32_t window = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16;
        const int code = int((window >> (m_offset & 7)) & ((1u << m_width) - 1));
        m_offset += m_width;
        return code;
    }

    xadIO* m_io;
    std::vector<uint16_t> m_prefix;
    std::vector<uint8_t> m_suffix;
    std::vector<uint8_t> m_stack;
    uint8_t m_buffer[kMaxWidth + 2] = {};
    int m_width = 9;
    int m_maxCode = 511;
    int m_free = 257;
    int m_offset = 0;
    int m_size = 0;
    bool m_clear = false;
};

}  // namespace

int32_t SIT_lzw(xadIO* io)
{
    Lzw lzw(io);
    return lzw.run();
}

int32_t SIT_huffman(xadIO* io)
{
    // The code tree comes first, in pre-order: 1 and a byte for a leaf, 0 for an inner node
    // followed by its 0-branch and then its 1-branch. A tree larger than its table is damage.
    constexpr int kNodes = 515;
    struct Node {
        bool leaf;
        uint8_t value;
        uint16_t child[2];
    };
    Node nodes[kNodes] = {};
    int used = 1;
    uint16_t pending[kNodes];
    int top = 0;
    pending[top++] = 0;
    while (top && !io->error) {
        Node& n = nodes[pending[--top]];
        if (xadIOGetBitsHigh(io, 1)) {
            n.leaf = true;
            n.value = uint8_t(xadIOGetBitsHigh(io, 8));
            continue;
        }
        if (used + 2 > kNodes)
            return fail(io, XERR_CORRUPT_INPUT);
        n.child[0] = uint16_t(used++);
        n.child[1] = uint16_t(used++);
        pending[top++] = n.child[1];
        pending[top++] = n.child[0];
    }
    while (going(io)) {
        const Node* n = &nodes[0];
        while (!n->leaf && !io->error)
            n = &nodes[n->child[xadIOGetBitsHigh(io, 1)]];
        io->putFunc(io, n->value);
    }
    return io->error;
}

int32_t SIT_mw(xadIO* io)
{
    // Entry c of the dictionary holds the code read when c was the next code; entry 255 holds
    // the byte that started it. The string of c >= 256 is that of entry c - 1, then that of
    // entry c. The dictionary and the stack that unwinds strings share one table; a
    // dictionary that would pass its half is damage.
    constexpr uint32_t kCodes = 16384;
    std::vector<uint16_t> table(2 * kCodes + 1);
    auto stored = [&](uint32_t code) -> uint16_t& { return table[code - 255]; };
    uint16_t* stack = table.data() + kCodes + 1;
    while (going(io)) {
        const uint32_t first = xadIOGetBitsLow(io, 9);
        if (io->error || first > 256)
            break;
        if (first == 256)
            continue;
        io->putFunc(io, uint8_t(first));
        stored(255) = uint16_t(first);
        uint32_t next = 256, width = 9, limit = 512;
        while (going(io)) {
            const uint32_t code = xadIOGetBitsLow(io, uint8_t(width));
            if (io->error || code > next)
                return io->error;
            if (code == next)
                break;  // starts again with a byte code
            if (next - 255 >= kCodes)
                return fail(io, XERR_CORRUPT_INPUT);
            stored(next) = uint16_t(code);
            if (++next == limit) {
                limit *= 2;
                ++width;
            }
            uint32_t depth = 0;
            stack[depth++] = uint16_t(code);
            while (depth && going(io)) {
                const uint16_t c = stack[--depth];
                if (c < 256) {
                    io->putFunc(io, uint8_t(c));
                    continue;
                }
                if (depth + 2 > kCodes)
                    return fail(io, XERR_CORRUPT_INPUT);
                stack[depth++] = stored(c);
                stack[depth++] = stored(c - 1u);
            }
        }
    }
    return io->error;
}
