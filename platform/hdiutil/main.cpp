// hdiutil: the disk-image command that the application runs in place of the
// Mac's own: same verbs, same property-list keys, no mounting.

#include "Attachments.h"
#include "CommandLine.h"
#include "ImageError.h"

#include <cstdio>
#include <map>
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
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
