#pragma once
// What the engine's own files share: streams, filters, block transfer and caches.

#include "Tar.h"
#include "VFDestination.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

constexpr std::size_t T_BLOCKSIZE = 512;
// 'L', 'K' and pax texts are never larger than this, whatever a header says.
constexpr int64_t T_MAX_RECORD_TEXT = 1 << 20;
// No entry is larger than this (4 EiB), whatever a header says: its blocks, counted in bytes and
// added to where the entry starts, stay within 64 bits.
constexpr int64_t T_MAX_ENTRY_SIZE = int64_t(1) << 62;
// Damaged entries whose names are kept; the rest are counted.
constexpr std::size_t T_MAX_DAMAGED_NAMES = 100;
void tar_note_damaged(_tar* t, std::string name);
// Reads what remains of the stream for a good header: 1 at the first, 0 at the stream's end
// without one, -1 with errno when the stream fails first. Where the other data it passes over
// ends goes to the source's data_end.
int tar_header_follows(const _tar* t, _tar_resource* source);
// A gzip or bzip2 stream being read: where its first member (or stream) that begins at or after
// `from` in the plain stream begins, -1 when none did or the stream has none.
int64_t tar_stream_start_from(const _tar_resource* r, int64_t from);
// A gzip or bzip2 stream read to its end: whether bytes other than zeros follow its last member
// (or stream) in the file. 1 or 0; -1 with errno.
int tar_stream_trailing_data(_tar_resource* r);
// A block that is no zero block and passes the checks of a header.
bool tar_header_block_valid(const _tar* t, const tar_header& h);
// Type '5' or 'D', folder bits in the mode field, or a whole name that ends with "/" under a
// file's type (NUL, '0', '7').
bool tar_header_is_folder(const _tar* t);

// Where the plain stream of a read also goes (see tar_set_plain_copy).
struct tar_plain_copy {
    int fd = -1;
    int64_t limit = 0;
    int64_t written = 0;
    std::vector<char> buffer;
    bool failed = false;    // too large, or a write failed: it is not whole
    bool finished = false;  // the read reached its end or its damage
    bool streamEnded = false;  // the stream came to its end while every byte of it went here
};

// One stream: the archive, or the copy of a rewrite.
struct _tar_resource {
    bool is_open = false;
    std::string path;
    int flags = 0;        // POSIX open flags
    int permission = 0644;
    tar_filter_ops* ops = nullptr;
    int failed = 0;  // errno of a failed or short read: the stream cannot be trusted after it
    int64_t position = 0;  // bytes of the plain stream read or skipped since the open
    int64_t data_end = -1;  // just past the last byte other than zero that a search for a header passed
    struct tar_plain_copy* copy = nullptr;  // where the plain stream also goes, while reading
};

// The filter table: the stream functions of one kind and the open stream.
struct tar_filter_ops {
    int kind = TAR_FILTER_PLAIN;
    int (*open)(_tar_resource*) = nullptr;
    int (*close)(_tar_resource*) = nullptr;
    long (*read)(_tar_resource*, void*, std::size_t) = nullptr;
    long (*write)(_tar_resource*, const void*, std::size_t) = nullptr;
    tar_filter_ops* (*create)() = nullptr;
    void* stream = nullptr;
    int fd = -1;  // plain filter
    int level = -1;
    // The plain filter buffers, so that 512-byte calls do not each make a system call.
    std::vector<char> buffer;
    std::size_t bufferPos = 0;
    std::size_t bufferLen = 0;
    bool writing = false;
    int64_t fileSize = -1;  // plain filter: the file's size when last looked at
    // Plain filter: the disk write-back of what was written starts every few MiB, so that the
    // flush before a rewrite's copy replaces the archive waits for little.
    bool writeback = false;
    int64_t unflushed = 0;
};

// Moves the plain filter's stream past length bytes: 1, or 0 with errno (EINVAL when the file
// ends first).
int plain_skip(_tar_resource* r, int64_t length);

tar_filter_ops* plain_create();
tar_filter_ops* gzip_create();
tar_filter_ops* bzip_create();
tar_filter_ops* lzw_create();
tar_filter_ops* tar_filter_create(int kind);
void tar_filter_free(tar_filter_ops* ops);

void tar_set_compression(_tar_resource* r, int level);
int tar_get_compression(const _tar_resource* r);

