#include "HfsPlusReader.h"

#include "ImageError.h"

namespace diskimage {

HfsPlusReader::HfsPlusReader(DiskSource&)
{
    throw ImageError("HFS+ volumes cannot be read on this system yet");
}

void HfsPlusReader::extractAll(const std::string&, std::vector<std::string>&) {}

}  // namespace diskimage
