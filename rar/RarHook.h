#pragma once
// The messages a run sends to its caller, and the procedures that receive them.

#include <cstdint>

namespace rar {

enum RarHookMessage : unsigned int {
    RarHookProgress = 1,        // P1: bytes of the block about to be passed on
    RarHookNeedPassword = 2,    // never sent: this engine cannot decrypt
    RarHookListItem = 3,        // P1: 0 file entry, 1 service header; P2: SenseHeader*
    RarHookCreatingItem = 4,    // P1: path of a folder made, or a file or link about to be written
    RarHookPreviousVolume = 6,  // P2: name of an entry that begins in a missing earlier volume
    RarHookEntryFailed = 7,     // P1: RarEntryFailure, and the system's error number shifted left
                                // by 8 where there is one; P2: the entry's name
};

// Why one entry of an extraction did not come out.
enum RarEntryFailure : unsigned int {
    RarEntryDamaged = 1,        // its data or its header does not check out, or is cut short
    RarEntryCannotOpen = 2,     // encrypted, or packed in a way this engine cannot decode
    RarEntryLeadsOut = 3,       // a link whose target leads out of the destination
    RarEntryNotCreated = 4,     // the destination refused the item
    RarEntryNotWritten = 5,     // writing its data failed
    RarEntryMissingVolume = 6,  // it runs into, or comes from, a volume that is not there
};

// message, P1, the options record of the run, P2; -1 stops the run.
using RarHookProc = int (*)(unsigned int message, unsigned long long p1, unsigned long long options,
                            unsigned long long p2);
// A block of decoded data and its size; 0 stops the run.
using RarHookDataProc = int (*)(unsigned char* block, unsigned int size);

}  // namespace rar
