#include "VolumeUnpacker.h"

#include "ExternalTool.h"
#include "FileUtil.h"
#include "HfsPlusReader.h"
#include "IsoReader.h"
#include "ImageError.h"
#include "SparseImage.h"
#include "UdfDamage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace diskimage {

namespace {

void sanitizeBelow(const std::string& root, const std::string& relative, std::vector<std::string>& removed, int depth)
{
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        const std::string path = root + "/" + rel;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode))
            continue;
        // Modes stay as stored, only readable (and folders searchable) for us.
        if (S_ISREG(st.st_mode)) {
            ::chmod(path.c_str(), (st.st_mode & 0777) | S_IRUSR);
        } else if (S_ISDIR(st.st_mode)) {
            ::chmod(path.c_str(), (st.st_mode & 0777) | S_IRWXU);
            if (depth < 4096)
                sanitizeBelow(root, rel, removed, depth + 1);
            ::chmod(path.c_str(), (st.st_mode & 0777) | S_IRUSR | S_IXUSR);
        } else {
            ::unlink(path.c_str());
            removed.push_back(rel);
        }
    }
}

// The file a peer program reads the volume from: the image itself when it
// is the volume's bytes as they are, else a copy of the volume's range in
// which zeros stay holes, so a partition claiming more than the image
// holds costs only what it stores.
// With `lost`, parts that cannot be read stay holes and are noted there.
std::string toolFileFor(OpenedImage& image, const FoundVolume& volume, const std::string& folder, uint64_t stored,
                        bool* temporary, std::vector<LostRange>* lost = nullptr, bool copy = false)
{
    *temporary = false;
    if (!copy && !image.rawPath.empty() && volume.offset == 0)
        return image.rawPath;
    // The copy, and the files the peer writes from it.
    requireSpace(folder, stored > UINT64_MAX / 2 ? UINT64_MAX : 2 * stored);
    const std::string path = folder + "/.halcyon-image";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw ImageError(errno == ENOSPC ? std::string(kNotEnoughSpace) : std::string("cannot write a scratch copy: ") + std::strerror(errno));
    *temporary = true;
    try {
        SliceSource slice(*image.disk, volume.offset, volume.length);
        if (lost)
            *lost = copyKeepingLosses(slice, fd);
        else
            slice.copyTo(fd);
    } catch (...) {
        ::close(fd);
        ::unlink(path.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        ::unlink(path.c_str());
        throw ImageError(kNotEnoughSpace);
    }
    return path;
}

// What a peer unpacking a volume that stores `stored` bytes may cost. Its
// files hold at most what the volume stores, twice where files share their
// data; its items each take a directory record of 32 bytes at least, and
// far less than 16 bytes of memory for each byte of their records. A peer
// that walks a folder pointing back at itself grows without end.
constexpr uint64_t kWrittenAllowance = 64ULL << 20;
constexpr uint64_t kMemoryAllowance = 32ULL << 20;
constexpr uint64_t kMemoryPerStoredByte = 16;
constexpr uint64_t kBytesPerItem = 32;

ToolLimits limitsFor(uint64_t stored, const UnpackProgress& progress)
{
    ToolLimits limits;
    limits.writtenBytes = stored > UINT64_MAX / 4 ? UINT64_MAX : 2 * stored + kWrittenAllowance;
    limits.memoryBytes = stored > UINT64_MAX / 32 ? UINT64_MAX : kMemoryAllowance + kMemoryPerStoredByte * stored;
    if (progress)
        limits.progress = [progress, stored](uint64_t written) { progress(std::min(written, stored), stored); };
    return limits;
}

// Counts the items 7z names as it extracts them ("- PATH"): no more than the
// volume can hold, none deeper than any place here can take.
ToolLineFunction itemCounter(uint64_t stored)
{
    return [count = uint64_t(0), most = stored / kBytesPerItem + 1024](const std::string& line) mutable {
        if (line.compare(0, 2, "- ") != 0)
            return;
        if (++count > most)
            throw ImageError("the volume names more items than it can hold (" + std::to_string(most) + ")");
        // Folders are named with a "/" at their end.
        const auto end = line.back() == '/' ? line.end() - 1 : line.end();
        if (std::count(line.begin(), end, '/') >= HfsPlusReader::kMaxLevels)
            throw ImageError("the volume's folders nest deeper than " + std::to_string(HfsPlusReader::kMaxLevels) + " levels");
    };
}

// 7z refuses a whole UDF volume for one entry it cannot read: such items
// are named and hidden from it in a copy of the volume, which the source
// becomes; the result is how many items it is then to unpack. Where the
// image is damaged and the walk cannot tell what that cost, the volume is
// refused as before.
std::optional<uint64_t> hideLostUdfItems(OpenedImage& image, const FoundVolume& volume, const std::string& folder, uint64_t stored,
                                         std::vector<LostRange>& lost, std::string& source, bool* temporary,
                                         std::vector<std::string>& skipped)
{
    SliceSource slice(*image.disk, volume.offset, volume.length);
    const std::optional<UdfWalk> walk = walkUdfVolume(slice, lost);
    if (!walk && !lost.empty())
        throw ImageError(lost.front().why);
    if (!walk || walk->lost.empty())
        return std::nullopt;
    if (!*temporary)
        source = toolFileFor(image, volume, folder, stored, temporary, &lost, true);
    hideUdfItems(source, walk->lost);
    for (const UdfLostItem& item : walk->lost)
        skipped.push_back(item.path + " (" + item.why + ")");
    return walk->kept;
}

// The folder name of a volume: its own name made safe, and unique among
// the image's volumes already unpacked.
std::string folderNameFor(const std::string& name, std::vector<std::string>& taken)
{
    const std::string safe = safeVolumeName(name);
    std::string unique = safe;
    for (int n = 2; std::find(taken.begin(), taken.end(), unique) != taken.end(); ++n)
        unique = safe + " " + std::to_string(n);
    taken.push_back(unique);
    return unique;
}

using CreationDates = std::vector<std::pair<std::string, int64_t>>;

// The HFS+ volume by our reader, which makes only files, folders and links,
// with the stored permissions made readable for us: nothing left to make safe.
void unpackHfs(DiskSource& slice, UnpackedVolume& result, const std::string& folder, std::vector<std::string>& taken,
               const std::string& fallbackName, bool withData, const UnpackProgress& progress, CreationDates& dates)
{
    HfsPlusReader reader(slice);
    result.volumeName = reader.volumeName().empty() ? fallbackName : reader.volumeName();
    result.mountPoint = folder + "/" + folderNameFor(result.volumeName, taken);
    // What the image stores for the items, not what its header claims.
    const uint64_t total = reader.bytesToWrite(withData);
    requireSpace(folder, total);
    makeFolders(result.mountPoint, 0755);
    if (progress)
        reader.setProgress([&progress, total](uint64_t written) { progress(std::min(written, total), total); });
    reader.extractAll(result.mountPoint, result.skippedItems, withData);
    dates = reader.creationDates();
    result.contentsLeftOut = !withData;
}

// A volume that a peer program unpacks whole.
void unpackWithPeer(OpenedImage& image, const FoundVolume& volume, UnpackedVolume& result, const std::string& folder,
                    const UnpackProgress& progress)
{
    const uint64_t stored = SliceSource(*image.disk, volume.offset, volume.length).storedBytes(0, volume.length);
    bool temporary = false;
    const bool udf = result.fileSystem == "UDF";
    std::vector<LostRange> lost;
    std::string source = toolFileFor(image, volume, folder, stored, &temporary, udf ? &lost : nullptr);
    try {
        const std::optional<uint64_t> expected =
            udf ? hideLostUdfItems(image, volume, folder, stored, lost, source, &temporary, result.skippedItems) : std::nullopt;
        if (!temporary)
            requireSpace(folder, stored);
        makeFolders(result.mountPoint, 0755);
        const char* type = udf ? "-tudf" : result.fileSystem == "FAT" ? "-tfat" : result.fileSystem == "APFS" ? "-tapfs" : "-thfs";
        // What 7z names as not unpacked leaves nothing of itself, and the rest is kept.
        for (const FailedItem& item : runSevenZip({"7z", "x", "-y", "-snl", "-bb1", "-bsp0", type, "-o" + result.mountPoint, source},
                                                  limitsFor(stored, progress), itemCounter(stored), expected)) {
            removeFileBelow(result.mountPoint, item.path);
            result.skippedItems.push_back(item.path + " (" + item.why + ")");
        }
    } catch (...) {
        if (temporary)
            ::unlink(source.c_str());
        throw;
    }
    if (temporary)
        ::unlink(source.c_str());
    for (const std::string& s : sanitizeTree(result.mountPoint))
        result.skippedItems.push_back(s);
}

UnpackedVolume unpackOne(OpenedImage& image, const ShownVolume& shown, const std::string& folder,
                         std::vector<std::string>& taken, const std::string& fallbackName, bool withData,
                         const UnpackProgress& progress, CreationDates& dates)
{
    const FoundVolume& volume = *shown.volume;
    UnpackedVolume result;
    result.fileSystem = shown.fileSystem;
    result.offset = volume.offset;
    result.length = volume.length;
    SliceSource slice(*image.disk, volume.offset, volume.length);
    if (result.fileSystem == "HFS+" && HfsPlusReader::kAvailable) {
        unpackHfs(slice, result, folder, taken, fallbackName, withData, progress, dates);
        return result;
    }
    result.volumeName = volume.volumeName.empty() ? fallbackName : volume.volumeName;
    result.mountPoint = folder + "/" + folderNameFor(result.volumeName, taken);
    if (result.fileSystem == "ISO9660" || result.fileSystem == "Joliet") {
        IsoReader reader(slice);
        requireSpace(folder, reader.bytesToWrite(withData));
        makeFolders(result.mountPoint, 0755);
        // Like the HFS+ reader, ours makes only files, folders and links.
        reader.extractAll(result.mountPoint, result.skippedItems, withData);
        result.contentsLeftOut = !withData;
        return result;
    }
    unpackWithPeer(image, volume, result, folder, progress);
    return result;
}

}  // namespace

