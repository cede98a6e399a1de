#pragma once
// Runs the peer programs the command leans on (xorriso, genisoimage, 7z)
// without a shell, with their output kept for the reason of a failure.
// Each runs in a process group of its own that dies with the command
// (PR_SET_PDEATHSIG), and the scratch guard stops it if the command ends
// abnormally, so nothing goes on writing into a folder that is removed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace diskimage {

struct ToolResult {
    int status = -1;
    // The signal that ended the program ("SIGSEGV"), or the one it reports
    // having caught before it gave up; empty when it ended by itself.
    std::string signal;
    std::string output;  // standard output and standard error, at most 64 KiB kept
};

// How often a program that writes something anew is run when it keeps
// dying by a signal: peers crash now and then on inputs they take the next
// time, and a clear failure after that few runs costs little.
inline constexpr int kToolAttempts = 3;

// Told each line of output as it comes, without its line end. An exception
// it throws stops the program, and the run fails with its text.
using ToolLineFunction = std::function<void(const std::string& line)>;

// What one run of a peer program may cost, by what its input holds:
// passing a limit stops the program's whole group at once, and the run
// fails naming the limit.
struct ToolLimits {
    // Bytes it writes, to files and to its output together, as the kernel counts them.
    uint64_t writtenBytes = UINT64_MAX;
    // Its resident memory.
    uint64_t memoryBytes = UINT64_MAX;
    // Told the bytes written so far, a few times a second.
    std::function<void(uint64_t written)> progress;
};

// Throws ImageError naming the program when it is not installed, and when
// it was stopped by a limit or by `onLine`.
ToolResult runTool(const std::vector<std::string>& argv, const ToolLineFunction& onLine = {},
                   const ToolLimits& limits = {});
// Runs and throws ImageError with the tool's reason when it fails. With
// `freshStart`, a run that dies by a signal is tried again, after
// `freshStart` has removed what it half wrote, up to kToolAttempts runs;
// the failure then names the program and the signal.
void runToolOrFail(const std::vector<std::string>& argv, const std::function<void()>& freshStart = {},
                   const ToolLimits& limits = {}, const ToolLineFunction& onLine = {});

// The reason in a peer's output: its first line reporting a failure
// ("xorriso : FAILURE : ..."), else its last line. A line that only names
// one of `argv` (7z's "ERROR: PATH") says nothing of the cause and is
// passed over; 7z's list of errors after "ERRORS:" is added to its reason.
std::string toolFailureReason(const std::string& output, const std::vector<std::string>& argv = {});

// An item a peer names as not unpacked while the others came out, and why, in words.
struct FailedItem {
    std::string path;  // as the peer names it, below its output folder
    std::string why;
};
// Runs 7z to unpack, as runToolOrFail does, except that a run that names
// the items it could not unpack (its "ERROR: Data Error : PATH" lines) is
// kept: those items are returned. So is a run whose only errors are the
// volume's, where it unpacked as many items as `expectedItems`, the count
// of a walk of the volume that hid items from it.
std::vector<FailedItem> runSevenZip(const std::vector<std::string>& argv, const ToolLimits& limits = {},
                                    const ToolLineFunction& onLine = {},
                                    std::optional<uint64_t> expectedItems = std::nullopt);

}  // namespace diskimage
