// The handle: creation, opening in a mode, settings, block transfer and progress.

#include "TarInternal.h"
#include "TarWriteBehind.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <vector>

_tar* tar_new(const char* path, int kind) { return tar_new_full(path, kind, 0644); }

_tar* tar_new_full(const char* path, int kind, int permission)
{
    if (!path || kind < TAR_FILTER_PLAIN || kind > TAR_FILTER_LZW) {
        errno = EINVAL;
        return nullptr;
    }
    tar_filter_ops* ops = tar_filter_create(kind);
    if (!ops) {
        errno = ENOMEM;
        return nullptr;
    }
    return tar_new_full_with_filter(path, ops, permission);
}

_tar* tar_new_full_with_filter(const char* path, tar_filter_ops* ops, int permission)
{
    if (!path || !ops) {
        tar_filter_free(ops);
        errno = EINVAL;
        return nullptr;
    }
    _tar* t = new (std::nothrow) _tar;
    _tar_resource* r = t ? tar_resource_new(path, ops, permission) : nullptr;
    if (!r) {
        delete t;
        tar_filter_free(ops);
        errno = ENOMEM;
        return nullptr;
    }
    t->resource = r;
    return t;
}

int tar_reset(_tar* t, int mode, int options) { return tar_reset_new(t, mode, options, nullptr) & 0xFF; }

int tar_reset_new(_tar* t, int mode, int options, const char* newpath)
{
    if (!t) {
        errno = EINVAL;
        return 0;
    }
    tar_write_behind_wait(t);
    t->cancel.store(0);
    t->bytes_done = 0;
    t->bytes_since_call = 0;
    if (!t->resource || mode < TAR_MODE_CREATE || mode > TAR_MODE_UPDATE) {
        errno = EINVAL;
        return 0;
    }
    // A pending rewrite of another reset ends first: an append commits what it added, a
    // delete that the caller left unfinished is dropped.
    if (t->modify_source)
        tar_modify_end(t, t->mode == TAR_MODE_APPEND && t->appended);
    if (t->resource->is_open)
        t->resource->ops->close(t->resource);
    tar_cache_destroy(t);
    tar_extract_end_layer(t);
    tar_header_new(t);
    t->pax_global = {};
    t->write_failed = false;
    t->appended = false;

    t->mode = mode;
    t->resource->flags = mode == TAR_MODE_CREATE ? (O_WRONLY | O_CREAT | ((options & TAR_OPT_KEEP_EXISTING) ? O_EXCL : 0))
                                                 : O_RDONLY;
    if ((mode == TAR_MODE_CREATE || mode == TAR_MODE_APPEND || mode == TAR_MODE_UPDATE || mode == TAR_MODE_READ)
        && !tar_cache_create(t)) {
        t->mode = -1;
        errno = ENOMEM;
        return 0;
    }
    if (newpath)
        t->resource->path = newpath;
    t->options = options;
    t->resource->failed = 0;
    t->resource->position = 0;
    tar_plain_copy_free(t->resource);
    t->data_left = 0;
    t->read_result = 0;
    t->damaged_entries = 0;
    t->damaged_names.clear();
    t->header_seen = false;
    t->lead_start = -1;
    t->lead_skipped = 0;
    t->joined_after_end = false;
    t->data_after_end = false;
    if (!t->resource->ops->open(t->resource)) {
        int error = errno;
        tar_cache_destroy(t);
        t->mode = -1;
        errno = error;
        return 0;
    }
    if (mode == TAR_MODE_APPEND && !tar_modify_start(t)) {
        int error = errno;
        t->resource->ops->close(t->resource);
        tar_cache_destroy(t);
        t->mode = -1;
        errno = error;
        return 0;
    }
    return 1;
}

void tar_free(_tar* t)
{
    if (!t)
        return;
    delete t->write_behind;
    if (t->modify_source)
        tar_modify_end(t, 1);
    tar_plain_copy_free(t->resource);
    tar_resource_free(t->resource);
    tar_cache_destroy(t);
    tar_extract_end_layer(t);
    delete t;
}

