// Changing an archive by copying it: the copy is an unnamed file beside the archive, so that
// nothing is left behind when the process dies, and it replaces the archive by rename only
// once it is complete and on disk.

#include "TarInternal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sys/random.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string folderOf(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string baseOf(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void closeCopy(_tar* t)
{
    if (t->modify_fd >= 0)
        ::close(t->modify_fd);
    t->modify_fd = -1;
    if (!t->modify_name.empty())
        ::unlink(t->modify_name.c_str());
    t->modify_name.clear();
}

// Makes the copy's file: unnamed where the file system allows it, else a unique name.
bool createCopy(_tar* t, const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd != -1) {
        t->modify_fd = fd;
        return true;
    }
    std::string pattern = folder + "/." + baseOf(t->modify_target) + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd == -1)
        return false;
    t->modify_fd = fd;
    t->modify_name = name.data();
    return true;
}

std::string copyPath(const _tar* t)
{
    return t->modify_name.empty() ? "/proc/self/fd/" + std::to_string(t->modify_fd) : t->modify_name;
}

// Writes the entry read from the source again, in this handle's form: names and numbers that
// came from pax or GNU records are set afresh so that none is lost.
int copyHeader(_tar* t)
{
    const std::string path = tar_header_get_pathname(t);
    const std::string link = tar_header_get_linkname(t);
    const int64_t size = tar_header_get_size(t);
    const int64_t mtime = tar_header_get_mtime(t);
    const int64_t uid = t->pax.uid ? *t->pax.uid : oct_to_int(t->header.uid, sizeof t->header.uid);
    const int64_t gid = t->pax.gid ? *t->pax.gid : oct_to_int(t->header.gid, sizeof t->header.gid);
    tar_header& h = t->header;
    // A GNU header keeps times where a POSIX one keeps the prefix.
    std::memset(h.prefix, 0, sizeof h.prefix);
    std::memset(h.padding, 0, sizeof h.padding);
    t->gnu_longname.reset();
    t->gnu_longlink.reset();
    tar_header_set_path(t, path.c_str());
    if (!link.empty() || h.linkname[0])
        tar_header_set_link(t, link.c_str());
    tar_field_put(h.size, sizeof h.size, size);
    tar_field_put(h.mtime, sizeof h.mtime, mtime);
    tar_field_put(h.uid, sizeof h.uid, uid);
    tar_field_put(h.gid, sizeof h.gid, gid);
    if (!tar_header_write(t)) {
        if (errno == 0)
            errno = EINVAL;
        return 0;
    }
    return 1;
}

// The paths that hard-link entries of the archive name, read by a pass of its own.
std::set<std::string> hardLinkTargets(const _tar* t)
{
    std::set<std::string> targets;
    _tar* scan = tar_new(t->modify_source->path.c_str(), t->modify_source->ops->kind);
    if (scan && tar_reset(scan, TAR_MODE_READ, t->options)) {
        while (tar_header_read(scan)) {
            if (scan->header.typeflag == '1')
                targets.insert(tar_header_get_linkname(scan));
        }
    }
    tar_free(scan);
    return targets;
}

// The data of a dropped entry that later hard links name: the first kept link takes it.
struct DroppedData {
    int fd = -1;
    int64_t size = 0;  // stored bytes
    std::vector<tar_sparse_segment> sparseMap;
    int64_t sparseSize = -1;
    std::string takenBy;
};

