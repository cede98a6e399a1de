#include "Decmpfs.h"

#include "Bytes.h"
#include "ImageError.h"

#include <algorithm>
#include <vector>
#include <zlib.h>

namespace diskimage {

namespace {
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kBlockSize = 64 * 1024;

// One zlib block; a first byte with low nibble 0xF marks bytes stored as they are.
std::string inflateBlock(const std::string& data, std::size_t expected)
{
    if (!data.empty() && (uint8_t(data[0]) & 0x0F) == 0x0F) {
        if (data.size() - 1 != expected)
            throw ImageError("a compressed file is damaged");
        return data.substr(1);
    }
    std::string out(expected, '\0');
    uLongf length = uLongf(expected);
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.data()), uLong(data.size())) != Z_OK
        || length != expected)
        throw ImageError("a compressed file is damaged");
    return out;
}
}  // namespace

std::optional<DecmpfsHeader> parseDecmpfs(const std::string& attribute)
{
    if (attribute.size() < kHeaderSize || attribute.compare(0, 4, "fpmc") != 0)
        return std::nullopt;
    return DecmpfsHeader{le32(bytes(attribute, 4)), le64(bytes(attribute, 8))};
}

bool isDecodableDecmpfs(uint32_t type)
{
    return type == 3 || type == 4;
}

void decodeDecmpfs(const std::string& attribute, const std::string& fork, const std::function<void(const char*, std::size_t)>& sink)
{
    const auto header = parseDecmpfs(attribute);
    if (!header || !isDecodableDecmpfs(header->type))
        throw ImageError("a compressed file uses a method that cannot be read here");
    if (header->type == 3) {
        if (header->size > (64ULL << 20))
            throw ImageError("a compressed file is damaged");
        const std::string out = inflateBlock(attribute.substr(kHeaderSize), std::size_t(header->size));
        sink(out.data(), out.size());
        return;
    }
    // Type 4: a resource-fork header, then the resource's length and a block table.
    if (fork.size() < 260)
        throw ImageError("a compressed file is damaged");
    const uint64_t dataOffset = be32(bytes(fork, 0));
    if (dataOffset + 8 > fork.size())
        throw ImageError("a compressed file is damaged");
    const uint64_t table = dataOffset + 4;
    const uint64_t blocks = le32(bytes(fork, std::size_t(table)));
    const uint64_t expectedBlocks = (header->size + kBlockSize - 1) / kBlockSize;
    if (blocks != expectedBlocks || table + 4 + blocks * 8 > fork.size())
        throw ImageError("a compressed file is damaged");
    // Blocks that share their bytes would give far more than the fork holds.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (uint64_t b = 0; b < blocks; ++b)
        ranges.emplace_back(le32(bytes(fork, std::size_t(table + 4 + b * 8))), le32(bytes(fork, std::size_t(table + 8 + b * 8))));
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].first + ranges[i - 1].second)
            throw ImageError("a compressed file is damaged");
    uint64_t remaining = header->size;
    for (uint64_t b = 0; b < blocks; ++b) {
        const uint64_t offset = le32(bytes(fork, std::size_t(table + 4 + b * 8)));
        const uint64_t length = le32(bytes(fork, std::size_t(table + 8 + b * 8)));
        if (table + offset + length > fork.size())
            throw ImageError("a compressed file is damaged");
        const std::size_t expected = std::size_t(std::min<uint64_t>(kBlockSize, remaining));
        const std::string out = inflateBlock(fork.substr(std::size_t(table + offset), std::size_t(length)), expected);
        sink(out.data(), out.size());
        remaining -= expected;
    }
}

}  // namespace diskimage
