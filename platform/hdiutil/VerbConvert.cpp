// convert: an image into another format: UDIF (UDZO, UDBZ, UDCO, UDRO,
// UDRW), raw (UDTO) or a working image (UDSP).

#include "CommandLine.h"
#include "EncryptedContainer.h"
#include "FileUtil.h"
#include "ImageVolumes.h"
#include "ImageError.h"
#include "ImageOpener.h"
#include "PropertyList.h"
#include "ScratchGuard.h"
#include "PercentLines.h"
#include "ReadingProgress.h"
#include "SparseImage.h"
#include "UdifImage.h"
#include "UdifWriter.h"
#include "VolumeUnpacker.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace hdiutil {

using namespace diskimage;

namespace {

uint64_t parseSegmentSize(const std::string& text)
{
    return parseSizeToSectors(text) * 512;
}

// The part of the bar that checking the image's checksums takes, where it
// has any to check: they are read through once before the work reads them.
constexpr uint64_t kVerifiedShare = ReadingProgress::kWhole / 2;

// Checks a UDIF image's checksums, telling their reading as the first half
// of the work; the progress of the rest, scaled into the second half.
// `aroundDamage`: chunks that cannot be read are left to the unpacking,
// which names what lay in them, and cost only the checks they spoil.
UnpackProgress verifiedFirst(OpenedImage& image, const UnpackProgress& progress, bool aroundDamage = false)
{
    if (!image.udif)
        return progress;
    const UnpackProgress checking = progress ? [&progress](uint64_t done, uint64_t total) {
        progress(total ? uint64_t(double(kVerifiedShare) * double(std::min(done, total)) / double(total)) : 0,
                 ReadingProgress::kWhole);
    } : UnpackProgress();
    if (!aroundDamage)
        image.udif->verify(checking);
    else if (!image.udif->checksumsMatchAroundDamage(checking))
        throw ImageError("checksum mismatch");
    if (!progress)
        return progress;
    return [progress](uint64_t done, uint64_t total) {
        const double share = total ? double(std::min(done, total)) / double(total) : 0;
        progress(kVerifiedShare + uint64_t(double(ReadingProgress::kWhole - kVerifiedShare) * share), ReadingProgress::kWhole);
    };
}

// The image's checksums once the writing has read it whole: a table too
// large to decode for a check alone is checked from what the writing
// decoded. Nothing is written over data whose checksums fail or that they
// could not cover.
void checkWhatWasRead(OpenedImage& image)
{
    if (!image.udif || !image.udif->carriesChecksums())
        return;
    image.udif->verify();
    if (image.udif->uncheckedBytes() > 0)
        throw ImageError("the image's checksums cannot all be checked");
}

// A working copy that could not be written back would lose the rest of
// the image at the first change: refused before anything is unpacked.
WriteBackPlan writablePlan(OpenedImage& image)
{
    const WriteBackPlan plan = writeBackPlan(probeDisk(*image.disk));
    if (plan.how == WriteBack::Refused)
        throw ImageError("the volume \"" + plan.volumeName + "\" (" + plan.fileSystem
                         + (plan.sharedWith.empty() ? "" : ", sharing its place with " + plan.sharedWith)
                         + ") cannot be written back into this image");
    return plan;
}

// Where the working copy's volumes go back into the image, which keeps the rest.
SparseImage::InPlace inPlaceOf(OpenedImage& image, const std::vector<UnpackedVolume>& volumes, const std::string& staging)
{
    SparseImage::InPlace inPlace;
    inPlace.sourceImage = absolutePath(image.segments.front());
    inPlace.diskBytes = image.disk->size();
    for (const UnpackedVolume& v : volumes)
        inPlace.volumes.push_back({v.mountPoint.substr(staging.size() + 1), v.volumeName, v.offset, v.length});
    return inPlace;
}

std::string toWorkingImage(OpenedImage& image, const std::string& output, bool overwrite, const UnpackProgress& progress)
{
    const std::string target = SparseImage::pathFor(output);
    if (pathExists(target) && !overwrite)
        throw ImageError("File exists");
    // A damaged chunk costs what lay in it, as it does an attach: the
    // unpacking names those items, and the rest comes out.
    const UnpackProgress unpacking = verifiedFirst(image, progress, true);
    const std::string staging = makeUniqueFolder(parentFolder(absolutePath(target)) + "/.convert-XXXXXX");
    try {
        const WriteBackPlan plan = writablePlan(image);
        const std::vector<UnpackedVolume> volumes =
            unpackVolumes(image, staging, stripExtension(lastComponent(image.segments.front())), true, unpacking);
        // The unpacking decoded what the volume holds: the check reaches
        // tables it could not up front. What stays unchecked is told with
        // what could not be unpacked, again by each attach of the working
        // image, since a rebuild of it gives the image fresh checksums.
        WorkingCopyNotes notes;
        const bool checksummed = image.udif && image.udif->carriesChecksums();
        if (checksummed) {
            if (!image.udif->checksumsMatchAroundDamage())
                throw ImageError("checksum mismatch");
            notes.uncheckedBytes = image.udif->uncheckedBytes();
        }
        notes.damaged = image.udif && image.udif->foundDamagedChunks();
        notes.checksumsFail = notes.damaged && checksummed;
        if (notes.uncheckedBytes > 0)
            std::fprintf(stderr, "hdiutil: convert: %llu bytes of the image were not checked against its checksums\n",
                         static_cast<unsigned long long>(notes.uncheckedBytes));
        if (notes.damaged)
            std::fprintf(stderr, "hdiutil: convert: parts of the image cannot be read: what lay in them is not in the "
                                 "working image\n");
        for (const UnpackedVolume& v : volumes)
            notes.skipped.insert(notes.skipped.end(), v.skippedItems.begin(), v.skippedItems.end());
        // The folder that shows the image: the volume's, or that of them all.
        const std::string shown = volumes.size() == 1 ? lastComponent(volumes.front().mountPoint) : kVolumesFolder;
        std::optional<SparseImage::InPlace> inPlace;
        if (plan.how == WriteBack::InPlace)
            inPlace = inPlaceOf(image, volumes, staging);
        SparseImage::writeInfo(staging, shown, (image.disk->size() + 511) / 512, notes, inPlace);
        if (pathExists(target) && !removeTree(target))
            throw ImageError(lastComponent(target) + " cannot be replaced");
        if (::rename(staging.c_str(), target.c_str()) != 0)
            throw ImageError(lastComponent(target) + ": " + std::strerror(errno));
        ScratchGuard::finished(staging);
    } catch (...) {
        removeTree(staging);
        throw;
    }
    return target;
}

// Iterations of the password's key derivation in a new container.
constexpr uint32_t kNewKeyIterations = 100000;

// The image in the format, read as `progress` is told from `start` to
// `end` of the whole work; the files written, once the image's checksums
// held over all that was read.
std::vector<std::string> writeFormat(OpenedImage& image, const std::string& format, const std::string& output,
                                     uint64_t segmentSize, const UnpackProgress& progress, bool overwrite, uint64_t start = 0,
                                     uint64_t end = ReadingProgress::kWhole)
{
    ReadingProgress read(*image.disk, progress, start, end);
    const auto checked = [&image] { checkWhatWasRead(image); };
    if (format == "UDTO") {
        writeRaw(read, output, checked);
        return {output};
    }
    UdifWriteOptions options;
    options.format = format;
    options.segmentSize = segmentSize;
    options.replaceSegments = overwrite;
    options.beforeCommit = checked;
    return writeUdif(read, output, options);
}

// The inner image goes to a scratch file beside the output, then is sealed:
// with the keys of an opened encrypted image (the image itself, or the one
// whose rebuilt volume it holds), or with new keys under the password.
// Writing and sealing each read the image once: half of the work each.
std::string rewriteEncrypted(OpenedImage& image, const std::function<void(DiskSource&)>& seal, const std::string& format,
                             const std::string& output, const UnpackProgress& progress)
{
    const std::string scratch = makeUniqueFolder(parentFolder(absolutePath(output)) + "/.convert-XXXXXX");
    try {
        const std::string inner = scratch + "/inner";
        const UnpackProgress writing = verifiedFirst(image, progress);
        const uint64_t half = ReadingProgress::kWhole / 2;
        writeFormat(image, format, inner, 0, writing, true, 0, half);
        RawFileSource plain(inner);
        ReadingProgress sealed(plain, writing, half);
        seal(sealed);
    } catch (...) {
        removeTree(scratch);
        throw;
    }
    removeTree(scratch);
    return output;
}

}  // namespace

