/*
 * Carries one extraction from opening the destination folder to placing or taking back its items.
 * open() holds the destination by descriptor, makes the hidden folder if asked for, and hands a
 * root descriptor and journal callbacks to a VFDestination. putInPlace() first merges the folder
 * aside into the root, then moves a hidden root's top items into the destination, asking the
 * caller about names that are taken; end() clears up and drops the journal. Moves go by descriptor
 * and name and do not replace what stands there, and the record of owned keys decides which items
 * may move.
 */
#include "VFStaging.h"

#include "VFFolderListing.h"

#include "VFFreeName.h"
#include "VFJournal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// With O_NOFOLLOW a link put under the name makes the open fail instead of leading out of the
// tree.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Bounds both the search for a hidden folder's name and the one in moveOut().
constexpr int kNameAttempts = 100;

// In the order of their names, so that what a merge meets is the same
// whatever order the system lists.
std::vector<std::string> namesIn(int folder)
{
    // The names are gathered whole before the caller moves anything, so that moving items out does
    // not disturb a listing under way.
    std::vector<std::string> names;
    for (VFListedItem& item : VFListFolder(folder))
        names.push_back(std::move(item.name));
    std::sort(names.begin(), names.end());
    return names;
}

// A folder that changes parent must be writable for us (its ".." entry
// changes): a read-only one is opened for the move and closed again.
bool moveWithoutReplacing(int from, const std::string& fromName, int into, const std::string& name)
{
    // Only a real folder without the owner's write bit that changes parent needs unlocking: mode
    // 0555 becomes 0755 for the move and is set back to 0555 under whichever name the folder then
    // has.
    struct stat st;
    const bool locked = ::fstatat(from, fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)
                        && !(st.st_mode & S_IWUSR) && from != into;
    if (locked)
        ::fchmodat(from, fromName.c_str(), (st.st_mode & 07777) | S_IWUSR, 0);
    // The system checks the name and moves in one step, so an item appearing there at the last
    // moment gives EEXIST and is not overwritten.
    const bool moved = ::renameat2(from, fromName.c_str(), into, name.c_str(), RENAME_NOREPLACE) == 0;
    const int error = errno;
    if (locked)
        ::fchmodat(moved ? into : from, moved ? name.c_str() : fromName.c_str(), st.st_mode & 07777, 0);
    // Callers tell a taken name from other failures by errno, which the second fchmodat may have
    // changed.
    errno = error;
    return moved;
}

std::string currentPathOf(int fd)
{
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link, target.data(), target.size());
    // A length that fills the buffer may be a cut path, so it counts as unknown.
    if (length <= 0 || std::size_t(length) >= target.size())
        return {};
    target.resize(std::size_t(length));
    // A folder removed meanwhile is told so by the system.
    static const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), std::string::npos, deleted) == 0)
        return {};
    return target;
}
}  // namespace

