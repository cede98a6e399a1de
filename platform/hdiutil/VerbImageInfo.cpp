// imageinfo: the image's format, properties, segments and partitions.

#include "CommandLine.h"
#include "ImageInfo.h"
#include "PropertyList.h"
#include "VolumeProbe.h"

#include <cstdio>

namespace hdiutil {

using namespace diskimage;

namespace {

// Offsets and lengths arrive in bytes and leave in 512-byte sectors, rounded down: an offset of
// 20480 is listed as 40.
PlistValue partitionsOf(const DiskLayout& layout)
{
    PlistArray partitions;
    for (const FoundVolume& v : layout.volumes) {
        PlistDict fileSystems;
        // Keyed by file system, so a volume that carries two gets two entries with the same volume
        // name.
        for (const std::string& fs : v.fileSystems)
            fileSystems.emplace_back(fs, v.volumeName);
        PlistDict p;
        p.emplace_back("partition-name", v.partitionName);
        p.emplace_back("partition-hint", v.partitionHint);
        p.emplace_back("partition-start", int64_t(v.offset / 512));
        p.emplace_back("partition-length", int64_t(v.length / 512));
        p.emplace_back("partition-filesystems", std::move(fileSystems));
        partitions.push_back(std::move(p));
    }
    PlistDict result;
    result.emplace_back("partition-scheme", layout.scheme);
    result.emplace_back("block-size", int64_t(512));
    result.emplace_back("partitions", std::move(partitions));
    return result;
}

// Without -plist only the format is printed and the rest of the dictionary goes unused; a missing
// format prints as empty.
void print(const PlistValue& info, bool plist)
{
    if (plist) {
        std::fputs(writePlist(info).c_str(), stdout);
        return;
    }
    const PlistValue* format = info.find("Format");
    std::printf("Format: %s\n", format ? format->string().c_str() : "");
}

}  // namespace

// Builds one dictionary whichever output is asked for. Whether the image has a format description
// decides its shape: with one, the description is listed; without one, the compression and
// checksum properties and the sizes are.
void runImageInfo(CommandLine& line)
{
    const bool plist = line.takeFlag("-plist");
    const std::string path = line.takeOnlyPath();
    line.requireNothingLeft();
    const ImageInfo image = describeImage(path, line.password());
    PlistDict info;
    PlistDict properties;
    properties.emplace_back("Encrypted", image.encrypted);
    properties.emplace_back("Software License Agreement", image.licence);
    properties.emplace_back("Partitioned", image.layout.scheme != "none");
    info.emplace_back("Format", image.format);
    if (!image.formatDescription.empty()) {
        info.emplace_back("Format Description", image.formatDescription);
    } else {
        properties.emplace_back("Compressed", image.compressed);
        properties.emplace_back("Checksummed", image.checksummed);
    }
    // Moved only once both branches above are done adding properties; nothing may be added to them
    // after this.
    info.emplace_back("Properties", std::move(properties));
    PlistArray segments;
    for (const std::string& s : image.segments)
        segments.emplace_back(s);
    info.emplace_back("Segments", std::move(segments));
    if (image.formatDescription.empty()) {
        PlistDict size;
        size.emplace_back("Total Bytes", int64_t(image.totalBytes));
        // Rounded up, so a partly filled last sector counts: 1000 bytes make 2 sectors.
        size.emplace_back("Sector Count", int64_t((image.totalBytes + 511) / 512));
        info.emplace_back("Size Information", std::move(size));
    }
    info.emplace_back("partitions", partitionsOf(image.layout));
    print(info, plist);
}

}  // namespace hdiutil
