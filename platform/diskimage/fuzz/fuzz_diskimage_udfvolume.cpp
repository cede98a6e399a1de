// The walk of a UDF volume's folders from hostile volumes, whole and with
// a damaged chunk: it stays within what the input can describe, and hiding
// what it found touches only file identifiers inside the volume's copy.

#include "FileUtil.h"
#include "FuzzMemorySource.h"
#include "ImageError.h"
#include "UdfDamage.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t kChunk = 32 << 10;
// A file identifier takes 38 bytes at the least.
constexpr uint64_t kIdentifierBytes = 38;

std::string scratchRoot()
{
    static const std::string root = [] {
        const char* base = std::getenv("TMPDIR");
        return diskimage::makeUniqueFolder(std::string(base && *base ? base : "/tmp") + "/fuzz-udfvolume-XXXXXX");
    }();
    return root;
}

void walk(const std::string& bytes, const std::vector<diskimage::LostRange>& lost)
{
    fuzzing::MemorySource source(bytes);
    std::optional<diskimage::UdfWalk> found;
    try {
        found = diskimage::walkUdfVolume(source, lost);
    } catch (const diskimage::ImageError&) {
        return;
    }
    if (!found)
        return;
    if (found->kept + found->lost.size() > bytes.size() / kIdentifierBytes + 1)
        std::abort();
    for (const diskimage::UdfLostItem& item : found->lost)
        if (item.identifier + kIdentifierBytes > bytes.size())
            std::abort();
    const std::string copy = scratchRoot() + "/volume";
    diskimage::writeWholeFile(copy, bytes);
    try {
        diskimage::hideUdfItems(copy, found->lost);
    } catch (const diskimage::ImageError&) {
    }
    if (diskimage::fileSize(copy) != bytes.size())
        std::abort();
    ::unlink(copy.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    walk(bytes, {});
    for (const uint64_t from : {uint64_t(0), uint64_t(128 << 10), uint64_t(512 << 10)})
        if (from < size)
            walk(bytes, {{from, from + kChunk, "a zlib chunk is damaged"}});
    return 0;
}
