// Runs the engine's own command line on arbitrary bytes: "x" into a scratch folder,
// overwriting or keeping what an earlier entry of the same name made, as the first
// byte says; then the folder goes. Encrypted entries are passed over ("-p-"): key
// derivation would only slow the fuzzer down.

#include "CommandData.h"
#include "RemoveTree.h"
#include "Unrar.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string& scratchFolder()
{
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rar_extract_fuzzer.XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return pattern;
    }();
    return folder;
}

int answerAll(unsigned int, unsigned long long, unsigned long long, unsigned long long)
{
    return 0;
}

bool writeAll(const std::string& path, const uint8_t* data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd == -1)
        return false;
    bool written = true;
    while (written && size > 0) {
        const ssize_t n = ::write(fd, data, size);
        written = n > 0;
        if (written) {
            data += n;
            size -= std::size_t(n);
        }
    }
    return ::close(fd) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string archive = scratchFolder() + "/fuzz.rar";
    const std::string into = scratchFolder() + "/out/";
    if (!writeAll(archive, data + 1, size - 1))
        std::abort();
    std::vector<std::string> args = {"Halcyon", "x", "-y", "-p-", (data[0] & 1) ? "-o-" : "-o+", archive, into};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    rar::CommandData options;
    options.HookProc = answerAll;
    {
        rar::Unrar runner(&options);
        (void)runner.Run(int(args.size()), argv.data());
    }
    halcyon::test::removeTree(into);
    return 0;
}
