#pragma once
// The one place where an extraction writes into a folder and takes back what
// it wrote: every family, every engine and every caller makes its items here
// and removes them here. The rules:
//
// - Names. An item's path is taken apart by the path rule (VFPathRule) and
//   made below the root one name at a time, each name relative to a folder
//   held open, never through a symbolic link. Folders and files alike are
//   refused beyond the rule's depth and length (Failed, ENAMETOOLONG), and a
//   name that is not one item of its folder ("", ".", "..", a path) is
//   refused whatever the caller split (Unsafe, EINVAL).
// - Links. A symbolic link's target must stay inside at every step
//   (VFLinkRule); a hard link names only an item the run made, and a second
//   name of a symbolic link must stay inside from its own place too.
// - Making. Every item is made new (O_EXCL, mkdirat, symlinkat, linkat, a
//   rename that does not replace). Below the root the run enters only the
//   folders it made. Where an item the run did not make stands at a name the
//   run wants, the run never enters, replaces or writes through it: its item
//   goes aside, under the same path in a hidden folder of its own made on
//   first need, and so does everything later below that name; the caller
//   puts what went aside in place afterwards (VFStaging). An engine's own
//   command line enters the folders it finds and judges the other items
//   itself (Others::Enter), replacing one only by a complete item (replace).
//   A later entry of a name replaces the run's own earlier item
//   (Again::Replace), or leaves it (Again::Keep, EEXIST).
// - The record. Every item made is recorded by its path, under a key secret
//   to the run (VFPathKey, VFMadeItems): an item made new stays the one the
//   run made unless another removes it, moves it or moves something onto its
//   name, which the system tells of the folders the run holds (VFWatch). So
//   recording costs no call of the system: the item's making says what it
//   is. Given a journal file, the record lives in it, and a later start takes
//   back what a run killed half-way made (VFJournal).
// - Removing. Only what the run made and still finds where it made it goes,
//   checked by identity: never an item that holds one of its names by now,
//   never a folder that holds another's item, never anything outside. What
//   another put in a folder aside stays, moved out beside it, never left in
//   a hidden folder.
// - Holding. The root and the folders on the way are held open from the
//   first step to the last. A folder the run made that is moved from where
//   it was made receives nothing more: every later item below it is refused
//   (Unsafe, EXDEV).
// - Finishing. A folder entry's mode and dates are set through the folder
//   held open as the run leaves it, after everything written into it, and
//   set again should the run come back and write more; a mode that would
//   keep the run out waits for finish(). Nothing is walked twice for them.

