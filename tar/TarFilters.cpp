// The four stream filters: plain (buffered), gzip, bzip2 (every stream of a multi-stream file)
// and Unix compress.

#include "Lzw.h"
#include "TarDecoder.h"
#include "TarInternal.h"

#include <algorithm>
#include <bzlib.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr std::size_t kPlainBuffer = 1 << 17;
constexpr unsigned kGzipBuffer = 1 << 17;
constexpr int64_t kWritebackStep = int64_t(8) << 20;

bool canOpen(_tar_resource* r)
{
    if (!r || !r->ops || r->is_open) {
        errno = EINVAL;
        return false;
    }
    return true;
}

bool isOpen(_tar_resource* r)
{
    if (!r || !r->ops || !r->is_open) {
        errno = EINVAL;
        return false;
    }
    return true;
}

bool forWriting(const _tar_resource* r) { return (r->flags & O_ACCMODE) == O_WRONLY; }

// A compressed archive that the open creates gets the handle's permission whatever the mask.
bool applyPermission(_tar_resource* r)
{
    return !(r->flags & O_CREAT) || ::chmod(r->path.c_str(), mode_t(r->permission)) == 0;
}

// ---- plain

bool plainFlush(tar_filter_ops* ops)
{
    std::size_t done = 0;
    while (done < ops->bufferLen) {
        ssize_t n = ::write(ops->fd, ops->buffer.data() + done, ops->bufferLen - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += std::size_t(n);
    }
    ops->bufferLen = 0;
    if (ops->writeback) {
        ops->unflushed += int64_t(done);
        if (ops->unflushed >= kWritebackStep) {
            (void)::sync_file_range(ops->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            ops->unflushed = 0;
        }
    }
    return true;
}

int plain_open(_tar_resource* r)
{
    if (!canOpen(r))
        return 0;
    int fd = ::open(r->path.c_str(), r->flags | O_CLOEXEC, r->permission);
    if (fd == -1)
        return 0;
    tar_filter_ops* ops = r->ops;
    try {
        ops->buffer.resize(kPlainBuffer);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        errno = ENOMEM;
        return 0;
    }
    ops->fd = fd;
    ops->bufferPos = ops->bufferLen = 0;
    ops->writing = forWriting(r);
    ops->fileSize = -1;
    r->is_open = true;
    return 1;
}

int plain_close(_tar_resource* r)
{
    if (!isOpen(r))
        return 0;
    tar_filter_ops* ops = r->ops;
    bool ok = !ops->writing || plainFlush(ops);
    int error = errno;
    if (::close(ops->fd) != 0 && errno != EINTR)
        ok = false;
    else if (!ok)
        errno = error;
    ops->fd = -1;
    r->is_open = false;
    return ok ? 1 : 0;
}

long plain_read(_tar_resource* r, void* buffer, std::size_t length)
{
    if (!isOpen(r))
        return 0;
    tar_filter_ops* ops = r->ops;
    char* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        if (ops->bufferPos == ops->bufferLen) {
            // Large reads go straight to the caller.
            if (length - done >= ops->buffer.size()) {
                ssize_t n = ::read(ops->fd, out + done, length - done);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    return done ? long(done) : -1;
                }
                if (n == 0)
                    break;
                done += std::size_t(n);
                continue;
            }
            ssize_t n = ::read(ops->fd, ops->buffer.data(), ops->buffer.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return done ? long(done) : -1;
            }
            if (n == 0)
                break;
            ops->bufferPos = 0;
            ops->bufferLen = std::size_t(n);
        }
        std::size_t take = std::min(length - done, ops->bufferLen - ops->bufferPos);
        std::memcpy(out + done, ops->buffer.data() + ops->bufferPos, take);
        ops->bufferPos += take;
        done += take;
    }
    return long(done);
}

long plain_write(_tar_resource* r, const void* buffer, std::size_t length)
{
    if (!isOpen(r))
        return 0;
    tar_filter_ops* ops = r->ops;
    const char* in = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        if (ops->bufferLen == ops->buffer.size() && !plainFlush(ops))
            return -1;
        std::size_t take = std::min(length - done, ops->buffer.size() - ops->bufferLen);
        std::memcpy(ops->buffer.data() + ops->bufferLen, in + done, take);
        ops->bufferLen += take;
        done += take;
    }
    return long(done);
}

}  // namespace

