#pragma once
// Attached images live as private folders under the application's cache:
// .temp/attached/diskN-XXXXXX (mode 0700). The folder is the "dev-entry"
// and exists exactly while the image is attached; it records the process
// that asked for it, so that attachments of a vanished owner are swept.

#include <string>
#include <sys/types.h>

namespace diskimage {

class Attachments {
public:
    // The folder that holds every attachment, made on demand.
    static std::string rootFolder();
    // A new attachment folder owned by the given process.
    static std::string create(pid_t owner);
    // Removes attachments whose owner is gone.
    static void sweep();
    // True when the path names an attachment folder (not a path below one).
    static bool isAttachment(const std::string& devEntry);
    // Removes the attachment; false when the path is not one or removal failed.
    static bool detach(const std::string& devEntry);
    // The file inside an attachment that records the owner.
    static constexpr char kOwnerFile[] = ".owner";
    // A working image attached in place names its volume folder here.
    static constexpr char kLinkedVolumeFile[] = ".volume";
};

}  // namespace diskimage
