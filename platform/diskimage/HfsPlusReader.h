#pragma once
// Our own reader of HFS+ and HFSX volumes.

#include "DiskSource.h"

#include <string>
#include <vector>

namespace diskimage {

class HfsPlusReader {
public:
    static constexpr bool kAvailable = false;
    explicit HfsPlusReader(DiskSource& volume);
    std::string volumeName() const { return {}; }
    uint64_t usedBytes() const { return 0; }
    void extractAll(const std::string& folder, std::vector<std::string>& skipped);
};

}  // namespace diskimage