int plain_skip(_tar_resource* r, int64_t length)
{
    if (!isOpen(r) || length < 0) {
        errno = EINVAL;
        return 0;
    }
    tar_filter_ops* ops = r->ops;
    const std::size_t buffered = ops->bufferLen - ops->bufferPos;
    if (uint64_t(length) <= buffered) {
        ops->bufferPos += std::size_t(length);
        return 1;
    }
    length -= int64_t(buffered);
    ops->bufferPos = ops->bufferLen = 0;
    const off_t here = ::lseek(ops->fd, 0, SEEK_CUR);
    if (here == -1) {
        // Not a file that seeks (a pipe): read past.
        std::vector<char> sink(std::size_t(std::min<int64_t>(length, int64_t(kPlainBuffer))));
        while (length > 0) {
            ssize_t n = ::read(ops->fd, sink.data(), std::size_t(std::min<int64_t>(length, int64_t(sink.size()))));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = EINVAL;
                return 0;
            }
            length -= n;
        }
        return 1;
    }
    const int64_t target = int64_t(here) + length;
    if (target > ops->fileSize) {
        struct stat st;
        if (::fstat(ops->fd, &st) != 0)
            return 0;
        ops->fileSize = int64_t(st.st_size);
        // Past the end: the entry was cut short.
        if (target > ops->fileSize) {
            ::lseek(ops->fd, 0, SEEK_END);
            errno = EINVAL;
            return 0;
        }
    }
    return ::lseek(ops->fd, off_t(target), SEEK_SET) == -1 ? 0 : 1;
}

int tar_plain_descriptor(_tar_resource* r)
{
    if (!r || !r->ops || r->ops->kind != TAR_FILTER_PLAIN || !r->is_open)
        return -1;
    tar_filter_ops* ops = r->ops;
    if (ops->writing) {
        if (!plainFlush(ops))
            return -1;
    } else if (ops->bufferPos != ops->bufferLen) {
        // Give back what was read ahead.
        const off_t back = off_t(ops->bufferLen - ops->bufferPos);
        if (::lseek(ops->fd, -back, SEEK_CUR) == -1)
            return -1;
    }
    ops->bufferPos = ops->bufferLen = 0;
    return ops->fd;
}

int tar_plain_flush(_tar_resource* r)
{
    if (!isOpen(r))
        return 0;
    return r->ops->kind != TAR_FILTER_PLAIN || !r->ops->writing || plainFlush(r->ops) ? 1 : 0;
}

