// Extraction ("x", "e"), testing ("t", "i") and printing ("p"). Our header reader
// decides what is written where; libarchive only decodes the data.

#include "RarDecoder.h"
#include "RarDestination.h"
#include "RarHeaders.h"
#include "RarOutputFile.h"
#include "RarRun.h"
#include "RarSet.h"
#include "VFLinkRule.h"
#include "VFPathRule.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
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

    // refused: the caller leaves the entry out for the length of its path.
    void ProcessEntry(std::size_t index, const SetEntry& entry, bool firstMet, bool refused);
    // The password for an encrypted entry, asked as the run says.
    std::string PasswordFor(const SetEntry& entry);
    std::string KeyOf(const SetEntry& entry) const;
    bool KnownWrong(const SetEntry& entry) const;
    // Reports a decoding that did not give the entry, with the code the run ends in.
    void DecodeFailed(const SetEntry& entry, Decoder::Result result, const std::string& detail);
    // The components an entry is written under, or nothing when it is not written.
    std::vector<std::string> OutputParts(const std::string& name) const;
    // Whether a path of these components below the destination can be opened at all:
    // no deeper or longer than the rule of every extraction, nor than the system takes.
    bool Reachable(const std::vector<std::string>& parts) const;
    void MakeFolder(const SetEntry& entry, const std::vector<std::string>& parts);
    void MakeFile(std::size_t index, const SetEntry& entry, const std::vector<std::string>& parts);
    void MakeLink(std::size_t index, const SetEntry& entry, const std::vector<std::string>& parts);
    // The entry cannot be made: the system's cause, from errno.
    void CannotCreate(const SetEntry& entry);
    // The result of a step of the destination: false with the entry told where it failed.
    bool Made(const SetEntry& entry, VFDestination::Result result, int error);
    int ParentFolder(const std::vector<std::string>& parts);
    // Whether an item found at the entry's name is replaced: with "-o+", and only where
    // the run enters the destination as it finds it.
    bool ReplacesFound() const { return !m_destination.SetsAside() && Replacing(); }
    // The entry's item, made by `make` (0 or the error) under a fresh name, in place of
    // the item that stands at its name, where that is replaced.
    void ReplaceItem(const SetEntry& entry, const std::vector<std::string>& parts, const VFDestination::Make& make);
    // Writes a file entry's data as a new file of the name in the folder: 0, or the
    // error after which the destination takes the file back. `outcome` tells why.
    struct FileOutcome {
        Decoder::Result result = Decoder::Result::Ok;
        std::string detail;
        int error = 0;                 // the system's, where writing failed
        std::exception_ptr thrown;     // the run ends: rethrown once the file is taken back
    };
    int WriteFile(std::size_t index, const SetEntry& entry, const std::vector<std::string>& parts, int folder,
                  const char* name, FileOutcome& outcome);
    void MakeSymlink(const SetEntry& entry, const std::vector<std::string>& parts, const std::string& target);
    void MakeLinkToEntry(const SetEntry& entry, const std::vector<std::string>& parts, const std::string& target);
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
    mode_t m_umask = 022;
    std::string m_password;
    std::set<std::string> m_failedKeys;
};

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
    bool anyMatched = false;
    for (std::size_t i = 0; i < m_scan.entries.size(); ++i) {
        const SetEntry& entry = m_scan.entries[i];
        if (!m_cmd.IsProcessFile(entry.first().name))
            continue;
        const RarEntryView view = m_cmd.EntryView ? m_cmd.EntryView(entry.first().name, entry.first().directory)
                                                : RarEntryView::Shown;
        if (view == RarEntryView::Hidden)
            continue;
        ProcessEntry(i, entry, !anyMatched, view == RarEntryView::TooDeep);
        anyMatched = true;
    }
    m_destination.Finish();
    if (m_scan.damaged)
        Fail(RarExitCRC);
    if (!anyMatched)
        Fail(RarExitWarning);
}

void Extraction::ProcessEntry(std::size_t index, const SetEntry& entry, bool firstMet, bool refused)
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
    // Refused before anything of its path is made, whatever its kind: a folder
    // thousands of levels deep is no more made level by level than a file is.
    if (m_mode == Mode::Extract && (m_withPaths || !h.directory) && (refused || !Reachable(parts))) {
        errno = ENAMETOOLONG;
        CannotCreate(entry);
        return;
    }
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

bool Extraction::Reachable(const std::vector<std::string>& parts) const
{
    if (parts.size() > VFPathRule::kMaxLevels)
        return false;
    std::size_t bytes = parts.size() - 1;
    for (const std::string& part : parts)
        bytes += part.size();
    return VFPathRule::fits(bytes, parts.size()) && m_destination.Display(parts, parts.size()).size() < PATH_MAX;
}

