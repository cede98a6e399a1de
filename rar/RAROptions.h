#pragma once
// The options of one run. A record serves one command and is never reused.

#include "RarHook.h"

#include <functional>
#include <string>

class VFDestination;

namespace rar {

// How a caller that shows the archive's entries itself shows one.
enum class RarEntryView { Shown, Hidden, TooDeep };

struct RAROptions {
    char Command[16] = {};        // the parsed command in capitals: "X", "L", "LT"
    char Password[128] = {};      // "-p" or the hook; at most 127 bytes and a zero
    bool AllYes = false;          // "-y": assume yes on all queries
    // Reports of the run; every report but written blocks stops the run without a hook.
    RarHookProc HookProc = nullptr;
    RarHookDataProc HookDataProc = nullptr;  // optional: sees every decoded block
    void* HookOwner = nullptr;               // for the caller; never read here
    // A caller that places each item itself: an entry whose name climbs ("a/../b") is
    // reported as leading outside (RarReasonOutside) instead of written where the
    // climb leaves it.
    bool KeepClimbingNamesOut = false;
    // Where set, every item is made through it (the caller's extraction, which records
    // what the run made and sends aside what would meet another's item); the run's
    // destination folder lies below its root. Never owned here.
    VFDestination* Destination = nullptr;
    // Where set, the caller's word on each entry an extraction's names reach, by its name
    // and whether it is a folder: one it does not show is passed over as if the archive
    // did not hold it, and one it leaves out for the depth or length of its path is
    // refused as too long, as such a path below the destination is (RarReasonCannotCreate).
    std::function<RarEntryView(const std::string& name, bool folder)> EntryView;
    // Set by a run that met an archive whose headers are encrypted, so that a caller
    // can tell why it asked for a password or failed.
    bool HeadersEncrypted = false;
};

}  // namespace rar
