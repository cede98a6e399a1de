// Number fields and checksums of any bytes, read by the engine and by a plain byte-at-a-time
// reader: both must answer the same, and neither may read past its field. Both sums a checksum
// may hold, over unsigned and over signed bytes, are taken, and no other.

#include "../tests/PlainHeaderReader.h"
#include "TarInternal.h"

#include <cstdint>
#include <cstdio>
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
    // Either sum stands in the checksum field, and nothing else: as the input gives the field,
    // then with each sum written there and with one beside them.
    const int64_t sums[2] = {int64_t(plainChecksum(block)), int64_t(plainSignedChecksum(block))};
    auto accepted = [&](bool expected) {
        if ((tar_header_crc_ok(&header) != 0) != expected)
            std::abort();
    };
    int64_t stored = 0;
    accepted(plainFieldNumber(block + 148, 8, &stored) && (stored == sums[0] || stored == sums[1]));
    for (int64_t sum : {sums[0], sums[1], sums[1] + 1}) {
        if (sum < 0)
            continue;
        std::snprintf(header.chksum, sizeof header.chksum, "%06o", unsigned(sum) & 0777777);
        accepted(sum == sums[0] || sum == sums[1]);
    }
    return 0;
}
