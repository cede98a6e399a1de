/*
 * Passes reads on to another disk and reports the furthest byte reached, whether it was read,
 * known to be zero or handed out as a file range, scaled into one slice of the whole work.
 */
#include "ReadingProgress.h"

#include <algorithm>

namespace hdiutil {

ReadingProgress::ReadingProgress(diskimage::DiskSource& disk, const diskimage::UnpackProgress& progress, uint64_t start,
                                 uint64_t end)
    : m_disk(disk)
    , m_progress(progress)
    , m_start(start)
    , m_end(end)
{
}

void ReadingProgress::reached(uint64_t end)
{
    // Progress never goes back: a range ending at or before the furthest point is not told again.
    if (!m_progress || end <= m_reached)
        return;
    m_reached = std::min(end, size());
    // With a slice of 500000 to 1000000, byte 250 of 1000 reports 625000.
    const double share = double(m_reached) / double(std::max<uint64_t>(size(), 1));
    m_progress(m_start + uint64_t(double(m_end - m_start) * share), kWhole);
}

void ReadingProgress::read(uint64_t offset, void* buffer, std::size_t length)
{
    m_disk.read(offset, buffer, length);
    reached(offset + length);
}

uint64_t ReadingProgress::knownZeroRun(uint64_t offset, uint64_t limit)
{
    const uint64_t run = m_disk.knownZeroRun(offset, limit);
    reached(offset + run);
    return run;
}

bool ReadingProgress::fileRange(uint64_t offset, uint64_t length, int* fd, uint64_t* fileOffset)
{
    // Copied by the kernel once the answer is given: counted as read.
    const bool inFile = m_disk.fileRange(offset, length, fd, fileOffset);
    if (inFile)
        reached(offset + length);
    return inFile;
}

}  // namespace hdiutil
