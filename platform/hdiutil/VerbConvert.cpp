// convert: an image into another format: UDIF (UDZO, UDBZ, UDCO, UDRO,
// UDRW), raw (UDTO) or a working image (UDSP).

#include "CommandLine.h"
#include "EncryptedContainer.h"
#include "FileUtil.h"
#include "ImageError.h"
#include "ImageOpener.h"
#include "PropertyList.h"
#include "ScratchGuard.h"
#include "PercentLines.h"
#include "SparseImage.h"
#include "UdifImage.h"
#include "UdifWriter.h"
#include "VolumeUnpacker.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

namespace hdiutil {

using namespace diskimage;

namespace {

uint64_t parseSegmentSize(const std::string& text)
{
    return parseSizeToSectors(text) * 512;
}

std::string toWorkingImage(OpenedImage& image, const std::string& output, bool overwrite, const UnpackProgress& progress)
{
    const std::string target = SparseImage::pathFor(output);
    if (pathExists(target) && !overwrite)
        throw ImageError("File exists");
    if (image.udif)
        image.udif->verify();
    const std::string staging = makeUniqueFolder(parentFolder(absolutePath(target)) + "/.convert-XXXXXX");
    try {
        const UnpackedVolume volume =
            unpackVolume(image, staging, stripExtension(lastComponent(image.segments.front())), true, progress);
        // What could not be unpacked is told again by each attach of the working image.
        SparseImage::writeInfo(staging, volume.volumeName, (image.disk->size() + 511) / 512, volume.skippedItems);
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

// The inner image goes to a scratch file beside the output, then is sealed:
// with the keys of an opened encrypted image (the image itself, or the one
// whose rebuilt volume it holds), or with new keys under the password.
std::string rewriteEncrypted(OpenedImage& image, const std::function<void(DiskSource&)>& seal, const std::string& format,
                             const std::string& output)
{
    const std::string scratch = makeUniqueFolder(parentFolder(absolutePath(output)) + "/.convert-XXXXXX");
    try {
        const std::string inner = scratch + "/inner";
        if (image.udif)
            image.udif->verify();
        if (format == "UDTO") {
            writeRaw(*image.disk, inner);
        } else {
            UdifWriteOptions options;
            options.format = format;
            writeUdif(*image.disk, inner, options);
        }
        RawFileSource plain(inner);
        seal(plain);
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
        written.push_back(rewriteEncrypted(image, seal, *format, *output));
    } else if (*format == "UDSP") {
        written.push_back(toWorkingImage(image, *output, overwrite, progress));
    } else {
        if (pathExists(*output) && !overwrite)
            throw ImageError("File exists");
        if (image.udif)
            image.udif->verify();
        if (*format == "UDTO") {
            writeRaw(*image.disk, *output);
            written.push_back(*output);
        } else {
            UdifWriteOptions options;
            options.format = *format;
            options.segmentSize = segmentSize ? parseSegmentSize(*segmentSize) : 0;
            written = writeUdif(*image.disk, *output, options);
        }
    }
    if (plist) {
        PlistArray files;
        for (const std::string& w : written)
            files.emplace_back(w);
        std::fputs(writePlist(files).c_str(), stdout);
    }
}

}  // namespace hdiutil
