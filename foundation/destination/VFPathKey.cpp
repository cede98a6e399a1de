/*
 * Builds 64-bit keys for items by chaining: base() hashes one letter under the run's seed, and
 * child() hashes a name under the seed and the key of its folder, so a path's key comes one level
 * at a time without joining strings. touched() and gone() derive their marks from a finished key
 * alone. The same seed gives the same keys again, so a kept record can only be matched with the
 * seed it was made with.
 */
#include "VFPathKey.h"

#include <cstring>
#include <sys/random.h>
#include <unistd.h>

namespace {
inline std::uint64_t rotl(std::uint64_t x, int b)
{
    return (x << b) | (x >> (64 - b));
}

struct Sip {
    std::uint64_t v0, v1, v2, v3;
    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void eat(std::uint64_t m)
    {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// SipHash-1-3 of the bytes, keyed by the run's secret and the folder's key.
std::uint64_t keyed(std::uint64_t k0, std::uint64_t k1, std::string_view bytes)
{
    Sip s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull, k1 ^ 0x7465646279746573ull};
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m;
        std::memcpy(&m, bytes.data() + i, 8);
        s.eat(m);
    }
    // The last word carries the length modulo 256 in its top byte and the 0 to 7 leftover bytes
    // below it: "abc" gives 0x0300000000636261. Without the length, names differing only in
    // trailing NULs could collide.
    std::uint64_t last = std::uint64_t(bytes.size() & 0xff) << 56;
    for (std::size_t i = whole; i < bytes.size(); ++i)
        last |= std::uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * (i - whole));
    s.eat(last);
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    const std::uint64_t key = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    return key == 0 ? 1 : key;
}

}  // namespace

namespace VFPathKey {

std::uint64_t newSeed()
{
    std::uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, 0) != sizeof seed)
        seed = mixed(std::uint64_t(::getpid()) ^ reinterpret_cast<std::uintptr_t>(&seed));
    return seed;
}

std::uint64_t base(std::uint64_t seed, char which)
{
    return keyed(seed, 0, std::string_view(&which, 1));
}

std::uint64_t child(std::uint64_t seed, std::uint64_t folder, std::string_view name)
{
    return keyed(seed, folder, name);
}

std::uint64_t touched(std::uint64_t key)
{
    return mixed(key ^ 0x5bd1e9955bd1e995ull);
}

std::uint64_t gone(std::uint64_t key)
{
    return mixed(key ^ 0x27d4eb2f165667c5ull);
}

std::uint64_t mixed(std::uint64_t value)
{
    // Each step can be undone, so different values stay different, but for 0, which becomes 1.
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdull;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ull;
    value ^= value >> 33;
    return value == 0 ? 1 : value;
}

}  // namespace VFPathKey
