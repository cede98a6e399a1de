/*
 * Keeps a file's Finder info and resource fork in extended attributes and, where an attribute is
 * refused, in an AppleDouble sidecar beside the file. Storing tries the attributes first and
 * builds a sidecar from just the refused values; reading looks in the same order, so an attribute
 * hides a sidecar entry of its kind. The AppleDouble builder and parser work on byte strings in
 * memory and share one layout: a 26-byte header, 12-byte descriptors, then the data.
 */
#include "MacMetadataStore.h"

#include "Bytes.h"
#include "FileUtil.h"
#include "ImageError.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace diskimage {

namespace {
constexpr uint32_t kResourceForkId = 2;
constexpr uint32_t kFinderInfoId = 9;
constexpr uint64_t kMaxSidecar = (1ULL << 32) + (1 << 20);

// These errors send the value to the sidecar; with other errors storeMacMetadata gives up and
// returns false.
bool isRefusal(int error)
{
    return error == ENOTSUP || error == E2BIG || error == ENOSPC || error == EPERM || error == ERANGE;
}

std::optional<std::string> attribute(const std::string& path, const char* name)
{
    const ssize_t size = ::lgetxattr(path.c_str(), name, nullptr, 0);
    if (size < 0)
        return std::nullopt;
    std::string value(std::size_t(size), '\0');
    const ssize_t got = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    if (got < 0)
        return std::nullopt;
    // The attribute may have shrunk since it was measured; the value would otherwise end in stray
    // zero bytes.
    value.resize(std::size_t(got));
    return value;
}

std::string sidecarOf(const std::string& path)
{
    return readSidecarFile(sidecarPathFor(path));
}
}  // namespace

std::string readSidecarFile(const std::string& sidecar, uint64_t limit)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO, O_NOFOLLOW refuses a link in the sidecar's
    // place, and the fstat check then admits regular files alone.
    const int fd = ::open(sidecar.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    struct stat st {};
    std::string image;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= kMaxSidecar) {
        // `limit` cuts what is read, while kMaxSidecar applies to the whole file: a larger one
        // yields an empty string, not its beginning.
        image.resize(std::size_t(std::min<uint64_t>(uint64_t(st.st_size), limit)));
        if (!readAt(fd, image.data(), image.size(), 0))
            image.clear();
    }
    ::close(fd);
    return image;
}

std::string buildAppleDouble(const std::string& finderInfo, const std::string& resourceFork)
{
    std::vector<std::pair<uint32_t, const std::string*>> entries;
    if (!finderInfo.empty())
        entries.emplace_back(kFinderInfoId, &finderInfo);
    if (!resourceFork.empty())
        entries.emplace_back(kResourceForkId, &resourceFork);
    std::string out;
    appendBe32(out, 0x00051607);
    appendBe32(out, 0x00020000);
    out.append(16, '\0');
    out += char(entries.size() >> 8);
    out += char(entries.size());
    // Data follows the descriptors: with two entries it starts at 26 + 24 = 50, so after 32 bytes
    // of Finder info the fork would start at 82.
    uint32_t offset = uint32_t(26 + 12 * entries.size());
    for (const auto& [id, data] : entries) {
        appendBe32(out, id);
        appendBe32(out, offset);
        appendBe32(out, uint32_t(data->size()));
        offset += uint32_t(data->size());
    }
    // Must run in descriptor order, since the offsets above were summed that way.
    for (const auto& entry : entries)
        out += *entry.second;
    return out;
}

// The first descriptor with this id decides: if its data runs past the end of `image`, as in one
// read with a short limit, the result is nullopt.
std::optional<std::string> appleDoubleEntry(const std::string& image, uint32_t id)
{
    if (image.size() < 26 || be32(bytes(image)) != 0x00051607 || be32(bytes(image, 4)) != 0x00020000)
        return std::nullopt;
    const std::size_t count = be16(bytes(image, 24));
    if (image.size() < 26 + count * 12)
        return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* d = bytes(image, 26 + i * 12);
        if (be32(d) != id)
            continue;
        // Widened to 64 bits so the sum below cannot wrap: 0xFFFFFFFF + 2 would be 1 in 32 bits
        // and pass the check.
        const uint64_t offset = be32(d + 4);
        const uint64_t length = be32(d + 8);
        if (offset + length > image.size())
            return std::nullopt;
        return image.substr(std::size_t(offset), std::size_t(length));
    }
    return std::nullopt;
}

std::string sidecarPathFor(const std::string& path)
{
    return parentFolder(path) + "/._" + lastComponent(path);
}

bool storeMacMetadata(const std::string& path, const std::string& finderInfo, const std::string& resourceFork)
{
    std::string sidecarInfo;
    std::string sidecarFork;
    if (!finderInfo.empty() && ::lsetxattr(path.c_str(), kFinderInfoAttribute, finderInfo.data(), finderInfo.size(), 0) != 0) {
        if (!isRefusal(errno))
            return false;
        sidecarInfo = finderInfo;
    }
    if (!resourceFork.empty() && ::lsetxattr(path.c_str(), kResourceForkAttribute, resourceFork.data(), resourceFork.size(), 0) != 0) {
        if (!isRefusal(errno))
            return false;
        sidecarFork = resourceFork;
    }
    if (sidecarInfo.empty() && sidecarFork.empty())
        return true;
    try {
        // Holds the refused values alone: if the fork fails with E2BIG but the Finder info was
        // set, the sidecar has one entry.
        writeWholeFile(sidecarPathFor(path), buildAppleDouble(sidecarInfo, sidecarFork));
    } catch (const ImageError&) {
        return false;
    }
    return true;
}

std::string readFinderInfo(const std::string& path)
{
    if (auto value = attribute(path, kFinderInfoAttribute)) {
        // An attribute is padded or cut to the fixed size, whereas a sidecar entry of another size
        // counts as absent.
        value->resize(kFinderInfoSize, '\0');
        return *value;
    }
    auto entry = appleDoubleEntry(sidecarOf(path), kFinderInfoId);
    return entry && entry->size() == kFinderInfoSize ? *entry : std::string();
}

std::string readResourceFork(const std::string& path)
{
    // An attribute that exists but is empty still ends the search here.
    if (auto value = attribute(path, kResourceForkAttribute))
        return *value;
    auto entry = appleDoubleEntry(sidecarOf(path), kResourceForkId);
    return entry ? *entry : std::string();
}

}  // namespace diskimage
