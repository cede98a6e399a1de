#pragma once
// The volume size a settings panel gives: its number times the unit of the
// pop-up's selected tag (26950 KB, 26952 GB, anything else MB). A negative
// number is refused rather than widened into an enormous unsigned size.

#include <cstdint>
#include <optional>

namespace HCMVolumeSize {

inline constexpr int kilobytesTag = 26950;
inline constexpr int gigabytesTag = 26952;

std::optional<std::uint64_t> bytes(std::int32_t number, int unitTag);

}  // namespace HCMVolumeSize
