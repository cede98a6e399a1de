#pragma once
// Where a run writes: below its destination folder and nothing outside it. Every item is
// made through the one destination of the extraction (VFDestination): names walked
// component by component without following links, each item made new and recorded. A
// caller that places the items itself hands its own destination in (RAROptions); a run of
// its own enters the folders it finds, as a command-line extraction does, and leaves the
// items it finds to the overwrite rule. An output file takes its name only once it is
// complete where it replaces an item.

#include "RarRun.h"
#include "VFDestination.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rar {

using Parts = VFDestination::Parts;

// The components an entry is written under: separators at the start, "." and
// everything up to the last ".." are dropped, so the result always stays inside.
std::vector<std::string> ConvertPath(const std::string& name);

class RarDestination {
public:
    // Opens the destination ("" is the working folder), making it where missing; with a
    // caller's destination, the folder must lie below its root. False: it cannot be had.
    bool Open(RarRun& run, const std::string& folder);
    ~RarDestination();

    // The path a report gives for the first count components.
    std::string Display(const Parts& parts, std::size_t count) const;
    // The folder made of the first count components, made where missing unless `make` is
    // false (each one made is reported with RarHookCreatingItem). -1 with errno set when it
    // cannot be had; ELOOP when a component is a link or not the run's own. The
    // descriptor stays the destination's until its next call.
    int Folder(const Parts& parts, std::size_t count, bool make = true);
    // Scratch files of the run are made unnamed here.
    int Root() const;
    // Whether the caller's destination places the items: another's item is never met
    // then, it goes aside.
    bool SetsAside() const { return m_destination && m_destination->others() == VFDestination::Others::SetAside; }

    // As VFDestination's steps, below the destination folder.
    VFDestination::Result Make(const Parts& parts, const VFDestination::Make& make, int* error);
    VFDestination::Result MakeFolder(const Parts& parts, int* error);
    VFDestination::Result MakeLink(const Parts& parts, const std::string& target, int* error);
    VFDestination::Result MakeHardLink(const Parts& parts, const Parts& target, int* error);
    int OpenMade(const Parts& parts, int flags);
    // An item the run put in place of another's is its own too.
    void AdoptMade(const Parts& parts);
    // From within Make: the item just made is the file open as `fd`.
    void MadeFrom(int fd);

private:
    Parts Full(const Parts& parts) const;
    Parts Full(const Parts& parts, std::size_t count) const;

    std::string m_path;
    std::unique_ptr<VFDestination> m_own;
    VFDestination* m_destination = nullptr;
    // The destination folder's components below the caller's root.
    Parts m_base;
};

// A file being written in its folder, under a temporary name where it replaces an
// item, and under its own where the name is free. The folder is the destination's:
// nothing else may walk it between creating and committing the file.
class RarOutputFile {
public:
    RarOutputFile() = default;
    ~RarOutputFile() { Discard(); }
    RarOutputFile(const RarOutputFile&) = delete;
    RarOutputFile& operator=(const RarOutputFile&) = delete;

    // Under a temporary name, for a file that is to replace an item; errno on failure.
    bool Create(int folder, const std::string& name);
    // Under its own name, which nothing may have yet (EEXIST otherwise): written
    // there at once, and removed again unless committed. It is made with `mode`
    // already, so that committing it with the same mode changes none.
    bool CreateFresh(int folder, const std::string& name, uint32_t mode);
    int Descriptor() const { return m_fd; }
    const std::string& TemporaryName() const { return m_temporary; }
    // Gives the file its mode, time and name; replaces what has that name when allowed.
    bool Commit(uint32_t mode, int64_t mtime, bool replace);
    void Discard();

private:
    int m_folder = -1;
    int m_fd = -1;
    std::string m_name;
    std::string m_temporary;  // the name written under until committed
    bool m_fresh = false;     // that name is its own
    uint32_t m_mode = 0;      // the mode it was made with, where fresh
};

// A fresh name in the folder for something about to replace an item.
std::string TemporaryName(int folder);

}  // namespace rar