int tar_close(_tar* t)
{
    if (!t || !t->resource) {
        errno = EINVAL;
        return 0;
    }
    if (t->modify_source)
        return tar_modify_end(t, 1);
    if (!t->resource->is_open)
        return 1;
    const bool failed = t->write_failed;
    if (!t->resource->ops->close(t->resource))
        return 0;
    if (failed) {
        errno = EIO;
        return 0;
    }
    return 1;
}

void tar_set_cancel(_tar* t, int flag)
{
    if (t)
        t->cancel.store((unsigned char)flag);
}

void tar_set_tmpdir(_tar* t, const char* dir)
{
    if (t && dir)
        t->tmpdir.assign(dir, std::min<std::size_t>(std::char_traits<char>::length(dir), 768));
}

void tar_set_callbackfunc(_tar* t, tar_callback fn)
{
    if (t)
        t->callback = fn;
}

void tar_set_callbck_step(_tar* t, int64_t bytes)
{
    if (t)
        t->callback_step = bytes > 0 ? bytes : 1;
}

void tar_set_filter_compression(_tar* t, int level)
{
    if (t)
        tar_set_compression(t->modify_source ? t->modify_source : t->resource, level);
}

int tar_get_filter_compression(const _tar* t)
{
    if (!t)
        return -1;
    return tar_get_compression(t->modify_source ? t->modify_source : t->resource);
}

void tar_set_lead_search(_tar* t, int64_t bytes)
{
    if (t)
        t->lead_search_limit = std::max<int64_t>(bytes, 0);
}

void tar_set_destination(_tar* t, const char* folder)
{
    if (t)
        t->destination = folder ? folder : "";
}

bool tar_write_all(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= std::size_t(n);
    }
    return true;
}

namespace {

// Small enough that its fresh pages cost little next to the writes it saves.
constexpr std::size_t kCopyBuffer = 1 << 18;
constexpr std::size_t kSkipStep = 1 << 17;

void flushCopy(tar_plain_copy* c)
{
    if (!c->failed && !c->buffer.empty() && !tar_write_all(c->fd, c->buffer.data(), c->buffer.size()))
        c->failed = true;
    c->buffer.clear();
}

// The bytes just read also go to the plain copy, while it lasts.
void copyRead(_tar_resource* r, const void* data, std::size_t length)
{
    tar_plain_copy* c = r->copy;
    if (!c || c->failed || c->finished)
        return;
    if (c->written + int64_t(length) > c->limit) {
        c->failed = true;
        std::vector<char>().swap(c->buffer);
        return;
    }
    c->written += int64_t(length);
    // The buffer never grows past its first room.
    if (c->buffer.size() + length > kCopyBuffer)
        flushCopy(c);
    if (length >= kCopyBuffer) {
        if (!c->failed && !tar_write_all(c->fd, static_cast<const char*>(data), length))
            c->failed = true;
        return;
    }
    const char* bytes = static_cast<const char*>(data);
    c->buffer.insert(c->buffer.end(), bytes, bytes + length);
}

}  // namespace

int tar_set_plain_copy(_tar* t, int fd, int64_t limit)
{
    if (!t || !t->resource || fd < 0 || limit < 0) {
        errno = EINVAL;
        return 0;
    }
    tar_plain_copy_free(t->resource);
    auto* c = new (std::nothrow) tar_plain_copy;
    if (!c) {
        errno = ENOMEM;
        return 0;
    }
    c->fd = fd;
    c->limit = limit;
    c->buffer.reserve(kCopyBuffer);
    // Only a stream read from its start can be copied whole.
    c->failed = t->resource->is_open && t->resource->position != 0;
    t->resource->copy = c;
    return 1;
}

int tar_plain_copy_complete(const _tar* t)
{
    return t && t->resource && t->resource->copy && t->resource->copy->finished && !t->resource->copy->failed;
}

int tar_plain_copy_holds_stream(const _tar* t)
{
    return tar_plain_copy_complete(t) && t->resource->copy->streamEnded;
}

void tar_plain_copy_finish(_tar_resource* r, bool reachedEnd)
{
    tar_plain_copy* c = r ? r->copy : nullptr;
    if (!c || c->finished)
        return;
    flushCopy(c);
    c->failed = c->failed || !(reachedEnd || c->streamEnded);
    c->finished = true;
}

void tar_plain_copy_free(_tar_resource* r)
{
    if (r) {
        delete r->copy;
        r->copy = nullptr;
    }
}