bool spoolData(_tar* t, DroppedData* dropped)
{
    char block[T_BLOCKSIZE];
    dropped->fd = ::open(folderOf(t->modify_target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (dropped->fd == -1)
        return false;
    dropped->size = t->stored_size;
    dropped->sparseMap = t->sparse_map;
    dropped->sparseSize = t->sparse_size;
    while (t->data_left > 0) {
        if (!tar_block_read(t->modify_source, block, T_BLOCKSIZE) || ::write(dropped->fd, block, T_BLOCKSIZE) != ssize_t(T_BLOCKSIZE))
            return false;
        --t->data_left;
        tar_count_progress(t, T_BLOCKSIZE);
    }
    return true;
}

// Turns the current hard-link entry into the file it names and writes it with the data.
bool writeTakenData(_tar* t, DroppedData* dropped)
{
    t->header.typeflag = '0';
    std::memset(t->header.linkname, 0, sizeof t->header.linkname);
    t->pax.linkpath.reset();
    t->pax.size = dropped->size;
    t->sparse_map = dropped->sparseMap;
    t->sparse_size = dropped->sparseSize;
    t->stored_size = dropped->size;
    const std::string path = tar_header_get_pathname(t);
    t->pax.path = path;
    if (!copyHeader(t))
        return false;
    char block[T_BLOCKSIZE];
    const int64_t blocks = tar_blocks_of(dropped->size);
    for (int64_t b = 0; b < blocks; ++b) {
        if (::pread(dropped->fd, block, T_BLOCKSIZE, off_t(b * int64_t(T_BLOCKSIZE))) != ssize_t(T_BLOCKSIZE)) {
            errno = errno ? errno : EIO;
            return false;
        }
        if (!tar_block_write(t, block, T_BLOCKSIZE))
            return false;
        tar_count_progress(t, T_BLOCKSIZE);
    }
    dropped->takenBy = path;
    return true;
}

bool nameListed(const std::string& path, const char* const* names, int count, std::vector<bool>* matched)
{
    bool found = false;
    for (int i = 0; i < count; ++i) {
        if (names[i] && path == names[i]) {
            (*matched)[std::size_t(i)] = true;
            found = true;
        }
    }
    return found;
}

// errno values with which copy_file_range turns down a pair of files; plain reads and writes
// do the work then. Anything else, such as a full disk, is the copy's own failure.
bool kernelRefuses(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

ssize_t plainCopy(int from, loff_t* in, int to, std::size_t want)
{
    std::vector<char> buffer(std::min<std::size_t>(want, std::size_t(1) << 20));
    ssize_t n = ::pread(from, buffer.data(), buffer.size(), *in);
    if (n <= 0)
        return n;
    for (ssize_t written = 0; written < n;) {
        ssize_t w = ::write(to, buffer.data() + written, std::size_t(n - written));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return -1;
        written += w;
    }
    *in += n;
    return n;
}

// Copies ranges of the archive to the end of the copy on a thread of its own, one range at
// a time, while the engine reads the headers after them: the kernel's copy and the reading
// of headers no longer wait for each other.
class RangeCopier {
public:
    RangeCopier(const _tar* t, int from, int to)
        : m_t(t)
        , m_from(from)
        , m_to(to)
    {
    }

    ~RangeCopier()
    {
        // A failed edit keeps the errno of its first failure.
        const int error = errno;
        wait();
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        errno = error;
    }

    RangeCopier(const RangeCopier&) = delete;
    RangeCopier& operator=(const RangeCopier&) = delete;

    // Hands a range over once the one before it is copied; false (errno set) when that
    // one failed.
    bool post(int64_t start, int64_t length, int64_t data)
    {
        if (!wait())
            return false;
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        {
            std::lock_guard lock(m_mutex);
            m_start = start;
            m_length = length;
            m_data = data;
            m_busy = true;
        }
        m_changed.notify_all();
        return true;
    }

    // Waits for the range in hand; false (errno set) when any range failed.
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_busy; });
        if (m_failed)
            errno = m_error;
        return !m_failed;
    }

    // Entry data copied since the last call, for progress.
    int64_t takeCopiedData() { return m_copiedData.exchange(0, std::memory_order_relaxed); }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_busy || m_quit; });
            if (!m_busy)
                return;
            const int64_t start = m_start;
            const int64_t length = m_length;
            const int64_t data = m_data;
            lock.unlock();
            const bool ok = copy(start, length, data);
            const int error = errno;
            lock.lock();
            if (!ok && !m_failed) {
                m_failed = true;
                m_error = error ? error : EIO;
            }
            m_busy = false;
            m_changed.notify_all();
        }
    }

    bool copy(int64_t start, int64_t length, int64_t data)
    {
        int64_t done = 0;
        int64_t counted = 0;
        loff_t in = start;
        constexpr int64_t kStep = int64_t(8) << 20;
        while (done < length) {
            const std::size_t want = std::size_t(std::min(length - done, kStep));
            ssize_t n;
            if (m_kernel) {
                n = ::copy_file_range(m_from, &in, m_to, nullptr, want, 0);
                if (n < 0 && kernelRefuses(errno)) {
                    m_kernel = false;
                    continue;
                }
            } else {
                n = plainCopy(m_from, &in, m_to, want);
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = EINVAL;  // the archive ends before its entries do
                return false;
            }
            done += n;
            // Write-back starts while the copy goes on, so that the flush before the commit
            // finds little left; the original's copied pages leave the cache.
            (void)::sync_file_range(m_to, 0, 0, SYNC_FILE_RANGE_WRITE);
            (void)::posix_fadvise(m_from, in - n, n, POSIX_FADV_DONTNEED);
            const int64_t dataDone = length ? data * done / length : 0;
            m_copiedData.fetch_add(dataDone - counted, std::memory_order_relaxed);
            counted = dataDone;
            if (tar_cancelled(m_t))
                return true;
        }
        return true;
    }

    const _tar* m_t;
    const int m_from;
    const int m_to;
    bool m_kernel = true;  // only the copying thread uses it
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_busy = false;
    bool m_quit = false;
    bool m_failed = false;
    int m_error = 0;
    int64_t m_start = 0;
    int64_t m_length = 0;
    int64_t m_data = 0;
    std::atomic<int64_t> m_copiedData{0};
    std::thread m_thread;
};

