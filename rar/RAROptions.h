#pragma once
// The options of one run. A record serves one command and is never reused.

#include "RarHook.h"

#include <string>

namespace rar {

// Where the items at the top of the destination go, for a caller that has the run write
// straight into a folder holding items of its own: each is made under a name new there (never
// over, into or through another item), or in another folder that the caller chose for it.
class RarTopItems {
public:
    virtual ~RarTopItems() = default;
    // The folder an item of this name at the top goes into, and whether its name must be
    // new there (made only where nothing has it).
    virtual int FolderFor(const std::string& name, bool* mustBeNew) = 0;
    // The item of a new name was made; Removed: it was removed again, its entry having failed.
    virtual void Made(const std::string& name) = 0;
    virtual void Removed(const std::string& name) = 0;
    // A new name was found taken: its items go where FolderFor says from now on. False,
    // with errno, where they have nowhere to go.
    virtual bool Taken(const std::string& name) = 0;
};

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
    // Where set, asked for every item at the top of the destination; never owned here.
    RarTopItems* TopItems = nullptr;
    // Set by a run that met an archive whose headers are encrypted, so that a caller
    // can tell why it asked for a password or failed.
    bool HeadersEncrypted = false;
};

}  // namespace rar
