// Extraction ("x", "e"), testing ("t", "i") and printing ("p"). Our header reader
// decides what is written where; libarchive only decodes the data.

#include "RarDecoder.h"
#include "RarDestination.h"
#include "RarHeaders.h"
#include "RarRun.h"
#include "RarSet.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unordered_set>
#include <unistd.h>

namespace rar {

namespace {

// The bits new files and folders get by default.
mode_t ProcessUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    }
    return 022;
}

uint32_t FileMode(const RarHeader& h, mode_t umask)
{
    if (h.hostOS == HostUnix || h.hostOS == HostBeOS)
        return (h.attributes & 0777) & ~umask;
    return ((h.attributes & 0x01) ? 0444u : 0666u) & ~umask;
}

uint32_t FolderMode(const RarHeader& h, mode_t umask)
{
    if (h.hostOS == HostUnix || h.hostOS == HostBeOS)
        return (h.attributes & 0777) & ~umask;
    return ((h.attributes & 0x01) ? 0555u : 0777u) & ~umask;
}

// Why an entry of a kind that is never made here is left out; null for files.
const char* NotMadeKind(const RarHeader& h)
{
    if (h.hostOS != HostUnix && h.hostOS != HostBeOS)
        return nullptr;
    switch (h.attributes & 0xf000) {
    case 0x2000:
    case 0x6000:
        return "devices are not extracted";
    case 0x1000:
        return "pipes are not extracted";
    case 0xc000:
        return "sockets are not extracted";
    default:
        return nullptr;
    }
}

std::string BaseName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// Whether a name has a ".." component.
bool Climbs(const std::string& name)
{
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos)
            slash = name.size();
        if (slash - start == 2 && name.compare(start, 2, "..") == 0)
            return true;
        start = slash + 1;
    }
    return false;
}

bool SameFolderName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

class Extraction {
public:
    explicit Extraction(RarRun& run) : m_run(run), m_cmd(run.cmd) {}
    void Run();

private:
    enum class Mode { Extract, Test, Print };
    struct FolderTimes {
        std::vector<std::string> parts;
        uint32_t mode;
        int64_t mtime;
    };

    void ProcessEntry(std::size_t index, const SetEntry& entry, bool firstMet);
    // The password for an encrypted entry, asked as the run says.
    std::string PasswordFor(const SetEntry& entry);
    std::string KeyOf(const SetEntry& entry) const;
    bool KnownWrong(const SetEntry& entry) const;
    // Reports a decoding that did not give the entry, with the code the run ends in.
    void DecodeFailed(const SetEntry& entry, Decoder::Result result, const std::string& detail);
    // The components an entry is written under, or nothing when it is not written.
    std::vector<std::string> OutputParts(const std::string& name) const;
    void MakeFolder(const SetEntry& entry, const std::vector<std::string>& parts);
    void MakeFile(std::size_t index, const SetEntry& entry, const std::vector<std::string>& parts);
    void MakeLink(std::size_t index, const SetEntry& entry, const std::vector<std::string>& parts);
    // The entry cannot be made: the system's cause, from errno.
    void CannotCreate(const SetEntry& entry);
    bool LinkStaysInside(const std::vector<std::string>& parts, const std::string& target) const;
    int ParentFolder(const std::vector<std::string>& parts);
    // Makes the entry's item in its folder with `make` (0, or -1 with errno), under a name that
    // must be new there when told; one at the top that is found taken is made again where the
    // caller's top items say. Answers what `make` answered last; the folder used in *folder,
    // -1 (with errno) where none could be had.
    int MakeItem(const std::vector<std::string>& parts, int* folder, const std::function<int(int, bool)>& make);
    void ApplyFolderTimes();
    // What the run wrote (or kept), for the hard links and copies that name it; kept
    // only for a set that has such entries.
    static std::string Joined(const std::vector<std::string>& parts);
    void NoteOutput(const std::vector<std::string>& parts)
    {
        if (m_linksToOutputs)
            m_outputs.insert(Joined(parts));
    }
    void Fail(RarExitCode code) { m_run.errors.SetErrorCode(code); }
    // "-o+", or "-y" where nothing was said: no one can be asked here.
    bool Replacing() const
    {
        return m_cmd.Overwrite() == CommandData::OverwriteMode::Always ||
               (m_cmd.Overwrite() == CommandData::OverwriteMode::Ask && m_cmd.AllYes);
    }

