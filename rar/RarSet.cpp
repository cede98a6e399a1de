#include "RarSet.h"

#include "RarExitCode.h"
#include "RarVolumes.h"

#include <sys/stat.h>

namespace rar {

namespace {

bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

SetScan ScanSet(CommandData& cmd)
{
    SetScan scan;
    std::string path = cmd.ArcName();
    {
        RarFileInput input;
        if (!input.Open(path))
            throw RarExit{RarExitOpen};
        RarHeaderReader reader(input);
        if (!reader.IsArchive())
            throw RarExit{RarExitOpen};
        if (reader.HeadersEncrypted()) {
            cmd.HeadersEncrypted = true;
            throw RarExit{RarExitOpen};
        }
        // A later volume: start again from the first when it is beside it.
        if (reader.IsVolume() && !reader.IsFirstVolume()) {
            std::string first = FirstVolumeName(path, reader.NewNumbering());
            if (first != path && Exists(first))
                path = first;
        }
    }
    for (;;) {
        RarFileInput input;
        if (!input.Open(path))
            break;
        RarHeaderReader reader(input);
        if (!reader.IsArchive() || reader.HeadersEncrypted()) {
            if (scan.volumes.empty())
                throw RarExit{RarExitOpen};
            if (!scan.entries.empty() && scan.entries.back().last.splitAfter)
                scan.entries.back().incomplete = scan.entries.back().volumeMissing = true;
            break;
        }
        scan.format = reader.Format();
        scan.volumes.push_back(path);
        bool nextVolume = false;
        bool lastSplitAfter = false;
        RarHeader header;
        for (bool more = true; more;) {
            RarHeaderReader::Status status = reader.Next(header);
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
            lastSplitAfter = header.splitAfter;
            const bool cutShort =
                header.dataOffset > input.Size() || header.packedSize > input.Size() - header.dataOffset;
            if (cutShort)
                header.splitAfter = false;  // nothing can follow it
            if (header.splitBefore && !scan.entries.empty() && scan.entries.back().last.splitAfter) {
                scan.entries.back().last = header;
            } else {
                SetEntry entry;
                entry.first = header;
                entry.last = header;
                entry.continuesFromMissing = header.splitBefore;
                scan.entries.push_back(std::move(entry));
            }
            if (cutShort)
                scan.entries.back().incomplete = true;
        }
        if (scan.damaged || !(lastSplitAfter || nextVolume))
            break;
        std::string next = NextVolumeName(path, reader.NewNumbering());
        if (!Exists(next)) {
            if (!scan.entries.empty() && scan.entries.back().last.splitAfter)
                scan.entries.back().incomplete = scan.entries.back().volumeMissing = true;
            break;
        }
        path = next;
    }
    return scan;
}

}  // namespace rar