// Carries kept entries into the copy as they stand in the archive. Between two plain files,
// runs of entries that lie back to back become ranges that the kernel copies (sharing
// blocks where the file system can) while the headers after them are read; otherwise each
// entry's records and data go through the filters. Only entries that a dropped hard-link
// target changes are written anew.
class Carrier {
public:
    explicit Carrier(_tar* t)
        : m_t(t)
    {
        m_ranges = t->modify_source->ops->kind == TAR_FILTER_PLAIN && t->resource->ops->kind == TAR_FILTER_PLAIN;
    }

    // The entry just read, with its data.
    bool keep()
    {
        if (m_ranges && m_t->entry_contiguous) {
            const int64_t data = m_t->data_left * int64_t(T_BLOCKSIZE);
            if (m_end != m_t->entry_start && !flush())
                return false;
            if (m_start == m_end)
                m_start = m_end = m_t->entry_start;
            m_end = m_t->header_end + data;
            m_rangeData += data;
            // A long run is copied in parts, each while the next is read.
            if (m_end - m_start >= kHandOver && !handOver())
                return false;
            return tar_skip_data(m_t, m_t->modify_source, false);
        }
        return flush() && write(m_t->records.data(), m_t->records.size()) && carryData();
    }

    // The 'g' records of an entry left out still hold for the entries after it.
    bool keepGlobals()
    {
        if (m_t->global_records.empty())
            return true;
        if (!flush())
            return false;
        for (const auto& [at, length] : m_t->global_records)
            if (!write(m_t->records.data() + at, length))
                return false;
        return true;
    }

    // Copies everything pending, so that the copy can be written to directly: true when
    // done (or cancelled), false on failure.
    bool flush()
    {
        if (!handOver())
            return false;
        if (m_copier && !m_copier->wait())
            return failWrite();
        countCopied();
        return true;
    }

private:
    static constexpr int64_t kHandOver = int64_t(32) << 20;

