/*
 * Walks the target part by part, counting `depth` down for each leading ".." and refusing one that
 * comes after a named part.
 */
#include "VFLinkRule.h"

#include "VFPathRule.h"

namespace VFLinkRule {

bool linkStaysInside(std::size_t depth, std::string_view target)
{
    if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos
        || target.size() >= VFPathRule::kMaxPathBytes)
        return false;
    bool climbing = true;
    for (std::size_t start = 0; start <= target.size();) {
        std::size_t slash = target.find('/', start);
        if (slash == std::string_view::npos)
            slash = target.size();
        const std::string_view part = target.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // At depth 2, "../../x" passes and "../../../x" fails on its third ".."; "a/../b"
            // fails at any depth.
            if (!climbing || depth == 0)
                return false;
            --depth;
            continue;
        }
        climbing = false;
    }
    return true;
}

}  // namespace VFLinkRule
