/*
 * Walks the headers of a volume set and joins the parts of split files into entries. ScanSet keeps
 * a volume open only while its headers are read, and registers it with RarVolumeFiles, whose Lazy
 * inputs open the file again at the first read of data. Those inputs share one list of the open
 * ones, through which opening one may close another. The readers get their password and key cache
 * from the run by HeaderPasswordOf, so the run must outlive them.
 */
#include "RarSet.h"

#include "RarExitCode.h"
#include "RarVolumes.h"

#include <algorithm>
#include <sys/stat.h>

namespace rar {

namespace {

// The ninth volume to be opened closes the one opened longest ago, even if that one was read last.
constexpr std::size_t maxOpenVolumes = 8;

bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// An input is in the shared list exactly while it has a file. The destructor closes it for that
// reason: a pointer left in the list would be followed by a later open.
class RarVolumeFiles::Lazy : public RarInput {
public:
    Lazy(std::string path, uint64_t size, std::shared_ptr<std::vector<Lazy*>> open)
        : m_path(std::move(path)), m_size(size), m_open(std::move(open))
    {
    }
    ~Lazy() override { Close(); }
    std::size_t ReadAt(uint64_t offset, void* buffer, std::size_t size) override
    {
        if (!m_file) {
            // Room is made before the new file is opened, so the limit holds at every moment. The
            // input closed here opens again at its next read.
            if (m_open->size() >= maxOpenVolumes)
                m_open->front()->Close();
            auto file = std::make_unique<RarFileInput>();
            // A volume that changed under us reads as cut short.
            if (!file->Open(m_path) || file->Size() != m_size)
                return 0;
            // Kept only after the checks, so a failed open leaves no file and the next read tries
            // again.
            m_file = std::move(file);
            m_open->push_back(this);
        }
        return m_file->ReadAt(offset, buffer, size);
    }
    uint64_t Size() const override { return m_size; }
    void Close()
    {
        if (!m_file)
            return;
        m_file.reset();
        m_open->erase(std::remove(m_open->begin(), m_open->end(), this), m_open->end());
    }

private:
    std::string m_path;
    uint64_t m_size;
    std::shared_ptr<std::vector<Lazy*>> m_open;
    std::unique_ptr<RarFileInput> m_file;
};

std::shared_ptr<RarInput> RarVolumeFiles::Add(const std::string& path, uint64_t size)
{
    // Paths and inputs grow in step: one index serves both, and RarPart::volume counts on it.
    m_paths.push_back(path);
    m_inputs.push_back(std::make_shared<Lazy>(path, size, m_open));
    return m_inputs.back();
}

void RarVolumeFiles::AddOpen(const std::string& name, std::shared_ptr<RarInput> input)
{
    m_paths.push_back(name);
    m_inputs.push_back(std::move(input));
}

RarHeaderPassword HeaderPasswordOf(RarRun& run)
{
    RarHeaderPassword password;
    // Being asked is the sign that headers are encrypted, so the flag is set first: the hook may
    // end the run inside HeaderPassword.
    password.ask = [&run] {
        run.cmd.HeadersEncrypted = true;
        return run.HeaderPassword();
    };
    password.keys = &run.keys;
    return password;
}

SetScan ScanSet(RarRun& run)
{
    CommandData& cmd = run.cmd;
    SetScan scan;
    const std::string opened = cmd.ArcName();
    std::string path = opened;
    {
        RarFileInput input;
        if (!input.Open(path))
            throw RarExit{RarExitOpen};
        RarHeaderReader reader(input, HeaderPasswordOf(run));
        if (!reader.IsArchive())
            throw RarExit{reader.WrongPassword() ? RarExitWrongPassword : RarExitOpen};
        // A later volume: start again from the first when it is beside it.
        if (reader.IsVolume() && !reader.IsFirstVolume()) {
            // Without the first volume beside it, the walk starts at the volume that was opened.
            std::string first = FirstVolumeName(path, reader.NewNumbering());
            if (first != path && Exists(first))
                path = first;
        }
    }
    // Read from the first volume, the set may lack one before the volume that was
    // opened, or end before it: what that volume holds is read all the same, from
    // there on. missing: the volume that is not there, "" when the set ended.
    bool reachedOpened = path == opened;
    // Set by a jump over missing volumes. The entry before the gap may still expect a part, and
    // without this the first part after the gap would be joined to it.
    bool afterGap = false;
    // True sends the loop on to the opened volume, which can happen once; false ends the walk.
    // With volume 5 opened and 3 missing, 1 and 2 are read, then 5; 4 is not tried.
    auto gap = [&](const std::string& missing) {
        if (!scan.entries.empty() && scan.entries.back().last().splitAfter) {
            scan.entries.back().incomplete = true;
            scan.entries.back().missingVolume = missing;
        }
        if (reachedOpened)
            return false;
        path = opened;
        reachedOpened = true;
        afterGap = true;
        return true;
    };
    for (;;) {
        RarFileInput input;
        if (!input.Open(path)) {
            if (gap(path))
                continue;
            break;
        }
        RarHeaderReader reader(input, HeaderPasswordOf(run));
        if (!reader.IsArchive()) {
            if (reader.WrongPassword())
                throw RarExit{RarExitWrongPassword};
            // Fatal only while nothing has been read; later on, an unreadable volume counts as a
            // gap.
            if (scan.volumes.empty())
                throw RarExit{RarExitOpen};
            if (gap(path))
                continue;
            break;
        }
        reachedOpened = reachedOpened || path == opened;
        if (scan.volumes.empty())
            scan.solid = reader.IsSolid();
        scan.format = reader.Format();
        scan.volumes.push_back(path);
        const std::size_t volume = scan.volumes.size() - 1;
        scan.files->Add(path, input.Size());
        bool nextVolume = false;
        bool lastSplitAfter = false;
        RarHeader header;
        for (bool more = true; more;) {
            RarHeaderReader::Status status = reader.Next(header);
            if (status == RarHeaderReader::Status::WrongPassword)
                throw RarExit{RarExitWrongPassword};
            if (status != RarHeaderReader::Status::Ok) {
                if (status != RarHeaderReader::Status::End)
                    scan.damaged = true;
                break;
            }
            if (header.kind == RarHeader::Kind::End) {
                nextVolume = header.nextVolume;
                break;
            }
            if (header.kind != RarHeader::Kind::File)
                continue;
            // Taken before a part cut short loses its flag below, so the walk still goes on to the
            // next volume.
            lastSplitAfter = header.splitAfter;
            // The offset is tested first, or the subtraction would wrap. In a volume of 1000
            // bytes, 200 bytes at 900 are cut short.
            const bool cutShort =
                header.dataOffset > input.Size() || header.packedSize > input.Size() - header.dataOffset;
            if (cutShort)
                header.splitAfter = false;  // nothing can follow it
            // The next part of the file before, or a file of its own.
            if (!header.splitBefore || afterGap || scan.entries.empty() || !scan.entries.back().last().splitAfter) {
                SetEntry entry;
                entry.continuesFromMissing = header.splitBefore;
                if (entry.continuesFromMissing)
                    entry.missingVolume = PreviousVolumeName(path, reader.NewNumbering());
                scan.entries.push_back(std::move(entry));
            }
            // The header is moved away here and must not be read again before Next fills it.
            scan.entries.back().parts.push_back({volume, std::move(header)});
            if (cutShort)
                scan.entries.back().incomplete = true;
            afterGap = false;
        }
        // The damaged mark is not cleared, so after a bad header at most the opened volume is
        // still read.
        if (scan.damaged || !(lastSplitAfter || nextVolume)) {
            if (gap(std::string()))
                continue;
            break;
        }
        std::string next = NextVolumeName(path, reader.NewNumbering());
        if (!Exists(next)) {
            if (gap(next))
                continue;
            break;
        }
        path = next;
    }
    return scan;
}

}  // namespace rar
