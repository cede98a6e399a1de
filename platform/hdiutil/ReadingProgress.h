#pragma once
// A disk read through once from its start to its end, as a conversion
// reads its input, telling how far the reading has come: where the work
// is the reading, that is the work's progress, whatever writes the result.

#include "DiskSource.h"
#include "VolumeUnpacker.h"

namespace hdiutil {

class ReadingProgress : public diskimage::DiskSource {
public:
    // The share of the whole work this reading is, from `start` to `end`
    // (of 1,000,000), told to `progress` in those units.
    ReadingProgress(diskimage::DiskSource& disk, const diskimage::UnpackProgress& progress, uint64_t start = 0,
                    uint64_t end = kWhole);
    static constexpr uint64_t kWhole = 1000000;

    uint64_t size() const override { return m_disk.size(); }
    void read(uint64_t offset, void* buffer, std::size_t length) override;
    uint64_t knownZeroRun(uint64_t offset, uint64_t limit) override;
    bool fileRange(uint64_t offset, uint64_t length, int* fd, uint64_t* fileOffset) override;

private:
    void reached(uint64_t end);

    diskimage::DiskSource& m_disk;
    diskimage::UnpackProgress m_progress;
    uint64_t m_start;
    uint64_t m_end;
    uint64_t m_reached = 0;
};

}  // namespace hdiutil
