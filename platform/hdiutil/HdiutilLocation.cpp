/*
 * Finds the hdiutil program: the environment's choice first, then the installed one, then the
 * build's.
 */
#include "HdiutilLocation.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace halcyon {

std::string hdiutilCommandPath()
{
    if (const char* overridden = std::getenv("HALCYON_HDIUTIL"); overridden && *overridden)
        return overridden;
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        // readlink() adds no terminator, hence the explicit length. A program at /usr/bin/app
        // leads to /usr/bin/../libexec/halcyon/hdiutil.
        std::string folder(self, std::size_t(n));
        folder.erase(folder.find_last_of('/'));
        const std::string installed = folder + "/../libexec/halcyon/hdiutil";
        if (::access(installed.c_str(), X_OK) == 0)
            return installed;
    }
    return HALCYON_HDIUTIL_BUILD_PATH;
}

}  // namespace halcyon