std::vector<std::string> sanitizeTree(const std::string& root)
{
    std::vector<std::string> removed;
    sanitizeBelow(root, "", removed, 0);
    return removed;
}

std::vector<UnpackedVolume> unpackVolumes(OpenedImage& image, const std::string& folder, const std::string& fallbackName,
                                          bool withData, const UnpackProgress& progress)
{
    const DiskLayout layout = probeDisk(*image.disk);
    const std::vector<ShownVolume> shown = shownVolumes(layout);
    if (shown.empty())
        throw ImageError(kNoMountableFileSystems);
    const bool several = shown.size() > 1;
    const std::string into = several ? folder + "/" + kVolumesFolder : folder;
    if (several)
        makeFolders(into, 0755);
    std::vector<UnpackedVolume> result;
    std::vector<std::string> taken;
    std::string dates;
    bool hfs = false;
    std::vector<std::string> skippedVolumes;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // Each volume its share of the bar.
        const UnpackProgress share = progress ? UnpackProgress([&progress, i, n = shown.size()](uint64_t done, uint64_t total) {
            const double part = total ? double(std::min(done, total)) / double(total) : 0;
            progress(uint64_t((double(i) + part) * 1000), uint64_t(n) * 1000);
        })
                                              : UnpackProgress();
        // A volume the image does not name takes its partition's name,
        // where there are several; the image's own where it is alone.
        const std::string fallback = several && !shown[i].volume->partitionName.empty() ? shown[i].volume->partitionName
                                                                                        : fallbackName;
        CreationDates volumeDates;
        const std::size_t named = taken.size();
        try {
            result.push_back(unpackOne(image, shown[i], into, taken, fallback, withData, share, volumeDates));
        } catch (const ImageError& e) {
            // One damaged volume of several costs only itself: it is named
            // as an item left out. No room, or a failed write, stops all.
            if (!several || e.error() != 0 || std::string(e.what()) == kNotEnoughSpace || std::string(e.what()) == kCancelled)
                throw;
            if (taken.size() > named)
                removeTree(into + "/" + taken.back());
            skippedVolumes.push_back(fallback + " (" + e.what() + ")");
            continue;
        }
        hfs = hfs || result.back().fileSystem == "HFS+";
        // Several volumes show as folders: their items' paths start there.
        const std::string prefix = several ? lastComponent(result.back().mountPoint) + "/" : std::string();
        for (const auto& [path, seconds] : volumeDates)
            dates += std::to_string(seconds) + '\0' + prefix + path + '\0';
        if (several)
            for (std::string& skipped : result.back().skippedItems)
                skipped = prefix + skipped;
    }
    if (result.empty())
        throw ImageError(skippedVolumes.front());
    // Told with the first volume's items left out.
    result.front().skippedItems.insert(result.front().skippedItems.end(), skippedVolumes.begin(), skippedVolumes.end());
    if (hfs)
        writeWholeFile(folder + "/" + kCreationDatesFile, dates);
    return result;
}

}  // namespace diskimage
