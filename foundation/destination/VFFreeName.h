#pragma once
// Names an item takes beside another of its name: "a 2.txt", "a 3.txt", as
// files copied side by side are named; and the moves that claim them, which
// never replace what is there.

#include <string>

// "stem N.ext", or "name N" without an extension (a leading dot is no
// extension's).
std::string VFNumberedName(const std::string& name, int counter);

// Moves the item `fromName` of `fromFolder` into `intoFolder` under `name`,
// or the first numbered name that is free: the move itself claims the name.
// False (errno set) where none could be had; `placed` gets the name taken.
bool VFMoveToFreeName(int fromFolder, const std::string& fromName, int intoFolder, const std::string& name,
                      std::string* placed = nullptr);

// Every item left in `folder` moves into `parent` under a free name: what
// another put in a hidden folder of ours is not lost with it.
void VFMoveOutLeftovers(int folder, int parent);
