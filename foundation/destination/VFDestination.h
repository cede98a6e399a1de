#pragma once
// The folder an extraction writes into, and nothing outside it: every item
// of every family is made here, at every depth, through open folders and
// never through a symbolic link, and each one is recorded by its identity
// (VFMadeItems).
//
// Below the root the run enters only folders it made itself. An item that
// stands where the run wants a name and that the run did not make (one the
// user made there meanwhile, or a link put in place of a folder the run
// made) is never entered, replaced or written through: the run's item goes
// aside instead, into a hidden folder made on first need, under the same
// path, and so does everything later below that name. The caller puts what
// went aside in place afterwards (asking about the names, or numbering
// them). An item the run made itself may be replaced by a later entry of
// the same name.
//
// A stop takes back exactly what the run made and still finds where it made
// it: never an item that holds another's name by now, and never a folder
// that holds an item of another's.
//
// Engines that extract on their own (a command line given a folder) enter
// existing folders as they find them and leave existing items of a name to
// their caller: Others::Enter.
//
// The walk keeps the folders it went through open: entries come folder by
// folder, so the next entry starts from the deepest folder it shares with
// the last one. Every name reaches the system as one component relative to
// an open folder.

#include "VFMadeItems.h"
#include "VFPathRule.h"

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct timespec;

class VFDestination {
public:
    using Parts = std::vector<std::string>;
    // Done; Unsafe: a link on the way, a link's target leading out, or an
    // item that is not the run's own where only the run's may be; Failed:
    // the system refused, with the error.
    enum class Result { Done, Unsafe, Failed };
    enum class Others { SetAside, Enter };

    struct Options {
        Others others = Others::SetAside;
        // Where the folder aside is made; empty: in the root itself.
        std::string asideParent;
        // Told the path of the folder aside once it is made.
        std::function<void(const std::string& path)> asideMade;
        // Told of every folder made, with the parts of its path (`count` of
        // them), once it is recorded. It may throw: the walk stays sound.
        std::function<void(const Parts& parts, std::size_t count)> madeFolder;
    };

    explicit VFDestination(const std::string& root);
    VFDestination(const std::string& root, Options options);
    ~VFDestination();
    VFDestination(const VFDestination&) = delete;
    VFDestination& operator=(const VFDestination&) = delete;

    bool isOpen() const { return m_root != -1; }
    const std::string& root() const { return m_rootPath; }
    // The root held open, for scratch files the run makes there unnamed.
    int rootFolder() const { return m_root; }
    Others others() const { return m_options.others; }
    // Who is told of the folders made from now on (Options::madeFolder).
    void setMadeFolder(std::function<void(const Parts& parts, std::size_t count)> told)
    {
        m_options.madeFolder = std::move(told);
    }

    // The folder of the first `count` parts, made where missing, entered
    // where the run made it. The descriptor stays the destination's and is
    // valid until the next call. With `count` 0, the folder the item of the
    // first part goes into (the root, or the folder aside).
    Result folder(const Parts& parts, std::size_t count, int* fd, int* error);
    // The same without making anything: Failed with ENOENT where a folder
    // is missing, Unsafe where one is not the run's own.
    Result existingFolder(const Parts& parts, std::size_t count, int* fd, int* error);

    // Makes the item of the last part with `make`, which must make it new in
    // the folder it is given (O_EXCL, mkdirat, symlinkat, linkat, a rename
    // that does not replace): 0, or the error (EEXIST where the name is
    // taken). An item of the run's own under that name is removed first
    // (but for a folder: EISDIR); another's sends the item aside, or, with
    // Others::Enter, is the caller's to judge (Failed with EEXIST). The
    // item made is recorded.
    using Make = std::function<int(int folder, const char* name)>;
    Result make(const Parts& parts, const Make& make, int* error);
    // From within `make`: the identity of the item it made, known from its
    // open file, which spares looking the name up again.
    void madeIdentity(const VFItemIdentity& identity)
    {
        m_madeIdentity = identity;
        m_hasMadeIdentity = true;
    }
    // From within `make`: the item's identity comes later, from another
    // thread that finishes the item (recordMade). Until it has come, an item
    // that does not look like the run's own is settled first (setSettle).
    void madeIdentityLater() { m_identityLater = true; }
    void recordMade(const VFItemIdentity& identity);
    // What brings the identities still to come in (recordMade), waiting for
    // them; asked before an item is taken for another's while any are due.
    void setSettle(std::function<void()> settle) { m_settle = std::move(settle); }
    // A folder as an entry: made, or the run's own already.
    Result makeFolder(const Parts& parts, int* error);
    // A symbolic link; Unsafe where its target could lead outside.
    Result makeLink(const Parts& parts, const std::string& target, int* error);
    // A hard link to an item the run made (not a folder); Unsafe where the
    // target is not the run's own (ENOENT), or is a symbolic link that would
    // lead out from the new name (EPERM).
    Result makeHardLink(const Parts& parts, const Parts& target, int* error);
    // Moves an item the run made to another place, as a new name there.
    Result moveMade(const Parts& from, const Parts& to, int* error);
    // A folder of a fresh name below the root for the run's own use: its
    // name, or "" (errno set).
    std::string makeOwnFolder(const char* prefix);