    bool handOver()
    {
        countCopied();
        if (m_start == m_end)
            return true;
        const int64_t start = m_start;
        const int64_t length = m_end - m_start;
        const int64_t data = m_rangeData;
        m_start = m_end;
        m_rangeData = 0;
        const int to = tar_plain_descriptor(m_t->resource);
        if (to == -1)
            return failWrite();
        if (!m_copier)
            m_copier.emplace(m_t, m_t->modify_source->ops->fd, to);
        if (!m_copier->post(start, length, data))
            return failWrite();
        return true;
    }

    void countCopied()
    {
        if (m_copier)
            tar_count_progress(m_t, m_copier->takeCopiedData());
    }

    bool write(const char* bytes, std::size_t length)
    {
        if (length == 0)
            return true;
        if (!tar_block_write(m_t, bytes, length)) {
            if (errno == 0)
                errno = EINVAL;
            return false;
        }
        return true;
    }

    bool carryData()
    {
        constexpr int64_t kBlocksPerStep = 512;
        char* const buffer = tar_io_buffer(m_t, std::size_t(kBlocksPerStep) * T_BLOCKSIZE);
        while (m_t->data_left > 0 && !tar_cancelled(m_t)) {
            const int64_t blocks = std::min(m_t->data_left, kBlocksPerStep);
            const std::size_t length = std::size_t(blocks) * T_BLOCKSIZE;
            if (!tar_block_read(m_t->modify_source, buffer, length) || !write(buffer, length))
                return false;
            m_t->data_left -= blocks;
            tar_count_progress(m_t, int64_t(length));
        }
        return true;
    }

    bool failWrite()
    {
        m_t->write_failed = true;
        return false;
    }

    _tar* m_t;
    bool m_ranges = false;
    int64_t m_start = 0;  // the pending range of the archive
    int64_t m_end = 0;
    int64_t m_rangeData = 0;  // entry data within it, for progress
    std::optional<RangeCopier> m_copier;
};

}  // namespace

int tar_modify_start(_tar* t)
{
    if (!t || !t->resource)
        return 0;
    if (t->mode != TAR_MODE_APPEND && t->mode != TAR_MODE_DELETE && t->mode != TAR_MODE_UPDATE)
        return 0;
    if (t->modify_source) {
        errno = EINVAL;
        return 0;
    }
    _tar_resource* archive = t->resource;
    if (::access(archive->path.c_str(), W_OK) != 0)
        return 0;
    tar_wait_closed_later();
    char real[PATH_MAX];
    if (!::realpath(archive->path.c_str(), real))
        return 0;
    t->modify_target = real;
    if (::stat(real, &t->modify_stat) != 0)
        return 0;
    if (!createCopy(t, folderOf(t->modify_target)))
        return 0;
    tar_filter_ops* ops = archive->ops->create();
    _tar_resource* copy = ops ? tar_resource_new(copyPath(t).c_str(), ops, 0600) : nullptr;
    if (!copy) {
        tar_filter_free(ops);
        closeCopy(t);
        errno = ENOMEM;
        return 0;
    }
    tar_set_compression(copy, tar_get_compression(archive));
    copy->flags = O_WRONLY | O_TRUNC;
    // The copy is flushed before it replaces the archive: its write-back starts early. A copy
    // that takes the archive's place unflushed is left to the system, as any new file.
    copy->ops->writeback = t->modify_sync;
    if (!copy->ops->open(copy)) {
        int error = errno;
        tar_resource_free(copy);
        closeCopy(t);
        errno = error;
        return 0;
    }
    t->modify_source = archive;
    t->resource = copy;
    t->modify_ok = false;
    t->write_failed = false;
    t->data_left = 0;
    if (t->mode == TAR_MODE_APPEND)
        return tar_modify(t, nullptr, nullptr, 0);
    return 1;
}