namespace {

// ---- gzip and bzip2 are read by our own decoder (TarDecoder), which hands out what came
// before damage.

int openDecoder(_tar_resource* r)
{
    TarDecoder* decoder = TarDecoder::open(r->ops->kind, r->path.c_str());
    if (!decoder)
        return 0;
    r->ops->stream = decoder;
    r->ops->writing = false;
    r->is_open = true;
    return 1;
}

void closeDecoder(_tar_resource* r)
{
    delete static_cast<TarDecoder*>(r->ops->stream);
    r->ops->stream = nullptr;
}

long readDecoder(_tar_resource* r, void* buffer, std::size_t length)
{
    if (!isOpen(r) || r->ops->writing) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<TarDecoder*>(r->ops->stream)->read(buffer, length);
}

// ---- gzip: written through zlib's file functions.

int gzip_open(_tar_resource* r)
{
    if (!canOpen(r))
        return 0;
    std::string mode;
    switch (r->flags & O_ACCMODE) {
    case O_RDONLY: return openDecoder(r);
    case O_WRONLY: mode = "wb"; break;
    default: errno = EINVAL; return 0;
    }
    if (r->ops->level >= 0 && r->ops->level <= 9)
        mode += char('0' + r->ops->level);
    errno = 0;
    gzFile f = ::gzopen(r->path.c_str(), mode.c_str());
    if (!f) {
        if (errno == 0)
            errno = ENOMEM;
        return 0;
    }
    ::gzbuffer(f, kGzipBuffer);
    if (!applyPermission(r)) {
        int error = errno;
        ::gzclose(f);
        errno = error;
        return 0;
    }
    r->ops->stream = f;
    r->ops->writing = true;
    r->is_open = true;
    return 1;
}

int gzip_close(_tar_resource* r)
{
    if (!isOpen(r))
        return 0;
    r->is_open = false;
    if (!r->ops->writing) {
        closeDecoder(r);
        return 1;
    }
    gzFile f = static_cast<gzFile>(r->ops->stream);
    r->ops->stream = nullptr;
    int result = ::gzclose(f);
    if (result != Z_OK) {
        if (result != Z_ERRNO)
            errno = EIO;
        return 0;
    }
    return 1;
}

long gzip_read(_tar_resource* r, void* buffer, std::size_t length) { return readDecoder(r, buffer, length); }

long gzip_write(_tar_resource* r, const void* buffer, std::size_t length)
{
    if (!isOpen(r) || !r->ops->writing) {
        errno = EINVAL;
        return -1;
    }
    if (length == 0)
        return 0;
    gzFile f = static_cast<gzFile>(r->ops->stream);
    int n = ::gzwrite(f, buffer, unsigned(length));
    if (n <= 0 || std::size_t(n) != length) {
        int code = Z_OK;
        ::gzerror(f, &code);
        if (code != Z_ERRNO || errno == 0)
            errno = EIO;
        return -1;
    }
    return n;
}

// ---- bzip2: written through libbz2's file functions; the decoder reads every stream of a
// multi-stream file.

struct BzipStream {
    std::FILE* file = nullptr;
    BZFILE* bz = nullptr;
    std::vector<char> ioBuffer;
};

bool bzipFail(int bzerror)
{
    if (bzerror != BZ_IO_ERROR || errno == 0)
        errno = EIO;
    return false;
}

int bzip_open(_tar_resource* r)
{
    if (!canOpen(r))
        return 0;
    switch (r->flags & O_ACCMODE) {
    case O_RDONLY: return openDecoder(r);
    case O_WRONLY: break;
    default: errno = EINVAL; return 0;
    }
    auto* s = new (std::nothrow) BzipStream;
    if (!s) {
        errno = ENOMEM;
        return 0;
    }
    s->file = std::fopen(r->path.c_str(), "wbe");
    if (!s->file) {
        delete s;
        return 0;
    }
    s->ioBuffer.resize(kPlainBuffer);
    std::setvbuf(s->file, s->ioBuffer.data(), _IOFBF, s->ioBuffer.size());
    int bzerror = BZ_OK;
    const int level = r->ops->level >= 1 && r->ops->level <= 9 ? r->ops->level : 9;
    s->bz = ::BZ2_bzWriteOpen(&bzerror, s->file, level, 0, 30);
    if (!s->bz || bzerror != BZ_OK || !applyPermission(r)) {
        int error = bzerror == BZ_OK ? errno : ENOMEM;
        if (s->bz)
            ::BZ2_bzWriteClose(&bzerror, s->bz, 1, nullptr, nullptr);
        std::fclose(s->file);
        delete s;
        errno = error;
        return 0;
    }
    r->ops->stream = s;
    r->ops->writing = true;
    r->is_open = true;
    return 1;
}

int bzip_close(_tar_resource* r)
{
    if (!isOpen(r))
        return 0;
    r->is_open = false;
    if (!r->ops->writing) {
        closeDecoder(r);
        return 1;
    }
    auto* s = static_cast<BzipStream*>(r->ops->stream);
    r->ops->stream = nullptr;
    bool ok = true;
    int bzerror = BZ_OK;
    // The library keeps its stream when the file has failed (a full disk):
    // the failure is noted and cleared first, and the stream let go.
    if (std::ferror(s->file)) {
        std::clearerr(s->file);
        ::BZ2_bzWriteClose64(&bzerror, s->bz, 1, nullptr, nullptr, nullptr, nullptr);
        bzerror = BZ_IO_ERROR;
    } else {
        ::BZ2_bzWriteClose64(&bzerror, s->bz, 0, nullptr, nullptr, nullptr, nullptr);
    }
    if (bzerror != BZ_OK)
        ok = bzipFail(bzerror);
    if (std::fflush(s->file) != 0)
        ok = false;
    int error = errno;
    if (std::fclose(s->file) != 0)
        ok = false;
    else if (!ok)
        errno = error;
    delete s;
    return ok ? 1 : 0;
}

long bzip_read(_tar_resource* r, void* buffer, std::size_t length) { return readDecoder(r, buffer, length); }

long bzip_write(_tar_resource* r, const void* buffer, std::size_t length)
{
    if (!isOpen(r) || !r->ops->writing) {
        errno = EINVAL;
        return -1;
    }
    auto* s = static_cast<BzipStream*>(r->ops->stream);
    int bzerror = BZ_OK;
    ::BZ2_bzWrite(&bzerror, s->bz, const_cast<void*>(buffer), int(length));
    if (bzerror != BZ_OK) {
        bzipFail(bzerror);
        return -1;
    }
    return long(length);
}

// ---- Unix compress

int lzw_open(_tar_resource* r)
{
    if (!canOpen(r))
        return 0;
    tar_filter_ops* ops = r->ops;
    if (ops->level < 9 || ops->level > 16)
        ops->level = 16;
    lzw_context* c = nullptr;
    switch (r->flags & O_ACCMODE) {
    case O_RDONLY: c = lzwopen(r->path.c_str()); break;
    case O_WRONLY:
        // The coder appends; a new copy starts empty.
        if (r->flags & O_TRUNC) {
            int fd = ::open(r->path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | (r->flags & O_CREAT), r->permission);
            if (fd == -1)
                return 0;
            ::close(fd);
        }
        c = lzwcreat(r->path.c_str(), 2147483647L, ops->level);
        break;
    default: errno = EINVAL; return 0;
    }
    if (!c) {
        if (errno == 0)
            errno = ENOMEM;
        return 0;
    }
    if (!applyPermission(r)) {
        int error = errno;
        forWriting(r) ? void(lzwfree(c)) : void(lzwrelease(c));
        errno = error;
        return 0;
    }
    ops->stream = c;
    ops->writing = forWriting(r);
    r->is_open = true;
    return 1;
}

int lzw_close(_tar_resource* r)
{
    if (!isOpen(r))
        return 0;
    auto* c = static_cast<lzw_context*>(r->ops->stream);
    r->ops->stream = nullptr;
    r->is_open = false;
    if (!r->ops->writing) {
        lzwrelease(c);
        return 1;
    }
    const int flushed = lzwclose(c);
    int error = errno;
    const int freed = lzwfree(c);
    if (flushed >= 0)
        error = errno;
    errno = error;
    return flushed >= 0 && freed == 0 ? 1 : 0;
}

long lzw_read(_tar_resource* r, void* buffer, std::size_t length)
{
    if (!isOpen(r))
        return -1;
    long n = lzwread(static_cast<lzw_context*>(r->ops->stream), buffer, length);
    if (n < 0 && (lzerror == 5 || errno == 0))
        errno = EIO;
    return n;
}

long lzw_write(_tar_resource* r, const void* buffer, std::size_t length)
{
    if (!isOpen(r))
        return -1;
    return lzwwrite(static_cast<lzw_context*>(r->ops->stream), buffer, length);
}

tar_filter_ops* makeOps(int kind)
{
    auto* ops = new (std::nothrow) tar_filter_ops;
    if (!ops)
        return nullptr;
    ops->kind = kind;
    switch (kind) {
    case TAR_FILTER_PLAIN:
        ops->open = plain_open, ops->close = plain_close, ops->read = plain_read, ops->write = plain_write;
        ops->create = plain_create;
        break;
    case TAR_FILTER_GZIP:
        ops->open = gzip_open, ops->close = gzip_close, ops->read = gzip_read, ops->write = gzip_write;
        ops->create = gzip_create;
        break;
    case TAR_FILTER_BZIP:
        ops->open = bzip_open, ops->close = bzip_close, ops->read = bzip_read, ops->write = bzip_write;
        ops->create = bzip_create;
        break;
    case TAR_FILTER_LZW:
        ops->open = lzw_open, ops->close = lzw_close, ops->read = lzw_read, ops->write = lzw_write;
        ops->create = lzw_create;
        break;
    default:
        delete ops;
        errno = EINVAL;
        return nullptr;
    }
    return ops;
}

}  // namespace

