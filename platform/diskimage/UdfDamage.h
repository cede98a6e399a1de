#pragma once
// What of a UDF volume cannot be read, found before 7z unpacks it: 7z
// refuses a whole volume for one entry it cannot read, so such items are
// found here, named, and hidden from it in a copy of the volume (their
// file identifiers marked as deleted), and the rest comes out. Only the
// layout that plain UDF writers make is walked (one physical partition,
// entries of short, long or embedded allocation); a volume laid out
// otherwise is left to 7z as it is.

#include "DiskSource.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace diskimage {

// Bytes of a volume that could not be read (a damaged chunk of the image).
struct LostRange {
    uint64_t start = 0;
    uint64_t end = 0;
    std::string why;
};

// Copies the volume into `fd` as DiskSource::copyTo does, but a part that
// cannot be read stays a hole and is returned, a sector at the least,
// instead of ending the copy. Failures to write still throw ImageError.
std::vector<LostRange> copyKeepingLosses(DiskSource& volume, int fd);

// An item that 7z cannot read, with where its file identifier lies.
struct UdfLostItem {
    std::string path;  // below the volume's root, "/" between names
    std::string why;
    uint64_t identifier = 0;  // offset in the volume of its file identifier
};

// What a walk of a UDF volume's folders found: the items whose entries,
// folders or data cannot be read, or hold what 7z refuses (a damaged
// descriptor, data outside the partition), each named once with what lies
// in it, and how many items it kept, those 7z is then to unpack.
struct UdfWalk {
    std::vector<UdfLostItem> lost;
    uint64_t kept = 0;
};
// `lost` (sorted) are bytes known not to be there. Nothing for a layout
// this walk does not know, or whose descriptors or root folder it cannot
// read, unless bytes are lost: it then throws ImageError in words, as 7z
// would be given zeros for them.
std::optional<UdfWalk> walkUdfVolume(DiskSource& volume, const std::vector<LostRange>& lost);

// Marks the items' file identifiers as deleted in the volume's copy at
// `path` (the volume from its first byte), their checksums made anew.
void hideUdfItems(const std::string& path, const std::vector<UdfLostItem>& items);

}  // namespace diskimage
