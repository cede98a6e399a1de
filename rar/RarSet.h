#pragma once
// The files of a volume set as our header reader finds them, before any data is read.

#include "RarHeaders.h"
#include "RarRun.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace rar {

// The volumes of a set, opened when read and never more than a few at once.
class RarVolumeFiles {
public:
    std::shared_ptr<RarInput> Add(const std::string& path, uint64_t size);
    // A volume already open, as bytes in memory.
    void AddOpen(const std::string& name, std::shared_ptr<RarInput> input);
    std::size_t Count() const { return m_paths.size(); }
    const std::string& Path(std::size_t i) const { return m_paths[i]; }
    std::shared_ptr<RarInput> Volume(std::size_t i) const { return m_inputs[i]; }

private:
    class Lazy;
    std::vector<std::string> m_paths;
    std::vector<std::shared_ptr<RarInput>> m_inputs;
    std::shared_ptr<std::vector<Lazy*>> m_open = std::make_shared<std::vector<Lazy*>>();
};

// One part of a file: its header in one volume, and that volume.
struct RarPart {
    std::size_t volume = 0;
    RarHeader header;
};

// One file as the set holds it: its parts in every volume joined, never none.
struct SetEntry {
    const RarHeader& first() const { return parts.front().header; }
    const RarHeader& last() const { return parts.back().header; }
    std::vector<RarPart> parts;
    bool continuesFromMissing = false;  // begins in a volume we do not have
    bool incomplete = false;            // its data runs into a volume or bytes we do not have
    std::string missingVolume;          // the volume it needs, when one is missing
};

struct SetScan {
    std::shared_ptr<RarVolumeFiles> files = std::make_shared<RarVolumeFiles>();
    std::vector<std::string> volumes;  // paths, first to last
    // In the order of the archive; grown without moving what it holds: a set of
    // many files never holds them twice.
    std::deque<SetEntry> entries;
    RarFormat format = RarFormat::Unknown;
    bool solid = false;
    bool damaged = false;  // a header could not be read; the entries before it stand
    bool inPlace = true;   // its volumes are archives a decoder may read as they are
};

// Walks the headers of every volume of the set; data is never read. A later volume
// starts again from the first one when that is beside it. Ends the run with
// RarExitOpen when the archive cannot be read at all, RarExitWrongPassword when its
// headers are encrypted with another password.
SetScan ScanSet(RarRun& run);

// The password source of a reader for the run.
RarHeaderPassword HeaderPasswordOf(RarRun& run);

}  // namespace rar
