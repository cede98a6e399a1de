#include "Crc32.h"

#include <string>
#include <zlib.h>

namespace diskimage {

uint32_t crcWithZeros(uint32_t crc, uint64_t length)
{
    static const std::string megabyte(1 << 20, '\0');
    static const uLong megabyteCrc = crc32(0, reinterpret_cast<const Bytef*>(megabyte.data()), uInt(megabyte.size()));
    uLong zeros = 0;        // CRC of the zeros gathered so far
    uint64_t gathered = 0;
    uLong block = megabyteCrc;  // CRC of 2^k MiB of zeros
    uint64_t blockLength = megabyte.size();
    for (uint64_t whole = length / megabyte.size(); whole; whole >>= 1) {
        if (whole & 1) {
            zeros = gathered ? crc32_combine64(zeros, block, z_off64_t(blockLength)) : block;
            gathered += blockLength;
        }
        block = crc32_combine64(block, block, z_off64_t(blockLength));
        blockLength *= 2;
    }
    const std::size_t rest = std::size_t(length % megabyte.size());
    const uLong tail = crc32(0, reinterpret_cast<const Bytef*>(megabyte.data()), uInt(rest));
    zeros = gathered ? crc32_combine64(zeros, tail, z_off64_t(rest)) : tail;
    return uint32_t(crc32_combine64(crc, zeros, z_off64_t(length)));
}

}  // namespace diskimage
