// attach: unpacks the image's volumes into a private folder ("dev-entry"),
// each volume in a folder named after it ("mount-point"); a working image
// is attached in place. With -nocontents (for a listing) the files of an
// HFS+ or ISO 9660 volume are holes of their sizes, and "contents-attached"
// says so. With -noverify an image is not refused for its checksums, but
// where the volume was unpacked whole "checksums-match" says what they say.
// Where a check left bytes of the image unchecked, "unchecked-bytes" says
// how many (on standard error without -plist). A working image tells what
// its conversion told: "damaged" where parts of the image could not be
// read, "checksums-match" where they kept its checksums from vouching, and
// "skipped-items-unreadable" whether every item it left out was lost with
// such parts.

#include "Attachments.h"
#include "CommandLine.h"
#include "FileUtil.h"
#include "ImageError.h"
#include "ImageOpener.h"
#include "PercentLines.h"
#include "PropertyList.h"
#include "ScratchGuard.h"
#include "SparseImage.h"
#include "UdifImage.h"
#include "VolumeUnpacker.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <unistd.h>

namespace hdiutil {

using namespace diskimage;

namespace {

// A name from a hostile volume as text a property list can carry: control
// characters and bytes that are no UTF-8 become "?".
std::string printable(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool valid = length > 0 && i + length <= text.size() && !(length == 2 && c < 0xC2);
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!valid || (length == 1 && (c < 0x20 || c == 0x7F))) {
            out += '?';
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

PlistValue entity(const std::string& hint, const std::string& devEntry, const std::string& mountPoint)
{
    PlistDict e;
    e.emplace_back("content-hint", hint);
    e.emplace_back("dev-entry", devEntry);
    if (!mountPoint.empty()) {
        e.emplace_back("mount-point", mountPoint);
        e.emplace_back("potentially-mountable", true);
    }
    return e;
}

// A volume as attaching shows it: its content hint and where it is.
struct Mounted {
    std::string hint;
    std::string mountPoint;
};

// `facts`: what the caller asked to be told besides the entities. Each
// volume is an entity of its own, in the order of the disk.
void print(const std::string& devEntry, const std::vector<Mounted>& volumes, const std::vector<std::string>& skipped,
           bool plist, PlistDict facts = {})
{
    if (!plist) {
        std::printf("%s\tApple_partition_scheme\t\n", devEntry.c_str());
        for (const Mounted& v : volumes)
            std::printf("%s\t%s\t%s\n", devEntry.c_str(), v.hint.c_str(), v.mountPoint.c_str());
        return;
    }
    PlistDict out;
    PlistArray entities{entity("Apple_partition_scheme", devEntry, {})};
    for (const Mounted& v : volumes)
        entities.push_back(entity(v.hint, devEntry, v.mountPoint));
    out.emplace_back("system-entities", std::move(entities));
    if (!skipped.empty()) {
        PlistArray items;
        for (const std::string& s : skipped)
            items.emplace_back(printable(s));
        out.emplace_back("skipped-items", std::move(items));
    }
    for (auto& fact : facts)
        out.push_back(std::move(fact));
    std::fputs(writePlist(out).c_str(), stdout);
}

// A chunk that cannot be read to check it fails the check.
bool checksumsMatch(UdifImage& image)
{
    try {
        return image.checksumsMatch();
    } catch (const ImageError&) {
        return false;
    }
}

// What a check left unchecked, told as the output is: a fact of the
// property list, or a line of its own.
void tellUnchecked(uint64_t bytes, bool plist, PlistDict& facts)
{
    if (bytes == 0)
        return;
    if (plist)
        facts.emplace_back("unchecked-bytes", int64_t(std::min<uint64_t>(bytes, INT64_MAX)));
    else
        std::fprintf(stderr, "hdiutil: attach: %llu bytes of the image were not checked against its checksums\n",
                     static_cast<unsigned long long>(bytes));
}

}  // namespace

void runAttach(CommandLine& line)
{
    for (const char* ignored : {"-noidme", "-noidmereveal", "-noidmetrash", "-verify", "-nobrowse", "-noautoopen", "-readonly",
                                "-quiet", "-noautofsck"})
        line.takeFlag(ignored);
    const bool verify = !line.takeFlag("-noverify");
    // For a listing: where the file system allows it, the files are holes of
    // their sizes and no contents are unpacked.
    const bool noContents = line.takeFlag("-nocontents");
    const bool plist = line.takeFlag("-plist");
    const diskimage::UnpackProgress progress = percentLines(line.takeFlag("-puppetstrings"));
    const std::string path = line.takeOnlyPath();
    line.requireNothingLeft();

    if (SparseImage::isSparseImage(path)) {
        const SparseImage image = SparseImage::open(path);
        const std::string devEntry = Attachments::create(::getppid());
        writeWholeFile(devEntry + "/" + Attachments::kLinkedVolumeFile, absolutePath(image.volumeFolder()) + "\n");
        PlistDict facts;
        tellUnchecked(image.uncheckedBytes(), plist, facts);
        // What the copy could not take from its image: whether it lies in
        // parts that cannot be read, and whether the image's checksums
        // could vouch for the rest.
        if (plist && image.notes().damaged)
            facts.emplace_back("damaged", true);
        if (plist && image.notes().checksumsFail)
            facts.emplace_back("checksums-match", false);
        if (plist && !image.skippedItems().empty())
            facts.emplace_back("skipped-items-unreadable", image.skippedOnlyUnreadable());
        std::vector<Mounted> volumes;
        if (image.inPlace())
            for (const SparseImage::Volume& v : image.inPlace()->volumes)
                volumes.push_back({"Apple_HFS", absolutePath(image.path() + "/" + v.folder)});
        else
            volumes.push_back({"Apple_HFS", absolutePath(image.volumeFolder())});
        print(devEntry, volumes, image.skippedItems(), plist, std::move(facts));
        std::fflush(stdout);
        ScratchGuard::finished(devEntry);
        return;
    }
    OpenedImage image = openImage(path, line.password());
    if (verify && image.udif)
        image.udif->verify();
    const std::string devEntry = Attachments::create(::getppid());
    std::vector<UnpackedVolume> unpacked;
    try {
        unpacked = unpackVolumes(image, devEntry, stripExtension(lastComponent(image.segments.front())), !noContents, progress);
    } catch (...) {
        removeTree(devEntry);
        throw;
    }
    std::vector<Mounted> volumes;
    std::vector<std::string> skipped;
    // Left out where any volume's contents were.
    bool contentsLeftOut = false;
    for (const UnpackedVolume& v : unpacked) {
        volumes.push_back({v.fileSystem == "HFS+" ? "Apple_HFS" : v.fileSystem, v.mountPoint});
        skipped.insert(skipped.end(), v.skippedItems.begin(), v.skippedItems.end());
        contentsLeftOut = contentsLeftOut || v.contentsLeftOut;
    }
    PlistDict facts;
    // Asked to leave the contents out: whether the files hold their data.
    if (noContents)
        facts.emplace_back("contents-attached", !contentsLeftOut);
    // Unverified, the files may hold changed bytes without a word. Where the
    // unpacking read the volume whole, its chunks' sums are known already:
    // the check reads only the rest of the image, and so reaches tables too
    // large to decode for the check alone.
    const bool checksummed = image.udif && image.udif->carriesChecksums();
    if (checksummed && !contentsLeftOut && (verify || plist)) {
        const bool matched = checksumsMatch(*image.udif);
        if (verify && !matched) {
            removeTree(devEntry);
            throw ImageError("checksum mismatch");
        }
        if (!verify)
            facts.emplace_back("checksums-match", matched);
    }
    if (checksummed && (verify || (plist && !contentsLeftOut)))
        tellUnchecked(image.udif->uncheckedBytes(), plist, facts);
    if (image.licence && !image.licenceText.empty())
        std::printf("%s\n", image.licenceText.c_str());
    print(devEntry, volumes, skipped, plist, std::move(facts));
    // Complete once its caller has the answer: a kill before this removes it.
    std::fflush(stdout);
    ScratchGuard::finished(devEntry);
}

void runDetach(CommandLine& line)
{
    line.takeFlag("-force");
    line.takeFlag("-quiet");
    const std::string devEntry = line.takeOnlyPath();
    line.requireNothingLeft();
    if (!pathExists(devEntry))
        throw ImageError("No such file or directory");
    if (!Attachments::isAttachment(devEntry))
        throw ImageError(devEntry + " is not an attached image");
    if (!Attachments::detach(devEntry))
        throw ImageError("the attachment could not be removed completely");
}

}  // namespace hdiutil