_tar_resource* tar_resource_new(const char* path, tar_filter_ops* ops, int permission);
void tar_resource_free(_tar_resource* r);

// Block transfer through a resource: 1 when exactly the length moved; otherwise 0 with errno
// (EINVAL for a short transfer).
int tar_block_read(_tar_resource* r, void* buffer, std::size_t length);
int tar_block_write(_tar* t, const void* buffer, std::size_t length);
// Reads from r: 1 for a whole block, 0 at the end of the stream, -1 on error (a short block is
// EINVAL).
int tar_block_read_or_end(_tar_resource* r, void* block);
// Moves past length bytes of r without handing them out: a plain file seeks, a compressed
// stream decodes in large steps. 1, or 0 with errno (EINVAL when the stream ends first).
int tar_stream_skip(_tar_resource* r, int64_t length);
// Skips the rest of the current entry's data in steps, stopping early (answering 1) when the
// handle is cancelled between two steps.
int tar_skip_data(_tar* t, _tar_resource* source, bool cancellable);

// The plain filter's descriptor with its buffer handed back: the file's offset is then the
// stream's position, and nothing of it waits in the buffer. -1 for another filter.
int tar_plain_descriptor(_tar_resource* r);
// Writes what the plain stream's buffer holds: 1, or 0 with errno.
int tar_plain_flush(_tar_resource* r);
// Ends the copy of the plain stream that tar_set_plain_copy began: writes what waits.
void tar_plain_copy_finish(_tar_resource* r, bool reachedEnd);
void tar_plain_copy_free(_tar_resource* r);

// Reads the current entry's stored data from the handle's resource and hands each run of the
// file it stands for to sink(offset in the file, bytes, length), in order; the holes of a
// sparse entry are never handed over. Counts progress and stops after the block in which the
// cancel byte is seen. 1, or 0 with errno (a sink answering false keeps its own).
using tar_data_sink = std::function<bool(int64_t offset, const char* data, std::size_t length)>;
int tar_data_walk(_tar* t, const tar_data_sink& sink);

// The handle's buffer for file data, at least size bytes (not cleared).
char* tar_io_buffer(_tar* t, std::size_t size);
// Writes all of it, going on after interruptions; false with errno.
bool tar_write_all(int fd, const char* data, std::size_t length);
// The layer through which the engine's own extract-to-path calls write beneath one root, kept
// on the handle from the first such call to the next reset, the handle's end or another root.
struct tar_layer {
    std::unique_ptr<VFDestination> destination;
    std::string root;
    std::size_t wanted = 0;    // the names of the item the call at hand makes
    bool madeParents = false;  // the call made a folder on the item's way
};
// Ends the layer of the engine's own extract-to-path run: the folders' modes and dates are set.
void tar_extract_end_layer(_tar* t);

// Counts entry data for the progress callback.
void tar_count_progress(_tar* t, int64_t bytes);
inline bool tar_cancelled(const _tar* t) { return t->cancel.load(std::memory_order_relaxed) != 0; }

// Numbers in header fields: octal, or base-256 when the first byte has its high bit set.
// False when the field holds no number.
bool tar_field_number(const char* field, std::size_t length, int64_t* value);
int64_t oct_to_int(const char* field, std::size_t length);
// Writes value in the engine's own form when it fits, else octal across the whole field, else
// base-256.
void tar_field_put(char* field, std::size_t length, int64_t value);

// Header reading from a given stream (the archive, or the source of a rewrite).
int tar_header_read_from(_tar* t, _tar_resource* source);
int tar_mod_header_read(_tar* t);
int64_t tar_blocks_of(int64_t size);

// Link caches.
int tar_cache_create(_tar* t);
int tar_cache_destroy(_tar* t);
int tar_cache_had_input(const _tar* t);
int tar_cache_file_in(_tar* t, const struct stat* st, const char* savename);
const char* tar_cache_filename(_tar* t, const struct stat* st);
int tar_cache_link_in(_tar* t, const char* stored, const char* extracted, const struct stat* st);
const char* tar_cache_linkname(_tar* t, const char* stored, struct stat* st);

// The last close of an archive that a rewrite replaced frees its blocks, which can take as long
// as writing them (a file system that discards what it frees waits for the device). Closes fd
// on a thread of its own.
void tar_close_later(int fd);
// Waits until every descriptor handed to tar_close_later is closed, so that a rewrite finds the
// space of the archives replaced before it free again.
void tar_wait_closed_later();
