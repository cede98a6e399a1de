// The HFS+ reader and the partition probe from hostile volumes: the volume
// is unpacked into a scratch folder, with a cap on the bytes written, and
// what lands there must stay inside it and within what the input stores.

#include "DiskSource.h"
#include "FileUtil.h"
#include "FuzzMemorySource.h"
#include "HfsPlusReader.h"
#include "ImageError.h"
#include "VolumeProbe.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {
using fuzzing::MemorySource;

constexpr uint64_t kWriteCap = 64ULL << 20;
constexpr uint64_t kChunk = 32 << 10;

// The input with one 32 KiB chunk unreadable, as a damaged chunk of an image reads.
class DamagedChunk : public diskimage::DiskSource {
public:
    DamagedChunk(diskimage::DiskSource& base, uint64_t from) : m_base(base), m_from(from) {}
    uint64_t size() const override { return m_base.size(); }
    void read(uint64_t offset, void* buffer, std::size_t length) override
    {
        if (length > 0 && offset < m_from + kChunk && offset + length > m_from)
            throw diskimage::ImageError("a zlib chunk is damaged");
        m_base.read(offset, buffer, length);
    }

private:
    diskimage::DiskSource& m_base;
    uint64_t m_from;
};

// A damaged chunk costs what it holds: the listing, lost nodes and all,
// names no more items than the input can hold records for.
void listWithDamage(diskimage::DiskSource& source)
{
    for (const uint64_t from : {uint64_t(0), uint64_t(32 << 10), uint64_t(64 << 10), uint64_t(128 << 10)}) {
        if (from >= source.size())
            break;
        DamagedChunk damaged(source, from);
        try {
            diskimage::HfsPlusReader reader(damaged);
            std::vector<std::string> skipped;
            if (reader.list(skipped).size() > source.size() / 8 + 1)
                std::abort();
        } catch (const diskimage::ImageError&) {
        }
    }
}

std::string scratchRoot()
{
    static const std::string root = [] {
        const char* base = std::getenv("TMPDIR");
        return diskimage::makeUniqueFolder(std::string(base && *base ? base : "/tmp") + "/fuzz-hfsplus-XXXXXX");
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemorySource source(std::string(reinterpret_cast<const char*>(data), size));
    try {
        diskimage::probeDisk(source);
    } catch (const diskimage::ImageError&) {
    }
    listWithDamage(source);
    const std::string root = scratchRoot();
    const std::string volume = root + "/Volume";
    ::mkdir(volume.c_str(), 0700);
    try {
        diskimage::HfsPlusReader reader(source);
        const uint64_t planned = reader.bytesToWrite(true);
        std::vector<std::string> skipped;
        reader.extractAll(volume, skipped, true, kWriteCap);
        // What lands on disk stays within what was planned from the stored
        // data, give or take the rounding of small pieces to whole blocks.
        const diskimage::TreeSize taken = diskimage::measureTree(volume);
        if (reader.bytesWritten() > kWriteCap || taken.allocated > 8 * planned + taken.items * 8192 + (1 << 20))
            std::abort();
    } catch (const diskimage::ImageError&) {
    }
    // Nothing may have been written beside the volume's folder.
    DIR* dir = ::opendir(root.c_str());
    int entries = 0;
    while (dir && ::readdir(dir))
        ++entries;
    if (dir)
        ::closedir(dir);
    if (entries != 3)
        std::abort();
    diskimage::removeTree(volume);
    return 0;
}
