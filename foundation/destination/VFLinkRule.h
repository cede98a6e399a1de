#pragma once
// The one rule of where a symbolic link made from an archive may point:
// inside the destination, whatever links it meets on its way there. Its
// target must be relative and climb only at its start, no higher than the
// destination: "../x" from a folder below is fine, "sub/../.." is not, since
// "sub" may itself be a link (made earlier by the same archive) that leads
// elsewhere, and every ".." after it climbs from wherever that leads.

#include <cstddef>
#include <string_view>

namespace VFLinkRule {

// `depth`: the folders between the destination and the link.
bool linkStaysInside(std::size_t depth, std::string_view target);

}  // namespace VFLinkRule
