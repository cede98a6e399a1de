#pragma once
// Names of the volumes of a set, by the numbering scheme its main header gives.

#include <string>

namespace rar {

// "a.part01.rar" -> "a.part02.rar" (new scheme); "a.rar" -> "a.r00" -> "a.r01" (old).
std::string NextVolumeName(const std::string& path, bool newNumbering);
// The volume before this one; the path itself for a first volume.
std::string PreviousVolumeName(const std::string& path, bool newNumbering);
// The name the first volume of the set has, seen from any of its volumes.
std::string FirstVolumeName(const std::string& path, bool newNumbering);

}  // namespace rar