    RarRun& m_run;
    CommandData& m_cmd;
    Mode m_mode = Mode::Extract;
    bool m_withPaths = true;
    SetScan m_scan;
    std::unique_ptr<Decoder> m_decoder;
    RarDestination m_destination;
    std::vector<FolderTimes> m_folders;
    mode_t m_umask = 022;
    std::string m_password;
    std::set<std::string> m_failedKeys;
    bool m_linksToOutputs = false;
    std::unordered_set<std::string> m_outputs;
};

std::string Extraction::Joined(const std::vector<std::string>& parts)
{
    std::string path;
    for (const std::string& part : parts)
        path += part + '/';
    return path;
}

void Extraction::Run()
{
    const char letter = m_cmd.CommandLetter();
    m_mode = letter == 'P' ? Mode::Print : (letter == 'T' || letter == 'I') ? Mode::Test : Mode::Extract;
    m_withPaths = letter == 'X';
    m_scan = ScanSet(m_run);
    m_umask = ProcessUmask();
    if (m_mode == Mode::Extract && !m_destination.Open(m_run, m_cmd.ExtrPath()))
        throw RarExit{RarExitCreate};
    m_decoder = std::make_unique<Decoder>(m_run, m_scan, m_mode == Mode::Extract ? m_destination.Root() : -1);
    for (const SetEntry& entry : m_scan.entries)
        m_linksToOutputs = m_linksToOutputs || entry.first().link == RarLinkKind::Hardlink ||
                           entry.first().link == RarLinkKind::FileCopy;
    bool anyMatched = false;
    for (std::size_t i = 0; i < m_scan.entries.size(); ++i) {
        const SetEntry& entry = m_scan.entries[i];
        if (!m_cmd.IsProcessFile(entry.first().name))
            continue;
        ProcessEntry(i, entry, !anyMatched);
        anyMatched = true;
    }
    ApplyFolderTimes();
    if (m_scan.damaged)
        Fail(RarExitCRC);
    if (!anyMatched)
        Fail(RarExitWarning);
}

void Extraction::ProcessEntry(std::size_t index, const SetEntry& entry, bool firstMet)
{
    const RarHeader& h = entry.first();
    if (entry.continuesFromMissing) {
        // Its beginning is in a volume we do not have: say so and pass it over.
        if (firstMet) {
            std::string name = h.name;
            m_run.Hook(RarHookPreviousVolume, 0, reinterpret_cast<unsigned long long>(name.c_str()));
        } else {
            Fail(RarExitCRC);
        }
        m_run.EntryFailed(h.name, RarReasonMissingVolume, BaseName(entry.missingVolume));
        return;
    }
    if (m_cmd.KeepClimbingNamesOut && Climbs(h.name)) {
        if (m_mode == Mode::Extract) {
            Fail(RarExitCreate);
            m_run.EntryFailed(h.name, RarReasonOutside, "");
        }
        return;
    }
    std::vector<std::string> parts = OutputParts(h.name);
    if (parts.empty())
        return;
    if (h.directory) {
        if (m_mode == Mode::Extract && m_withPaths)
            MakeFolder(entry, parts);
        return;
    }
    if (entry.incomplete) {
        Fail(RarExitCRC);
        if (entry.missingVolume.empty())
            m_run.EntryFailed(h.name, RarReasonDamaged, "its data is cut short");
        else
            m_run.EntryFailed(h.name, RarReasonMissingVolume, BaseName(entry.missingVolume));
        return;
    }
    if (h.link != RarLinkKind::None) {
        if (m_mode == Mode::Extract)
            MakeLink(index, entry, parts);
        return;
    }
    if (const char* kind = NotMadeKind(h)) {
        if (m_mode == Mode::Extract) {
            m_run.EntryFailed(h.name, RarReasonNotMade, kind);
            Fail(RarExitWarning);
        }
        return;
    }
    if (m_mode != Mode::Extract) {
        const std::string password = PasswordFor(entry);
        if (KnownWrong(entry)) {
            DecodeFailed(entry, Decoder::Result::WrongPassword, {});
            return;
        }
        std::string detail;
        Decoder::Result result =
            m_decoder->Decode(index, m_mode == Mode::Print ? STDOUT_FILENO : -1, password, &detail);
        if (result != Decoder::Result::Ok)
            DecodeFailed(entry, result, detail);
        return;
    }
    MakeFile(index, entry, parts);
}

