/*
 * Keeps one file per run that tells a later start what to undo. The constructor creates it with a
 * header of text lines, the note calls append to that header, and keepRecordOf hands a duplicate
 * descriptor to the record that fills the space behind it. The destructor removes the file, so one
 * whose process no longer runs marks a run that was cut short. takeBackLeftovers finds those; for
 * each, takeBack parses the header and has the recorded items removed, and then the journal itself
 * goes.
 */
#include "VFJournal.h"

#include "VFDestination.h"
#include "VFFreeName.h"
#include "VFMadeItems.h"
#include "VFPathKey.h"
#include "VFTakeBack.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <unordered_map>
#include <vector>

namespace {
constexpr char kMagic[] = "HCYJRNL1\n";
constexpr char kSuffix[] = ".run";

// The start time of a process in clock ticks since boot, which tells it from
// a later process of the same id; empty when it does not run.
std::string startTimeOf(const std::string& pid)
{
    FILE* file = std::fopen(("/proc/" + pid + "/stat").c_str(), "re");
    if (!file)
        return {};
    char line[1024];
    const std::size_t length = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[length] = '\0';
    // The command name may hold blanks and parentheses: fields follow the last ")".
    const char* close = std::strrchr(line, ')');
    if (!close)
        return {};
    std::istringstream fields(close + 1);
    std::string field;
    std::vector<std::string> values;
    while (fields >> field)
        values.push_back(field);
    // Field 22 of the line; the state, field 3, comes first here. A process
    // killed and not yet reaped by its parent runs no more.
    if (values.size() <= 19 || values[0] == "Z" || values[0] == "X")
        return {};
    // Field 3 is at index 0, so field 22 is at 22 - 3 = 19.
    return values[19];
}

// Header lines are split at blanks and newlines, which a file name may hold; as hex it stays one
// word: "a b" becomes "612062".
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

std::string unhex(const std::string& text)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += char(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

// A folder the run made for itself, as an "own" line tells it; `holds` picks the root key its
// items are recorded under.
struct OwnFolder {
    std::string name;
    VFItemIdentity identity;
    char holds = 'R';
};

// What a journal's header says. The defaults stand for absent lines: an empty `base` ends the
// take-back at once, and a seed of 0 counts as no seed.
struct Leftover {
    std::string base;
    bool straight = false;
    bool identities = false;
    std::uint64_t seed = 0;
    std::vector<OwnFolder> folders;
    std::unordered_map<std::uint64_t, std::uint64_t> aliases;
};

Leftover readHeader(int fd)
{
    Leftover leftover;
    std::string header(VFJournal::kHeaderBytes, '\0');
    const ssize_t got = ::pread(fd, header.data(), header.size(), 0);
    if (got < ssize_t(sizeof kMagic - 1) || header.compare(0, sizeof kMagic - 1, kMagic) != 0)
        return leftover;
    // The header is zero-filled behind its last line, so the text ends at the first NUL, or at the
    // end of a short read.
    header.resize(std::size_t(got));
    header.resize(std::strlen(header.c_str()));
    std::istringstream lines(header.substr(sizeof kMagic - 1));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "base") {
            std::string path;
            words >> path;
            leftover.base = unhex(path);
        } else if (verb == "straight") {
            leftover.straight = true;
        } else if (verb == "identities") {
            leftover.identities = true;
        } else if (verb == "seed") {
            words >> leftover.seed;
        } else if (verb == "alias") {
            std::uint64_t to = 0;
            std::uint64_t from = 0;
            if (words >> to >> from)
                leftover.aliases[to] = from;
        } else if (verb == "own") {
            std::string holds;
            std::string name;
            unsigned long long device = 0;
            unsigned long long key = 0;
            // "own R 746d70 5 77" gives the folder "tmp" with device 5 and key 77; the journal
            // keeps no other part of the identity, so the rest is 0.
            if (words >> holds >> name >> device >> key && holds.size() == 1)
                leftover.folders.push_back({unhex(name), {dev_t(device), key, 0, 0}, holds[0]});
        }
    }
    return leftover;
}

void takeBack(int fd)
{
    const Leftover leftover = readHeader(fd);
    VFMadeItems made;
    // Without its secret nothing recorded can be told: the run's items stay.
    const bool recorded = made.readFrom(fd, VFJournal::kHeaderBytes) && (leftover.seed != 0 || leftover.identities);
    if (leftover.base.empty())
        return;
    // An item another changed after the run's last step was not yet told
    // of: it stays.
    const VFTakeBack taking(leftover.seed, made, leftover.aliases, made.stamped() == 0 ? ~0ull : made.stamped());
    const int base = ::open(leftover.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base == -1)
        return;
    for (const OwnFolder& own : leftover.folders) {
        const int folder = ::openat(base, own.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        VFItemIdentity found;
        if (folder == -1)
            continue;
        // The name may belong to a different folder by now; unless the identity matches the
        // recorded one, nothing in it is touched.
        if (VFItemIdentity::keyOf(folder, &found) && found.sameItem(own.identity)) {
            if (recorded && leftover.identities)
                VFTakeBack::byIdentity(folder, made);
            else if (recorded)
                taking.below(folder, VFPathKey::base(leftover.seed, own.holds));
            // The order matters: recorded items go first, then what remains moves to the base, and
            // only then can the folder go, as AT_REMOVEDIR fails on one that still holds
            // something.
            VFMoveOutLeftovers(folder, base);
            VFItemIdentity still;
            // The name is looked up again, since the open descriptor does not show whether it
            // still leads to this folder.
            if (VFItemIdentity::keyAt(base, own.name.c_str(), &still) && still.sameItem(own.identity))
                ::unlinkat(base, own.name.c_str(), AT_REMOVEDIR);
        }
        ::close(folder);
    }
    if (leftover.straight && recorded)
        taking.below(base, VFPathKey::base(leftover.seed, 'R'));
    ::close(base);
}
}  // namespace

