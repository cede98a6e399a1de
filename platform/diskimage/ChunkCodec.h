#pragma once
// Decoding and encoding of one UDIF chunk's data.

#include "BlkxTable.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace diskimage {

// Chunks decode to at most this much; larger claims are hostile.
inline constexpr uint64_t kMaxChunkBytes = 64ULL << 20;

// Throws ImageError when the data is damaged or does not give exactly `size` bytes.
std::string decodeChunk(ChunkType type, const std::string& packed, std::size_t size);
// Compressed form for the format's chunk type; an empty string when the
// encoder failed.
std::string encodeChunk(ChunkType type, const std::string& plain);
// The same into `out`, which is grown as needed and may be reused from
// chunk to chunk; returns the compressed size, 0 when the encoder failed.
std::size_t encodeChunkInto(ChunkType type, const char* plain, std::size_t size, std::vector<char>& out);
// Other chunk types go through 7z, which reads them from a file.
bool isBuiltInChunkType(ChunkType type);

}  // namespace diskimage
