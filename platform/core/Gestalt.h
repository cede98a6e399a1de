#pragma once
// The system-version query. Linux has no Mac system version; the provider
// answers as a 10.4.9 system by default so every "10.4 or later" path is
// taken, and tests inject older versions to reach the other paths.

#include <functional>
#include <optional>

namespace Gestalt {

// The version in binary-coded decimal (0x1049 for 10.4.9), or nullopt when
// the query fails.
std::optional<unsigned long> systemVersion();

// Replaces the provider; an empty function restores the default.
void setSystemVersionProvider(std::function<std::optional<unsigned long>()> provider);

constexpr unsigned long kDefaultSystemVersion = 0x1049;

}  // namespace Gestalt
