#pragma once
// Opens an image file in its container layer: raw, UDIF (one file or a
// segment set) or an encrypted container around either.

#include "DiskSource.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace diskimage {

class EncryptedContainer;
class UdifImage;

struct OpenedImage {
    std::string format;                 // "UDTO", "UDZO", ...
    std::vector<std::string> segments;  // the files of the image, first segment first
    bool encrypted = false;
    bool licence = false;
    std::string licenceText;
    std::shared_ptr<DiskSource> disk;
    // The file itself when the disk is its bytes as they are.
    std::string rawPath;
    UdifImage* udif = nullptr;  // the UDIF layer when there is one
    EncryptedContainer* encryption = nullptr;  // the encrypted layer when there is one
    std::shared_ptr<DiskSource> container;
};

// Throws ImageError: "image not recognized", "Authentication error" for a
// missing or wrong password, or what is damaged.
OpenedImage openImage(const std::string& path, const std::optional<std::string>& password);

}  // namespace diskimage
