#pragma once
// Runs the peer programs the command leans on (xorriso, genisoimage, 7z)
// without a shell, with their output kept for the reason of a failure.
// Each runs in a process group of its own that dies with the command
// (PR_SET_PDEATHSIG), and the scratch guard stops it if the command ends
// abnormally, so nothing goes on writing into a folder that is removed.

#include <functional>
#include <string>
#include <vector>

namespace diskimage {

struct ToolResult {
    int status = -1;
    std::string output;  // standard output and standard error, at most 64 KiB kept
};

// Told each line of output as it comes, without its line end.
using ToolLineFunction = std::function<void(const std::string& line)>;

// Throws ImageError naming the program when it is not installed.
ToolResult runTool(const std::vector<std::string>& argv, const ToolLineFunction& onLine = {});
// Runs and throws ImageError with the tool's reason when it fails.
void runToolOrFail(const std::vector<std::string>& argv);

// The reason in a peer's output: its first line reporting a failure
// ("xorriso : FAILURE : ..."), else its last line.
std::string toolFailureReason(const std::string& output);

}  // namespace diskimage
