// The ISO 9660 reader from hostile volumes: the listing must stay within
// what the input can describe, and the unpacking must stay inside its
// folder and within what the input stores.

#include "FileUtil.h"
#include "FuzzMemorySource.h"
#include "ImageError.h"
#include "IsoReader.h"
#include "VolumeProbe.h"

#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <utility>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr uint64_t kChunk = 32 << 10;

// The input with the sectors of one 32 KiB chunk unreadable, as a damaged
// chunk of an image reads; it notes what is read of the input.
class DamagedChunkSource : public diskimage::DiskSource {
public:
    DamagedChunkSource(diskimage::DiskSource& base, uint64_t from) : m_base(base), m_from(from) {}
    uint64_t size() const override { return m_base.size(); }
    void read(uint64_t offset, void* buffer, std::size_t length) override
    {
        if (length > 0 && offset < m_from + kChunk && offset + length > m_from)
            throw diskimage::ImageError("a zlib chunk is damaged");
        m_reads.emplace_back(offset, length);
        m_base.read(offset, buffer, length);
    }
    bool touched(uint64_t from) const
    {
        for (const auto& [offset, length] : m_reads)
            if (length > 0 && offset < from + kChunk && offset + length > from)
                return true;
        return false;
    }

private:
    diskimage::DiskSource& m_base;
    uint64_t m_from;
    std::vector<std::pair<uint64_t, std::size_t>> m_reads;
};

bool sameLayout(const diskimage::DiskLayout& a, const diskimage::DiskLayout& b)
{
    if (a.scheme != b.scheme || a.volumes.size() != b.volumes.size())
        return false;
    for (std::size_t i = 0; i < a.volumes.size(); ++i) {
        const diskimage::FoundVolume& x = a.volumes[i];
        const diskimage::FoundVolume& y = b.volumes[i];
        if (x.partitionName != y.partitionName || x.partitionHint != y.partitionHint || x.offset != y.offset
            || x.length != y.length || x.fileSystems != y.fileSystems || x.rockRidge != y.rockRidge || x.joliet != y.joliet
            || x.volumeName != y.volumeName)
            return false;
    }
    return true;
}

// A damaged chunk where the probe reads nothing changes nothing it finds,
// and a damaged chunk anywhere ends it with no other failure than its own.
void probeWithDamage(diskimage::DiskSource& source)
{
    DamagedChunkSource intact(source, UINT64_MAX - kChunk);
    const diskimage::DiskLayout found = diskimage::probeDisk(intact);
    for (const uint64_t from : {uint64_t(0), uint64_t(32 << 10), uint64_t(64 << 10), uint64_t(96 << 10)}) {
        DamagedChunkSource damaged(source, from);
        try {
            const diskimage::DiskLayout layout = diskimage::probeDisk(damaged);
            if (!intact.touched(from) && !sameLayout(layout, found))
                std::abort();
        } catch (const diskimage::ImageError&) {
            if (!intact.touched(from))
                std::abort();
        }
    }
}

std::string scratchRoot()
{
    static const std::string root = [] {
        const char* base = std::getenv("TMPDIR");
        return diskimage::makeUniqueFolder(std::string(base && *base ? base : "/tmp") + "/fuzz-iso-XXXXXX");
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
    fuzzing::MemorySource source(std::string(reinterpret_cast<const char*>(data), size));
    const std::string root = scratchRoot();
    const std::string volume = root + "/Volume";
    ::mkdir(volume.c_str(), 0700);
    probeWithDamage(source);
    // A damaged chunk among the folders costs what it holds, within the same bounds.
    for (const uint64_t from : {uint64_t(32 << 10), uint64_t(64 << 10), uint64_t(96 << 10)}) {
        DamagedChunkSource damaged(source, from);
        try {
            const diskimage::IsoReader reader(damaged);
            if (reader.items().size() > size / 34 + 1)
                std::abort();
        } catch (const diskimage::ImageError&) {
        }
    }
    try {
        diskimage::IsoReader reader(source);
        // Every directory record takes at least 34 bytes of the input.
        if (reader.items().size() > size / 34 + 1)
            std::abort();
        for (std::size_t i = 0; i < reader.items().size(); ++i)
            if (reader.items()[i].parent != diskimage::IsoReader::kNone && reader.items()[i].parent >= i)
                std::abort();
        const uint64_t planned = reader.bytesToWrite(true);
        if (planned > 64 * uint64_t(size) + (1 << 20))
            std::abort();
        // Small files read whole, as the extraction reads them beside the making of the next.
        std::string whole;
        for (std::size_t i = 0; i < reader.items().size(); ++i)
            if (reader.readWhole(reader.items()[i], 64 * 1024, whole) && whole.size() != reader.items()[i].size)
                std::abort();
        std::vector<std::string> skipped;
        reader.extractAll(volume, skipped, true);
        const diskimage::TreeSize taken = diskimage::measureTree(volume);
        if (taken.allocated > 8 * planned + taken.items * 8192 + (1 << 20))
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
