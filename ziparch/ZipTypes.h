#pragma once
// Shared width types of the engine: sizes, offsets and indexes are 64-bit throughout.

#include <cstdint>

typedef uint64_t ZIP_SIZE_TYPE;
typedef unsigned long long ZIP_INDEX_TYPE;
typedef uint32_t ZIP_VOLUME_TYPE;
typedef int64_t ZIP_FILE_SIZE;
typedef uint64_t ZIP_FILE_USIZE;

// "No entry" for index results and "append" for replace indexes.
inline constexpr ZIP_INDEX_TYPE ZIP_INDEX_NONE = ~0ULL;
