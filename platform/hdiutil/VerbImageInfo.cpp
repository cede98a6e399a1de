// imageinfo: the image's format, properties, segments and partitions.

#include "CommandLine.h"
#include "ImageError.h"
#include "ImageOpener.h"
#include "PropertyList.h"
#include "SparseImage.h"
#include "VolumeProbe.h"

#include <cstdio>

namespace hdiutil {

using namespace diskimage;

namespace {

PlistValue partitionsOf(const DiskLayout& layout)
{
    PlistArray partitions;
    for (const FoundVolume& v : layout.volumes) {
        PlistDict fileSystems;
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

void runImageInfo(CommandLine& line)
{
    const bool plist = line.takeFlag("-plist");
    const std::string path = line.takeOnlyPath();
    line.requireNothingLeft();
    PlistDict info;
    const std::string sparse = SparseImage::isSparseImage(path) ? path : std::string();
    if (!sparse.empty()) {
        const SparseImage image = SparseImage::open(sparse);
        PlistDict properties;
        properties.emplace_back("Encrypted", false);
        properties.emplace_back("Software License Agreement", false);
        properties.emplace_back("Partitioned", false);
        info.emplace_back("Format", "UDSP");
        info.emplace_back("Format Description", "sparse working image");
        info.emplace_back("Properties", std::move(properties));
        info.emplace_back("Segments", PlistArray{PlistValue(sparse)});
        FoundVolume v;
        v.partitionName = "whole disk";
        v.partitionHint = "Apple_HFS";
        v.length = image.sectors() * 512;
        v.fileSystems = {"HFS+"};
        v.volumeName = image.volumeName();
        info.emplace_back("partitions", partitionsOf(DiskLayout{"none", {v}}));
        print(info, plist);
        return;
    }
    OpenedImage image = openImage(path, line.password());
    const DiskLayout layout = probeDisk(*image.disk);
    PlistDict properties;
    properties.emplace_back("Encrypted", image.encrypted);
    properties.emplace_back("Software License Agreement", image.licence);
    properties.emplace_back("Partitioned", layout.scheme != "none");
    properties.emplace_back("Compressed", image.format == "UDZO" || image.format == "UDBZ" || image.format == "UDCO");
    properties.emplace_back("Checksummed", image.udif != nullptr);
    info.emplace_back("Format", image.format);
    info.emplace_back("Properties", std::move(properties));
    PlistArray segments;
    for (const std::string& s : image.segments)
        segments.emplace_back(s);
    info.emplace_back("Segments", std::move(segments));
    PlistDict size;
    size.emplace_back("Total Bytes", int64_t(image.disk->size()));
    size.emplace_back("Sector Count", int64_t((image.disk->size() + 511) / 512));
    info.emplace_back("Size Information", std::move(size));
    info.emplace_back("partitions", partitionsOf(layout));
    print(info, plist);
}

}  // namespace hdiutil
