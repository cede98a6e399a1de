#pragma once
// Finder information and resource forks of unpacked items, stored the way
// the application's platform layer keeps them: the extended attributes
// "user.com.apple.FinderInfo" and "user.com.apple.ResourceFork", or, where
// the file system refuses them, entries of an AppleDouble sidecar "._NAME".

#include <cstdint>
#include <optional>
#include <string>

namespace diskimage {

inline constexpr char kFinderInfoAttribute[] = "user.com.apple.FinderInfo";
inline constexpr char kResourceForkAttribute[] = "user.com.apple.ResourceFork";
inline constexpr std::size_t kFinderInfoSize = 32;

// AppleDouble version 2 with the Finder information (entry 9) and/or the
// resource fork (entry 2); an empty string is left out.
std::string buildAppleDouble(const std::string& finderInfo, const std::string& resourceFork);
// The entry's data, nullopt when absent or the image is malformed.
std::optional<std::string> appleDoubleEntry(const std::string& image, uint32_t id);

std::string sidecarPathFor(const std::string& path);
// The bytes of a sidecar file (links not followed), at most its first
// `limit`; empty when there is none.
std::string readSidecarFile(const std::string& sidecarPath, uint64_t limit = UINT64_MAX);

// Store what is not empty; false when neither the attribute nor the sidecar took it.
bool storeMacMetadata(const std::string& path, const std::string& finderInfo, const std::string& resourceFork);
// What the item has, from its attributes or its sidecar; empty when none.
std::string readFinderInfo(const std::string& path);
std::string readResourceFork(const std::string& path);

}  // namespace diskimage
