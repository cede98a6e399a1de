#pragma once
// What one run carries through its steps: the options and its own result.

#include "CommandData.h"
#include "RarCrypt.h"
#include "RarExitCode.h"

#include <cstring>
#include <string>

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

    // The password for encrypted headers: the hook is asked while there is none, and
    // whatever the buffer then holds is used.
    std::string HeaderPassword()
    {
        if (cmd.Password[0] == '\0')
            Hook(RarHookNeedPassword, 2, 0);
        return PasswordText();
    }
    // The password for an encrypted entry. Without "-y" it is asked for every entry.
    std::string EntryPassword(const std::string& name)
    {
        if (!cmd.AllYes)
            std::memset(cmd.Password, 0, sizeof cmd.Password);
        if (cmd.Password[0] == '\0')
            Hook(RarHookNeedPassword, 1, reinterpret_cast<unsigned long long>(name.c_str()));
        return PasswordText();
    }
    std::string PasswordText() const { return std::string(cmd.Password, strnlen(cmd.Password, sizeof cmd.Password)); }
    // Tells the caller an entry is not made; the run goes on.
    void EntryFailed(const std::string& name, RarEntryReason reason, const std::string& detail = {})
    {
        RarEntryFailure failure{name.c_str(), reason, detail.c_str()};
        if (cmd.HookProc)
            (void)cmd.HookProc(RarHookEntryFailed, reinterpret_cast<unsigned long long>(&failure),
                               reinterpret_cast<unsigned long long>(&cmd), 0);
    }

    CommandData& cmd;
    RarErrorState errors;
    RarKeyCache keys;
};

void ListArchive(RarRun& run);
void ExtractArchive(RarRun& run);

}  // namespace rar
