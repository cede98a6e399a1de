#include "Unrar.h"

#include "RarRun.h"

#include <new>

namespace rar {

RarExitCode Unrar::Run(int argc, char** argv)
{
    // No locale, buffering or signal handlers are touched: a run may be on any thread of
    // an application, and cancelling goes through the hook.
    if (!m_options)
        return RarExitFatal;
    CommandData& cmd = *m_options;
    RarRun run(cmd);
    try {
        if (CommandData::IsConfigEnabled(argc, argv)) {
            cmd.ReadConfig();
            cmd.ParseEnvVar();
        }
        for (int i = 1; i < argc; ++i)
            cmd.ParseArg(argv[i]);
        cmd.ParseDone();
        if (cmd.UsageError())
            return RarExitUsage;
        if (cmd.CommandLetter() == 'L' || cmd.CommandLetter() == 'V')
            ListArchive(run);
        else
            ExtractArchive(run);
    } catch (const RarExit& exit) {
        run.errors.SetErrorCode(exit.code);
    } catch (const std::bad_alloc&) {
        run.errors.SetErrorCode(RarExitMemory);
    } catch (...) {
        run.errors.SetErrorCode(RarExitFatal);
    }
    return run.errors.GetErrorCode();
}

}  // namespace rar
