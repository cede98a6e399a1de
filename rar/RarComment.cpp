/*
 * Dresses a comment's header up as a one-entry set and has Decoder::ReadAll decode it into a
 * string. Size limits, the data's extent and the need for a password are settled before a decoder
 * exists. Every failure writes its reason to *problem and returns nothing.
 */
#include "RarComment.h"

#include "RarDecoder.h"
#include "RarSet.h"

#include <memory>

namespace rar {

std::optional<std::string> ReadCommentData(RarInput& volume, RarFormat format, const RarHeader& header, RarRun& run,
                                           std::string* problem)
{
    if (header.packedSize > MaxCommentPacked || header.unpackedSize > MaxCommentUnpacked) {
        *problem = "it is too large";
        return std::nullopt;
    }
    // Subtracting from the size, after the offset is known to fit, avoids the overflow that adding
    // two header values could cause.
    if (header.dataOffset > volume.Size() || header.packedSize > volume.Size() - header.dataOffset) {
        *problem = "its data is cut short";
        return std::nullopt;
    }
    const std::string password = header.encrypted ? run.PasswordText() : std::string();
    if (header.encrypted && password.empty()) {
        *problem = "it is encrypted";
        return std::nullopt;
    }
    // A comment stands alone: whatever the archive's entries need before them, it
    // does not.
    RarHeader alone = header;
    alone.kind = RarHeader::Kind::File;
    alone.solid = false;
    alone.compression &= ~uint64_t(0x0040);
    alone.directory = false;
    alone.link = RarLinkKind::None;
    alone.splitBefore = alone.splitAfter = false;
    SetScan scan;
    scan.format = format;
    // Keeps the decoder from opening "comment" as a file path: it reads through the borrowed
    // volume instead.
    scan.inPlace = false;
    scan.volumes.push_back("comment");
    // The volume outlives the scan: it is borrowed, never owned.
    scan.files->AddOpen("comment", std::shared_ptr<RarInput>(std::shared_ptr<RarInput>(), &volume));
    SetEntry entry;
    entry.parts.push_back({0, alone});
    scan.entries.push_back(std::move(entry));

    // With -1 there is no scratch folder.
    Decoder decoder(run, scan, -1);
    std::string data;
    std::string detail;
    switch (decoder.ReadAll(0, password, &data, &detail)) {
    case Decoder::Result::Ok:
        return data;
    case Decoder::Result::WrongPassword:
        *problem = "the password does not open it";
        break;
    case Decoder::Result::Unsupported:
        *problem = detail.empty() ? std::string("it cannot be read here") : detail;
        break;
    case Decoder::Result::Damaged:
    // Nothing is written to a descriptor here, so both results are told as damage.
    case Decoder::Result::WriteFailed:
        *problem = "its data is damaged";
        break;
    }
    return std::nullopt;
}

}  // namespace rar