tar_filter_ops* plain_create() { return makeOps(TAR_FILTER_PLAIN); }
tar_filter_ops* gzip_create() { return makeOps(TAR_FILTER_GZIP); }
tar_filter_ops* bzip_create() { return makeOps(TAR_FILTER_BZIP); }
tar_filter_ops* lzw_create() { return makeOps(TAR_FILTER_LZW); }
tar_filter_ops* tar_filter_create(int kind) { return makeOps(kind); }

void tar_filter_free(tar_filter_ops* ops) { delete ops; }

void tar_set_compression(_tar_resource* r, int level)
{
    if (r && r->ops && r->ops->kind != TAR_FILTER_PLAIN)
        r->ops->level = level;
}

int tar_get_compression(const _tar_resource* r)
{
    if (!r || !r->ops || r->ops->kind == TAR_FILTER_PLAIN)
        return -1;
    return r->ops->level;
}

_tar_resource* tar_resource_new(const char* path, tar_filter_ops* ops, int permission)
{
    auto* r = new (std::nothrow) _tar_resource;
    if (!r)
        return nullptr;
    r->path = path;
    r->ops = ops;
    r->permission = permission;
    return r;
}

int64_t tar_stream_position(const _tar* t)
{
    return t && t->resource && t->resource->is_open ? t->resource->position : -1;
}