VFJournal::VFJournal(const std::string& folder)
{
    if (folder.empty())
        return;
    ::mkdir(folder.c_str(), 0700);
    const std::string pid = std::to_string(::getpid());
    const std::string start = startTimeOf(pid);
    // The random tail keeps several journals of one process apart; without random bytes this
    // object's address serves.
    unsigned int random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random)
        random = unsigned(reinterpret_cast<std::uintptr_t>(this));
    char tail[16];
    std::snprintf(tail, sizeof tail, "%08x", random);
    m_path = folder + '/' + pid + '-' + start + '-' + tail + kSuffix;
    // O_EXCL refuses a name that exists, so another journal is not written over.
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (m_fd == -1)
        return;
    // Zero-fills the header, so that whatever follows the last line reads as NUL.
    if (::ftruncate(m_fd, off_t(kHeaderBytes)) != 0) {
        ::close(m_fd);
        ::unlink(m_path.c_str());
        m_fd = -1;
        return;
    }
    append(kMagic);
}

VFJournal::~VFJournal()
{
    if (m_fd == -1)
        return;
    ::close(m_fd);
    ::unlink(m_path.c_str());
}

// With 16380 bytes used, a line of 3 bytes still fits and one of 4 does not.
void VFJournal::append(const std::string& line)
{
    // The header keeps a NUL after its last line: what does not fit is not
    // written (those folders are left to the user, never taken for ours).
    if (m_fd == -1 || m_used + line.size() >= kHeaderBytes)
        return;
    // The position moves on only after a whole write, so the next line starts where a short one
    // did.
    if (::pwrite(m_fd, line.data(), line.size(), off_t(m_used)) == ssize_t(line.size()))
        m_used += line.size();
}

void VFJournal::noteBase(const std::string& path)
{
    append("base " + hex(path) + '\n');
}

void VFJournal::noteOwnFolder(const std::string& name, const VFItemIdentity& identity, char holds)
{
    append("own " + std::string(1, holds) + ' ' + hex(name) + ' ' + std::to_string(static_cast<unsigned long long>(identity.device)) + ' '
           + std::to_string(static_cast<unsigned long long>(identity.key)) + '\n');
}

void VFJournal::noteStraight()
{
    append("straight\n");
}

void VFJournal::noteMove(std::uint64_t to, std::uint64_t from)
{
    append("alias " + std::to_string(to) + ' ' + std::to_string(from) + '\n');
}

bool VFJournal::keepRecordOf(VFDestination& destination)
{
    if (m_fd == -1)
        return false;
    // takeBack uses a record only with a seed or an "identities" line, so this goes in before the
    // record moves here.
    append("seed " + std::to_string(destination.seed()) + '\n');
    const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    return fd != -1 && destination.keepRecordIn(fd, kHeaderBytes);
}

bool VFJournal::keepRecordOf(VFMadeItems& made)
{
    if (m_fd == -1)
        return false;
    append("identities\n");
    // Taken over by the record (closed by it, should it fail).
    const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    return fd != -1 && made.keepIn(fd, kHeaderBytes);
}

int VFJournal::takeBackLeftovers(const std::string& folder, const std::atomic<bool>* stop)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    // Names are gathered first, because the loop below deletes files from this folder.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > sizeof kSuffix && name.compare(name.size() - (sizeof kSuffix - 1), std::string::npos, kSuffix) == 0)
            names.push_back(name);
    }
    ::closedir(dir);
    int taken = 0;
    for (const std::string& name : names) {
        if (stop && stop->load())
            break;
        const std::size_t first = name.find('-');
        const std::size_t second = first == std::string::npos ? first : name.find('-', first + 1);
        if (second == std::string::npos)
            continue;
        // In "4211-98765-0a1b2c3d.run" the dashes are at 4 and 10, which gives the id 4211 and the
        // start 98765. A later process that got the same id has a different start time, so it does
        // not pass for the journal's owner.
        const std::string pid = name.substr(0, first);
        if (startTimeOf(pid) == name.substr(first + 1, second - first - 1))
            continue;  // its process still runs (this one included)
        const std::string path = folder + '/' + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd == -1)
            continue;
        takeBack(fd);
        ::close(fd);
        ::unlink(path.c_str());
        // Counts each journal handled, even one whose header could not be used.
        ++taken;
    }
    return taken;
}