namespace {

// Of an archive read to its end from `end`, where its end blocks begin, and where junk after a
// lone end block ended (-1 when the end had both blocks or no junk followed): whether data other
// than zeros follows that the copy would lose. Junk after a lone end block, within the record
// of 20 blocks that holds it, is what some writers leave in their last record, and zeros are
// padding: both may go. Anything else may not: data after both end blocks or past that record
// (as when a file was joined after the archive), in a gzip member or bzip2 stream that begins
// after the end blocks (another compressed file joined), or after the compressed stream.
bool otherDataAfterEnd(_tar_resource* source, int64_t end, int64_t loneBlockJunk)
{
    if (source->data_end != loneBlockJunk)
        return true;
    constexpr int64_t record = 20 * int64_t(T_BLOCKSIZE);
    const int64_t recordEnd = (end + 2 * int64_t(T_BLOCKSIZE) + record - 1) / record * record;
    if (source->data_end > recordEnd)
        return true;
    const int64_t later = tar_stream_start_from(source, end);
    if (later >= 0 && source->data_end > later)
        return true;
    return tar_stream_trailing_data(source) != 0;
}

}  // namespace

int tar_modify(_tar* t, const char* const* realnames, const char* const* savenames, int count)
{
    if (!t || !t->modify_source) {
        errno = EINVAL;
        return 0;
    }
    const char* const* names = savenames ? savenames : realnames;
    if (!names)
        count = 0;
    const bool dropping = t->mode == TAR_MODE_DELETE || t->mode == TAR_MODE_UPDATE;
    if (!dropping)
        count = 0;
    std::vector<bool> matched(std::size_t(count > 0 ? count : 0), false);
    std::set<std::string> linkTargets;
    if (dropping && count > 0)
        linkTargets = t->known_link_targets ? *t->known_link_targets : hardLinkTargets(t);
    t->dropped.clear();
    t->link_targets.clear();
    std::map<std::string, DroppedData> droppedData;
    struct Closer {
        _tar* t;
        std::map<std::string, DroppedData>& data;
        ~Closer()
        {
            t->keep_records = false;
            t->records.clear();
            for (auto& [path, d] : data)
                if (d.fd != -1)
                    ::close(d.fd);
        }
    } closer{t, droppedData};
    Carrier carrier(t);
    t->keep_records = true;
    t->modify_ok = false;
    tar_header_new(t);
    for (int64_t index = 0; !tar_cancelled(t); ++index) {
        const int64_t before = t->modify_source->position;
        if (!tar_mod_header_read(t)) {
            if (t->read_result < 0)
                return 0;  // damage is not the end: the copy stays uncommitted
            if (t->damaged_entries > 0) {
                errno = EINVAL;  // nor is a copy that would leave damaged entries out
                return 0;
            }
            // What follows the end is left out of the copy: junk may go, another archive joined
            // after this one may not. All of it is read, however far it goes.
            // Junk after a lone end block was read past by the read of the end.
            const int64_t loneBlockJunk = t->modify_source->data_end;
            const int follows = tar_cancelled(t) ? 0 : tar_header_follows(t, t->modify_source);
            if (follows > 0) {
                t->joined_after_end = true;
                errno = EINVAL;
                return 0;
            }
            if (!tar_cancelled(t) && otherDataAfterEnd(t->modify_source, before, loneBlockJunk)) {
                t->data_after_end = true;
                errno = EINVAL;
                return 0;
            }
            break;
        }
        const std::string path = tar_header_get_pathname(t);
        if (dropping && nameListed(path, names, count, &matched)) {
            t->dropped.push_back({index, path, tar_header_is_folder(t)});
            if (!carrier.keepGlobals())
                return 0;
            if (t->data_left > 0 && linkTargets.count(path)) {
                if (!spoolData(t, &droppedData[path]))
                    return 0;
                continue;
            }
            tar_count_progress(t, t->data_left * int64_t(T_BLOCKSIZE));
            if (!tar_skip_data(t, t->modify_source, false))
                return 0;
            continue;
        }
        if (t->header.typeflag == '1') {
            const std::string link = tar_header_get_linkname(t);
            auto taken = droppedData.find(link);
            if (taken != droppedData.end()) {
                // The link's target is gone: the first link takes its data, the others name it.
                if (!carrier.flush())
                    return 0;
                if (taken->second.takenBy.empty()) {
                    if (!writeTakenData(t, &taken->second))
                        return 0;
                    continue;
                }
                t->pax.linkpath = taken->second.takenBy;
                t->link_targets.insert(taken->second.takenBy);
                if (!copyHeader(t))
                    return 0;
                continue;
            }
            t->link_targets.insert(link);
        }
        if (!carrier.keep())
            return 0;
    }
    if (!carrier.flush())
        return 0;
    if (tar_cancelled(t))
        return 1;
    for (bool m : matched) {
        if (!m) {
            errno = ENOENT;
            return 0;
        }
    }
    if (t->mode == TAR_MODE_UPDATE) {
        for (int i = 0; i < count && !tar_cancelled(t); ++i) {
            if (!tar_append_file(t, realnames[i], savenames ? savenames[i] : nullptr))
                return 0;
        }
        if (!tar_append_eof(t))
            return 0;
    } else {
        t->bytes_done = 0;
        t->bytes_since_call = 0;
    }
    t->modify_ok = true;
    return 1;
}

