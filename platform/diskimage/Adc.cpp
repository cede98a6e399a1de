/*
 * Packs and unpacks a stream of three kinds of item, told apart by the top bits of their first
 * byte: a run of literal bytes, a short match in two bytes and a long match in three. A match
 * repeats earlier output, given by length and distance, each stored less its minimum; both
 * functions must agree on those offsets. The compressor is greedy and finds matches through a hash
 * table of earlier positions.
 */
#include "Adc.h"

#include "ImageError.h"

#include <cstdint>
#include <vector>

namespace diskimage {

std::string adcDecompress(const std::string& input, std::size_t size)
{
    std::string out;
    out.reserve(size);
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    std::size_t i = 0;
    auto damaged = [] { return ImageError(kDamagedAdcChunk); };
    while (i < input.size() && out.size() < size) {
        const unsigned char b = in[i];
        if (b & 0x80) {
            // A run holds 1 to 128 bytes; 0x82 announces three.
            const std::size_t length = (b & 0x7F) + 1u;
            if (i + 1 + length > input.size() || out.size() + length > size)
                throw damaged();
            out.append(input, i + 1, length);
            i += 1 + length;
            continue;
        }
        std::size_t length = 0;
        std::size_t distance = 0;
        if (b & 0x40) {
            if (i + 3 > input.size())
                throw damaged();
            // Long form: length 4 to 67, distance 1 to 65536, high byte first.
            length = (b & 0x3Fu) + 4;
            distance = (std::size_t(in[i + 1]) << 8 | in[i + 2]) + 1;
            i += 3;
        } else {
            if (i + 2 > input.size())
                throw damaged();
            // Short form: length 3 to 18, distance 1 to 1024. The bytes 0x0C 0x02 copy 6 bytes
            // from 3 back.
            length = ((b & 0x3Cu) >> 2) + 3;
            distance = (std::size_t(b & 3) << 8 | in[i + 1]) + 1;
            i += 2;
        }
        // A distance beyond the start of the output would make the subtraction below wrap around.
        if (distance > out.size() || out.size() + length > size)
            throw damaged();
        // Byte by byte: a match may overlap what it writes.
        const std::size_t from = out.size() - distance;
        for (std::size_t k = 0; k < length; ++k)
            out += out[from + k];
    }
    if (out.size() != size)
        throw damaged();
    return out;
}

std::string adcCompress(const std::string& input)
{
    constexpr std::size_t kHashBits = 14;
    // Latest position for each hash of three bytes, -1 for none. A collision can cost a match but
    // not correctness, since the bytes themselves are compared.
    std::vector<int64_t> head(std::size_t(1) << kHashBits, -1);
    std::string out;
    out.reserve(input.size() + input.size() / 128 + 16);
    const auto* in = reinterpret_cast<const unsigned char*>(input.data());
    const std::size_t n = input.size();
    std::size_t literalStart = 0;
    auto flushLiterals = [&](std::size_t end) {
        while (literalStart < end) {
            const std::size_t length = std::min<std::size_t>(128, end - literalStart);
            out += char(0x80 | (length - 1));
            out.append(input, literalStart, length);
            literalStart += length;
        }
    };
    auto hashAt = [&](std::size_t i) {
        return (uint32_t(in[i]) << 16 ^ uint32_t(in[i + 1]) << 8 ^ in[i + 2]) * 2654435761u >> (32 - kHashBits);
    };
    std::size_t i = 0;
    while (i + 3 <= n) {
        const uint32_t h = hashAt(i);
        // Read before the slot is overwritten; otherwise the position would find itself at
        // distance 0.
        const int64_t candidate = head[h];
        head[h] = int64_t(i);
        std::size_t length = 0;
        std::size_t distance = 0;
        if (candidate >= 0 && i - std::size_t(candidate) <= 65536) {
            distance = i - std::size_t(candidate);
            // The match may run on into bytes it produces itself: in "abcabcabc" the one at 3 has
            // distance 3 and length 6, and the whole packs as 0x82 "abc" 0x0C 0x02.
            while (i + length < n && length < 67 && in[std::size_t(candidate) + length] == in[i + length])
                ++length;
        }
        // Three bytes from farther back than 1024 would take three bytes to encode and save
        // nothing, so they stay literal.
        const bool shortForm = length >= 3 && length <= 18 && distance <= 1024;
        if (!(length >= 4 || shortForm)) {
            ++i;
            continue;
        }
        // Pending literals go out first, because the match counts its distance back from the end
        // of the output so far.
        flushLiterals(i);
        if (shortForm) {
            out += char(((length - 3) << 2) | ((distance - 1) >> 8));
            out += char((distance - 1) & 0xFF);
        } else {
            out += char(0x40 | (length - 4));
            out += char((distance - 1) >> 8);
            out += char((distance - 1) & 0xFF);
        }
        // Positions inside the match are entered too, so later data can match there; i itself
        // already is.
        for (std::size_t k = 1; k < length && i + k + 3 <= n; ++k)
            head[hashAt(i + k)] = int64_t(i + k);
        i += length;
        literalStart = i;
    }
    // Includes the last one or two bytes, too few to hash.
    flushLiterals(n);
    return out;
}

}  // namespace diskimage
