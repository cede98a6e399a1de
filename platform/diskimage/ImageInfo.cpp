/*
 * Fills one summary from two kinds of image. A working image is described from its own record,
 * with a single volume made to span the disk; any other is opened, probed and copied field by
 * field.
 */
#include "ImageInfo.h"

#include "SparseImage.h"

#include <utility>

namespace diskimage {

ImageInfo describeImage(const std::string& path, const std::optional<std::string>& password, OpenedImage* opened)
{
    ImageInfo info;
    // Tested first, because a working image is a folder and openImage refuses folders.
    if (SparseImage::isSparseImage(path)) {
        const SparseImage image = SparseImage::open(path);
        info.format = "UDSP";
        info.formatDescription = "sparse working image";
        info.segments = {path};
        FoundVolume v;
        v.partitionName = "whole disk";
        v.partitionHint = "Apple_HFS";
        v.length = image.sectors() * 512;
        v.fileSystems = {"HFS+"};
        v.volumeName = image.volumeName();
        info.layout = DiskLayout{"none", {v}};
        return info;
    }
    OpenedImage image = openImage(path, password);
    info.layout = probeDisk(*image.disk);
    info.format = image.format;
    info.encrypted = image.encrypted;
    info.licence = image.licence;
    info.compressed = image.format == "UDZO" || image.format == "UDBZ" || image.format == "UDCO";
    info.checksummed = image.udif != nullptr;
    info.segments = image.segments;
    info.totalBytes = image.disk->size();
    // Handed over last, since the fields above are read from `image`.
    if (opened)
        *opened = std::move(image);
    return info;
}

}  // namespace diskimage
