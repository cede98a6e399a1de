#include "PercentLines.h"

#include <cstdio>

namespace hdiutil {

diskimage::UnpackProgress percentLines(bool asked)
{
    if (!asked)
        return {};
    // One line per whole percent at most: the caller redraws on each.
    return [printed = -1](uint64_t done, uint64_t total) mutable {
        const int percent = total ? int(std::min<uint64_t>(done, total) * 100 / total) : 0;
        if (percent <= printed)
            return;
        printed = percent;
        std::printf("PERCENT:%d\n", percent);
        std::fflush(stdout);
    };
}

}  // namespace hdiutil