std::unique_ptr<VFStaging> VFStaging::open(const std::string& destination, Way way, const std::string& journal,
                                           VFDestination::Options options)
{
    // Every early return below destroys this object half built; the destructor then finds no
    // m_destination, skips stop() and only closes what is open.
    std::unique_ptr<VFStaging> staging(new VFStaging);
    staging->m_way = way;
    staging->m_destinationPath = destination;
    if (destination.find('\0') != std::string::npos) {
        errno = EINVAL;
        return nullptr;
    }
    // No O_NOFOLLOW here: a link the user chose as destination is followed, this once, and the
    // descriptor stays on the folder it led to.
    staging->m_destinationFd = ::open(destination.empty() ? "." : destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (staging->m_destinationFd == -1 || !VFItemIdentity::of(staging->m_destinationFd, &staging->m_destinationIdentity))
        return nullptr;
    if (!journal.empty()) {
        staging->m_journal = std::make_unique<VFJournal>(journal);
        staging->m_journal->noteBase(destination);
    }
    int root = -1;
    if (way == Way::Hidden) {
        // Only a name already taken is worth another try; any other failure would repeat. The low
        // 24 bits make the name: 0x12345678 gives ".Halcyon-345678".
        for (int attempt = 0; attempt < kNameAttempts && staging->m_hiddenName.empty(); ++attempt) {
            unsigned int random = 0;
            if (::getrandom(&random, sizeof random, 0) != sizeof random)
                random = unsigned(attempt) * 2654435761u ^ unsigned(::getpid());
            char name[32];
            std::snprintf(name, sizeof name, ".Halcyon-%06x", random & 0xffffffu);
            if (::mkdirat(staging->m_destinationFd, name, 0700) == 0)
                staging->m_hiddenName = name;
            else if (errno != EEXIST)
                return nullptr;
        }
        if (staging->m_hiddenName.empty())
            return nullptr;
        root = ::openat(staging->m_destinationFd, staging->m_hiddenName.c_str(), kFolderFlags);
        // The identity is kept so that end() can tell this folder from another put under its name
        // later.
        if (root == -1 || !VFItemIdentity::of(root, &staging->m_hiddenIdentity)) {
            const int error = errno;
            if (root != -1)
                ::close(root);
            ::unlinkat(staging->m_destinationFd, staging->m_hiddenName.c_str(), AT_REMOVEDIR);
            errno = error;
            return nullptr;
        }
        if (staging->m_journal)
            staging->m_journal->noteOwnFolder(staging->m_hiddenName, staging->m_hiddenIdentity, 'R');
        staging->m_rootPath = destination + '/' + staging->m_hiddenName;
    } else {
        // The run's root gets a descriptor of its own, since m_destinationFd stays this object's
        // to close.
        root = ::fcntl(staging->m_destinationFd, F_DUPFD_CLOEXEC, 0);
        if (root == -1)
            return nullptr;
        if (staging->m_journal)
            staging->m_journal->noteStraight();
        staging->m_rootPath = destination;
    }
    options.asideParent = staging->m_destinationFd;
    // The callbacks hold a bare pointer to the journal, null where none is kept. end() frees the
    // journal, so nothing may set them off after that.
    VFJournal* kept = staging->m_journal.get();
    options.asideMade = [kept](const std::string& name, const VFItemIdentity& identity) {
        if (kept)
            kept->noteOwnFolder(name, identity, 'A');
    };
    options.folderMoved = [kept](std::uint64_t to, std::uint64_t from) {
        if (kept)
            kept->noteMove(to, from);
    };
    staging->m_destination = std::make_unique<VFDestination>(root, staging->m_rootPath, std::move(options));
    if (kept)
        kept->keepRecordOf(*staging->m_destination);
    return staging;
}

VFStaging::~VFStaging()
{
    // One that could not be opened whole made nothing to take back.
    if (!m_ended && m_destination)
        stop();
    m_destination.reset();
    m_journal.reset();
    if (m_destinationFd != -1)
        ::close(m_destinationFd);
}

std::string VFStaging::heldPath() const
{
    return currentPathOf(m_destinationFd);
}

// Opens the path afresh, following links as open() did, and compares what it finds with the
// identity noted at the start. A path that cannot be opened counts as changed, and so does a held
// folder that no longer has a path.
bool VFStaging::destinationChanged() const
{
    VFItemIdentity now;
    const int fd = ::open(m_destinationPath.empty() ? "." : m_destinationPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool same = fd != -1 && VFItemIdentity::keyOf(fd, &now) && now.sameItem(m_destinationIdentity);
    if (fd != -1)
        ::close(fd);
    return !same || heldPath().empty();
}

void VFStaging::dropIfEmpty(const std::string& name)
{
    // The removal itself tests for emptiness: AT_REMOVEDIR fails on a folder with anything in it,
    // which then stays. The record is asked first so that another's empty folder of that name is
    // left alone.
    if (m_destination->owns(m_destination->keyBelow(m_destination->rootKey(), name)))
        ::unlinkat(m_destination->rootFolder(), name.c_str(), AT_REMOVEDIR);
}

// Opens the folder that holds the item, checks that the record owns the item, then tries names
// until one is free. An empty name from nameFor ends the search early, with EEXIST as when all
// attempts are used up; a failure other than a taken name ends it with its own errno.
std::string VFStaging::moveOut(const VFDestination::Parts& parts, const std::function<std::string(int attempt)>& nameFor)
{
    int folder = -1;
    int error = 0;
    if (parts.empty() || m_destination->folder(parts, parts.size() - 1, &folder, &error, false) != VFDestination::Result::Done) {
        errno = error ? error : EINVAL;
        return {};
    }
    if (!m_destination->owns(m_destination->keyOf(parts))) {
        errno = EPERM;
        return {};
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = nameFor(attempt);
        if (name.empty())
            break;
        if (moveWithoutReplacing(folder, parts.back(), m_destinationFd, name))
            return m_destinationPath + '/' + name;
        if (errno != EEXIST && errno != ENOTEMPTY)
            return {};
    }
    errno = EEXIST;
    return {};
}

// Turns the caller's decision into a move. Refused means the caller chose to keep the standing
// item, and is not reported; Kept means a placement was wanted but failed, and goes into
// Placed::kept. Without a decide function the standing item is kept.
VFStaging::Outcome VFStaging::settle(int from, const std::string& fromName, int into, const std::string& name,
                                     const std::string& path, const Settle& settle)
{
    const Decision decision = settle.decide ? settle.decide({path, into, name}) : Decision::Keep;
    switch (decision) {
    case Decision::Stop:
        return Outcome::Stopped;
    case Decision::Keep:
        return Outcome::Refused;
    case Decision::Number:
        return VFMoveToFreeName(from, fromName, into, name) ? Outcome::Placed : Outcome::Kept;
    case Decision::Replace:
        if (!settle.discard || !settle.discard(into, name))
            return Outcome::Kept;
        // Even after the discard the move does not replace: an item that took the name in between
        // stays, and ours is reported as kept.
        return moveWithoutReplacing(from, fromName, into, name) ? Outcome::Placed : Outcome::Kept;
    }
    return Outcome::Kept;
}

// A name free below takes the item at once; a folder the run made there
// takes what went aside below it; another's item is the caller's to settle.
// False where a stop came.
bool VFStaging::mergeAside(int from, std::uint64_t fromKey, int into, std::uint64_t intoKey, const std::string& below,
                           const Settle& settle, Placed* placed)
{
    VFDestination& made = *m_destination;
    for (const std::string& name : namesIn(from)) {
        const std::uint64_t mine = made.keyBelow(fromKey, name);
        // What the record does not own is another's item and stays where it is.
        if (!made.owns(mine))
            continue;
        const std::string path = below.empty() ? name : below + '/' + name;
        const std::uint64_t theirs = made.keyBelow(intoKey, name);
        struct stat here;
        struct stat there;
        const bool taken = ::fstatat(into, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
        // Merging needs a real folder of the run on both sides. A link to a folder is not one,
        // since neither look follows links, and goes to the caller as a clash.
        if (taken && S_ISDIR(there.st_mode) && made.owns(theirs)
            && ::fstatat(from, name.c_str(), &here, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(here.st_mode)) {
            const int subFrom = ::openat(from, name.c_str(), kFolderFlags);
            const int subInto = ::openat(into, name.c_str(), kFolderFlags);
            bool going = true;
            if (subFrom != -1 && subInto != -1)
                going = mergeAside(subFrom, made.within(mine), subInto, made.within(theirs), path, settle, placed);
            if (subFrom != -1)
                ::close(subFrom);
            if (subInto != -1)
                ::close(subInto);
            // A stop deep in the tree ends every level above it too, after the descriptors of this
            // one are closed.
            if (!going)
                return false;
            continue;
        }
        if (!taken && moveWithoutReplacing(from, name, into, name))
            continue;
        // errno is that of the move just tried. EEXIST means the name was taken since the look
        // above, so it is settled as a clash; for other errors no question to the caller would
        // help, and the item is reported as kept.
        if (!taken && errno != EEXIST && errno != ENOTEMPTY) {
            placed->kept.push_back(path);
            continue;
        }
        const Outcome outcome = this->settle(from, name, into, name, path, settle);
        if (outcome == Outcome::Kept)
            placed->kept.push_back(path);
        if (outcome == Outcome::Stopped)
            return false;
    }
    return true;
}

// The hidden folder's items into the destination; only the top-level items
// are compared with the destination: a folder there is replaced whole, never
// merged. False where a stop came.
bool VFStaging::placeTop(const Settle& settle, Placed* placed)
{
    const int root = m_destination->rootFolder();
    for (std::string name : namesIn(root)) {
        if (!m_destination->owns(m_destination->keyBelow(m_destination->rootKey(), name)))
            continue;
        struct stat there;
        bool taken = ::fstatat(m_destinationFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
        // An item written under bytes of its own whose name is taken goes in
        // under the name the window shows, settled as any other.
        const std::string shown = taken && settle.shownName ? settle.shownName(name) : std::string();
        // The item is renamed inside the root first, which fails if another item there has the
        // shown name; it then goes on under its old name. The destination is looked at again
        // afterwards, because the new name may be free there and need no decision.
        if (!shown.empty() && shown != name
            && ::renameat2(root, name.c_str(), root, shown.c_str(), RENAME_NOREPLACE) == 0) {
            placed->renamed.push_back(shown);
            name = shown;
            taken = ::fstatat(m_destinationFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
        }
        if (!taken && moveWithoutReplacing(root, name, m_destinationFd, name))
            continue;
        if (!taken && errno != EEXIST && errno != ENOTEMPTY) {
            placed->kept.push_back(name);
            continue;
        }
        const Outcome outcome = this->settle(root, name, m_destinationFd, name, name, settle);
        if (outcome == Outcome::Kept)
            placed->kept.push_back(name);
        if (outcome == Outcome::Stopped)
            return false;
    }
    return true;
}

// The order matters: finish() comes before any move, and the folder aside is merged before
// placeTop(), so that its items travel with the root's. A stop returns before end(), leaving
// m_ended false, so a later stop(), at the latest the destructor's, still takes back the rest.
VFStaging::Placed VFStaging::putInPlace(const Settle& settle)
{
    Placed placed;
    m_destination->finish();
    const int aside = m_destination->asideFolder();
    if (aside != -1
        && !mergeAside(aside, m_destination->asideKey(), m_destination->rootFolder(), m_destination->rootKey(), {}, settle,
                       &placed)) {
        placed.stopped = true;
        return placed;
    }
    if (m_way == Way::Hidden && !placeTop(settle, &placed)) {
        placed.stopped = true;
        return placed;
    }
    // Whatever was not put in place goes: refused replacements.
    end();
    return placed;
}

// For a hidden folder, the run's unplaced items go first, then what others left there is moved
// out, and only then is the folder removed, if its name still leads to the same item. Straight
// into the destination, only the folder aside goes, since the items already stand where they
// belong.
void VFStaging::end()
{
    m_ended = true;
    if (m_way == Way::Hidden) {
        m_destination->stop();
        const int root = m_destination->rootFolder();
        VFMoveOutLeftovers(root, m_destinationFd);
        VFItemIdentity item;
        if (VFItemIdentity::at(m_destinationFd, m_hiddenName.c_str(), &item) && item.sameItem(m_hiddenIdentity))
            ::unlinkat(m_destinationFd, m_hiddenName.c_str(), AT_REMOVEDIR);
    } else {
        m_destination->removeAside();
    }
    // Nothing of the run is left to take back: the journal goes.
    m_journal.reset();
}

void VFStaging::stop()
{
    // A hidden run gets this call from end(); here it is needed because end() leaves a straight
    // run's items in place. It must come before end(), which drops the journal.
    if (m_way == Way::Straight)
        m_destination->stop();
    end();
}