    // The run's own item, opened without following a link (`flags` gain
    // O_NOFOLLOW and O_CLOEXEC): -1 with errno where it is missing, or is not
    // the run's own (EPERM).
    int openMade(const Parts& parts, int flags);
    // A path that reaches the run's own item through its folder held open
    // ("/proc/self/fd/N/NAME"), for calls that take a path; valid until the
    // next call. Empty where the item is missing or not the run's own.
    std::string pathOfMade(const Parts& parts);
    Result setTimes(const Parts& parts, const struct timespec times[2], int* error);
    Result setMode(const Parts& parts, mode_t mode, int* error);
    // Both with one look at the item; either may be null.
    Result setModeAndTimes(const Parts& parts, const mode_t* mode, const struct timespec* times, int* error);
    // The item standing there, a by-product of a step on an item the run
    // made (an AppleDouble file beside it), is the run's own too: unless it
    // is the very item `before` names, which was there already.
    void adoptMade(const Parts& parts, const VFItemIdentity* before);
    // The item the run made there goes again (its entry failed); a folder
    // only while it is empty.
    void removeMade(const Parts& parts);
    // The folder the run made there with everything of the run's own in it;
    // what another put in it stays, and so does the folder then.
    void removeMadeTree(const Parts& parts);
    // Everything the run made that still stands where it was made, deepest
    // first, the folder aside included; a folder holding another's item
    // stays, with it.
    void removeAllMade();

    // What the system gives an item made in the folder of the last folder()
    // call: the process's own group, and the permissions asked less the
    // umask (no default access list). False where unknown.
    struct FolderTraits {
        bool ownGroup = false;
        bool plainModes = false;
    };
    FolderTraits traitsOfLastFolder();

    // Whether the item of that name in the folder is one the run made.
    bool isMadeAt(int folder, const char* name) const;
    std::size_t madeCount() const { return m_made.size(); }
    // Room in the record for this many items, known before the run.
    void expectItems(std::size_t items) { m_made.reserve(items); }
    // Where the run placed the item of these parts: below the root, or below
    // the folder aside where a name on its way went there.
    std::string placedPath(const Parts& parts) const;
    bool hasAside() const { return m_aside != -1; }
    const std::string& asidePath() const { return m_asidePath; }
    // The folder aside, with whatever of the run's own it still holds.
    void removeAside();

    // Takes a path below the root apart (VFPathRule).
    static VFPathRule::Placement place(std::string_view relative, Parts* parts)
    {
        return VFPathRule::place(relative, parts);
    }

private:
    enum class Base { Root, Aside };
    struct Level {
        std::string name;
        int fd = -1;  // -1 where the level was let go; reopened from above
        signed char traits = -1;  // FolderTraits as bits, once looked up
    };

    Result walk(const Parts& parts, std::size_t count, std::size_t decidingParts, bool create, int* fd, int* error);
    // One step of the walk: the folder `name` in `parent`, made where it may
    // be. -1 with `error`, or -2 where another's item stands there.
    int enter(int parent, const std::string& name, bool create, bool* made, int* error);
    bool reopenLevels(std::size_t shared, int* takenAt, int* error);
    // Whether the item of these parts goes aside: a name on its way did.
    bool goesAside(const Parts& parts, std::size_t decidingParts) const;
    // The name of the first `count` parts is another's: its items go aside.
    bool setAside(const Parts& parts, std::size_t count, int* error);
    // The run's own item of these parts, with the folder it lies in (held by
    // the walk): Unsafe where another's stands there (ENOENT).
    Result reachMade(const Parts& parts, int* folder, VFItemIdentity* item, int* error);
    int baseFolder() const { return m_base == Base::Aside ? m_aside : m_root; }
    void truncate(std::size_t size);
    void releaseFarLevels();
    bool record(int fd);
    // Whether the item is the run's own, once every identity due has come.
    bool isOwn(const VFItemIdentity& item);
    bool recordAt(int folder, const char* name);
    void removeMadeBelow(int folder);

    static constexpr std::size_t kStride = 32;
    static constexpr std::size_t kTail = 8;

    std::string m_rootPath;
    Options m_options;
    int m_root = -1;
    signed char m_rootTraits = -1;
    signed char m_asideTraits = -1;
    VFMadeItems m_made;
    std::vector<Level> m_levels;
    Base m_base = Base::Root;
    int m_aside = -1;
    std::string m_asidePath;
    VFItemIdentity m_asideIdentity;
    VFItemIdentity m_madeIdentity;
    bool m_hasMadeIdentity = false;
    bool m_identityLater = false;
    std::size_t m_identitiesDue = 0;
    std::function<void()> m_settle;
    // The paths (parts joined by "/") whose items went aside.
    std::unordered_set<std::string> m_setAside;
};
