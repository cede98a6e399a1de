#pragma once
// What a half-done command leaves behind, cleared however the command ends.
// start() forks a small watcher that learns which paths are unfinished and
// which process groups run peer programs; when the command goes away
// without having finished them (a signal, a crash, a kill -9, its caller
// gone), the watcher stops those programs and removes the paths.
// Without start() every call is a no-op, so the library behaves the same
// inside other programs.

#include <string>
#include <sys/types.h>

namespace diskimage {

class ScratchGuard {
public:
    // Starts the watcher; call while the process has one thread.
    static void start();
    // After a normal end: nothing is left to clear; waits for the watcher.
    static void stop();

    // A path removed by the watcher unless finished() follows.
    static void unfinished(const std::string& path);
    static void finished(const std::string& path);
    // A process group of a peer program, killed before any path is removed.
    static void watchGroup(pid_t group);
    static void forgetGroup(pid_t group);

    // Gone, or dead and waiting for its parent to collect it.
    static bool processEnded(pid_t pid);
};

}  // namespace diskimage
