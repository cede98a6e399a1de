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

bool readLinkAt(int folder, const char* name, std::string* target)
{
    char small[512];
    ssize_t n = ::readlinkat(folder, name, small, sizeof small);
    if (n < 0)
        return false;
    if (std::size_t(n) < sizeof small) {
        target->assign(small, std::size_t(n));
        return true;
    }
    std::vector<char> buffer(sizeof small * 4);
    for (;;) {
        n = ::readlinkat(folder, name, buffer.data(), buffer.size());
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
    int64_t left = size;
    while (left > 0) {
        const std::size_t want = std::size_t(std::min<int64_t>(left, int64_t(kReadChunk)));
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
        const std::size_t blocks = (got + T_BLOCKSIZE - 1) / T_BLOCKSIZE;
        std::memset(chunk + got, 0, blocks * T_BLOCKSIZE - got);
        if (blocks && !tar_block_write(t, chunk, blocks * T_BLOCKSIZE))
            return 0;
        tar_count_progress(t, int64_t(got));
        left -= int64_t(got);
        if (got < want) {
            // The file shrank: finish the entry with zeros so that the archive stays readable,
            // and fail, since its contents are not what the header promised.
            std::memset(chunk, 0, T_BLOCKSIZE);
            for (int64_t missing = tar_blocks_of(left); missing > 0; --missing) {
                if (!tar_block_write(t, chunk, T_BLOCKSIZE))
                    return 0;
            }
            errno = EINVAL;
            return 0;
        }
        if (tar_cancelled(t))
            return 1;
    }
    return 1;
}

bool writable(const _tar* t) { return t && t->resource && t->resource->is_open; }

// The header of the item that st describes, under savename. A file with other names that was
// stored before becomes a hard link to the first (answers true): only a file with other names
// is one, as a temporary file removed and made again may get the inode of the previous one.
bool describe(_tar* t, const struct stat& st, const char* savename)
{
    tar_header_new(t);
    tar_header_set_from_stat(t, &st);
    tar_header_set_path(t, savename);
    return !S_ISDIR(st.st_mode) && st.st_nlink > 1 && tar_cache_file_in(t, &st, savename);
}

int writeHardLink(_tar* t, const struct stat& st)
{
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
    const int result = tar_header_write(t);
    t->appended = true;
    return result;
}

// Writes the described item (the name `name` of `folder`); fd is open on its data when it is a
// regular file, and stays the caller's.
int writeDescribed(_tar* t, const struct stat& st, int folder, const char* name, int fd)
{
    if (S_ISLNK(st.st_mode)) {
        std::string target;
        if (!readLinkAt(folder, name, &target))
            return 0;
        tar_header_set_link(t, target.c_str());
    }
    int result = tar_header_write(t);
    t->appended = true;
    if (result && S_ISREG(st.st_mode))
        result = appendData(t, fd, int64_t(st.st_size));
    return result;
}

int closeKeepingErrno(int fd, int result)
{
    const int error = errno;
    ::close(fd);
    errno = error;
    return result;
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
    return closeKeepingErrno(fd, result);
}

int tar_append_file_at(_tar* t, int folder, const char* name, const char* savename)
{
    if (!writable(t) || !name) {
        errno = EINVAL;
        return 0;
    }
    struct stat st;
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    if (describe(t, st, savename ? savename : name))
        return writeHardLink(t, st);
    if (!S_ISREG(st.st_mode))
        return writeDescribed(t, st, folder, name, -1);
    // The data must come from the item that was described.
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1)
        return 0;
    struct stat now;
    if (::fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        errno = ENOENT;
        return closeKeepingErrno(fd, 0);
    }
    return closeKeepingErrno(fd, writeDescribed(t, st, folder, name, fd));
}

int tar_append_regular_file_at(_tar* t, int folder, const char* name, const char* savename)
{
    if (!writable(t) || !name) {
        errno = EINVAL;
        return 0;
    }
    // Never blocks on a FIFO, never takes a terminal, never follows a link: what stands there is
    // described by the open file itself.
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd == -1)
        // A link, a socket or an item it may not read: the general way tells which.
        return tar_append_file_at(t, folder, name, savename);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return closeKeepingErrno(fd, 0);
    if (describe(t, st, savename ? savename : name))
        return closeKeepingErrno(fd, writeHardLink(t, st));
    return closeKeepingErrno(fd, writeDescribed(t, st, folder, name, fd));
}

int tar_append_described_at(_tar* t, int folder, const char* name, const struct stat* st, int fd,
                            const char* savename)
{
    if (!writable(t) || !name || !st || (S_ISREG(st->st_mode) && fd < 0)) {
        errno = EINVAL;
        return 0;
    }
    if (describe(t, *st, savename ? savename : name))
        return writeHardLink(t, *st);
    return writeDescribed(t, *st, folder, name, S_ISREG(st->st_mode) ? fd : -1);
}

int tar_append_file(_tar* t, const char* realname, const char* savename)
{
    return tar_append_file_at(t, AT_FDCWD, realname, savename);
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
