#include "VFPathRule.h"

namespace VFPathRule {

Placement place(std::string_view relative, std::vector<std::string>* parts)
{
    // Each name takes at least one byte and a separator: the length alone
    // settles most.
    if (relative.size() > kMaxPathBytes + 1) {
        parts->clear();
        return Placement::TooDeep;
    }
    // A NUL ends the name the system reads: "..\0x" would be "..".
    if (relative.find('\0') != std::string_view::npos) {
        parts->clear();
        return Placement::Forbidden;
    }
    std::size_t count = 0;
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t slash = relative.find('/', start);
        if (slash == std::string_view::npos)
            slash = relative.size();
        const std::string_view part = relative.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            parts->clear();
            return Placement::Outside;
        }
        if (count < parts->size())
            (*parts)[count].assign(part);
        else
            parts->emplace_back(part);
        ++count;
    }
    parts->resize(count);
    if (count > kMaxLevels)
        return Placement::TooDeep;
    return count == 0 ? Placement::Forbidden : Placement::Inside;
}

}  // namespace VFPathRule
