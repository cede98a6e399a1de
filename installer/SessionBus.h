#pragma once
// Tells the session bus that the service files changed. The bus daemon
// watches only the service folders that existed when it started, and it
// keeps the service file it last started the host from: once the
// installation has removed that file (an all-users copy replacing the
// user's, or an uninstall), the next start of the host failed with
// "ServiceUnknown", and only the one after it found the new file.
// Reloading the bus's configuration reads the folders anew.

namespace SessionBus {

// Asks the session bus to reload its configuration; nothing when there is
// no session bus.
void reloadServiceFiles();

}  // namespace SessionBus
