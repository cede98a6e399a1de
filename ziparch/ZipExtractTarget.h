#pragma once
// Where the engine's own extraction writes: every folder and file below the
// destination folder is made through the extraction layer (VFDestination),
// which enters the folders it finds without following links, replaces an
// existing file only by a complete one, and takes back a file that failed by
// its identity, never by its name: what the user put there meanwhile stays.

#include "VFDestination.h"
#include "ZipString.h"

#include <sys/types.h>

#include <functional>

namespace ZipArchiveLib {

class CExtractDestination {
public:
    using Parts = VFDestination::Parts;
    // Makes a file entry new (O_EXCL) under the name in the folder given and
    // writes it: 0, or the system error (EEXIST where the name is taken and
    // nothing was made), or NotWhole for a file that must go again.
    using Writer = std::function<int(int folder, const char* name)>;
    static constexpr int NotWhole = -1;

    // Opens the destination folder, creating it and its parents when missing.
    explicit CExtractDestination(const char* folder);
    // A folder the caller holds open; the caller's descriptor stays its own.
    CExtractDestination(int folder, const char* displayPath);
    // Sets the folder entries' modes that wait until nothing more is written.
    ~CExtractDestination();
    CExtractDestination(const CExtractDestination&) = delete;
    CExtractDestination& operator=(const CExtractDestination&) = delete;

    const CZipString& GetPath() const { return m_path; }
    // The components of a relative name; throws cause 125 for "..", or a NUL byte.
    static Parts Split(const CZipString& relative, const char* displayPath);
    // A folder entry, made with its missing parents or entered where it
    // stands; it gets `mode` once nothing more is written into it. Throws
    // cause 125 where a component is a symbolic link.
    void Folder(const Parts& parts, mode_t mode, const char* displayPath);
    // A file entry made by `write`: an existing file of that name is replaced
    // only once `write` has made the new one whole; a folder there is EISDIR.
    // What `write` throws comes out once the file it made is taken back (a
    // stop once the file was whole, cause 106, keeps it). False where `write`
    // answered NotWhole and the file went again.
    bool File(const Parts& parts, const Writer& write, const char* displayPath);
    // From within `write`: the file just made, as soon as it exists.
    void Made(int fd) { m_destination.madeFrom(fd); }

private:
    bool IsFolder(const Parts& parts);

    CZipString m_path;
    VFDestination m_destination;
};

}  // namespace ZipArchiveLib
