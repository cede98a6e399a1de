#pragma once
// The key an item of a run is recorded under: its path below the folder the
// run writes in (or the folder aside), hashed with a secret of the run, so
// that no archive can choose a name whose key another's item has.

#include <cstdint>
#include <string_view>

namespace VFPathKey {

// A new secret, for a run.
std::uint64_t newSeed();
// The key of the folder the run writes in ('R') or of the folder aside ('A').
std::uint64_t base(std::uint64_t seed, char which);
// The key of the item `name` in the folder of key `folder`.
std::uint64_t child(std::uint64_t seed, std::uint64_t folder, std::string_view name);
// The mark that another changed what stands under the item's name.
std::uint64_t touched(std::uint64_t key);
// The mark of a folder another moved or removed.
std::uint64_t gone(std::uint64_t key);
// Spreads a value's bits over the whole word (never 0, the empty key).
std::uint64_t mixed(std::uint64_t value);

}  // namespace VFPathKey
