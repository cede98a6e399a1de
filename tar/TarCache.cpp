// Link caches: while appending, under which entry path each file was first stored; while
// extracting, where each stored path was written (and which file that was).

#include "TarInternal.h"

#include <new>
#include <string>
#include <unordered_map>

namespace {

// Inode numbers repeat across devices, so only the pair identifies a file.
struct FileKey {
    uint64_t device;
    uint64_t inode;
    bool operator==(const FileKey&) const = default;
};

struct FileKeyHash {
    // Different files may share a hash: inode 2 on device 5 and inode 1 on device 36 both give 67.
    // The equality above then tells them apart.
    std::size_t operator()(const FileKey& k) const { return std::hash<uint64_t>()(k.inode * 31 + k.device); }
};

struct Extracted {
    std::string path;
    uint64_t device;
    uint64_t inode;
};

constexpr int kInodeCache = 1;
constexpr int kPathCache = 2;

}  // namespace

struct tar_cache {
    std::unordered_map<FileKey, std::string, FileKeyHash> files;
    // Keys match byte for byte, so the extracting code runs both stored paths and link targets
    // through tar_link_key first: "./a//b" and "a/b" both become "a/b".
    std::unordered_map<std::string, Extracted> paths;
};

int tar_cache_create(_tar* t)
{
    tar_cache_destroy(t);
    int kind = t->mode == TAR_MODE_READ ? kPathCache
               : (t->mode == TAR_MODE_CREATE || t->mode == TAR_MODE_APPEND || t->mode == TAR_MODE_UPDATE) ? kInodeCache
                                                                                                            : 0;
    if (!kind)
        return 0;
    t->cache = new (std::nothrow) tar_cache;
    if (!t->cache)
        return 0;
    // Set only once the allocation succeeded, because the insert and lookup functions test just
    // the kind before they dereference the cache.
    t->cache_kind = kind;
    return 1;
}

int tar_cache_destroy(_tar* t)
{
    if (!t->cache)
        return 0;
    delete t->cache;
    t->cache = nullptr;
    t->cache_kind = 0;
    return 1;
}

int tar_cache_had_input(const _tar* t)
{
    if (!t->cache)
        return 0;
    return t->cache_kind == kInodeCache ? !t->cache->files.empty() : !t->cache->paths.empty();
}

int tar_cache_file_in(_tar* t, const struct stat* st, const char* savename)
{
    if (t->cache_kind != kInodeCache)
        return 0;
    try {
        // The first name stays: storing one inode as "a" and then "b" keeps "a" and returns 1.
        auto [it, inserted] = t->cache->files.try_emplace(FileKey{uint64_t(st->st_dev), uint64_t(st->st_ino)}, savename);
        return inserted ? 0 : 1;
    } catch (const std::bad_alloc&) {
        // Same result as for a new file, but nothing was recorded, so a later lookup finds no
        // name.
        return 0;
    }
}

const char* tar_cache_filename(_tar* t, const struct stat* st)
{
    if (t->cache_kind != kInodeCache)
        return nullptr;
    auto it = t->cache->files.find(FileKey{uint64_t(st->st_dev), uint64_t(st->st_ino)});
    // The map owns the text; it stays valid until the cache is destroyed, since these entries are
    // neither overwritten nor erased.
    return it == t->cache->files.end() ? nullptr : it->second.c_str();
}

int tar_cache_link_in(_tar* t, const char* stored, const char* extracted, const struct stat* st)
{
    if (t->cache_kind != kPathCache)
        return 0;
    // A later entry of the same path replaced the earlier one's item: links after it name it.
    try {
        auto [it, inserted]
            = t->cache->paths.insert_or_assign(stored, Extracted{extracted, uint64_t(st->st_dev), uint64_t(st->st_ino)});
        return inserted ? 0 : 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

const char* tar_cache_linkname(_tar* t, const char* stored, struct stat* st)
{
    if (t->cache_kind != kPathCache)
        return nullptr;
    auto it = t->cache->paths.find(stored);
    if (it == t->cache->paths.end())
        return nullptr;
    // Only these two fields are filled; linkSource compares them with the item now on disk.
    if (st) {
        st->st_dev = dev_t(it->second.device);
        st->st_ino = ino_t(it->second.inode);
    }
    // Storing the same path again may invalidate this pointer, so copy the text if it must last.
    return it->second.path.c_str();
}
