// UDIF trailers, property lists, block tables and chunks from hostile bytes.

#include "DiskSource.h"
#include "FuzzMemorySource.h"
#include "ImageError.h"
#include "UdifImage.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
using fuzzing::MemorySource;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        auto source = std::make_shared<MemorySource>(std::string(reinterpret_cast<const char*>(data), size));
        diskimage::UdifImage image(source, "/nonexistent/fuzz.dmg");
        char buffer[4096];
        for (uint64_t at = 0; at < image.size() && at < (1 << 22); at += 65536)
            image.read(at, buffer, std::size_t(std::min<uint64_t>(sizeof buffer, image.size() - at)));
        // What a check leaves unchecked lies within the disk.
        if (image.uncheckedBytes() > image.size())
            std::abort();
        // What the reads kept of the chunks' sums gives the answer a check
        // that reads everything gives, where both check every table.
        const bool readsCheckAll = image.checksEveryTable();
        const bool afterReads = image.checksumsMatch();
        diskimage::UdifImage fresh(source, "/nonexistent/fuzz.dmg");
        const bool freshChecksAll = fresh.checksEveryTable();
        bool whole = false;
        try {
            whole = fresh.checksumsMatch();
        } catch (const diskimage::ImageError&) {
            return 0;
        }
        if (readsCheckAll && freshChecksAll && afterReads != whole)
            std::abort();
    } catch (const diskimage::ImageError&) {
    }
    return 0;
}
