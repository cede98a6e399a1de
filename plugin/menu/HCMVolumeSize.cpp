/*
 * Converts a number and a unit tag to a byte count.
 */
#include "HCMVolumeSize.h"

namespace HCMVolumeSize {

std::optional<std::uint64_t> bytes(std::int32_t number, int unitTag)
{
    if (number < 0)
        return std::nullopt;
    const std::uint64_t unit = unitTag == kilobytesTag ? 1024ull
        : unitTag == gigabytesTag                      ? 1073741824ull
                                                       : 1048576ull;
    // Widened first: even the largest product stays below 2^61.
    return std::uint64_t(number) * unit;
}

}  // namespace HCMVolumeSize