namespace {

// Whether each place holds the entry the caller says, read with a handle of its own: an
// archive changed behind the caller's back, or an entry whose 'g' records must stay, makes
// the caller's places unusable. The end of the archive must hold zeros or nothing.
bool placesHold(const _tar* t, const tar_entry_place* places, std::size_t count, int64_t archiveEnd)
{
    _tar* scan = tar_new(t->modify_source->path.c_str(), TAR_FILTER_PLAIN);
    if (!scan)
        return false;
    struct Freer {
        _tar* scan;
        ~Freer() { tar_free(scan); }
    } freer{scan};
    if (!tar_reset(scan, TAR_MODE_READ, t->options))
        return false;
    auto moveTo = [scan](int64_t at) {
        _tar_resource* r = scan->resource;
        scan->data_left = 0;
        return at >= r->position && tar_stream_skip(r, at - r->position);
    };
    scan->keep_records = true;
    for (std::size_t i = 0; i < count; ++i) {
        const tar_entry_place& place = places[i];
        if (!place.path || !moveTo(place.start) || tar_header_read(scan) != 1)
            return false;
        const int64_t end = scan->header_end + scan->data_left * int64_t(T_BLOCKSIZE);
        if (scan->entry_start != place.start || end != place.end || !scan->entry_contiguous
            || !scan->global_records.empty() || std::strcmp(tar_header_get_pathname(scan), place.path) != 0)
            return false;
    }
    char block[T_BLOCKSIZE];
    if (!moveTo(archiveEnd))
        return false;
    const int read = tar_block_read_or_end(scan->resource, block);
    if (read < 0)
        return false;
    for (std::size_t i = 0; read == 1 && i < T_BLOCKSIZE; ++i)
        if (block[i] != 0)
            return false;
    // Another archive or other data joined further on is the copy by name's to find and refuse,
    // and junk the copy by name's to weigh.
    return tar_header_follows(scan, scan->resource) == 0 && scan->resource->data_end < 0;
}

}  // namespace