#include "VFMadeItems.h"
#include "VFPathRule.h"
#include "VFWatch.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class VFDestination {
public:
    using Parts = std::vector<std::string>;
    // Done; Unsafe: a link on the way, a link's target leading out, an item
    // that is not the run's own where only the run's may be, or a folder
    // moved away (EXDEV); Failed: the system refused, with the error.
    enum class Result { Done, Unsafe, Failed };
    enum class Others { SetAside, Enter };
    enum class Again { Replace, Keep };

    struct Options {
        Others others = Others::SetAside;
        Again again = Again::Replace;
        // The folder the folder aside is made in, held open (borrowed; it
        // must outlive the destination); -1: in the root itself.
        int asideParent = -1;
        // Told of the folder aside once it is made, by its name there.
        std::function<void(const std::string& name, const VFItemIdentity& identity)> asideMade;
        // Told of each folder the run moves, by its keys (VFPathKey) there
        // and where it was made.
        std::function<void(std::uint64_t to, std::uint64_t from)> folderMoved;
        // Told of every folder made, with the parts of its path (`count` of
        // them), once it is recorded. It may throw: the walk stays sound.
        std::function<void(const Parts& parts, std::size_t count)> madeFolder;
    };

    // What a folder entry gets once everything in it is out.
    struct FolderLater {
        bool hasMode = false;
        mode_t mode = 0;
        bool hasTimes = false;
        struct timespec times[2] = {};  // accessed, modified
    };

    // The root by its path, opened once (a link in the path is followed
    // then, never again).
    explicit VFDestination(const std::string& root);
    VFDestination(const std::string& root, Options options);
    // The root held already: `rootFd` is taken over; `rootPath` is where it
    // lay when opened, for what the run tells.
    VFDestination(int rootFd, const std::string& rootPath, Options options);
    // A run neither finished nor stopped keeps what it made: the caller
    // decides.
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
    // Room in the record for this many items, known before the run.
    void expectItems(std::size_t items) { m_made.reserve(items); }

    // ---- Making

    // A folder entry: made, or the run's own already. `later`, where given,
    // is set once everything in it is out.
    Result makeFolder(const Parts& parts, int* error, const FolderLater* later = nullptr);
    // Makes the item of the last part with `make`, which must make it new in
    // the folder it is given (O_EXCL, mkdirat, symlinkat, linkat, a rename
    // that does not replace) and answer 0 or the error (EEXIST where the
    // name is taken). A later entry of the run's own item's name: see Again
    // (a folder stays: EISDIR). Another's item sends the item aside, or,
    // with Others::Enter, is the caller's to judge (Failed, EEXIST). A
    // failure of `make` after it made the item takes that item back.
    using Make = std::function<int(int folder, const char* name)>;
    Result makeFile(const Parts& parts, const Make& make, int* error);
    // A symbolic link, given `times` (accessed, modified) where not null;
    // Unsafe where its target could lead outside.
    Result makeLink(const Parts& parts, const std::string& target, int* error, const struct timespec* times = nullptr);
    // A second name of an item the run made (not a folder): Unsafe with
    // ENOENT where the target is not the run's own, with EPERM where it is a
    // symbolic link that would lead out from the new name. With `replacing`
    // (Others::Enter), it takes the place of what stands there, as replace.
    Result makeHardLink(const Parts& parts, const Parts& target, int* error, bool replacing = false);
    // With Others::Enter: the item made by `make` under a fresh name beside
    // it takes the place of what stands there only once `make` succeeded. A
    // folder made takes the place of a file or a link too; a file or a link
    // never takes a folder's (EISDIR).
    Result replace(const Parts& parts, const Make& make, int* error);

    // From within `make`: the item exists now, made by `make` from the
    // descriptor `fd` (-1 where none is at hand; the record needs nothing
    // from it): should `make` fail after this, the item is taken back.
    void madeFrom(int fd)
    {
        (void)fd;
        m_madeIt = true;
    }

    // ---- The run's own items, once made

    // The folder of the first `count` parts: made where missing and `make`,
    // entered where the run made it. The descriptor stays the destination's,
    // valid until its next call. With `count` 0, the folder the item of the
    // first part goes into (the root, or the folder aside).
    Result folder(const Parts& parts, std::size_t count, int* fd, int* error, bool make = true);
    // The run's own item, opened without following a link: -1 with errno
    // where it is missing, or is not the run's own (EPERM).
    int openMade(const Parts& parts, int flags);
    // Runs `use` with a path that reaches the run's own item through its
    // folder held open, for calls that take paths; an AppleDouble file that
    // it writes beside the item is the run's own too. False where the item
    // is not the run's own, or where `use` answered false.
    bool withPathOfMade(const Parts& parts, const std::function<bool(const std::string& path)>& use);
    Result setTimes(const Parts& parts, const struct timespec times[2], int* error);
    // The item the run made there goes again (its entry failed); a folder
    // with everything of the run's own in it, while nothing else is.
    void removeMade(const Parts& parts);
    // The item standing there, a by-product of a step on an item the run
    // made, is the run's own too: unless it is the very item `before` names.
    void adoptMade(const Parts& parts, const VFItemIdentity* before);
    // Moves an item the run made to another place, as a new name there.
    Result moveMade(const Parts& from, const Parts& to, int* error);
    // A folder of a fresh name below the root for the run's own use: its
    // name, or "" (errno set).
    std::string makeOwnFolder(const char* prefix);

    // ---- Ending

    // The folders' modes and dates still to set. The record stays, for the
    // caller to put things in place.
    void finish();
    // Takes back everything the run made that it still finds where it made
    // it, deepest first, the folder aside included (what another put there
    // is moved out beside it).
    void stop();

    // ---- What the run placed

    // What the system gives an item made in the folder of the last folder()
    // call: the process's own group, and the permissions asked less the
    // umask (no default access list). False where unknown.
    struct FolderTraits {
        bool ownGroup = false;
        bool plainModes = false;
    };
    FolderTraits traitsOfLastFolder();
    // Where the run placed the item of these parts: below the root, or below
    // the folder aside where a name on its way went there.
    std::string placedPath(const Parts& parts) const;
    // Where the folder aside is; "" where the run made none.
    const std::string& asidePath() const { return m_asidePath; }


