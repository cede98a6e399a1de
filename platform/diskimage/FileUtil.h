#pragma once
// File work shared by the verbs: every call reports failure as an ImageError.

#include <cstdint>
#include <string>

namespace diskimage {

// Removes an item and everything below it without following any link.
// False when something could not be removed.
bool removeTree(const std::string& path);
// Removes the file at `relative` below `root`, following no link on the
// way and taking no ".." or absolute path; false when nothing was removed.
bool removeFileBelow(const std::string& root, const std::string& relative);
bool pathExists(const std::string& path);  // links not followed
bool isDirectory(const std::string& path);  // links not followed
uint64_t fileSize(const std::string& path);
// What the items below a folder take, links not followed: their sizes
// rounded up to 4 KiB blocks (a volume's measure), the blocks the file
// system gave them, and how many items and files there are.
struct TreeSize {
    uint64_t rounded = 0;
    uint64_t allocated = 0;
    uint64_t items = 0;
    uint64_t files = 0;
};
TreeSize measureTree(const std::string& folder);
// Bytes that an unprivileged writer may still use on the folder's file system.
uint64_t freeSpace(const std::string& folder);
// Fails with "not enough space" when fewer than `needed` bytes are free.
void requireSpace(const std::string& folder, uint64_t needed);
// Creates the folder and its missing parents with the given mode.
void makeFolders(const std::string& path, unsigned mode);
// A new folder from a template ending in XXXXXX, mode 0700; scratch for the
// guard until removed or declared finished.
std::string makeUniqueFolder(const std::string& templatePath);
std::string readWholeFile(const std::string& path, uint64_t limit);
void writeWholeFile(const std::string& path, const std::string& data);
// Writes all bytes, retrying short writes; ENOSPC becomes "not enough space".
void writeAll(int fd, const void* data, std::size_t size);
// The same at an offset, the file position untouched.
void writeAllAt(int fd, const void* data, std::size_t size, uint64_t offset);
// Reads exactly size bytes at offset; false at end of file.
bool readAt(int fd, void* data, std::size_t size, uint64_t offset);
// The same from the current position (pipes too).
bool readExactly(int fd, void* data, std::size_t size);
// Why no file here can carry an item's name; empty when one can.
std::string unusableNameReason(const std::string& name);
// Why an item could not be written: "not enough space", a name taken, or
// the system's words.
std::string writeFailureReason(const std::string& what, int error);
std::string parentFolder(const std::string& path);
std::string lastComponent(const std::string& path);
// The name without its last extension.
std::string stripExtension(const std::string& name);
std::string absolutePath(const std::string& path);
// The cache folder of the application: $XDG_CACHE_HOME/Halcyon or ~/.cache/Halcyon.
std::string applicationCacheFolder();

// A file written under a temporary name beside its final path, which it
// replaces only when committed; dropped unfinished otherwise.
class ReplacingFile {
public:
    explicit ReplacingFile(std::string finalPath);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    int fd() const { return m_fd; }
    const std::string& temporaryPath() const { return m_temporary; }
    void commit();

private:
    std::string m_final;
    std::string m_temporary;
    int m_fd = -1;
};

}  // namespace diskimage