int tar_delete_at(_tar* t, const tar_entry_place* places, std::size_t count, int64_t archive_end)
{
    if (!t || !t->modify_source || t->mode != TAR_MODE_DELETE || (!places && count > 0)) {
        errno = EINVAL;
        return 0;
    }
    auto stale = [] {
        errno = ESTALE;
        return -1;
    };
    if (t->modify_source->ops->kind != TAR_FILTER_PLAIN || t->resource->ops->kind != TAR_FILTER_PLAIN)
        return stale();
    // A dropped entry that hard links name passes its data on to one of them: that needs the
    // entries read, as does not knowing which entries links name.
    if (!t->known_link_targets)
        return stale();
    int64_t previous = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (places[i].path && t->known_link_targets->count(places[i].path))
            return stale();
        if (places[i].start < previous || places[i].end <= places[i].start || places[i].end > archive_end
            || places[i].start % int64_t(T_BLOCKSIZE) != 0)
            return stale();
        previous = places[i].end;
    }
    if (archive_end % int64_t(T_BLOCKSIZE) != 0 || !placesHold(t, places, count, archive_end))
        return stale();
    t->dropped.clear();
    t->link_targets.clear();
    t->modify_ok = false;
    const int to = tar_plain_descriptor(t->resource);
    if (to == -1) {
        t->write_failed = true;
        return 0;
    }
    {
        RangeCopier copier(t, t->modify_source->ops->fd, to);
        // Parts of a long range go one at a time, so that progress moves between them.
        constexpr int64_t kPart = int64_t(32) << 20;
        auto copy = [&](int64_t start, int64_t end) {
            for (int64_t at = start; at < end && !tar_cancelled(t); at += kPart) {
                const int64_t length = std::min(kPart, end - at);
                if (!copier.post(at, length, length))
                    return false;
                tar_count_progress(t, copier.takeCopiedData());
            }
            return true;
        };
        int64_t from = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (!copy(from, places[i].start)) {
                t->write_failed = true;
                return 0;
            }
            from = places[i].end;
        }
        if (!copy(from, archive_end) || !copier.wait()) {
            t->write_failed = true;
            return 0;
        }
        tar_count_progress(t, copier.takeCopiedData());
    }
    if (tar_cancelled(t))
        return 1;
    for (std::size_t i = 0; i < count; ++i)
        t->dropped.push_back({places[i].index, places[i].path, places[i].folder});
    // The kept hard links name what they named before.
    t->link_targets = *t->known_link_targets;
    t->bytes_done = 0;
    t->bytes_since_call = 0;
    t->modify_ok = true;
    return 1;
}

int tar_entry_starts_from(const char* path, int64_t offset, std::vector<int64_t>* starts,
                          std::vector<std::string>* paths, int64_t* archive_end)
{
    if (!path || !starts || !paths || !archive_end || offset < 0) {
        errno = EINVAL;
        return 0;
    }
    _tar* scan = tar_new(path, TAR_FILTER_PLAIN);
    if (!scan)
        return 0;
    struct Freer {
        _tar* scan;
        ~Freer() { tar_free(scan); }
    } freer{scan};
    if (!tar_reset(scan, TAR_MODE_READ, TAR_OPT_LONG_NAMES) || !tar_stream_skip(scan->resource, offset))
        return 0;
    int64_t next = offset;
    while (tar_header_read(scan) == 1) {
        if (scan->entry_start != next || !scan->entry_contiguous) {
            errno = EINVAL;
            return 0;
        }
        starts->push_back(next);
        paths->push_back(tar_header_get_pathname(scan));
        next = scan->header_end + scan->data_left * int64_t(T_BLOCKSIZE);
    }
    if (scan->read_result < 0 || scan->damaged_entries > 0) {
        errno = errno ? errno : EINVAL;
        return 0;
    }
    *archive_end = next;
    return 1;
}

