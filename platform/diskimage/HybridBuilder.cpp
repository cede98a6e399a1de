/*
 * Builds the image in a private work folder beside the output and renames it into place once a
 * writer has succeeded, so a failed run leaves nothing under the output's name. A UDF request goes
 * to genisoimage after a walk of the folder for items it cannot hold, and an HFS+ request goes
 * straight to xorriso with the Mac metadata gathered as extra arguments. Otherwise writeIsoImage,
 * writeWithGenisoimage and xorriso are tried in that order, each only when the one before returned
 * false. Failures travel as exceptions, and the work folder is removed on both ways out.
 */
#include "HybridBuilder.h"

#include "ExternalTool.h"
#include "FileUtil.h"
#include "ImageError.h"
#include "IsoWriter.h"
#include "MacMetadataStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace diskimage {

namespace {

constexpr std::size_t kUdfNameLimit = 103;
// Compared with >=, so the largest file let through has 4294967295 bytes.
constexpr uint64_t kUdfFileLimit = 4ULL << 30;

// Counts the bytes that do not have the form 10xxxxxx, since those only continue a character: "é"
// is C3 A9 in UTF-8 and counts once.
std::size_t characters(const std::string& utf8)
{
    std::size_t n = 0;
    for (char c : utf8)
        if ((uint8_t(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

// Cuts at a character boundary, at most `limit` bytes.
std::string cutUtf8(const std::string& s, std::size_t limit)
{
    if (s.size() <= limit)
        return s;
    // s[end] is the first byte to be dropped. If it continues a character, stepping back to that
    // character's lead byte drops the character whole: with a limit of 32 and a two-byte character
    // at bytes 31 and 32, 31 bytes remain.
    std::size_t end = limit;
    while (end > 0 && (uint8_t(s[end]) & 0xC0) == 0x80)
        --end;
    return s.substr(0, end);
}

std::vector<std::string> listFolder(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        ::closedir(dir);
    } else {
        throw ImageError(lastComponent(folder) + ": " + std::strerror(errno));
    }
    return names;
}

// Walks depth first and throws at the first item that breaks a limit, before genisoimage is
// started. `relative` is empty for the root itself, so messages name items by their path within
// the folder.
void checkUdfLimits(const std::string& root, const std::string& relative, int depth)
{
    if (depth > 1024)
        throw ImageError(relative + ": too deep for UDF");
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    for (const std::string& name : listFolder(folder)) {
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        if (characters(name) > kUdfNameLimit)
            throw ImageError(rel + ": UDF names are limited to 103 characters");
        // lstat reports a link itself, so a link to a folder is refused below and not walked into.
        struct stat st {};
        if (::lstat((root + "/" + rel).c_str(), &st) != 0)
            throw ImageError(rel + ": " + std::strerror(errno));
        if (S_ISLNK(st.st_mode))
            throw ImageError(rel + ": UDF images cannot hold links here");
        if (S_ISREG(st.st_mode) && uint64_t(st.st_size) >= kUdfFileLimit)
            throw ImageError(rel + ": UDF images cannot hold files of 4 GiB or more here");
        if (S_ISDIR(st.st_mode))
            checkUdfLimits(root, rel, depth + 1);
    }
}

// The xorriso arguments that give items their HFS+ type and creator, and
// "._NAME" files for forks and the rest of the Finder information.
void collectMacMetadata(const std::string& root, const std::string& relative, const std::string& staging,
                        std::vector<std::string>& args, int& stagedCount, int depth)
{
    // Unlike checkUdfLimits, a tree deeper than this does not fail the build; only the metadata
    // below that depth is left out.
    if (depth > 1024)
        return;
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    const std::vector<std::string> names = listFolder(folder);
    for (const std::string& name : names) {
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        const std::string path = root + "/" + rel;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        // No `continue` here: a folder has Finder information of its own, which the steps below
        // still collect once its contents are done.
        if (S_ISDIR(st.st_mode))
            collectMacMetadata(root, rel, staging, args, stagedCount, depth + 1);
        // A "._" item is itself a carrier of metadata, so none is gathered for it.
        if (name.compare(0, 2, "._") == 0)
            continue;
        const std::string info = readFinderInfo(path);
        const std::string fork = S_ISREG(st.st_mode) ? readResourceFork(path) : std::string();
        // The first 8 bytes are the type and then the creator; all zero means that neither is set.
        const bool typed = info.size() == kFinderInfoSize && S_ISREG(st.st_mode) && info.compare(0, 8, std::string(8, '\0')) != 0;
        if (typed) {
            // set_hfs_crtp takes the creator first, the reverse of the stored order: information
            // starting with "TEXTttxt" gives "ttxt" and then "TEXT".
            args.insert(args.end(), {"-find", "/" + rel, "-exec", "set_hfs_crtp", info.substr(4, 4), info.substr(0, 4), "--"});
        }
        const bool moreInfo = info.size() == kFinderInfoSize && info.compare(8, 24, std::string(24, '\0')) != 0;
        // A "._NAME" already in the folder enters the image with the rest of it, so a second one
        // must not be mapped to the same path.
        const bool sidecarOnDisk = std::find(names.begin(), names.end(), "._" + name) != names.end();
        if ((moreInfo || !fork.empty()) && !sidecarOnDisk) {
            // The counter is shared through the whole recursion, which keeps staged names unique
            // although items in different folders may have equal names.
            const std::string staged = staging + "/" + std::to_string(stagedCount++);
            writeWholeFile(staged, buildAppleDouble(info, fork));
            args.insert(args.end(), {"-map", staged, "/" + (relative.empty() ? std::string() : relative + "/") + "._" + name});
        }
    }
}

// genisoimage writes ISO 9660 with Rock Ridge and Joliet several times
// faster than xorriso. Joliet takes at most 16 characters of the volume's
// name, where genisoimage refuses a longer one: it gets the Joliet part,
// and the primary descriptor then gets up to 32 bytes, as xorriso writes
// them. False when genisoimage fails (a file of 4 GiB or more, names it
// cannot convert): xorriso can then still write the image.
bool writeWithGenisoimage(const std::string& sourceFolder, const std::string& image, const std::string& volume, bool joliet)
{
    std::string shortName = volume;
    if (joliet) {
        // The outer loop takes one lead byte per character and the inner one its continuation
        // bytes, so 20 ASCII letters end at byte 16 and 16 two-byte characters at byte 32. A
        // shorter name is kept whole.
        std::size_t end = 0;
        for (std::size_t chars = 0; end < shortName.size() && chars < 16; ++chars)
            for (++end; end < shortName.size() && (uint8_t(shortName[end]) & 0xC0) == 0x80;)
                ++end;
        shortName.resize(end);
    }
    // With -D deep folders stay where they are instead of being moved nearer the root.
    std::vector<std::string> args = {"genisoimage", "-quiet", "-input-charset", "utf-8", "-R", "-D"};
    if (joliet)
        args.insert(args.end(), {"-J", "-joliet-long"});
    args.insert(args.end(), {"-V", shortName, "-o", image, sourceFolder});
    if (runTool(args).status != 0) {
        ::unlink(image.c_str());
        return false;
    }
    // The primary descriptor is sector 16, in sectors of 2048 bytes, and its volume name starts at
    // byte 40: offset 32808.
    constexpr off_t kPrimaryVolumeName = 16 * 2048 + 40;
    // The field has a fixed width and is padded with spaces: "Disk" is followed by 28 of them,
    // which also overwrites all that genisoimage put there.
    const std::string field = (volume + std::string(32, ' ')).substr(0, 32);
    const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
    bool patched = fd >= 0 && ::pwrite(fd, field.data(), field.size(), kPrimaryVolumeName) == ssize_t(field.size());
    // A delayed write error may show only at close, so it counts as a failed patch too.
    if (fd >= 0 && ::close(fd) != 0)
        patched = false;
    // Throws instead of returning false: the tool itself succeeded, so this is no reason to fall
    // back to xorriso.
    if (!patched)
        throw ImageError(lastComponent(image) + ": " + std::strerror(errno));
    return true;
}

}  // namespace

void makeHybrid(const std::string& sourceFolder, const std::string& outputPath, const HybridOptions& options)
{
    if (!isDirectory(sourceFolder))
        throw ImageError(lastComponent(sourceFolder) + " is not a folder");
    if (options.udf && options.hfs)
        throw ImageError("UDF and HFS+ cannot be combined in one image on this system");
    if (pathExists(outputPath))
        throw ImageError("File exists");
    // 32 bytes is what the primary descriptor's name field holds.
    const std::string volume =
        cutUtf8(options.volumeName.empty() ? lastComponent(absolutePath(sourceFolder)) : options.volumeName, 32);
    // Placed in the output's own folder because rename cannot move a file between file systems.
    const std::string work = makeUniqueFolder(parentFolder(absolutePath(outputPath)) + "/.makehybrid-XXXXXX");
    try {
        const std::string image = work + "/image";
        // A writer that crashed left half an image: the next run starts without it.
        const auto freshOutput = [&image] { ::unlink(image.c_str()); };
        if (options.udf) {
            checkUdfLimits(sourceFolder, "", 0);
            runToolOrFail({"genisoimage", "-quiet", "-udf", "-R", "-J", "-joliet-long", "-V", volume, "-o", image, sourceFolder},
                          freshOutput);
        } else if (options.hfs
                   || !(writeIsoImage(sourceFolder, image, volume, options.joliet)
                        || writeWithGenisoimage(sourceFolder, image, volume, options.joliet))) {
            // xorriso carries out its commands in the order given, so the rules for aborting and
            // reporting come before anything that can fail.
            std::vector<std::string> args = {"xorriso", "-abort_on", "FAILURE", "-report_about", "SORRY"};
            if (options.hfs)
                args.insert(args.end(), {"-hfsplus", "on"});
            args.insert(args.end(), {"-outdev", image, "-volid", volume, "-rockridge", "on"});
            if (options.joliet)
                args.insert(args.end(), {"-joliet", "on", "-compliance", "joliet_long_names"});
            // The folder must be mapped before the metadata arguments, whose -find commands act on
            // items already in the image's tree.
            args.insert(args.end(), {"-map", sourceFolder, "/"});
            if (options.hfs) {
                // xorriso reads the staged files while it runs, so they stay in the work folder
                // until the removal at the end.
                const std::string staging = work + "/staging";
                makeFolders(staging, 0700);
                int count = 0;
                collectMacMetadata(sourceFolder, "", staging, args, count, 0);
            }
            // An empty tree under the default volume name is no change to
            // xorriso, which would then write nothing at all.
            args.insert(args.end(), {"-changes_pending", "yes", "-commit"});
            runToolOrFail(args, freshOutput);
        }
        // A tool can report success without having made a file, which rename would describe less
        // clearly.
        if (!pathExists(image))
            throw ImageError(std::string(options.udf ? "genisoimage" : "xorriso") + " wrote no image");
        if (::rename(image.c_str(), outputPath.c_str()) != 0)
            throw ImageError(lastComponent(outputPath) + ": " + std::strerror(errno));
    } catch (...) {
        removeTree(work);
        throw;
    }
    removeTree(work);
}

}  // namespace diskimage
