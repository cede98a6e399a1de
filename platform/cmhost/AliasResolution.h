#pragma once
// Resolving a selection item: an alias here is the item's native path, and
// it resolves while the item exists, to a path the plug-in can use (a
// stand-in where the path is not UTF-8, NativePaths.h). The catalog flags
// carry the folder bit.

#include "AEDescriptor.h"

namespace cm {

inline constexpr OSStatus fnfErr = -43;
inline constexpr std::uint16_t kFSNodeIsDirectoryMask = 0x10;

// The item's absolute path and catalog node flags; fnfErr when it is gone,
// paramErr when the descriptor holds no path.
OSStatus resolveAlias(const AEDesc& alias, QString* path, std::uint16_t* nodeFlags);

}  // namespace cm
