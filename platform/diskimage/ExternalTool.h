#pragma once
// Runs the peer programs the command leans on (xorriso, genisoimage, 7z)
// without a shell, with their output kept for the reason of a failure.

#include <string>
#include <vector>

namespace diskimage {

struct ToolResult {
    int status = -1;
    std::string output;  // standard output and standard error, at most 64 KiB kept
};

// Throws ImageError naming the program when it is not installed.
ToolResult runTool(const std::vector<std::string>& argv);
// Runs and throws ImageError with the tool's last output line when it fails.
void runToolOrFail(const std::vector<std::string>& argv);

}  // namespace diskimage
