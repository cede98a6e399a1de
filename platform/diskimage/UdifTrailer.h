#pragma once
// The 512-byte "koly" trailer at the end of every UDIF file.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace diskimage {

struct UdifTrailer {
    static constexpr std::size_t kSize = 512;
    static constexpr uint32_t kCrc32 = 2;

    uint32_t flags = 1;
    uint64_t runningDataForkOffset = 0;
    uint64_t dataForkOffset = 0;
    uint64_t dataForkLength = 0;
    uint32_t segmentNumber = 1;
    uint32_t segmentCount = 1;
    std::array<unsigned char, 16> segmentId{};
    uint32_t dataForkChecksumType = kCrc32;
    uint32_t dataForkChecksum = 0;
    uint64_t xmlOffset = 0;
    uint64_t xmlLength = 0;
    uint32_t masterChecksumType = kCrc32;
    uint32_t masterChecksum = 0;
    uint32_t imageVariant = 1;
    uint64_t sectorCount = 0;

    // nullopt when the bytes do not start with the trailer's signature.
    static std::optional<UdifTrailer> parse(const std::string& block);
    std::string serialize() const;
};

}  // namespace diskimage
