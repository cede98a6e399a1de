// makehybrid: an image built from a folder; or, from a working copy of an
// image that holds more than its one volume, that image's disk with the
// volumes named by -edited rebuilt within their partitions and the rest as
// it was (-stdinpass for an encrypted image).

#include "CommandLine.h"
#include "FileUtil.h"
#include "HybridBuilder.h"
#include "ImageError.h"
#include "InPlaceWriter.h"
#include "SparseImage.h"

#include <string>
#include <vector>

namespace hdiutil {

using namespace diskimage;

void runMakeHybrid(CommandLine& line)
{
    const std::optional<std::string> output = line.takeValue("-o");
    HybridOptions options;
    line.takeFlag("-iso");
    options.joliet = line.takeFlag("-joliet");
    options.udf = line.takeFlag("-udf");
    options.hfs = line.takeFlag("-hfs");
    line.takeFlag("-quiet");
    std::vector<std::string> edited;
    while (const std::optional<std::string> folder = line.takeValue("-edited"))
        edited.push_back(*folder);
    const std::string source = line.takeOnlyPath();
    line.requireNothingLeft();
    if (!output)
        throw ImageError("no output path given");
    if (!SparseImage::isSparseImage(source)) {
        if (!edited.empty())
            throw ImageError("-edited names volumes of a working image");
        makeHybrid(source, *output, options);
        return;
    }
    if (!options.hfs || options.udf || options.joliet)
        throw ImageError("a working image is written back with -hfs alone");
    if (pathExists(*output))
        throw ImageError("File exists");
    writeInPlace(SparseImage::open(source), edited, line.password(), *output);
}

}  // namespace hdiutil
