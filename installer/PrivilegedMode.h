#pragma once
// The installer's privileged mode: the two steps that need administrator
// rights, started through pkexec (or directly by root) with fixed verbs:
//
//   PluginInstaller --privileged install BUNDLE [--root DIR]
//   PluginInstaller --privileged remove BUNDLE-FILE-NAME [--root DIR]
//
// "install" puts a copy of BUNDLE (a folder path) in the all-users place,
// replacing the one there; "remove" removes the all-users copy of that name
// and what its installation placed. --root makes DIR stand for "/" (for
// tests) and is refused under pkexec. Exit status 0 on success, 1 when the
// step failed, 2 for arguments it does not take.

#include <QStringList>

namespace PrivilegedMode {

inline constexpr int succeeded = 0;
inline constexpr int failed = 1;
inline constexpr int badArguments = 2;

int run(const QStringList& arguments);

}  // namespace PrivilegedMode
