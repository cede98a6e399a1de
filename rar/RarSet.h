#pragma once
// The files of a volume set as our header reader finds them, before any data is read.

#include "CommandData.h"
#include "RarHeaders.h"

#include <string>
#include <vector>

namespace rar {

// One file as the set holds it: its parts in every volume joined.
struct SetEntry {
    RarHeader first;
    RarHeader last;
    bool continuesFromMissing = false;  // begins in a volume we do not have
    bool incomplete = false;            // its data runs into a volume or bytes we do not have
    bool volumeMissing = false;         // it is incomplete for want of the next volume
};

struct SetScan {
    std::vector<std::string> volumes;  // paths, first to last
    std::vector<SetEntry> entries;     // in the order of the archive
    RarFormat format = RarFormat::Unknown;
    bool damaged = false;  // a header could not be read; the entries before it stand
};

// Walks the headers of every volume of the set; data is never read. A later volume
// starts again from the first one when that is beside it. Ends the run with
// RarExitOpen when the archive cannot be read at all (setting HeadersEncrypted when
// that is why).
SetScan ScanSet(CommandData& cmd);

}  // namespace rar
