// The encrypted container's header and key unwrapping from hostile bytes,
// and the image sealed inside: its UDIF layer when it has one.

#include "DiskSource.h"
#include "FuzzMemorySource.h"
#include "EncryptedContainer.h"
#include "ImageError.h"
#include "UdifImage.h"

#include <cstring>
#include <memory>

namespace {
using fuzzing::MemorySource;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.size() >= 8)
        bytes.replace(0, 8, "encrcdsa");
    try {
        // Key derivation costs what the header asks, up to a deliberate cap of
        // seconds per password: the fuzzer keeps to headers that ask little.
        auto container = std::make_shared<diskimage::EncryptedContainer>(std::make_shared<MemorySource>(bytes), "password", 20000);
        char buffer[512];
        if (container->size() >= sizeof buffer)
            container->read(0, buffer, sizeof buffer);
        if (diskimage::UdifImage::looksLikeUdif(*container)) {
            diskimage::UdifImage image(container, "/nonexistent/fuzz.dmg");
            for (uint64_t at = 0; at < image.size() && at < (1 << 22); at += 65536)
                image.read(at, buffer, std::size_t(std::min<uint64_t>(sizeof buffer, image.size() - at)));
            image.verify();
        }
    } catch (const diskimage::ImageError&) {
    }
    return 0;
}