void runConvert(CommandLine& line)
{
    const std::optional<std::string> format = line.takeValue("-format");
    const std::optional<std::string> output = line.takeValue("-o");
    const std::optional<std::string> segmentSize = line.takeValue("-segmentSize");
    const bool overwrite = line.takeFlag("-ov");
    const bool plist = line.takeFlag("-plist");
    // An edited volume is sealed again with the keys of the image it came
    // from, so it keeps its password; a plain image gets new keys under the
    // password fed on standard input.
    const std::optional<std::string> keysOf = line.takeValue("-encryptLike");
    bool encrypt = line.takeFlag("-encryption");
    unsigned keyBits = 128;
    if (line.takeFlag("AES-128"))
        encrypt = true;
    if (line.takeFlag("AES-256")) {
        encrypt = true;
        keyBits = 256;
    }
    line.takeFlag("-quiet");
    const UnpackProgress progress = percentLines(line.takeFlag("-puppetstrings"));
    const std::string input = line.takeOnlyPath();
    line.requireNothingLeft();
    if (!format)
        throw ImageError("no format given");
    if (!output)
        throw ImageError("no output path given");
    if (*format != "UDSP" && *format != "UDTO" && !isUdifFormat(*format))
        throw ImageError("invalid format " + *format);
    if (SparseImage::isSparseImage(input))
        throw ImageError("a working image is converted through makehybrid");

    if (keysOf && !encrypt)
        throw ImageError("-encryptLike needs -encryption");
    OpenedImage image = openImage(input, line.password());
    std::optional<OpenedImage> keyImage;
    if (keysOf) {
        keyImage = openImage(*keysOf, line.password());
        if (!keyImage->encryption)
            throw ImageError(lastComponent(*keysOf) + " is not an encrypted image");
    }
    const EncryptedContainer* keys = keyImage ? keyImage->encryption : image.encryption;
    if (encrypt && *format == "UDSP")
        throw ImageError(kNoEncryptedWorkingImage);
    if (encrypt && segmentSize)
        throw ImageError("encrypted images cannot be written in segments here");
    std::string newPassword;
    if (encrypt && !keys) {
        // New keys need a password, and never an empty one.
        const std::optional<std::string> password = line.password();
        if (!password)
            throw ImageError("a new encrypted image needs -stdinpass");
        if (password->empty())
            throw ImageError("a new encrypted image needs a password");
        newPassword = *password;
    }
    std::vector<std::string> written;
    if (encrypt) {
        if (pathExists(*output) && !overwrite)
            throw ImageError("File exists");
        const auto seal = [&](DiskSource& plain) {
            if (keys)
                EncryptedContainer::writeLike(*keys, plain, *output);
            else
                EncryptedContainer::writeNew(plain, *output, newPassword, keyBits, IvKeyVariant::FirstTwenty,
                                             kNewKeyIterations);
        };
        written.push_back(rewriteEncrypted(image, seal, *format, *output, progress));
    } else if (*format == "UDSP") {
        written.push_back(toWorkingImage(image, *output, overwrite, progress));
    } else {
        if (pathExists(*output) && !overwrite)
            throw ImageError("File exists");
        written = writeFormat(image, *format, *output, segmentSize ? parseSegmentSize(*segmentSize) : 0,
                              verifiedFirst(image, progress), overwrite);
    }
    // The last line says the work is done, however the reading ended.
    if (progress)
        progress(1, 1);
    if (plist) {
        PlistArray files;
        for (const std::string& w : written)
            files.emplace_back(w);
        std::fputs(writePlist(files).c_str(), stdout);
    }
}

}  // namespace hdiutil
