#pragma once
// Where a run writes: below its destination folder and nothing outside it. Every item is
// made through the one destination of the extraction (VFDestination): names walked
// component by component without following links, each item made new and recorded, and
// taken back by that record alone where its entry fails. A caller that places the items
// itself hands its own destination in (RAROptions); a run of its own enters the folders it
// finds, as a command-line extraction does, and leaves the items it finds to the
// overwrite rule: one is replaced only by a complete item (VFDestination::replace).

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
    // caller's destination, the folder must lie below its root. A run of its own leaves
    // an earlier item of its own of a name as it is (EEXIST), for the overwrite rule to
    // judge. False: it cannot be had.
    bool Open(RarRun& run, const std::string& folder);
    // The folders' modes and dates still to set, where the destination is the run's own
    // (a caller's is the caller's to finish).
    void Finish();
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
    VFDestination::Result MakeFolder(const Parts& parts, int* error, const VFDestination::FolderLater* later);
    VFDestination::Result MakeLink(const Parts& parts, const std::string& target, int* error);
    VFDestination::Result MakeHardLink(const Parts& parts, const Parts& target, int* error);
    // The item `make` makes under a fresh name takes the place of the item there once
    // `make` succeeded; a folder takes the place of a file or a link only.
    VFDestination::Result Replace(const Parts& parts, const VFDestination::Make& make, int* error);
    // A second name of the run's own item of `target` in place of the item there.
    VFDestination::Result ReplaceByHardLink(const Parts& parts, const Parts& target, int* error);
    int OpenMade(const Parts& parts, int flags);
    // From within a make function: the item just made is the file open as `fd`, to be
    // taken back should the function fail.
    void MadeFrom(int fd) { m_destination->madeFrom(fd); }

private:
    Parts Full(const Parts& parts) const;
    Parts Full(const Parts& parts, std::size_t count) const;

    std::string m_path;
    std::unique_ptr<VFDestination> m_own;
    VFDestination* m_destination = nullptr;
    // The destination folder's components below the caller's root.
    Parts m_base;
};

}  // namespace rar
