#include "VolumeUnpacker.h"

#include "ExternalTool.h"
#include "FileUtil.h"
#include "HfsPlusReader.h"
#include "IsoReader.h"
#include "ImageError.h"
#include "SparseImage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diskimage {

namespace {

bool has(const FoundVolume& v, const char* fs)
{
    return std::find(v.fileSystems.begin(), v.fileSystems.end(), fs) != v.fileSystems.end();
}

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
std::string toolFileFor(OpenedImage& image, const FoundVolume& volume, const std::string& folder, uint64_t stored,
                        bool* temporary)
{
    *temporary = false;
    if (!image.rawPath.empty() && volume.offset == 0)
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

}  // namespace

const FoundVolume* preferredVolume(const DiskLayout& layout, std::string* fileSystem)
{
    const std::vector<std::pair<const char*, bool (*)(const FoundVolume&)>> order = {
        {"HFS+", [](const FoundVolume& v) { return HfsPlusReader::kAvailable && has(v, "HFS+"); }},
        {"ISO9660", [](const FoundVolume& v) { return has(v, "ISO9660") && v.rockRidge; }},
        {"UDF", [](const FoundVolume& v) { return has(v, "UDF"); }},
        {"Joliet", [](const FoundVolume& v) { return has(v, "ISO9660") && v.joliet; }},
        {"ISO9660", [](const FoundVolume& v) { return has(v, "ISO9660"); }},
        {"FAT", [](const FoundVolume& v) { return has(v, "FAT"); }},
        {"APFS", [](const FoundVolume& v) { return has(v, "APFS"); }},
        {"HFS+", [](const FoundVolume& v) { return has(v, "HFS+"); }},
    };
    for (const auto& [name, matches] : order)
        for (const FoundVolume& v : layout.volumes)
            if (matches(v)) {
                *fileSystem = name;
                return &v;
            }
    return nullptr;
}

std::vector<std::string> sanitizeTree(const std::string& root)
{
    std::vector<std::string> removed;
    sanitizeBelow(root, "", removed, 0);
    return removed;
}

UnpackedVolume unpackVolume(OpenedImage& image, const std::string& folder, const std::string& fallbackName, bool withData)
{
    const DiskLayout layout = probeDisk(*image.disk);
    UnpackedVolume result;
    const FoundVolume* volume = preferredVolume(layout, &result.fileSystem);
    if (!volume)
        throw ImageError("no mountable file systems");
    if (result.fileSystem == "HFS+") {
        SliceSource slice(*image.disk, volume->offset, volume->length);
        HfsPlusReader reader(slice);
        result.volumeName = safeVolumeName(reader.volumeName().empty() ? fallbackName : reader.volumeName());
        result.mountPoint = folder + "/" + result.volumeName;
        // What the image stores for the items, not what its header claims.
        requireSpace(folder, reader.bytesToWrite(withData));
        makeFolders(result.mountPoint, 0755);
        // Our reader makes only files, folders and links, with the stored
        // permissions made readable for us: nothing left to make safe.
        reader.extractAll(result.mountPoint, result.skippedItems, withData);
        result.contentsLeftOut = !withData;
        return result;
    }
    result.volumeName = safeVolumeName(volume->volumeName.empty() ? fallbackName : volume->volumeName);
    result.mountPoint = folder + "/" + result.volumeName;
    if (result.fileSystem == "ISO9660" || result.fileSystem == "Joliet") {
        SliceSource slice(*image.disk, volume->offset, volume->length);
        IsoReader reader(slice);
        requireSpace(folder, reader.bytesToWrite(withData));
        makeFolders(result.mountPoint, 0755);
        // Like the HFS+ reader, ours makes only files, folders and links.
        reader.extractAll(result.mountPoint, result.skippedItems, withData);
        result.contentsLeftOut = !withData;
        return result;
    }
    const uint64_t stored = SliceSource(*image.disk, volume->offset, volume->length).storedBytes(0, volume->length);
    bool temporary = false;
    const std::string source = toolFileFor(image, *volume, folder, stored, &temporary);
    try {
        if (!temporary)
            requireSpace(folder, stored);
        makeFolders(result.mountPoint, 0755);
        const char* type = result.fileSystem == "UDF" ? "-tudf" : result.fileSystem == "FAT" ? "-tfat"
                         : result.fileSystem == "APFS" ? "-tapfs" : "-thfs";
        runToolOrFail({"7z", "x", "-y", "-snl", type, "-o" + result.mountPoint, source});
    } catch (...) {
        if (temporary)
            ::unlink(source.c_str());
        throw;
    }
    if (temporary)
        ::unlink(source.c_str());
    for (const std::string& s : sanitizeTree(result.mountPoint))
        result.skippedItems.push_back(s);
    return result;
}

}  // namespace diskimage
