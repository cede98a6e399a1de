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
#include <memory>
#include <sys/stat.h>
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

    void ProcessEntry(std::size_t index, const SetEntry& entry);
    // The components an entry is written under, or nothing when it is not written.
    std::vector<std::string> OutputParts(const std::string& name) const;
    void MakeFolder(const SetEntry& entry, const std::vector<std::string>& parts);
    void MakeFile(std::size_t index, const SetEntry& entry, const std::vector<std::string>& parts);
    void MakeLink(std::size_t index, const SetEntry& entry, const std::vector<std::string>& parts);
    // Decodes the entry into fd (-1: nowhere). False when it was not decoded whole.
    bool Decode(std::size_t index, const SetEntry& entry, int fd);
    bool LinkStaysInside(const std::vector<std::string>& parts, const std::string& target) const;
    int ParentFolder(const std::vector<std::string>& parts);
    void ApplyFolderTimes();
    // The run's code, and the first reason of the entry at hand with the
    // system's error number at that moment.
    void Fail(RarExitCode code)
    {
        const int error = errno;
        FailEntry(code, code == RarExitOpen     ? RarEntryCannotOpen
                        : code == RarExitCreate ? RarEntryNotCreated
                        : code == RarExitWrite || code == RarExitMemory ? RarEntryNotWritten
                                                                        : RarEntryDamaged,
                  error);
    }
    void FailEntry(RarExitCode code, RarEntryFailure reason, int error = 0)
    {
        m_run.errors.SetErrorCode(code);
        if (m_entryFailure == 0) {
            m_entryFailure = reason;
            m_entryError = error;
        }
    }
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
    unsigned m_entryFailure = 0;
    int m_entryError = 0;
};

void Extraction::Run()
{
    const char letter = m_cmd.CommandLetter();
    m_mode = letter == 'P' ? Mode::Print : (letter == 'T' || letter == 'I') ? Mode::Test : Mode::Extract;
    m_withPaths = letter == 'X';
    m_scan = ScanSet(m_cmd);
    m_decoder = std::make_unique<Decoder>(m_scan.volumes);
    m_umask = ProcessUmask();
    if (m_mode == Mode::Extract && !m_destination.Open(m_run, m_cmd.ExtrPath()))
        throw RarExit{RarExitCreate};
    bool anyMatched = false;
    for (std::size_t i = 0; i < m_scan.entries.size(); ++i) {
        const SetEntry& entry = m_scan.entries[i];
        if (!m_cmd.IsProcessFile(entry.first.name))
            continue;
        anyMatched = true;
        m_entryFailure = 0;
        ProcessEntry(i, entry);
        // Told once per entry, so that the caller can name each one that
        // did not come out, and why.
        if (m_entryFailure != 0) {
            std::string name = entry.first.name;
            m_run.Hook(RarHookEntryFailed, m_entryFailure | (unsigned long long)(unsigned(m_entryError)) << 8,
                       reinterpret_cast<unsigned long long>(name.c_str()));
        }
    }
    ApplyFolderTimes();
    if (m_scan.damaged)
        Fail(RarExitCRC);
    if (!anyMatched)
        Fail(RarExitWarning);
}