int Extraction::ParentFolder(const std::vector<std::string>& parts)
{
    std::size_t length = m_destination.Display(parts, parts.size()).size();
    if (length >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return m_destination.Folder(parts, parts.size() - 1);
}

bool Extraction::Made(const SetEntry& entry, VFDestination::Result result, int error)
{
    if (result == VFDestination::Result::Done)
        return true;
    errno = result == VFDestination::Result::Unsafe ? ELOOP : error;
    CannotCreate(entry);
    return false;
}

void Extraction::MakeFolder(const SetEntry& entry, const std::vector<std::string>& parts)
{
    // Its mode and dates are set once everything in it is out: a read-only folder
    // would refuse its own contents.
    VFDestination::FolderLater later;
    later.hasMode = true;
    later.mode = FolderMode(entry.first(), m_umask);
    const int64_t mtime = entry.first().mtime.GetUnix();
    if (mtime >= 0) {
        later.hasTimes = true;
        later.times[0] = {0, UTIME_OMIT};
        later.times[1] = {time_t(mtime), 0};
    }
    int error = 0;
    VFDestination::Result made = m_destination.MakeFolder(parts, &error, &later);
    if (made == VFDestination::Result::Failed && (error == ENOTDIR || error == EEXIST) && ReplacesFound()) {
        // A file or link in the way goes, as any item that an entry replaces.
        made = m_destination.Replace(
            parts, [](int folder, const char* name) { return ::mkdirat(folder, name, 0777) == 0 ? 0 : errno; },
            &error);
        if (made == VFDestination::Result::Done) {
            const std::string shown = m_destination.Display(parts, parts.size());
            m_run.Hook(RarHookCreatingItem, reinterpret_cast<unsigned long long>(shown.c_str()), 0);
            made = m_destination.MakeFolder(parts, &error, &later);
        }
    }
    Made(entry, made, error);
}

int Extraction::WriteFile(std::size_t index, const SetEntry& entry, const std::vector<std::string>& parts,
                          int folder, const char* name, FileOutcome& outcome)
{
    const uint32_t mode = FileMode(entry.first(), m_umask);
    RarOutputFile output;
    if (!output.Create(folder, name, mode))
        return errno;
    m_destination.MadeFrom(output.Descriptor());
    // Whatever ends the entry or the run from here leaves the file to the destination
    // to take back: nothing half-written stays.
    try {
        const std::string password = PasswordFor(entry);
        if (KnownWrong(entry)) {
            outcome.result = Decoder::Result::WrongPassword;
        } else {
            const std::string shown = m_destination.Display(parts, parts.size());
            m_run.Hook(RarHookCreatingItem, reinterpret_cast<unsigned long long>(shown.c_str()), 0);
            outcome.result = m_decoder->Decode(index, output.Descriptor(), password, &outcome.detail);
            outcome.error = errno;
        }
    } catch (...) {
        outcome.thrown = std::current_exception();
        return ECANCELED;
    }
    if (outcome.result != Decoder::Result::Ok)
        return ECANCELED;
    if (!output.Finish(mode, entry.last().mtime.GetUnix()))
        return errno == 0 || errno == EEXIST ? EIO : errno;
    return 0;
}

void Extraction::MakeFile(std::size_t index, const SetEntry& entry, const std::vector<std::string>& parts)
{
    if (ParentFolder(parts) == -1) {
        CannotCreate(entry);
        return;
    }
    // A free name is written at once; only an item to replace costs a temporary name
    // and a rename.
    FileOutcome outcome;
    const VFDestination::Make write = [&](int folder, const char* name) {
        return WriteFile(index, entry, parts, folder, name, outcome);
    };
    int error = 0;
    VFDestination::Result made = m_destination.Make(parts, write, &error);
    if (made == VFDestination::Result::Failed && error == EEXIST) {
        // Another's item, or the run's own of an earlier entry: kept as it is, unless
        // replaced.
        if (!ReplacesFound())
            return;
        const int folder = ParentFolder(parts);
        struct stat st;
        if (folder != -1 && ::fstatat(folder, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            CannotCreate(entry);
            return;
        }
        made = m_destination.Replace(parts, write, &error);
    }
    if (outcome.thrown)
        std::rethrow_exception(outcome.thrown);
    if (made == VFDestination::Result::Done)
        return;
    if (outcome.result != Decoder::Result::Ok) {
        errno = outcome.error;
        DecodeFailed(entry, outcome.result, outcome.detail);
    } else if (made == VFDestination::Result::Unsafe) {
        Made(entry, made, error);
    } else {
        Fail(error == ENOSPC ? RarExitWrite : RarExitCreate);
        m_run.EntryFailed(entry.first().name, RarReasonCannotCreate, std::strerror(error));
    }
}

void Extraction::ReplaceItem(const SetEntry& entry, const std::vector<std::string>& parts,
                             const VFDestination::Make& make)
{
    if (!ReplacesFound())
        return;  // kept as it is
    int error = 0;
    Made(entry, m_destination.Replace(parts, make, &error), error);
}

void Extraction::MakeSymlink(const SetEntry& entry, const std::vector<std::string>& parts, const std::string& target)
{
    // Its folder is made first, as for any entry; a link that leads out of the
    // destination is not. A Windows target that names a drive is absolute.
    if (ParentFolder(parts) == -1) {
        CannotCreate(entry);
        return;
    }
    const bool namesDrive = entry.first().link == RarLinkKind::WindowsSymlink && target.find(':') != std::string::npos;
    if (namesDrive || !VFLinkRule::linkStaysInside(parts.size() - 1, target)) {
        Fail(RarExitCreate);
        m_run.EntryFailed(entry.first().name, RarReasonOutside, target);
        return;
    }
    const std::string shown = m_destination.Display(parts, parts.size());
    m_run.Hook(RarHookCreatingItem, reinterpret_cast<unsigned long long>(shown.c_str()), 0);
    int error = 0;
    const VFDestination::Result made = m_destination.MakeLink(parts, target, &error);
    if (made == VFDestination::Result::Failed && error == EEXIST) {
        ReplaceItem(entry, parts, [&](int folder, const char* name) {
            return ::symlinkat(target.c_str(), folder, name) == 0 ? 0 : errno;
        });
        return;
    }
    Made(entry, made, error);
}

// Hard links and copies name an entry of the archive, written before this one by the
// run: nothing else that the destination holds.
void Extraction::MakeLinkToEntry(const SetEntry& entry, const std::vector<std::string>& parts,
                                 const std::string& target)
{
    const RarHeader& h = entry.first();
    const std::vector<std::string> targetParts = OutputParts(target);
    if (targetParts.empty() || ParentFolder(parts) == -1) {
        errno = targetParts.empty() ? ENOENT : errno;
        CannotCreate(entry);
        return;
    }
    const std::string shown = m_destination.Display(parts, parts.size());
    m_run.Hook(RarHookCreatingItem, reinterpret_cast<unsigned long long>(shown.c_str()), 0);
    int error = 0;
    if (h.link == RarLinkKind::Hardlink) {
        VFDestination::Result made = m_destination.MakeHardLink(parts, targetParts, &error);
        if (made == VFDestination::Result::Failed && error == EEXIST) {
            if (!ReplacesFound())
                return;  // kept as it is
            made = m_destination.ReplaceByHardLink(parts, targetParts, &error);
        }
        if (made == VFDestination::Result::Unsafe && error == EPERM) {
            // A second name of a symbolic link, from which it would lead out.
            Fail(RarExitCreate);
            m_run.EntryFailed(h.name, RarReasonOutside, target);
            return;
        }
        if (made == VFDestination::Result::Unsafe) {
            made = VFDestination::Result::Failed;
            error = ENOENT;
        }
        Made(entry, made, error);
        return;
    }
    const int source = m_destination.OpenMade(targetParts, O_RDONLY);
    if (source == -1) {
        errno = ENOENT;
        CannotCreate(entry);
        return;
    }
    const uint32_t mode = FileMode(h, m_umask);
    const VFDestination::Make copy = [&](int folder, const char* name) {
        RarOutputFile output;
        if (::lseek(source, 0, SEEK_SET) != 0 || !output.Create(folder, name, mode))
            return errno;
        m_destination.MadeFrom(output.Descriptor());
        char buffer[64 * 1024];
        ssize_t got = 0;
        bool ok = true;
        while (ok && (got = ::read(source, buffer, sizeof buffer)) > 0)
            ok = ::write(output.Descriptor(), buffer, std::size_t(got)) == got;
        ok = ok && got == 0 && output.Finish(mode, h.mtime.GetUnix());
        return ok ? 0 : errno == 0 || errno == EEXIST ? EIO : errno;
    };
    VFDestination::Result made = m_destination.Make(parts, copy, &error);
    if (made == VFDestination::Result::Failed && error == EEXIST) {
        ReplaceItem(entry, parts, copy);
        ::close(source);
        return;
    }
    ::close(source);
    Made(entry, made, error);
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
    if (h.link == RarLinkKind::Symlink || h.link == RarLinkKind::WindowsSymlink)
        MakeSymlink(entry, parts, target);
    else
        MakeLinkToEntry(entry, parts, target);
}

void Extraction::CannotCreate(const SetEntry& entry)
{
    const int error = errno;
    Fail(RarExitCreate);
    m_run.EntryFailed(entry.first().name, RarReasonCannotCreate,
                      error == ELOOP ? "a folder on its way is a symbolic link" : std::strerror(error));
}

}  // namespace

void ExtractArchive(RarRun& run)
{
    Extraction extraction(run);
    extraction.Run();
}

}  // namespace rar