int tar_read_error(const _tar* t)
{
    return t && t->resource ? t->resource->failed : 0;
}

int tar_block_read(_tar_resource* r, void* buffer, std::size_t length)
{
    if (r->failed) {
        errno = r->failed;
        return 0;
    }
    long n = r->ops->read(r, buffer, length);
    if (n == long(length)) {
        r->position += n;
        copyRead(r, buffer, length);
        return 1;
    }
    if (n >= 0)
        errno = EINVAL;
    r->failed = errno ? errno : EIO;
    return 0;
}

int tar_block_read_or_end(_tar_resource* r, void* block)
{
    if (r->failed) {
        errno = r->failed;
        return -1;
    }
    long n = r->ops->read(r, block, T_BLOCKSIZE);
    if (n == long(T_BLOCKSIZE)) {
        r->position += n;
        copyRead(r, block, T_BLOCKSIZE);
        return 1;
    }
    // Only a copy that took every byte so far holds the stream once it ends.
    tar_plain_copy* live = r->copy && !r->copy->failed && !r->copy->finished ? r->copy : nullptr;
    if (n == 0) {
        if (live)
            live->streamEnded = true;
        return 0;
    }
    if (n > 0) {
        // A stream that ends inside a block is no archive, but the copy still holds all of it
        // once the stream is seen to end there cleanly: a read after a short one tells.
        copyRead(r, block, std::size_t(n));
        char next;
        if (live && !live->failed && r->ops->read(r, &next, 1) == 0)
            live->streamEnded = true;
        errno = EINVAL;
    }
    r->failed = errno ? errno : EIO;
    return -1;
}

int tar_stream_skip(_tar_resource* r, int64_t length)
{
    if (r->failed) {
        errno = r->failed;
        return 0;
    }
    if (length <= 0)
        return 1;
    const bool copying = r->copy && !r->copy->failed && !r->copy->finished;
    if (r->ops->kind == TAR_FILTER_PLAIN && !copying) {
        if (!plain_skip(r, length)) {
            r->failed = errno ? errno : EIO;
            return 0;
        }
        r->position += length;
        return 1;
    }
    // A compressed stream has no way forward but decoding.
    thread_local std::vector<char> buffer(kSkipStep);
    while (length > 0) {
        const std::size_t step = std::size_t(std::min<int64_t>(length, int64_t(buffer.size())));
        if (!tar_block_read(r, buffer.data(), step))
            return 0;
        length -= int64_t(step);
    }
    return 1;
}

int tar_skip_data(_tar* t, _tar_resource* source, bool cancellable)
{
    // Steps of a few MiB, so that a cancel is still seen soon on a compressed stream.
    constexpr int64_t kBlocksPerStep = 8192;
    while (t->data_left > 0) {
        const int64_t blocks = cancellable ? std::min(t->data_left, kBlocksPerStep) : t->data_left;
        if (!tar_stream_skip(source, blocks * int64_t(T_BLOCKSIZE)))
            return 0;
        t->data_left -= blocks;
        if (cancellable && tar_cancelled(t))
            return 1;
    }
    return 1;
}

int tar_block_write(_tar* t, const void* buffer, std::size_t length)
{
    long n = t->resource->ops->write(t->resource, buffer, length);
    if (n == long(length)) {
        t->bytes_written += int64_t(length);
        return 1;
    }
    if (n >= 0)
        errno = EINVAL;
    // The copy of a rewrite is incomplete from here on.
    t->write_failed = true;
    return 0;
}

int64_t tar_bytes_written(const _tar* t)
{
    return t ? t->bytes_written : 0;
}

char* tar_io_buffer(_tar* t, std::size_t size)
{
    if (t->io_buffer.size() < size)
        t->io_buffer.resize(size);
    return t->io_buffer.data();
}

void tar_count_progress(_tar* t, int64_t bytes)
{
    if (!t->callback)
        return;
    t->bytes_done += bytes;
    t->bytes_since_call += bytes;
    // Large steps (whole ranges of a rewrite) still make one call per step they cross.
    while (t->bytes_since_call >= t->callback_step) {
        t->bytes_since_call -= t->callback_step;
        t->callback(t, t->bytes_done);
    }
}
