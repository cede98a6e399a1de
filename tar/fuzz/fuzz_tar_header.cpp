// Number fields and checksums of any bytes, read by the engine and by a plain byte-at-a-time
// reader: both must answer the same, and neither may read past its field.

#include "../tests/PlainHeaderReader.h"
#include "TarInternal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // Every field length the input allows, each in a block of its own so that a read past
    // the field is caught.
    for (std::size_t length = 1; length <= size && length <= 64; ++length) {
        std::vector<unsigned char> field(data, data + length);
        int64_t expected = 0;
        int64_t value = 0;
        const bool expectedOk = plainFieldNumber(field.data(), length, &expected);
        const bool ok = tar_field_number(reinterpret_cast<const char*>(field.data()), length, &value);
        if (ok != expectedOk || (ok && value != expected))
            std::abort();
    }
    tar_header header;
    unsigned char* block = reinterpret_cast<unsigned char*>(&header);
    std::memset(block, 0, sizeof header);
    std::memcpy(block, data, size < sizeof header ? size : sizeof header);
    if (tar_header_crc_calc(&header) != plainChecksum(block))
        std::abort();
    return 0;
}
