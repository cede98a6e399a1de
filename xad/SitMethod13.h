#pragma once
// The fixed code-length sets of StuffIt method 13.

#include <cstdint>

struct SIT13FixedSet {
    const uint8_t* first;     // 321 lengths of the first literal/length table
    const uint8_t* second;    // 321 lengths of the second
    const uint8_t* distance;  // the distance table's lengths
    uint32_t distanceCount;
};

extern const SIT13FixedSet SIT13Static[5];
