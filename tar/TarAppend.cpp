// Appending items from disk as entries, and the end of the archive.

#include "TarInternal.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kReadChunk = 1 << 18;

bool readLink(const char* path, std::string* target)
{
    std::vector<char> buffer(1024);
    for (;;) {
        ssize_t n = ::readlink(path, buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (std::size_t(n) < buffer.size()) {
            target->assign(buffer.data(), std::size_t(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Writes size bytes of the open file as data blocks; the file must still be the item that the
// header describes, so it may neither grow nor shrink under us.
int appendData(_tar* t, int fd, int64_t size)
{
    char* const chunk = tar_io_buffer(t, kReadChunk);
    const int64_t totalBlocks = tar_blocks_of(size);
    int64_t blocksWritten = 0;
    int64_t left = size;
    while (left > 0) {
        std::size_t want = std::size_t(std::min<int64_t>(left, int64_t(kReadChunk)));
        std::size_t got = 0;
        while (got < want) {
            ssize_t n = ::read(fd, chunk + got, want - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return 0;
            if (n == 0)
                break;
            got += std::size_t(n);
        }
        std::size_t blocks = (got + T_BLOCKSIZE - 1) / T_BLOCKSIZE;
        std::memset(chunk + got, 0, blocks * T_BLOCKSIZE - got);
        for (std::size_t b = 0; b < blocks; ++b) {
            if (!tar_block_write(t, chunk + b * T_BLOCKSIZE, T_BLOCKSIZE))
                return 0;
            ++blocksWritten;
            tar_count_progress(t, int64_t(std::min<std::size_t>(T_BLOCKSIZE, got - b * T_BLOCKSIZE)));
            if (tar_cancelled(t))
                return 1;
        }
        left -= int64_t(got);
        if (got < want) {
            // The file shrank: finish the entry with zeros so that the archive stays readable,
            // and fail, since its contents are not what the header promised.
            std::memset(chunk, 0, T_BLOCKSIZE);
            for (; blocksWritten < totalBlocks; ++blocksWritten) {
                if (!tar_block_write(t, chunk, T_BLOCKSIZE))
                    return 0;
            }
            errno = EINVAL;
            return 0;
        }
    }
    return 1;
}

}  // namespace

int tar_append_from_file(_tar* t, const char* realname)
{
    if (!t || !realname) {
        errno = EINVAL;
        return 0;
    }
    int fd = ::open(realname, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1)
        return 0;
    struct stat st;
    int result = 0;
    if (::fstat(fd, &st) != 0)
        result = 0;
    else if (!S_ISREG(st.st_mode))
        errno = EINVAL;
    else
        result = appendData(t, fd, int64_t(st.st_size));
    int error = errno;
    ::close(fd);
    errno = error;
    return result;
}

int tar_append_file(_tar* t, const char* realname, const char* savename)
{
    if (!t || !realname || !t->resource || !t->resource->is_open) {
        errno = EINVAL;
        return 0;
    }
    struct stat st;
    if (::lstat(realname, &st) != 0)
        return 0;
    const char* name = savename ? savename : realname;
    tar_header_new(t);
    tar_header_set_from_stat(t, &st);
    tar_header_set_path(t, name);

    // Only a file with other names is a hard link: a temporary file removed and made again
    // may get the inode of the previous one.
    bool hardLink = false;
    if (!S_ISDIR(st.st_mode) && st.st_nlink > 1 && tar_cache_file_in(t, &st, name)) {
        const char* first = tar_cache_filename(t, &st);
        if (!first) {
            errno = ENOENT;
            return 0;
        }
        t->header.typeflag = '1';
        tar_header_set_size(t, 0);
        tar_header_set_link(t, first);
        // Known to the caller as one more target, as a rewrite's copy tells its own.
        t->link_targets.insert(tar_header_get_linkname(t));
        hardLink = true;
    }
    if (!hardLink && S_ISLNK(st.st_mode)) {
        std::string target;
        if (!readLink(realname, &target))
            return 0;
        tar_header_set_link(t, target.c_str());
    }

    // The data must come from the item that was described.
    int fd = -1;
    if (!hardLink && S_ISREG(st.st_mode)) {
        fd = ::open(realname, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat now;
        if (fd == -1)
            return 0;
        if (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
            ::close(fd);
            errno = ENOENT;
            return 0;
        }
    }
    int result = tar_header_write(t);
    t->appended = true;
    if (result && fd != -1)
        result = appendData(t, fd, int64_t(st.st_size));
    if (fd != -1) {
        int error = errno;
        ::close(fd);
        errno = error;
    }
    return result;
}

int tar_append_from_mem(_tar* t, const void* buffer, int64_t size)
{
    if (!t || !buffer || size <= 0 || !t->resource || !t->resource->is_open) {
        errno = EINVAL;
        return 0;
    }
    const char* data = static_cast<const char*>(buffer);
    for (int64_t done = 0; done < size; done += int64_t(T_BLOCKSIZE)) {
        char block[T_BLOCKSIZE] = {};
        std::memcpy(block, data + done, std::size_t(std::min<int64_t>(size - done, int64_t(T_BLOCKSIZE))));
        if (!tar_block_write(t, block, T_BLOCKSIZE))
            return 0;
    }
    return 1;
}

int tar_append_tree(_tar* t, const char* realdir, const char* savedir)
{
    if (!t || !realdir) {
        errno = EINVAL;
        return 0;
    }
    if (!tar_append_file(t, realdir, savedir))
        return 0;
    DIR* folder = ::opendir(realdir);
    if (!folder)
        return errno == ENOTDIR ? 1 : 0;
    // Paths are built whole, never cut: a cut path would store another item under a wrong name.
    int result = 1;
    while (result) {
        errno = 0;
        const dirent* item = ::readdir(folder);
        if (!item) {
            result = errno == 0;
            break;
        }
        const std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string real = std::string(realdir) + "/" + name;
        const std::string save = savedir ? std::string(savedir) + "/" + name : std::string();
        struct stat st;
        if (::lstat(real.c_str(), &st) != 0)
            result = 0;
        else if (S_ISDIR(st.st_mode))
            result = tar_append_tree(t, real.c_str(), savedir ? save.c_str() : nullptr);
        else
            result = tar_append_file(t, real.c_str(), savedir ? save.c_str() : nullptr);
    }
    const int error = errno;
    ::closedir(folder);
    errno = error;
    return result;
}

int tar_append_eof(_tar* t)
{
    if (!t || !t->resource || !t->resource->is_open) {
        errno = EINVAL;
        return 0;
    }
    char zeros[2 * T_BLOCKSIZE] = {};
    return tar_block_write(t, zeros, T_BLOCKSIZE) && tar_block_write(t, zeros + T_BLOCKSIZE, T_BLOCKSIZE);
}
