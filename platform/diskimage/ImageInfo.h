#pragma once
// What the disk-image command's "imageinfo" tells of an image, read in the
// caller's process: its format, properties, segments and partitions.

#include "ImageOpener.h"
#include "VolumeProbe.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace diskimage {

struct ImageInfo {
    std::string format;             // "UDZO", "UDTO", "UDSP", ...
    std::string formatDescription;  // only for working images
    bool encrypted = false;
    bool licence = false;
    bool compressed = false;
    bool checksummed = false;
    std::vector<std::string> segments;  // first segment first
    uint64_t totalBytes = 0;            // of the disk; 0 for working images
    DiskLayout layout;
};

// Throws ImageError as openImage does. `opened`, where given, keeps the
// opened image for the caller (not for working images, which it leaves empty).
ImageInfo describeImage(const std::string& path, const std::optional<std::string>& password, OpenedImage* opened = nullptr);

}  // namespace diskimage
