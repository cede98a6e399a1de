// Listing: every file entry and service header of an archive, and of its later
// volumes with "-v", reported to the hook from our own header reader.

#include "RarComment.h"
#include "RarHeaders.h"
#include "RarRun.h"
#include "RarSet.h"
#include "RarVolumes.h"
#include "SenseHeader.h"

#include <algorithm>
#include <memory>

namespace rar {

namespace {

// The record points into strings local to this call, so the hook must copy what it wants to keep
// before it returns.
void ReportFile(RarRun& run, const RarHeader& header, RarFormat format, uint64_t volumeSize, bool inVolumeSet)
{
    std::string name = header.name;
    bool folder = false;
    std::string attributes = RarAttributeText(header.hostOS, header.attributes, &folder);
    SenseHeader record;
    record.name = name.data();
    record.creationTime = header.ctime;
    record.modificationTime = header.mtime;
    // A size that runs past the end of the volume is a claim: what is there counts.
    // Stored data shorter than the file it makes is cut short as well.
    const uint64_t present = volumeSize - std::min(volumeSize, header.dataOffset);
    // In a volume of 1000 bytes with data at 900, present is 100, so a packedSize of 250 is
    // reported as 100 and marked cut. The min above makes present 0 for a dataOffset past the end,
    // where a plain subtraction would wrap round.
    const uint64_t packed = std::min(header.packedSize, present);
    // Split entries are exempt from the stored test, as one part rightly holds less than the whole
    // file.
    record.isCut = header.packedSize > present ||
                   (IsStored(header, format) && header.unpackedSizeKnown && !header.splitBefore && !header.splitAfter &&
                    packed < header.unpackedSize);
    record.packedSize = int64_t(packed);
    record.unpackedSize = int64_t(header.unpackedSize);
    record.attributes = attributes.data();
    record.isDirectory = folder;
    record.isEncrypted = header.encrypted;
    record.inVolumeSet = inVolumeSet;
    run.Hook(RarHookListItem, 0, reinterpret_cast<unsigned long long>(&record));
}

void ReportService(RarRun& run, RarInput& volume, RarFormat format, const RarHeader& header)
{
    std::string name = header.name;
    std::string comment;
    std::string problem;
    bool hasComment = false;
    // A comment that cannot be read is named to the caller; the listing goes on.
    if (name == "CMT" && !header.splitBefore) {
        // A header continued from an earlier volume never gets here, since its data does not begin
        // in this one.
        if (std::optional<std::string> data = ReadCommentData(volume, format, header, run, &problem)) {
            comment = RarCommentText(*data);
            hasComment = true;
        }
    }
    SenseHeader record;
    record.name = name.data();
    // Null means that no comment was read; an empty comment still gives a pointer, to an empty
    // string.
    record.comment = hasComment ? comment.data() : nullptr;
    record.commentProblem = problem.empty() ? nullptr : problem.data();
    run.Hook(RarHookListItem, 1, reinterpret_cast<unsigned long long>(&record));
}

}  // namespace

// Each pass of the outer loop lists one volume with a fresh reader. Failures leave as RarExit,
// after the entries before them have already reached the hook; a plain return ends a listing that
// went well.
void ListArchive(RarRun& run)
{
    CommandData& cmd = run.cmd;
    std::string path = cmd.ArcName();
    auto input = std::make_unique<RarFileInput>();
    if (!input->Open(path))
        throw RarExit{RarExitOpen};
    // Carries the verdict on the latest file entry to the service headers after it, even into the
    // next volume. It starts true so that service headers ahead of the first file are reported.
    bool matched = true;
    for (;;) {
        RarHeaderReader reader(*input, HeaderPasswordOf(run));
        if (!reader.IsArchive())
            throw RarExit{reader.WrongPassword() ? RarExitWrongPassword : RarExitOpen};
        bool lastSplitAfter = false;
        bool nextVolume = false;
        RarHeader header;
        for (bool more = true; more;) {
            switch (reader.Next(header)) {
            case RarHeaderReader::Status::End:
                more = false;
                // Goes to the loop's condition, which now fails; a break would leave only this
                // switch and handle a header that was not read.
                continue;
            case RarHeaderReader::Status::WrongPassword:
                throw RarExit{RarExitWrongPassword};
            case RarHeaderReader::Status::Broken:
            case RarHeaderReader::Status::Truncated:
                throw RarExit{RarExitCRC};
            case RarHeaderReader::Status::Ok:
                break;
            }
            switch (header.kind) {
            case RarHeader::Kind::File:
                matched = cmd.IsProcessFile(header.name);
                // Taken from unmatched entries too, so a filter on names cannot hide that the set
                // goes on.
                lastSplitAfter = header.splitAfter;
                if (matched)
                    ReportFile(run, header, reader.Format(), input->Size(), reader.IsVolume());
                break;
            case RarHeader::Kind::Service:
                if (matched)
                    ReportService(run, *input, reader.Format(), header);
                break;
            case RarHeader::Kind::End:
                nextVolume = header.nextVolume;
                more = false;
                break;
            case RarHeader::Kind::Other:
                break;
            }
        }
        // Either sign is enough: a volume without an end header can still show by its last split
        // entry that another follows.
        if (!cmd.ListAllVolumes() || !(lastSplitAfter || nextVolume))
            return;
        std::string next = NextVolumeName(path, reader.NewNumbering());
        auto nextInput = std::make_unique<RarFileInput>();
        if (!nextInput->Open(next))
            return;  // a missing volume ends the listing quietly
        // This destroys the input that the current reader refers to, so the reader must not be
        // used from here on. The next pass builds another over the new file.
        input = std::move(nextInput);
        path = next;
    }
}

}  // namespace rar
