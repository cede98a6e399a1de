// hdiutil: the disk-image command that the application runs in place of the
// Mac's own: same verbs, same property-list keys, no mounting.

#include "Attachments.h"
#include "CommandLine.h"
#include "ImageError.h"
#include "ScratchGuard.h"

#include <cstdio>
#include <map>
#include <sys/resource.h>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("Usage: hdiutil <verb> <options>\n"
                   "verbs: attach, detach, imageinfo, create, convert, resize, makehybrid\n", stderr);
        return 1;
    }
    const std::string verb = argv[1];
    const std::map<std::string, void (*)(hdiutil::CommandLine&)> verbs = {
        {"imageinfo", hdiutil::runImageInfo}, {"attach", hdiutil::runAttach}, {"detach", hdiutil::runDetach},
        {"create", hdiutil::runCreate},       {"convert", hdiutil::runConvert}, {"resize", hdiutil::runResize},
        {"makehybrid", hdiutil::runMakeHybrid},
    };
    const auto it = verbs.find(verb);
    if (it == verbs.end()) {
        std::fprintf(stderr, "hdiutil: %s: unknown verb\n", verb.c_str());
        return 1;
    }
    // Unpacking holds one folder open per level of a deep volume.
    rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // Before any thread or scratch file: whatever this run leaves unfinished
    // goes, however it ends.
    diskimage::ScratchGuard::start();
    int status = 0;
    try {
        diskimage::Attachments::sweep();
        hdiutil::CommandLine line(verb, std::vector<std::string>(argv + 2, argv + argc));
        it->second(line);
    } catch (const std::exception& e) {
        std::string reason = e.what();
        for (char& c : reason)
            if (c == '\n' || c == '\r')
                c = ' ';
        std::fflush(stdout);
        std::fprintf(stderr, "hdiutil: %s failed - %s\n", verb.c_str(), reason.c_str());
        status = 1;
    }
    if (status == 0 && std::fflush(stdout) != 0)
        status = 1;
    diskimage::ScratchGuard::stop();
    return status;
}
