#pragma once
// How a volume's reader tells, while it lists, how far it has come: told
// the work done and the work it expects in all (in the same unit, which
// only their ratio gives meaning), it answers false to stop the listing,
// which then throws ImageError(kCancelled).

#include <cstdint>
#include <functional>

namespace diskimage {

using ListingProgress = std::function<bool(uint64_t done, uint64_t total)>;

}  // namespace diskimage