std::string Extraction::PasswordFor(const SetEntry& entry)
{
    if (!entry.first().encrypted || !entry.first().cipherKnown || entry.first().methodUnknown)
        return {};
    m_password = m_run.EntryPassword(entry.first().name);
    return m_password;
}

std::string Extraction::KeyOf(const SetEntry& entry) const
{
    return m_password + '\0' + std::string(reinterpret_cast<const char*>(entry.first().salt.data()), 16);
}

bool Extraction::KnownWrong(const SetEntry& entry) const
{
    return entry.first().encrypted && m_failedKeys.count(KeyOf(entry)) > 0;
}

void Extraction::DecodeFailed(const SetEntry& entry, Decoder::Result result, const std::string& detail)
{
    const std::string& name = entry.first().name;
    switch (result) {
    case Decoder::Result::Ok:
        return;
    case Decoder::Result::Damaged:
        Fail(RarExitCRC);
        m_run.EntryFailed(name, RarReasonDamaged, detail);
        return;
    case Decoder::Result::Unsupported:
        Fail(RarExitOpen);
        m_run.EntryFailed(name, RarReasonUnsupported, detail);
        return;
    case Decoder::Result::WriteFailed:
        Fail(RarExitWrite);
        m_run.EntryFailed(name, RarReasonCannotCreate, std::strerror(errno));
        return;
    case Decoder::Result::WrongPassword:
        // The run goes on, so that what needs no password or another one still comes
        // out; a key that failed once is not tried again.
        m_failedKeys.insert(KeyOf(entry));
        Fail(RarExitWrongPassword);
        m_run.EntryFailed(name, RarReasonWrongPassword);
        return;
    }
}

std::vector<std::string> Extraction::OutputParts(const std::string& name) const
{
    std::vector<std::string> parts = ConvertPath(name);
    std::vector<std::string> base = ConvertPath(m_cmd.ArcPath());
    if (!base.empty() && parts.size() >= base.size() &&
        std::equal(base.begin(), base.end(), parts.begin(), SameFolderName)) {
        if (parts.size() == base.size())
            return {};  // the "-ap" folder itself
        parts.erase(parts.begin(), parts.begin() + std::ptrdiff_t(base.size()));
    }
    if (!m_withPaths && !parts.empty())
        parts.erase(parts.begin(), parts.end() - 1);
    return parts;
}

int Extraction::ParentFolder(const std::vector<std::string>& parts)
{
    std::size_t length = m_destination.Display(parts, parts.size()).size();
    if (length >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return m_destination.Folder(m_run, parts, parts.size() - 1);
}

int Extraction::MakeItem(const std::vector<std::string>& parts, int* folder,
                         const std::function<int(int, bool)>& make)
{
    *folder = ParentFolder(parts);
    if (*folder == -1)
        return -1;
    bool mustBeNew = false;
    if (parts.size() == 1)
        m_destination.TopFolder(parts[0], &mustBeNew);
    const int result = make(*folder, mustBeNew);
    if (!mustBeNew)
        return result;
    if (result == 0) {
        m_destination.MadeAtTop(parts[0]);
        return 0;
    }
    if (errno != EEXIST || !m_destination.TakenAtTop(parts[0]))
        return -1;
    *folder = ParentFolder(parts);
    return *folder == -1 ? -1 : make(*folder, false);
}

void Extraction::MakeFolder(const SetEntry& entry, const std::vector<std::string>& parts)
{
    const std::string& name = parts.back();
    int parent = -1;
    bool made = MakeItem(parts, &parent, [&](int into, bool) { return ::mkdirat(into, name.c_str(), 0777); }) == 0;
    if (parent == -1) {
        CannotCreate(entry);
        return;
    }
    struct stat st;
    if (!made && errno == EEXIST && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(st.st_mode) && Replacing()) {
        // A file or link in the way goes, as any item that an entry replaces.
        made = ::unlinkat(parent, name.c_str(), 0) == 0 && ::mkdirat(parent, name.c_str(), 0777) == 0;
    }
    if (made) {
        const std::string shown = m_destination.Display(parts, parts.size());
        m_run.Hook(RarHookCreatingItem, reinterpret_cast<unsigned long long>(shown.c_str()), 0);
    } else if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
        errno = EEXIST;
        CannotCreate(entry);
        return;
    }
    m_folders.push_back({parts, FolderMode(entry.first(), m_umask), entry.first().mtime.GetUnix()});
}