int tar_modify_end(_tar* t, int commit)
{
    if (!t || !t->modify_source)
        return 1;
    _tar_resource* copy = t->resource;
    t->resource = t->modify_source;
    t->modify_source = nullptr;
    bool ok = !copy->is_open || copy->ops->close(copy);
    int error = errno;
    tar_resource_free(copy);
    int result = 1;
    if (commit && !tar_cancelled(t)) {
        ok = ok && t->modify_ok && !t->write_failed;
        const int fd = t->modify_fd;
        const struct stat& st = t->modify_stat;
        if (ok) {
            // The copy takes the archive's owner and mode, and is on disk before it replaces it.
            if (::fchown(fd, st.st_uid, st.st_gid) != 0)
                (void)::fchown(fd, uid_t(-1), st.st_gid);
            ok = ::fchmod(fd, st.st_mode & 07777) == 0 && (!t->modify_sync || ::fsync(fd) == 0);
            error = errno;
        }
        if (ok && t->modify_name.empty()) {
            // Give the unnamed copy a name beside the archive for the rename.
            const std::string folder = folderOf(t->modify_target);
            const std::string source = "/proc/self/fd/" + std::to_string(fd);
            ok = false;
            for (int attempt = 0; attempt < 100 && !ok; ++attempt) {
                unsigned random = 0;
                if (::getrandom(&random, sizeof random, 0) != sizeof random)
                    random = unsigned(attempt) * 2654435761u ^ unsigned(::getpid());
                char suffix[16];
                std::snprintf(suffix, sizeof suffix, "-%08x", random);
                std::string name = folder + "/." + baseOf(t->modify_target) + suffix;
                if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                    t->modify_name = name;
                    ok = true;
                } else if (errno != EEXIST) {
                    error = errno;
                    break;
                }
            }
        }
        if (ok) {
            if (t->resource->is_open)
                t->resource->ops->close(t->resource);
            // Held past the rename, so that freeing the replaced archive's blocks happens at
            // this descriptor's close, off the caller's path.
            const int replaced = ::open(t->modify_target.c_str(), O_PATH | O_CLOEXEC);
            ok = ::rename(t->modify_name.c_str(), t->modify_target.c_str()) == 0;
            error = errno;
            if (ok) {
                t->modify_name.clear();
                int folder = t->modify_sync ? ::open(folderOf(t->modify_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
                if (folder != -1) {
                    ::fsync(folder);
                    ::close(folder);
                }
                tar_close_later(replaced);
            } else if (replaced != -1) {
                ::close(replaced);
            }
        }
        if (!ok)
            result = 0;
    }
    closeCopy(t);
    if (!result)
        errno = error ? error : EIO;
    return result;
}

int tar_delete_files(_tar* t, const char* const* names, int count)
{
    if (!t || (!names && count > 0)) {
        errno = EINVAL;
        return 0;
    }
    if (!tar_modify_start(t))
        return 0;
    return tar_modify(t, names, nullptr, count);
}

int tar_delete_file(_tar* t, const char* name)
{
    const char* names[1] = {name};
    return tar_delete_files(t, names, 1);
}

int tar_update_files(_tar* t, const char* const* realnames, const char* const* savenames, int count)
{
    if (!t || !realnames) {
        errno = EINVAL;
        return 0;
    }
    if (!tar_modify_start(t))
        return 0;
    const int result = tar_modify(t, realnames, savenames, count);
    const int error = errno;
    const int committed = tar_modify_end(t, result);
    if (!result)
        errno = error;
    return result && committed;
}

int tar_update_file(_tar* t, const char* realname, const char* savename)
{
    const char* realnames[1] = {realname};
    const char* savenames[1] = {savename};
    return tar_update_files(t, realnames, savename ? savenames : nullptr, 1);
}

void tar_set_commit_sync(_tar* t, int sync)
{
    if (t)
        t->modify_sync = sync != 0;
}

void tar_set_link_targets(_tar* t, const char* const* paths, int count)
{
    if (!t)
        return;
    if (!paths) {
        t->known_link_targets.reset();
        t->known_link_keys.reset();
        return;
    }
    t->known_link_targets.emplace();
    t->known_link_keys.emplace();
    for (int i = 0; i < count; ++i) {
        if (paths[i]) {
            t->known_link_targets->insert(paths[i]);
            t->known_link_keys->insert(tar_link_key(paths[i]));
        }
    }
}

const std::vector<tar_dropped_entry>& tar_dropped_entries(const _tar* t)
{
    static const std::vector<tar_dropped_entry> none;
    return t ? t->dropped : none;
}

const std::set<std::string>& tar_copy_link_targets(const _tar* t)
{
    static const std::set<std::string> none;
    return t ? t->link_targets : none;
}
