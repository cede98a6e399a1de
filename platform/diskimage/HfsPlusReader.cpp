#include "HfsPlusReader.h"

#include "Bytes.h"
#include "Decmpfs.h"
#include "FileUtil.h"
#include "HfsBTree.h"
#include "ImageError.h"
#include "MacMetadataStore.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace diskimage {

namespace {

constexpr uint32_t kRootFolder = 2;
constexpr uint32_t kCatalogFile = 4;
constexpr uint32_t kAttributesFile = 8;
constexpr int16_t kFolderRecord = 1;
constexpr int16_t kFileRecord = 2;
constexpr int64_t kMacEpochOffset = 2082844800;
constexpr uint64_t kMaxForkInMemory = 256ULL << 20;
constexpr uint64_t kListingForkLimit = 64ULL << 10;
constexpr uint64_t kMaxLinkTarget = 4096;
constexpr int kMaxDepth = 1024;
constexpr uint8_t kUfCompressed = 0x20;

// Items the Mac keeps out of sight at the volume's root.
bool isHiddenSystemItem(const std::string& rawName)
{
    static const std::string privateData = std::string(4, '\0') + "HFS+ Private Data";
    return rawName == privateData || rawName == ".HFS+ Private Directory Data\r" || rawName == ".journal"
        || rawName == ".journal_info_block";
}

// UTF-16BE to UTF-8 for a catalog name; false when it is damaged.
bool utf16ToUtf8(const unsigned char* p, std::size_t units, std::string& raw, std::string& out)
{
    for (std::size_t i = 0; i < units; ++i) {
        uint32_t c = be16(p + 2 * i);
        if (c >= 0xD800 && c < 0xDC00) {
            if (i + 1 >= units)
                return false;
            const uint32_t low = be16(p + 2 * (i + 1));
            if (low < 0xDC00 || low >= 0xE000)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c < 0xE000) {
            return false;
        }
        if (c < 0x80) {
            raw += char(c);
            out += char(c);
        } else {
            raw += '?';
            if (c < 0x800) {
                out += char(0xC0 | c >> 6);
            } else if (c < 0x10000) {
                out += char(0xE0 | c >> 12);
                out += char(0x80 | (c >> 6 & 0x3F));
            } else {
                out += char(0xF0 | c >> 18);
                out += char(0x80 | (c >> 12 & 0x3F));
                out += char(0x80 | (c >> 6 & 0x3F));
            }
            out += char(0x80 | (c & 0x3F));
        }
    }
    return true;
}

timespec macTime(uint32_t t)
{
    timespec ts{};
    ts.tv_sec = time_t(std::max<int64_t>(0, int64_t(t) - kMacEpochOffset));
    return ts;
}

}  // namespace

HfsPlusReader::HfsPlusReader(DiskSource& volume) : m_volume(volume)
{
    if (volume.size() < 1536)
        throw ImageError("the HFS+ volume is truncated");
    const std::string header = volume.readString(1024, 512);
    const unsigned char* p = bytes(header);
    if (header.compare(0, 2, "H+") != 0 && header.compare(0, 2, "HX") != 0)
        throw ImageError("the HFS+ volume header is damaged");
    m_blockSize = be32(p + 40);
    m_totalBlocks = be32(p + 44);
    const uint32_t freeBlocks = be32(p + 48);
    if (m_blockSize < 512 || m_blockSize > (1u << 20) || (m_blockSize & (m_blockSize - 1)) != 0 || freeBlocks > m_totalBlocks)
        throw ImageError("the HFS+ volume header is damaged");
    m_usedBytes = uint64_t(m_totalBlocks - freeBlocks) * m_blockSize;
    m_extentsData = HfsForkData::parse(p + 192);
    m_catalogData = HfsForkData::parse(p + 272);
    m_attributesData = HfsForkData::parse(p + 352);
    loadExtentsOverflow();
    loadCatalog();
    loadAttributes();
}

HfsPlusReader::~HfsPlusReader() = default;

HfsFork HfsPlusReader::forkOf(uint32_t fileId, uint8_t forkType, const HfsForkData& data) const
{
    std::vector<HfsExtent> extents = data.extents;
    uint64_t blocks = 0;
    for (const HfsExtent& e : extents)
        blocks += e.blockCount;
    const uint64_t needed = (data.logicalSize + m_blockSize - 1) / m_blockSize;
    while (blocks < needed) {
        const auto it = m_overflow.find({fileId, forkType, uint32_t(blocks)});
        if (it == m_overflow.end() || blocks > UINT32_MAX)
            throw ImageError("a file's extents are missing");
        uint64_t added = 0;
        for (const HfsExtent& e : it->second) {
            extents.push_back(e);
            added += e.blockCount;
        }
        if (added == 0)
            throw ImageError("a file's extents are missing");
        blocks += added;
    }
    return HfsFork(m_volume, m_blockSize, m_totalBlocks, data.logicalSize, std::move(extents));
}