private:
    // ---- For the request that puts things in place (VFStaging) and its
    // journal (VFJournal)
    friend class VFStaging;
    friend class VFJournal;
    // The record goes into this file from now on (taken over), after its
    // first `offset` bytes, which are the caller's.
    bool keepRecordIn(int fd, std::size_t offset) { return m_made.keepIn(fd, offset); }
    // Keys of the run's items (VFPathKey): of the folder it writes in, of the
    // folder aside, and of the item `name` in the folder of key `folder`.
    // Whether the item of a key is the run's own still; the events the
    // system has told are taken first.
    std::uint64_t rootKey() const { return m_rootKey; }
    std::uint64_t asideKey() const { return m_asideKey; }
    std::uint64_t keyBelow(std::uint64_t folder, const std::string& name) const;
    // The key the items below the folder of this key are recorded under.
    std::uint64_t within(std::uint64_t key) const;
    // The key of the item of these parts, where the run placed it.
    std::uint64_t keyOf(const Parts& parts) const;
    bool owns(std::uint64_t key);
    std::uint64_t seed() const { return m_seed; }
    // The folder aside, held open; -1 where there is none.
    int asideFolder() const { return m_aside; }
    // The folder aside goes, with whatever of the run's own it still holds;
    // what another put in it is moved out beside it.
    void removeAside();

    enum class Base { Root, Aside };
    struct Level {
        std::string name;
        int fd = -1;  // -1 where the level was let go; reopened from above
        std::uint64_t key = 0;  // its path's key
        signed char traits = -1;  // FolderTraits as bits, once looked up
        int later = -1;  // its entry in m_laters
    };
    struct Later {
        FolderLater settings;
        std::string path;  // the parts joined, for a walk at finish()
        std::size_t depth = 0;
        bool due = true;  // not set since the last item written into it
        bool waits = false;  // a mode that keeps the run out: at finish()
    };

    Result walk(const Parts& parts, std::size_t count, std::size_t decidingParts, bool create, int* fd, int* error);
    int enter(int parent, std::uint64_t key, const std::string& name, bool create, bool* made, int* error);
    bool checkParts(const Parts& parts, int* error, Result* result) const;
    void watch(int fd, std::uint64_t key);
    void takeEvents();
    bool isOwn(std::uint64_t key) const;
    void record(std::uint64_t key);
    std::uint64_t baseKey() const { return m_base == Base::Aside ? m_asideKey : m_rootKey; }
    std::uint64_t folderKey(std::size_t count) const { return count == 0 ? baseKey() : m_levels[count - 1].key; }
    bool goesAside(const Parts& parts, std::size_t decidingParts) const;
    bool setAside(const Parts& parts, std::size_t count, int* error);
    Result reachMade(const Parts& parts, int* folder, std::uint64_t* key, int* error);
    int baseFolder() const { return m_base == Base::Aside ? m_aside : m_root; }
    void truncate(std::size_t size);
    void leave(Level& level);
    void apply(int fd, Later& later);
    void touched(std::size_t count);
    void noteLater(std::size_t level, const FolderLater& later, const Parts& parts);
    void releaseFarLevels();
    void takeBack(int folder, const char* name, std::uint64_t key);
    bool exchangeFolder(int folder, const char* made, const char* name, int* error);
    void removeMadeBelow(int folder, std::uint64_t key);

    static constexpr std::size_t kStride = 32;
    static constexpr std::size_t kTail = 128;

    std::string m_rootPath;
    Options m_options;
    int m_root = -1;
    signed char m_rootTraits = -1;
    signed char m_asideTraits = -1;
    std::uint64_t m_seed = 0;
    std::uint64_t m_rootKey = 0;
    std::uint64_t m_asideKey = 0;
    VFMadeItems m_made;
    std::unique_ptr<VFWatch> m_watch;
    // A folder the system could not watch, or events it dropped: what the
    // run made can no longer be told from what others put in its place.
    bool m_blind = false;
    bool m_anyGone = false;
    std::vector<Level> m_levels;
    Base m_base = Base::Root;
    int m_aside = -1;
    std::string m_asidePath;
    VFItemIdentity m_asideIdentity;
    bool m_madeIt = false;
    bool m_stopping = false;
    // The paths (parts joined by "/") whose items went aside.
    std::unordered_set<std::string> m_setAside;
    // Folders the run moved: the key where they went -> where they were made.
    std::unordered_map<std::uint64_t, std::uint64_t> m_aliases;
    // Folders of others the run entered and watches.
    std::unordered_set<std::uint64_t> m_watched;
    // Folder entries' modes and dates, by the folder's key.
    std::vector<Later> m_laters;
    std::unordered_map<std::uint64_t, int> m_laterOf;
};
