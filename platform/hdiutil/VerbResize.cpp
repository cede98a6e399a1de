// resize: the limits of a working image ("min current max" in sectors) or
// a new recorded size.

#include "CommandLine.h"
#include "FileUtil.h"
#include "ImageError.h"
#include "SparseImage.h"

#include <cinttypes>
#include <cstdio>

namespace hdiutil {

using namespace diskimage;

void runResize(CommandLine& line)
{
    const bool limits = line.takeFlag("-limits");
    const std::optional<std::string> sectors = line.takeValue("-sectors");
    const std::optional<std::string> size = line.takeValue("-size");
    const std::string path = line.takeOnlyPath();
    line.requireNothingLeft();
    if (!SparseImage::isSparseImage(path))
        throw ImageError("only working images can be resized here");
    SparseImage image = SparseImage::open(path);
    // Serves twice: as the minimum that -limits prints and as the floor for a new size.
    const uint64_t used = image.usedSectors();
    if (limits) {
        // The image can grow by the free space found at its volume folder: 1000 sectors with
        // 1048576 bytes free give a maximum of 3048.
        const uint64_t max = image.sectors() + freeSpace(image.volumeFolder()) / 512;
        std::printf("%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\n", used, image.sectors(), max);
        return;
    }
    if (!sectors && !size)
        throw ImageError("a size is required");
    // With both given, -sectors wins.
    const uint64_t wanted = sectors ? parseSizeToSectors(*sectors + "s") : parseSizeToSectors(*size);
    // A size equal to the content is allowed. A smaller one is refused before the recorded size
    // changes.
    if (wanted < used)
        throw ImageError("the new size is smaller than the volume's content");
    image.setSectors(wanted);
}

}  // namespace hdiutil
