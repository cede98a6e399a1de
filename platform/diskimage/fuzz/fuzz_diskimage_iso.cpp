// The ISO 9660 reader from hostile volumes: the listing must stay within
// what the input can describe, and the unpacking must stay inside its
// folder and within what the input stores.

#include "FileUtil.h"
#include "FuzzMemorySource.h"
#include "ImageError.h"
#include "IsoReader.h"

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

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