void Extraction::MakeFile(std::size_t index, const SetEntry& entry, const std::vector<std::string>& parts)
{
    const std::string& name = parts.back();
    const bool replace = Replacing();
    // A free name is written at once; only an item to replace costs a temporary
    // name and a rename.
    RarOutputFile output;
    const uint32_t mode = FileMode(entry.first(), m_umask);
    int folder = -1;
    bool created =
        MakeItem(parts, &folder, [&](int into, bool) { return output.CreateFresh(into, name, mode) ? 0 : -1; }) == 0;
    if (folder == -1) {
        CannotCreate(entry);
        return;
    }
    // A file made under its own name that goes again leaves the name as it found it.
    const bool fresh = created;
    auto discard = [&] {
        output.Discard();
        if (fresh && parts.size() == 1)
            m_destination.RemovedAtTop(name);
    };
    if (!created && errno == EEXIST) {
        struct stat st;
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!replace) {
                NoteOutput(parts);
                return;  // kept as it is
            }
            if (S_ISDIR(st.st_mode)) {
                errno = EISDIR;
                CannotCreate(entry);
                return;
            }
        }
        created = output.Create(folder, name);
    }
    if (!created) {
        const int error = errno;
        Fail(error == ENOSPC ? RarExitWrite : RarExitCreate);
        m_run.EntryFailed(entry.first().name, RarReasonCannotCreate, std::strerror(error));
        return;
    }
    const std::string password = PasswordFor(entry);
    if (KnownWrong(entry)) {
        discard();
        DecodeFailed(entry, Decoder::Result::WrongPassword, {});
        return;
    }
    const std::string shown = m_destination.Display(parts, parts.size());
    m_run.Hook(RarHookCreatingItem, reinterpret_cast<unsigned long long>(shown.c_str()), 0);
    std::string detail;
    const Decoder::Result result = m_decoder->Decode(index, output.Descriptor(), password, &detail);
    if (result != Decoder::Result::Ok) {
        discard();  // nothing half-written stays
        DecodeFailed(entry, result, detail);
        return;
    }
    if (!output.Commit(mode, entry.last().mtime.GetUnix(), replace)) {
        const int error = errno;
        if (fresh && parts.size() == 1)
            m_destination.RemovedAtTop(name);
        Fail(RarExitCreate);
        m_run.EntryFailed(entry.first().name, RarReasonCannotCreate, std::strerror(error));
        return;
    }
    NoteOutput(parts);
}

bool Extraction::LinkStaysInside(const std::vector<std::string>& parts, const std::string& target) const
{
    if (target.empty() || target[0] == '/' || target.find(':') != std::string::npos)
        return false;
    long depth = long(parts.size()) - 1;
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t slash = target.find('/', start);
        if (slash == std::string::npos)
            slash = target.size();
        std::string part = target.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".")
            continue;
        depth += part == ".." ? -1 : 1;
        if (depth < 0)
            return false;
    }
    return true;
}

