#include "PercentLines.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace hdiutil {

diskimage::UnpackProgress percentLines(bool asked)
{
    if (!asked)
        return {};
    // One line per whole percent at most: the caller redraws on each. The
    // copies handed to the stages of a verb share what was printed.
    return [printed = std::make_shared<int>(-1)](uint64_t done, uint64_t total) {
        const int percent = total ? int(std::min<uint64_t>(done, total) * 100 / total) : 0;
        if (percent <= *printed)
            return;
        *printed = percent;
        std::printf("PERCENT:%d\n", percent);
        std::fflush(stdout);
    };
}

}  // namespace hdiutil
