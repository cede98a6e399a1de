#pragma once
// Reads a comment record's data: the record becomes the one entry of a set of its
// own, which the decoders read as they read any entry (decrypted with the run's
// password where the archive's headers are encrypted).

#include "RarHeaders.h"
#include "RarRun.h"

#include <optional>
#include <string>

namespace rar {

// Comments larger than this are not decoded.
constexpr uint64_t MaxCommentPacked = 1024 * 1024;
constexpr uint64_t MaxCommentUnpacked = 1024 * 1024;

// The first bytes of the comment's data (at most 64 KiB, enough for any report), or
// nothing when they cannot be read, with why in *problem. Each decoded block is
// reported to the run.
std::optional<std::string> ReadCommentData(RarInput& volume, RarFormat format, const RarHeader& header, RarRun& run,
                                           std::string* problem);

}  // namespace rar
