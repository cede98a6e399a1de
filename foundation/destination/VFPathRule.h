#pragma once
// The one rule of where an archive's path may lead below a destination:
// nowhere above it (no ".." at all), nothing the system would read as
// another name (a NUL), nothing deeper or longer than the system can open.
// "." and empty components are dropped; a path that leaves nothing names
// the destination itself, which no entry can be made as.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace VFPathRule {

// Deeper paths below the destination are refused: the system opens no
// longer path, and nothing else could reach what lies there.
inline constexpr std::size_t kMaxPathBytes = 4096;
inline constexpr std::size_t kMaxLevels = 1024;

enum class Placement { Inside, Outside, TooDeep, Forbidden };

// Takes a path below the destination apart into the names the system gets,
// as bytes. A leading "/" is only a separator here: the path is read below
// the destination whatever it starts with. `parts` is written over in place
// (its strings keep their room), since entries come by the thousand.
Placement place(std::string_view relative, std::vector<std::string>* parts);

// Whether a path this long and this many levels below the destination can be
// extracted at all; callers building paths stop lengthening them beyond.
inline bool fits(std::size_t relativeLength, std::size_t levels)
{
    return relativeLength <= kMaxPathBytes && levels <= kMaxLevels;
}

}  // namespace VFPathRule