void HfsPlusReader::loadExtentsOverflow()
{
    if (m_extentsData.logicalSize == 0)
        return;
    const HfsFork file(m_volume, m_blockSize, m_totalBlocks, m_extentsData.logicalSize, m_extentsData.extents);
    HfsBTree tree(file);
    tree.forEachLeafRecord([&](const std::string& key, const std::string& data) {
        if (key.size() < 12 || data.size() < 64)
            throw ImageError("the extents overflow file is damaged");
        std::vector<HfsExtent> extents;
        for (int i = 0; i < 8; ++i) {
            const HfsExtent e{be32(bytes(data, std::size_t(i) * 8)), be32(bytes(data, std::size_t(i) * 8 + 4))};
            if (e.blockCount)
                extents.push_back(e);
        }
        m_overflow[{be32(bytes(key, 4)), uint8_t(key[2]), be32(bytes(key, 8))}] = extents;
    });
}

void HfsPlusReader::loadCatalog()
{
    const HfsFork file = forkOf(kCatalogFile, 0, m_catalogData);
    HfsBTree tree(file);
    std::set<uint32_t> ids;
    tree.forEachLeafRecord([&](const std::string& key, const std::string& data) {
        if (key.size() < 8 || data.size() < 2)
            throw ImageError("the catalog is damaged");
        const int16_t type = int16_t(be16(bytes(data)));
        if (type != kFolderRecord && type != kFileRecord)
            return;
        if ((type == kFolderRecord && data.size() < 88) || (type == kFileRecord && data.size() < 248))
            throw ImageError("the catalog is damaged");
        const std::size_t units = be16(bytes(key, 6));
        if (8 + units * 2 > key.size())
            throw ImageError("the catalog is damaged");
        Item item;
        item.parent = be32(bytes(key, 2));
        item.folder = type == kFolderRecord;
        item.id = be32(bytes(data, 8));
        item.record = data;
        if (!utf16ToUtf8(bytes(key, 8), units, item.rawName, item.name))
            throw ImageError("a name in the catalog is damaged");
        if (!ids.insert(item.id).second)
            throw ImageError("the catalog holds an item twice");
        if (item.id == kRootFolder)
            m_volumeName = item.name;
        m_children.emplace(item.parent, m_items.size());
        m_items.push_back(std::move(item));
    });
    if (!ids.count(kRootFolder))
        throw ImageError("the catalog has no root folder");
    for (const Item* child : childrenOf(kRootFolder))
        if (child->folder && child->rawName == std::string(4, '\0') + "HFS+ Private Data")
            m_privateFolder = child->id;
    for (char& c : m_volumeName)
        if (c == '/')
            c = ':';
}

void HfsPlusReader::loadAttributes()
{
    if (m_attributesData.logicalSize == 0)
        return;
    const HfsFork file = forkOf(kAttributesFile, 0, m_attributesData);
    HfsBTree tree(file);
    static const std::string decmpfs = "com.apple.decmpfs";
    tree.forEachLeafRecord([&](const std::string& key, const std::string& data) {
        if (key.size() < 14 || data.size() < 4)
            return;
        const std::size_t units = be16(bytes(key, 12));
        if (units != decmpfs.size() || key.size() < 14 + units * 2)
            return;
        for (std::size_t i = 0; i < units; ++i)
            if (be16(bytes(key, 14 + i * 2)) != uint8_t(decmpfs[i]))
                return;
        const uint32_t fileId = be32(bytes(key, 4));
        const uint32_t type = be32(bytes(data));
        if (type == 0x10 && data.size() >= 16) {
            const uint32_t size = be32(bytes(data, 12));
            if (16 + uint64_t(size) > data.size())
                throw ImageError("the attributes file is damaged");
            m_decmpfs[fileId] = data.substr(16, size);
        } else if (type == 0x20 && data.size() >= 88) {
            const HfsForkData fork = HfsForkData::parse(bytes(data, 8));
            m_decmpfs[fileId] = forkOf(fileId, 0, fork).readAll(64ULL << 20);
        }
    });
}

