#pragma once
// Files compressed by the file system: a "com.apple.decmpfs" attribute
// whose header names the method, with the data inline or in the resource
// fork.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace diskimage {

struct DecmpfsHeader {
    uint32_t type = 0;
    uint64_t size = 0;  // of the decompressed file
};

std::optional<DecmpfsHeader> parseDecmpfs(const std::string& attribute);

// True when the method is one we decode (zlib inline or in the fork).
bool isDecodableDecmpfs(uint32_t type);

// Decodes the file in pieces of at most 64 KiB handed to `sink`. Throws
// ImageError when the data is damaged or does not give exactly the size.
void decodeDecmpfs(const std::string& attribute, const std::string& resourceFork,
                   const std::function<void(const char*, std::size_t)>& sink);

}  // namespace diskimage
