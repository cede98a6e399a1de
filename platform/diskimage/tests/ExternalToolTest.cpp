// A peer program run for an image costs no more than the image holds: past
// a limit on what it writes or on its memory, or when its output shows it
// making more than the image can hold, its whole group is stopped at once
// and the run fails naming the limit.

#include "DiskImageTestUtil.h"
#include "ExternalTool.h"
#include "ImageError.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace ditest;

namespace {

// A Python stand-in for a peer: `body` runs after it noted its pid.
std::vector<std::string> standIn(const std::string& pidFile, const std::string& body)
{
    return {"python3", "-c", "import os, time\nopen('" + pidFile + "', 'w').write(str(os.getpid()))\n" + body};
}

bool stillRuns(const std::string& pidFile)
{
    const int pid = std::atoi(halcyon::test::readFile(pidFile).c_str());
    return pid > 0 && ::kill(pid, 0) == 0;
}

}  // namespace

TEST(ExternalTool, APeerPastItsLimitIsStoppedAndNamed)
{
    TempFolder tmp;
    const std::string pidFile = tmp.file("pid");
    diskimage::ToolLimits writing;
    writing.writtenBytes = 1 << 20;
    diskimage::ToolLimits memory;
    memory.memoryBytes = 32 << 20;
    const auto tooMany = [](const std::string& line) {
        if (line == "item 3")
            throw diskimage::ImageError("the volume names more items than it can hold (2)");
    };
    // Each goes past its limit, then would wait a minute.
    const struct {
        const char* name;
        std::string body;
        diskimage::ToolLimits limits;
        diskimage::ToolLineFunction onLine;
        std::string reason;
    } cases[] = {
        {"writes", "open('" + tmp.file("out") + "', 'wb').write(b'0' * (2 << 20))\ntime.sleep(60)", writing, {},
         "python3 wrote more than the image holds (1048576 bytes)"},
        {"grows", "x = b'm' * (96 << 20)\ntime.sleep(60)", memory, {},
         "python3 needed more memory than the image can call for (33554432 bytes)"},
        {"names too much", "for i in range(1, 5): print('item', i, flush=True)\ntime.sleep(60)", {}, tooMany,
         "the volume names more items than it can hold (2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        try {
            diskimage::runTool(standIn(pidFile, c.body), c.onLine, c.limits);
        } catch (const diskimage::ImageError& e) {
            reason = e.what();
        }
        EXPECT_EQ(reason, c.reason);
        EXPECT_FALSE(stillRuns(pidFile));
    }
}

// Progress is told the bytes written as they grow, and a program within
// its limits runs to its end: the stand-in ends once progress has seen
// all it wrote.
TEST(ExternalTool, ProgressFollowsTheBytesWritten)
{
    TempFolder tmp;
    const std::string gate = tmp.file("seen");
    diskimage::ToolLimits limits;
    limits.writtenBytes = 8 << 20;
    uint64_t seen = 0;
    limits.progress = [&](uint64_t written) {
        seen = std::max(seen, written);
        if (seen >= 3000000)
            halcyon::test::writeFile(gate, "");
    };
    const diskimage::ToolResult r = diskimage::runTool(
        standIn(tmp.file("pid"), "open('" + tmp.file("out") + "', 'wb').write(b'0' * 3000000)\n"
                                 "while not os.path.exists('" + gate + "'): time.sleep(0.01)"),
        {}, limits);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_GE(seen, 3000000u);
}

// 7z's report of a volume it cannot open names the file it was given
// first: the reason is its words, never that path (often in the cache).
TEST(ExternalTool, AFailureReasonIsInWordsNotTheInputsPath)
{
    const std::string input = "/home/u/.cache/Halcyon/.temp/attached/x/.halcyon-image";
    const std::string output = "Extracting archive: " + input + "\nERROR: " + input + "\n" + input
                             + "\nOpen ERROR: Cannot open the file as [Udf] archive\n\n\nERRORS:\nUnsupported feature\n"
                               "WARNINGS:\nThere are data after the end of archive\n\nCan't open as archive: 1\n";
    EXPECT_EQ(diskimage::toolFailureReason(output, {"7z", "x", "-tudf", input}),
              "Cannot open the file as [Udf] archive: Unsupported feature");
    // Named items it could not unpack are no failure of the run: they come back by name.
    const std::vector<diskimage::FailedItem> failed = diskimage::runSevenZip(
        {"python3", "-c", "import sys\nprint('- a.txt')\nprint('ERROR: Data Error : Other/inner.txt')\nsys.exit(2)"});
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].path, "Other/inner.txt");
    EXPECT_EQ(failed[0].why, "its data is damaged");
}