std::vector<const HfsPlusReader::Item*> HfsPlusReader::childrenOf(uint32_t folderId) const
{
    std::vector<const Item*> children;
    const auto range = m_children.equal_range(folderId);
    for (auto it = range.first; it != range.second; ++it)
        children.push_back(&m_items[it->second]);
    return children;
}

struct HfsPlusReader::Walker {
    HfsPlusReader& reader;
    std::string root;
    std::vector<std::string>& skipped;
    std::set<uint32_t> visited;
    std::map<uint32_t, std::string> linkedInodes;  // inode number → first path written
    bool write = true;
    std::vector<std::string> listed;
    bool withData = true;

    void checkName(const Item& item, const std::string& rel)
    {
        if (item.name.empty() || item.name == "." || item.name == ".." || item.name.find('\0') != std::string::npos)
            throw ImageError("an item has a forbidden name in " + (rel.empty() ? std::string("the volume") : rel));
    }

    void folder(int dirFd, uint32_t id, const std::string& rel, int depth)
    {
        if (depth > kMaxDepth)
            throw ImageError("the folders nest too deep");
        if (!visited.insert(id).second)
            throw ImageError("the catalog loops");
        for (const Item* item : reader.childrenOf(id)) {
            if (id == kRootFolder && isHiddenSystemItem(item->rawName))
                continue;
            checkName(*item, rel);
            std::string name = item->name;
            for (char& c : name)
                if (c == '/')
                    c = ':';
            const std::string path = rel.empty() ? name : rel + "/" + name;
            listed.push_back(path);
            if (item->folder)
                subfolder(dirFd, *item, name, path, depth);
            else
                file(dirFd, *item, name, path);
        }
    }

    void subfolder(int dirFd, const Item& item, const std::string& name, const std::string& path, int depth)
    {
        if (!write) {
            folder(-1, item.id, path, depth + 1);
            return;
        }
        if (::mkdirat(dirFd, name.c_str(), 0700) != 0)
            throw ImageError(errno == ENOSPC ? std::string(kNotEnoughSpace) : path + ": " + std::strerror(errno));
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            throw ImageError(path + ": " + std::strerror(errno));
        try {
            folder(fd, item.id, path, depth + 1);
        } catch (...) {
            ::close(fd);
            throw;
        }
        const unsigned char* r = bytes(item.record);
        const uint16_t mode = be16(r + 42);
        // The stored mode, kept readable and searchable for us to walk and remove.
        ::fchmod(fd, mode ? ((mode & 0777) | S_IRUSR | S_IXUSR) : 0755);
        finish(fd, item, root + "/" + path, false);
        ::close(fd);
    }

    // Dates and Finder information once the item's content is in place.
    void finish(int fd, const Item& item, const std::string& fullPath, bool link)
    {
        const unsigned char* r = bytes(item.record);
        const timespec times[2] = {macTime(be32(r + 24)), macTime(be32(r + 16))};
        // A link's Finder information only marks it as a link.
        std::string info = link ? std::string() : item.record.substr(48, 32);
        if (info == std::string(32, '\0'))
            info.clear();
        std::string fork;
        if (!item.folder && !link && !(r[41] & kUfCompressed)) {
            const HfsForkData data = HfsForkData::parse(r + 168);
            // A listing still reads small forks, so that sizes come out as in
            // a whole unpack; large ones wait for the contents.
            if (data.logicalSize && (withData || data.logicalSize <= kListingForkLimit)) {
                const HfsFork f = reader.forkOf(item.id, 0xFF, data);
                fork = f.readAll(kMaxForkInMemory);
            }
        }
        // A sidecar carried in the volume (as makehybrid writes them) holds the whole Finder
        // information, where the catalog may hold only type and creator: it must not be shadowed.
        if (!info.empty() && appleDoubleEntry(readSidecarFile(sidecarPathFor(fullPath)), 9))
            info.clear();
        if ((!info.empty() || !fork.empty()) && !storeMacMetadata(fullPath, info, fork))
            skipped.push_back(fullPath.substr(root.size() + 1) + " (Mac metadata)");
        if (link)
            ::utimensat(fd, lastComponent(fullPath).c_str(), times, AT_SYMLINK_NOFOLLOW);
        else
            ::futimens(fd, times);
    }

