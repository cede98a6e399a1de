// makehybrid: an image built from a folder.

#include "CommandLine.h"
#include "HybridBuilder.h"
#include "ImageError.h"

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
    const std::string source = line.takeOnlyPath();
    line.requireNothingLeft();
    if (!output)
        throw ImageError("no output path given");
    makeHybrid(source, *output, options);
}

}  // namespace hdiutil
