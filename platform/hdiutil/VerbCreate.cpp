// create: a new, empty working image (a folder NAME.sparseimage).

#include "CommandLine.h"
#include "ImageError.h"
#include "SparseImage.h"

namespace hdiutil {

using namespace diskimage;

void runCreate(CommandLine& line)
{
    const std::optional<std::string> size = line.takeValue("-size");
    const std::optional<std::string> sectors = line.takeValue("-sectors");
    const std::optional<std::string> type = line.takeValue("-type");
    const std::optional<std::string> fs = line.takeValue("-fs");
    const std::optional<std::string> volumeName = line.takeValue("-volname");
    const bool overwrite = line.takeFlag("-ov");
    line.takeFlag("-quiet");
    // Taken after the options and their values, so that the path is what remains on the line.
    const std::string path = line.takeOnlyPath();
    line.requireNothingLeft();
    if (type && *type != "SPARSE")
        throw ImageError("only SPARSE images can be created");
    // Both the type and the file system are only checked here; neither is passed on to the
    // creation.
    if (fs && *fs != "HFS+" && *fs != "HFSX" && *fs != "Journaled HFS+")
        throw ImageError("only HFS+ volumes can be created");
    if (!size && !sectors)
        throw ImageError("a size is required");
    // With both given, -size wins. The suffix makes a bare count a number of sectors for the
    // shared parser: "-sectors 2048" is parsed as "2048s".
    const uint64_t count = size ? parseSizeToSectors(*size) : parseSizeToSectors(*sectors + "s");
    SparseImage::create(path, volumeName ? *volumeName : "untitled", count, overwrite);
}

}  // namespace hdiutil
