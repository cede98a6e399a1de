// ADC, file-system compression and property lists from hostile bytes.

#include "Adc.h"
#include "Decmpfs.h"
#include "ImageError.h"
#include "PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Each decoder has its own try, so input that one refuses still reaches the next.
    try {
        diskimage::adcDecompress(input, 1 << 16);
    } catch (const diskimage::ImageError&) {
    }
    try {
        // One input feeds both arguments: 7 bytes split into 3 and 4, and an empty input gives two
        // empty strings.
        const std::size_t half = size / 2;
        diskimage::decodeDecmpfs(input.substr(0, half), input.substr(half), [](const char*, std::size_t) {});
    } catch (const diskimage::ImageError&) {
    }
    try {
        diskimage::parsePlist(input);
    } catch (const diskimage::ImageError&) {
    }
    return 0;
}
