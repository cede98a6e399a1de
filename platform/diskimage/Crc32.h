#pragma once

#include <cstdint>

namespace diskimage {

// The CRC32 of `crc`'s data followed by `length` zero bytes, without
// feeding them: sparse images may claim terabytes.
uint32_t crcWithZeros(uint32_t crc, uint64_t length);

}  // namespace diskimage