    void file(int dirFd, const Item& item, const std::string& name, const std::string& path)
    {
        const unsigned char* r = bytes(item.record);
        const uint16_t mode = be16(r + 42);
        const std::string type = item.record.substr(48, 4);
        const std::string creator = item.record.substr(52, 4);
        const Item* content = &item;
        if (type == "hlnk" && creator == "hfs+") {
            const uint32_t inode = be32(r + 44);
            if (write && linkedInodes.count(inode)) {
                if (::linkat(AT_FDCWD, (root + "/" + linkedInodes[inode]).c_str(), dirFd, name.c_str(), 0) != 0)
                    throw ImageError(path + ": " + std::strerror(errno));
                return;
            }
            content = nullptr;
            for (const Item* candidate : reader.childrenOf(reader.m_privateFolder))
                if (reader.m_privateFolder && candidate->name == "iNode" + std::to_string(inode) && !candidate->folder)
                    content = candidate;
            if (!content) {
                skipped.push_back(path);
                return;
            }
            linkedInodes[inode] = path;
        } else if (type == "fdrp" && creator == "MACS") {
            skipped.push_back(path);
            return;
        }
        const unsigned char* c = bytes(content->record);
        const uint16_t contentMode = content == &item ? mode : be16(c + 42);
        const uint16_t kind = contentMode & S_IFMT;
        if (kind != 0 && kind != S_IFREG && kind != S_IFLNK) {
            skipped.push_back(path);  // devices, FIFOs and sockets are not unpacked
            return;
        }
        if (!write)
            return;
        const HfsForkData data = HfsForkData::parse(c + 88);
        if (kind == S_IFLNK) {
            const std::string target = reader.forkOf(content->id, 0, data).readAll(kMaxLinkTarget);
            if (target.empty() || target.find('\0') != std::string::npos) {
                skipped.push_back(path);
                return;
            }
            if (::symlinkat(target.c_str(), dirFd, name.c_str()) != 0)
                throw ImageError(errno == ENOSPC ? std::string(kNotEnoughSpace) : path + ": " + std::strerror(errno));
            finish(dirFd, *content, root + "/" + path, true);
            return;
        }
        const bool compressed = (c[41] & kUfCompressed) && reader.m_decmpfs.count(content->id);
        std::optional<DecmpfsHeader> header;
        if (compressed) {
            header = parseDecmpfs(reader.m_decmpfs[content->id]);
            if (!header || !isDecodableDecmpfs(header->type)) {
                skipped.push_back(path);
                return;
            }
        }
        const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throw ImageError(errno == ENOSPC ? std::string(kNotEnoughSpace)
                             : errno == EEXIST ? path + " appears twice in its folder" : path + ": " + std::strerror(errno));
        // A listing still writes the small "._NAME" files that carry other
        // items' Finder information and forks.
        const bool writeData = withData || (name.rfind("._", 0) == 0 && data.logicalSize <= kListingForkLimit);
        try {
            if (!writeData) {
                // The size only, as a hole.
                if (::ftruncate(fd, off_t(compressed ? header->size : data.logicalSize)) != 0)
                    throw ImageError(path + ": " + std::strerror(errno));
            } else if (compressed) {
                std::string fork;
                const HfsForkData resource = HfsForkData::parse(c + 168);
                if (header->type == 4)
                    fork = reader.forkOf(content->id, 0xFF, resource).readAll(kMaxForkInMemory);
                decodeDecmpfs(reader.m_decmpfs[content->id], fork, [&](const char* p, std::size_t n) { writeAll(fd, p, n); });
            } else {
                const HfsFork f = reader.forkOf(content->id, 0, data);
                std::string piece(std::size_t(std::min<uint64_t>(f.size(), 1 << 20)), '\0');
                for (uint64_t at = 0; at < f.size(); at += piece.size()) {
                    const std::size_t n = std::size_t(std::min<uint64_t>(piece.size(), f.size() - at));
                    f.read(at, piece.data(), n);
                    writeAll(fd, piece.data(), n);
                }
            }
            ::fchmod(fd, contentMode ? ((contentMode & 0777) | S_IRUSR) : 0644);
            finish(fd, *content, root + "/" + path, false);
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (::close(fd) != 0)
            throw ImageError(kNotEnoughSpace);
    }
};

void HfsPlusReader::extractAll(const std::string& folder, std::vector<std::string>& skipped, bool withData)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw ImageError(folder + ": " + std::strerror(errno));
    Walker walker{*this, folder, skipped, {}, {}, true, {}, withData};
    try {
        walker.folder(fd, kRootFolder, "", 0);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

std::vector<std::string> HfsPlusReader::listAll()
{
    std::vector<std::string> skipped;
    Walker walker{*this, "", skipped, {}, {}, false, {}};
    walker.folder(-1, kRootFolder, "", 0);
    return walker.listed;
}

}  // namespace diskimage
