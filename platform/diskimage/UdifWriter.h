#pragma once
// Writes a disk as a UDIF image: chunks of at most 1 MiB compressed in
// parallel, zero chunks for zeros, raw storage for chunks that do not
// shrink, CRC32 checksums, optionally in segments.

#include "DiskSource.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace diskimage {

struct UdifWriteOptions {
    std::string format;          // "UDZO", "UDBZ", "UDCO", "UDRO", "UDRW"
    uint64_t segmentSize = 0;    // bytes per file; 0 for one file
    unsigned threads = 0;        // 0: one per processor, at most 8
    // False: a segment whose name is taken fails the write, "File exists".
    bool replaceSegments = true;
    // Called once everything is written, before any file takes its name;
    // what it throws leaves the names as they were.
    std::function<void()> beforeCommit;
};

// Formats the writer knows, besides UDTO (a raw copy) and UDSP.
bool isUdifFormat(const std::string& format);

// Writes the image; returns the paths of the files written, first segment
// first. Every file replaces its target only when all are complete.
std::vector<std::string> writeUdif(DiskSource& disk, const std::string& outputPath, const UdifWriteOptions& options);

// A raw copy of the disk (UDTO); `beforeCommit` as in the options above.
void writeRaw(DiskSource& disk, const std::string& outputPath, const std::function<void()>& beforeCommit = {});

}  // namespace diskimage