void Extraction::ProcessEntry(std::size_t index, const SetEntry& entry)
{
    const RarHeader& h = entry.first;
    if (entry.continuesFromMissing) {
        if (index == 0) {
            // Its beginning is in a volume we do not have: say so and pass it over.
            std::string name = h.name;
            m_run.Hook(RarHookPreviousVolume, 0, reinterpret_cast<unsigned long long>(name.c_str()));
        } else {
            FailEntry(RarExitCRC, RarEntryMissingVolume);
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
    // What libarchive 3.6.2 cannot read is an error, never a wrong password.
    if (h.encrypted || h.methodUnknown || entry.last.methodUnknown ||
        (m_scan.format == RarFormat::Rar4 && h.solid && h.link == RarLinkKind::None)) {
        Fail(RarExitOpen);
        return;
    }
    if (entry.incomplete) {
        FailEntry(RarExitCRC, entry.volumeMissing ? RarEntryMissingVolume : RarEntryDamaged);
        return;
    }
    if (h.link != RarLinkKind::None) {
        if (m_mode == Mode::Extract)
            MakeLink(index, entry, parts);
        return;
    }
    if (m_mode != Mode::Extract) {
        (void)Decode(index, entry, m_mode == Mode::Print ? STDOUT_FILENO : -1);
        return;
    }
    MakeFile(index, entry, parts);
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

void Extraction::MakeFolder(const SetEntry& entry, const std::vector<std::string>& parts)
{
    int parent = ParentFolder(parts);
    if (parent == -1) {
        Fail(RarExitCreate);
        return;
    }
    const std::string& name = parts.back();
    bool made = ::mkdirat(parent, name.c_str(), 0777) == 0;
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
        Fail(RarExitCreate);
        return;
    }
    m_folders.push_back({parts, FolderMode(entry.first, m_umask), entry.first.mtime.GetUnix()});
}

void Extraction::MakeFile(std::size_t index, const SetEntry& entry, const std::vector<std::string>& parts)
{
    int folder = ParentFolder(parts);
    if (folder == -1) {
        Fail(RarExitCreate);
        return;
    }
    const std::string& name = parts.back();
    const bool replace = Replacing();
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!replace)
            return;  // kept as it is
        if (S_ISDIR(st.st_mode)) {
            Fail(RarExitCreate);
            return;
        }
    }
    RarOutputFile output;
    if (!output.Create(folder, name)) {
        Fail(errno == ENOSPC ? RarExitWrite : RarExitCreate);
        return;
    }
    const std::string shown = m_destination.Display(parts, parts.size());
    m_run.Hook(RarHookCreatingItem, reinterpret_cast<unsigned long long>(shown.c_str()), 0);
    if (!Decode(index, entry, output.Descriptor()))
        return;  // the output file goes with it
    if (!output.Commit(FileMode(entry.first, m_umask), entry.last.mtime.GetUnix(), replace))
        Fail(RarExitCreate);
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
    const RarHeader& h = entry.first;
    std::string target = h.linkTarget;
    if (m_scan.format == RarFormat::Rar4) {
        // RAR 4 keeps the target as the entry's data.
        if (!m_decoder->SeekTo(index, entry.first.name)) {
            Fail(m_decoder->Failure());
            return;
        }
        const char* value = archive_entry_symlink(m_decoder->CurrentEntry());
        if (!value)
            value = archive_entry_symlink_utf8(m_decoder->CurrentEntry());
        target = value ? value : "";
    }
    int folder = ParentFolder(parts);
    if (folder == -1) {
        Fail(RarExitCreate);
        return;
    }
    const std::string& name = parts.back();
    const std::string temporary = TemporaryName(folder);
    const std::string shown = m_destination.Display(parts, parts.size());
    if (h.link == RarLinkKind::Symlink) {
        // A link that leads out of the destination is not made.
        if (!LinkStaysInside(parts, target)) {
            FailEntry(RarExitCreate, RarEntryLeadsOut);
            return;
        }
        m_run.Hook(RarHookCreatingItem, reinterpret_cast<unsigned long long>(shown.c_str()), 0);
        if (::symlinkat(target.c_str(), folder, temporary.c_str()) != 0) {
            Fail(RarExitCreate);
            return;
        }
    } else {
        // Hard links and copies name an entry of the archive, written before this one.
        std::vector<std::string> targetParts = OutputParts(target);
        int targetFolder = targetParts.empty() ? -1 : m_destination.Folder(m_run, targetParts, targetParts.size() - 1);
        if (targetFolder == -1) {
            Fail(RarExitCreate);
            return;
        }
        // The folder cache keeps one descriptor: take our own of the target's folder.
        int ownTarget = ::fcntl(targetFolder, F_DUPFD_CLOEXEC, 0);
        folder = ParentFolder(parts);
        if (ownTarget == -1 || folder == -1) {
            if (ownTarget != -1)
                ::close(ownTarget);
            Fail(RarExitCreate);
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
            Fail(RarExitCreate);
            return;
        }
    }
    const bool replace = Replacing();
    const int moved = replace ? ::renameat(folder, temporary.c_str(), folder, name.c_str())
                              : ::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE);
    if (moved != 0) {
        ::unlinkat(folder, temporary.c_str(), 0);
        if (errno != EEXIST)
            Fail(RarExitCreate);
    }
}

bool Extraction::Decode(std::size_t index, const SetEntry& entry, int fd)
{
    if (!m_decoder->SeekTo(index, entry.first.name)) {
        Fail(m_decoder->Failure());
        return false;
    }
    archive* a = m_decoder->Archive();
    uint64_t written = 0;
    uLong crc = ::crc32(0L, Z_NULL, 0);
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_OK) {
            Fail(m_decoder->Classify());
            if (r == ARCHIVE_FATAL)
                m_decoder->Die();
            return false;
        }
        if (offset < 0 || uint64_t(offset) != written) {
            Fail(RarExitCRC);
            return false;
        }
        if (size == 0)
            continue;  // zlib would take a null block for a fresh start
        m_run.Block(block, size);
        for (std::size_t done = 0; fd != -1 && done < size;) {
            ssize_t put = ::write(fd, static_cast<const char*>(block) + done, size - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                Fail(RarExitWrite);
                return false;
            }
            done += std::size_t(put);
        }
        crc = ::crc32(crc, static_cast<const Bytef*>(block), uInt(size));
        written += size;
    }
    // libarchive answers success with nothing decoded when a volume is missing. The last
    // part of a split file carries the CRC-32 of all of it.
    const RarHeader& h = entry.last;
    if ((h.unpackedSizeKnown && written != h.unpackedSize) ||
        (h.hasCrc && uint32_t(crc) != h.crc)) {
        Fail(RarExitCRC);
        return false;
    }
    return true;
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
