#pragma once
// The messages a run sends to its caller, and the procedures that receive them.

#include <cstdint>

namespace rar {

enum RarHookMessage : unsigned int {
    RarHookProgress = 1,        // P1: bytes of the block about to be passed on
    RarHookNeedPassword = 2,    // P1: 1 an entry (P2 its name), 2 the archive's headers
    RarHookListItem = 3,        // P1: 0 file entry, 1 service header; P2: SenseHeader*
    RarHookCreatingItem = 4,    // P1: path of a folder made, or a file or link about to be written
    RarHookPreviousVolume = 6,  // P2: name of an entry that begins in a missing earlier volume
    RarHookEntryFailed = 7,     // P1: a RarEntryFailure*, an entry asked for and not made
};

// Why an entry asked for was not made.
enum RarEntryReason : int {
    RarReasonDamaged = 1,        // its data or its header is broken, or cut short
    RarReasonWrongPassword = 2,  // no password, or not the right one
    RarReasonMissingVolume = 3,  // detail: the volume it needs
    RarReasonUnsupported = 4,    // detail: what cannot be read here
    RarReasonOutside = 5,        // a link that leads out of the destination, or a climbing name
    RarReasonNotMade = 6,        // detail: what it is (a Windows junction)
    RarReasonCannotCreate = 7,   // detail: the system's words
};

struct RarEntryFailure {
    const char* name;  // as the listing gives it
    RarEntryReason reason;
    const char* detail;  // may be empty, never null
};

// message, P1, the options record of the run, P2; -1 stops the run.
using RarHookProc = int (*)(unsigned int message, unsigned long long p1, unsigned long long options,
                            unsigned long long p2);
// A block of decoded data and its size; 0 stops the run.
using RarHookDataProc = int (*)(unsigned char* block, unsigned int size);

}  // namespace rar
