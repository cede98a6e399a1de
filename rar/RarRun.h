#pragma once
// What one run carries through its steps: the options and its own result.

#include "CommandData.h"
#include "RarExitCode.h"

namespace rar {

struct RarRun {
    explicit RarRun(CommandData& command) : cmd(command) {}

    // Sends a report; ends the run with RarExitAborted when the hook answers -1, or
    // when there is no hook for anything but a written block.
    void Hook(RarHookMessage message, unsigned long long p1, unsigned long long p2)
    {
        if (!cmd.HookProc) {
            if (message == RarHookProgress)
                return;
            throw RarExit{RarExitAborted};
        }
        if (cmd.HookProc(message, p1, reinterpret_cast<unsigned long long>(&cmd), p2) == -1)
            throw RarExit{RarExitAborted};
    }
    // A block of decoded data is about to be passed on.
    void Block(const void* data, std::size_t size)
    {
        Hook(RarHookProgress, size, 0);
        if (cmd.HookDataProc &&
            cmd.HookDataProc(static_cast<unsigned char*>(const_cast<void*>(data)), unsigned(size)) == 0)
            throw RarExit{RarExitAborted};
    }

    CommandData& cmd;
    RarErrorState errors;
};

void ListArchive(RarRun& run);
void ExtractArchive(RarRun& run);

}  // namespace rar
