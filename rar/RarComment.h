#pragma once
// Decodes a comment record's data: the record is turned into the one entry of an
// archive built in memory, which libarchive then reads.

#include "RarHeaders.h"
#include "RarRun.h"

#include <optional>
#include <string>

namespace rar {

// Comments larger than this are not decoded.
constexpr uint64_t MaxCommentPacked = 1024 * 1024;

// The first bytes of the comment's data (at most 4 KiB, enough for any report), or
// nothing when they cannot be read. Each decoded block is reported to the run.
std::optional<std::string> ReadCommentData(RarInput& volume, RarFormat format, const RarHeader& header, RarRun& run);

// The one-entry archive for a comment record and its packed data.
std::string BuildCommentArchive(RarFormat format, const RarHeader& header, const std::string& packed);

}  // namespace rar
