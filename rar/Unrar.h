#pragma once
// Runs one command line of the RAR engine adapter on the calling thread.
//
//   rar::CommandData options;
//   options.HookProc = hook;
//   options.HookOwner = owner;
//   rar::Unrar runner(&options);
//   rar::RarExitCode code = runner.Run(argc, argv);  // argv[0] is not read
//
// Commands: "l" and "v" list (reporting RarHookListItem), "x" and "e" extract with and
// without folders, "t" tests, "p" prints to standard output, "i" reads without writing.
// A run keeps no state outside its options record: runs on several threads may overlap.

#include "CommandData.h"
#include "RarExitCode.h"

namespace rar {

class Unrar {
public:
    explicit Unrar(CommandData* options) : m_options(options) {}
    ~Unrar() { m_options = nullptr; }
    Unrar(const Unrar&) = delete;
    Unrar& operator=(const Unrar&) = delete;

    RarExitCode Run(int argc, char** argv);

private:
    CommandData* m_options;
};

}  // namespace rar
