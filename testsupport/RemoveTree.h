#pragma once
// Removes a folder and everything below it, however deep: the walk keeps its
// own stack of names and at most two descriptors open, so neither the call
// stack, the descriptor limit nor PATH_MAX bounds the depth it can remove.
// Plain POSIX, so fuzz targets can use it too.

#include <string>

namespace halcyon::test {

// Folders below are made writable first; symbolic links are removed, never
// followed. False when anything was left.
bool removeTree(const std::string& path);

}  // namespace halcyon::test