void Extraction::MakeLink(std::size_t index, const SetEntry& entry, const std::vector<std::string>& parts)
{
    const RarHeader& h = entry.first();
    if (h.link == RarLinkKind::Junction) {
        // A junction points at a folder of a Windows volume: nothing here to point at.
        m_run.EntryFailed(h.name, RarReasonNotMade, "a Windows junction");
        Fail(RarExitWarning);
        return;
    }
    std::string target = h.linkTarget;
    if (m_scan.format == RarFormat::Rar4) {
        // RAR 4 keeps the target as the entry's data.
        std::string detail;
        const Decoder::Result result = m_decoder->ReadAll(index, PasswordFor(entry), &target, &detail);
        if (result != Decoder::Result::Ok) {
            DecodeFailed(entry, result, detail);
            return;
        }
        if (auto zero = target.find('\0'); zero != std::string::npos)
            target.resize(zero);
    }
    int folder = ParentFolder(parts);
    if (folder == -1) {
        CannotCreate(entry);
        return;
    }
    const std::string& name = parts.back();
    const std::string shown = m_destination.Display(parts, parts.size());
    std::string temporary;
    if (h.link == RarLinkKind::Symlink || h.link == RarLinkKind::WindowsSymlink) {
        // A link that leads out of the destination is not made.
        if (!LinkStaysInside(parts, target)) {
            Fail(RarExitCreate);
            m_run.EntryFailed(h.name, RarReasonOutside, target);
            return;
        }
        m_run.Hook(RarHookCreatingItem, reinterpret_cast<unsigned long long>(shown.c_str()), 0);
        // A free name is made at once.
        if (MakeItem(parts, &folder, [&](int into, bool) { return ::symlinkat(target.c_str(), into, name.c_str()); })
            == 0) {
            NoteOutput(parts);
            return;
        }
        if (folder == -1 || errno != EEXIST) {
            CannotCreate(entry);
            return;
        }
        temporary = TemporaryName(folder);
        if (::symlinkat(target.c_str(), folder, temporary.c_str()) != 0) {
            CannotCreate(entry);
            return;
        }
    } else {
        // Hard links and copies name an entry of the archive, written before this one:
        // nothing else that the destination holds.
        std::vector<std::string> targetParts = OutputParts(target);
        const bool written = !targetParts.empty() && m_outputs.count(Joined(targetParts)) > 0;
        int targetFolder = written ? m_destination.Folder(m_run, targetParts, targetParts.size() - 1, false) : -1;
        if (targetFolder == -1) {
            errno = ENOENT;
            CannotCreate(entry);
            return;
        }
        // The folder cache keeps one descriptor: take our own of the target's folder.
        int ownTarget = ::fcntl(targetFolder, F_DUPFD_CLOEXEC, 0);
        folder = ParentFolder(parts);
        if (folder != -1)
            temporary = TemporaryName(folder);
        if (ownTarget == -1 || folder == -1) {
            if (ownTarget != -1)
                ::close(ownTarget);
            CannotCreate(entry);
            return;
        }
        m_run.Hook(RarHookCreatingItem, reinterpret_cast<unsigned long long>(shown.c_str()), 0);
        bool made = false;
        if (h.link == RarLinkKind::Hardlink) {
            made = ::linkat(ownTarget, targetParts.back().c_str(), folder, temporary.c_str(), 0) == 0;
        } else {
            int in = ::openat(ownTarget, targetParts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            RarOutputFile copy;
            if (in != -1 && copy.Create(folder, temporary)) {
                char buffer[64 * 1024];
                ssize_t got;
                made = true;
                while ((got = ::read(in, buffer, sizeof buffer)) > 0)
                    made = made && ::write(copy.Descriptor(), buffer, std::size_t(got)) == got;
                made = made && got == 0 && copy.Commit(FileMode(h, m_umask), h.mtime.GetUnix(), false);
            }
            if (in != -1)
                ::close(in);
        }
        ::close(ownTarget);
        if (!made) {
            CannotCreate(entry);
            return;
        }
    }
    const bool replace = Replacing();
    const int from = folder;
    const int moved = MakeItem(parts, &folder, [&](int into, bool mustBeNew) {
        return replace && !mustBeNew ? ::renameat(from, temporary.c_str(), into, name.c_str())
                                     : ::renameat2(from, temporary.c_str(), into, name.c_str(), RENAME_NOREPLACE);
    });
    if (moved != 0) {
        const int error = errno;
        ::unlinkat(from, temporary.c_str(), 0);
        if (error != EEXIST) {
            errno = error;
            CannotCreate(entry);
            return;
        }
    }
    NoteOutput(parts);
}

void Extraction::CannotCreate(const SetEntry& entry)
{
    const int error = errno;
    Fail(RarExitCreate);
    m_run.EntryFailed(entry.first().name, RarReasonCannotCreate,
                      error == ELOOP ? "a folder on its way is a symbolic link" : std::strerror(error));
}

void Extraction::ApplyFolderTimes()
{
    // Deepest first, and only now: a read-only folder would refuse its own contents.
    for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it) {
        int fd = m_destination.Folder(m_run, it->parts, it->parts.size());
        if (fd == -1)
            continue;
        if (it->mtime >= 0) {
            struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(it->mtime), 0}};
            (void)::futimens(fd, times);
        }
        (void)::fchmod(fd, it->mode);
    }
}

}  // namespace

void ExtractArchive(RarRun& run)
{
    Extraction extraction(run);
    extraction.Run();
}

}  // namespace rar