int64_t tar_checked_position(const _tar* t)
{
    if (!t || !t->resource || !t->resource->is_open)
        return -1;
    const _tar_resource* r = t->resource;
    const tar_filter_ops* ops = r->ops;
    if ((ops->kind == TAR_FILTER_GZIP || ops->kind == TAR_FILTER_BZIP) && !ops->writing && ops->stream)
        return std::min(r->position, static_cast<const TarDecoder*>(ops->stream)->checkedOutput());
    return r->position;
}

int64_t tar_stream_start_from(const _tar_resource* r, int64_t from)
{
    const tar_filter_ops* ops = r ? r->ops : nullptr;
    if (!ops || (ops->kind != TAR_FILTER_GZIP && ops->kind != TAR_FILTER_BZIP) || ops->writing || !ops->stream)
        return -1;
    return static_cast<const TarDecoder*>(ops->stream)->streamStartFrom(from);
}

int tar_stream_trailing_data(_tar_resource* r)
{
    tar_filter_ops* ops = r ? r->ops : nullptr;
    if (!ops || (ops->kind != TAR_FILTER_GZIP && ops->kind != TAR_FILTER_BZIP) || ops->writing || !ops->stream)
        return 0;
    return static_cast<TarDecoder*>(ops->stream)->trailingData();
}

int64_t tar_input_position(const _tar* t)
{
    const _tar_resource* r = t ? (t->modify_source ? t->modify_source : t->resource) : nullptr;
    if (!r || !r->is_open || (!r->ops->stream && r->ops->kind != TAR_FILTER_PLAIN))
        return -1;
    const tar_filter_ops* ops = r->ops;
    switch (ops->kind) {
    case TAR_FILTER_PLAIN: {
        const off_t at = ::lseek(ops->fd, 0, SEEK_CUR);
        return at < 0 ? -1 : int64_t(at) - int64_t(ops->bufferLen - ops->bufferPos);
    }
    case TAR_FILTER_GZIP:
    case TAR_FILTER_BZIP:
        if (!ops->writing)
            return static_cast<const TarDecoder*>(ops->stream)->inputPosition();
        return ops->kind == TAR_FILTER_GZIP ? int64_t(::gzoffset(static_cast<gzFile>(ops->stream)))
                                            : int64_t(::ftello(static_cast<const BzipStream*>(ops->stream)->file));
    case TAR_FILTER_LZW: return lzwtell(static_cast<const lzw_context*>(ops->stream));
    default: return -1;
    }
}

void tar_resource_free(_tar_resource* r)
{
    if (!r)
        return;
    if (r->is_open)
        r->ops->close(r);
    tar_filter_free(r->ops);
    delete r;
}
