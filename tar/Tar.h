#pragma once
// The tar engine: one handle per archive file, read, extracted, written or rewritten through
// a plain, gzip, bzip2 or Unix-compress stream filter. Results are 1/0 (a handle or null for
// the constructors, -1 for a failed extraction) with the cause in errno.


#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

constexpr int TAR_FILTER_PLAIN = 0;
constexpr int TAR_FILTER_GZIP = 1;
constexpr int TAR_FILTER_BZIP = 2;
constexpr int TAR_FILTER_LZW = 3;

constexpr int TAR_MODE_CREATE = 1;
constexpr int TAR_MODE_APPEND = 2;
constexpr int TAR_MODE_READ = 3;
constexpr int TAR_MODE_DELETE = 4;
constexpr int TAR_MODE_UPDATE = 5;

constexpr int TAR_OPT_LONG_NAMES = 1;
constexpr int TAR_OPT_KEEP_EXISTING = 2;
constexpr int TAR_OPT_IGNORE_ZERO_BLOCKS = 4;
constexpr int TAR_OPT_REQUIRE_USTAR = 8;
constexpr int TAR_OPT_CHECK_VERSION = 16;
constexpr int TAR_OPT_SKIP_CHECKSUM = 32;

constexpr int64_t TAR_DEFAULT_STEP = 204800;
// How far reading searches for a first good header after a first block that fails its checks.
constexpr int64_t TAR_LEAD_SEARCH = int64_t(1) << 20;

// One header block as it stands in the archive.
struct tar_header {
    char name[100];
    char mode[8];
    char uid[8];
    char gid[8];
    char size[12];
    char mtime[12];
    char chksum[8];
    char typeflag;
    char linkname[100];
    char magic[6];
    char version[2];
    char uname[32];
    char gname[32];
    char devmajor[8];
    char devminor[8];
    char prefix[155];
    char padding[12];
};
static_assert(sizeof(tar_header) == 512);

struct _tar;
struct _tar_resource;
struct tar_cache;
struct tar_filter_ops;
struct tar_layer;
class VFDestination;
class TarWriteBehind;

// Progress: the handle and the bytes of entry data done since the last reset.
typedef void (*tar_callback)(_tar* t, int64_t bytesDone);

// One stretch of a sparse file's data: where it lies in the file, and how long it is. The
// archive holds the stretches one after another; what lies between them is a hole of zeros.
struct tar_sparse_segment {
    int64_t offset = 0;
    int64_t length = 0;
};

// Values of one entry that pax records ('x', and 'g' for every later entry) give instead of
// the header's own fields.
struct tar_pax_values {
    std::optional<std::string> path;
    std::optional<std::string> linkpath;
    std::optional<int64_t> size;
    std::optional<int64_t> mtime;
    std::optional<int64_t> uid;
    std::optional<int64_t> gid;
    // GNU sparse files: the real name and size, the map (versions 0.0 and 0.1 keep it in the
    // records, 1.0 at the start of the data) and the version.
    std::optional<std::string> sparseName;
    std::optional<int64_t> sparseSize;
    std::vector<tar_sparse_segment> sparseMap;
    bool sparseMapGiven = false;
    std::optional<int64_t> sparseMajor;
    std::optional<int64_t> sparseMinor;
    bool sparseBroken = false;  // a sparse record that cannot be read: the entry is damaged
};

// An entry that a rewrite left out: its place in the archive's order (from 0), path and kind.
struct tar_dropped_entry {
    int64_t index = 0;
    std::string path;
    bool folder = false;
};

struct _tar {
    tar_header header{};
    std::optional<std::string> gnu_longname;
    std::optional<std::string> gnu_longlink;
    int options = 0;
    int mode = -1;
    _tar_resource* resource = nullptr;
    std::atomic<unsigned char> cancel{0};
    std::string tmpdir = "/var/tmp/";
    int64_t callback_step = TAR_DEFAULT_STEP;
    tar_callback callback = nullptr;
    int64_t bytes_done = 0;
    int64_t bytes_since_call = 0;
    // Engine-only from here on.
    _tar_resource* modify_source = nullptr;
    int cache_kind = 0;
    tar_cache* cache = nullptr;
    std::string pathname;     // the text tar_header_get_pathname answers
    std::string linktext;     // and tar_header_get_linkname
    std::string destination;  // extraction stays beneath it when set
    tar_pax_values pax;       // of the current entry, globals included
    tar_pax_values pax_global;
    int modify_fd = -1;        // the unnamed copy of a rewrite
    std::string modify_name;   // its name when the file system needs one
    std::string modify_target; // the archive's real path, which the copy replaces
    struct stat modify_stat {};  // the archive's mode and owner, which the copy takes
    bool modify_ok = false;    // the copy reached the end of the archive and took every write
    bool modify_sync = true;   // a commit puts the copy on disk before it replaces the archive
    bool write_failed = false;
    bool appended = false;     // an entry was added since the last reset
    int64_t bytes_written = 0; // through the handle's own writes, since it was made
    std::vector<char> io_buffer;        // file data on its way in or out
    // The engine's own extract-to-path calls: the extraction layer of their run, beneath one root.
    tar_layer* layer = nullptr;
    // The layer of a caller that makes items through tar_extract_at with TAR_AT_NEW_NAME
    // (tar_set_made_layer): told of each item as soon as it exists.
    VFDestination* made_layer = nullptr;
    int extract_umask = -2;             // the process's, read once per handle; -1 unknown
    int64_t write_behind_limit = 0;     // files up to this size are finished on another thread
    TarWriteBehind* write_behind = nullptr;
    int64_t data_left = 0;     // blocks of the current entry's data not yet read
    int read_result = 0;       // of the last header read: 1 entry, 0 end, -1 error
    // A sparse entry (old GNU 'S', or pax 0.0, 0.1, 1.0): its map and real size; sparse_size is
    // -1 for every other entry. data_left counts the stored blocks only, never the holes.
    std::vector<tar_sparse_segment> sparse_map;
    int64_t sparse_size = -1;
    int64_t stored_size = 0;   // the bytes of data the archive holds for the entry
    // Entries skipped since the last reset because they cannot be read as what they claim to
    // be: an empty name, a sparse map that does not fit the data, or (while reading) a header
    // that fails its checks after a good one, past which reading searches for the next header.
    // Their names as far as known (empty when not), the first few only.
    int64_t damaged_entries = 0;
    std::vector<std::string> damaged_names;
    bool header_seen = false;  // a valid header was read since the last reset
    // Reading: where the first block that failed its checks before any good header began, -1
    // while none did (the stream began with a header or zeros), and the bytes passed over from
    // there to the first good header, or to where the search for one ended. The search goes
    // past no more than lead_search_limit bytes.
    int64_t lead_start = -1;
    int64_t lead_skipped = 0;
    int64_t lead_search_limit = TAR_LEAD_SEARCH;
    // A rewrite found a good header after the end blocks: another archive joined after this
    // one, which the copy would lose. It refuses then.
    bool joined_after_end = false;
    // Or other data follows the end in a gzip member or bzip2 stream of its own, or after the
    // compressed stream in the file: what a peer appended, which the copy would lose too.
    bool data_after_end = false;
    // Of the entry last read: where its first record began in the stream, where its header
    // ended, whether its records lay back to back, and (while a rewrite reads them) their blocks
    // as read, with the places of 'g' records among them.
    int64_t entry_start = 0;
    int64_t header_end = 0;
    bool entry_contiguous = true;
    bool keep_records = false;
    std::string records;
    std::vector<std::pair<std::size_t, std::size_t>> global_records;
    // The hard-link targets the caller knows (unset: a rewrite's pass of the archive finds
    // them, an extraction remembers every entry), what the last copy left out, and the paths
    // its hard-link entries name.
    std::optional<std::set<std::string>> known_link_targets;
    std::optional<std::set<std::string>> known_link_keys;  // the same as tar_link_key gives them
    std::vector<tar_dropped_entry> dropped;
    std::set<std::string> link_targets;
};

// Creating, opening and ending.
_tar* tar_new(const char* path, int kind);
_tar* tar_new_full(const char* path, int kind, int permission);
// The same with a filter table made by one of the *_create functions; the handle owns it from
// here on, also when the call fails.
_tar* tar_new_full_with_filter(const char* path, tar_filter_ops* ops, int permission);
tar_filter_ops* plain_create();
tar_filter_ops* gzip_create();
tar_filter_ops* bzip_create();
tar_filter_ops* lzw_create();
int tar_reset(_tar* t, int mode, int options);
// A reset that first points the handle at another archive (when newpath is given).
int tar_reset_new(_tar* t, int mode, int options, const char* newpath);
void tar_free(_tar* t);
// Closes the archive's file, writing the end of the filter's stream: 1 when every write of a
// new archive reached the file, 0 with errno set otherwise. tar_free then only frees.
int tar_close(_tar* t);

// Settings.
void tar_set_cancel(_tar* t, int flag);
void tar_set_tmpdir(_tar* t, const char* dir);
void tar_set_callbackfunc(_tar* t, tar_callback fn);
void tar_set_callbck_step(_tar* t, int64_t bytes);
void tar_set_filter_compression(_tar* t, int level);
int tar_get_filter_compression(const _tar* t);
// How far reading searches for a first good header when the first block is none (the default
// TAR_LEAD_SEARCH bytes; 0 gives up at once): then the read fails with EINVAL.
void tar_set_lead_search(_tar* t, int64_t bytes);
// The folder that extraction must not leave; targets are resolved beneath it.
void tar_set_destination(_tar* t, const char* folder);
// The errno of a failed or short read of the archive since the last reset, 0 when every
// read went through: after one, the stream cannot be trusted.
int tar_read_error(const _tar* t);

// Reading headers.
int tar_header_read(_tar* t);
const char* tar_header_get_pathname(_tar* t);
const char* tar_header_get_linkname(_tar* t);
unsigned int tar_header_get_mode(const _tar* t);
int64_t tar_header_get_uid(const _tar* t);
int64_t tar_header_get_gid(const _tar* t);
int64_t tar_header_get_size(const _tar* t);
int64_t tar_header_get_mtime(const _tar* t);
int64_t tar_header_get_crc(const _tar* t);
int64_t tar_header_get_devmajor(const _tar* t);
int64_t tar_header_get_devminor(const _tar* t);
bool tar_header_is_regular(const _tar* t);
// A sparse entry: tar_header_get_size is the size of the file it stands for, and its data
// extracts with the holes between its stretches.
bool tar_header_is_sparse(const _tar* t);

// Writing headers.
void tar_header_new(_tar* t);
void tar_header_set_from_stat(_tar* t, const struct stat* st);
void tar_header_set_type(_tar* t, mode_t mode);
void tar_header_set_mode(_tar* t, mode_t mode);
void tar_header_set_mtime(_tar* t, int64_t seconds);
void tar_header_set_size(_tar* t, int64_t bytes);
void tar_header_set_device(_tar* t, dev_t device);
void tar_header_set_user(_tar* t, uid_t uid);
void tar_header_set_group(_tar* t, gid_t gid);
void tar_header_set_path(_tar* t, const char* path);
void tar_header_set_link(_tar* t, const char* target);
void tar_header_finish(_tar* t);
unsigned int tar_header_crc_calc(const tar_header* header);
int tar_header_crc_ok(const tar_header* header);
int tar_header_write(_tar* t);

// Appending and extracting.
int tar_append_file(_tar* t, const char* realname, const char* savename);
// The same for the item `name` of the folder open as `folder` (AT_FDCWD: the working folder),
// which need not be searched again for every item in it.
int tar_append_file_at(_tar* t, int folder, const char* name, const char* savename);
// The same for an item the caller saw as a regular file: it is opened first (without following
// a link or blocking) and described from the open file, so that it takes no second look-up; a
// folder, FIFO, device, link or hard link standing there by now is stored as what it is.
int tar_append_regular_file_at(_tar* t, int folder, const char* name, const char* savename);
// The same for an item the caller has already described: st is of the item itself (never of a
// link's target) and, for a regular file, of the file open as fd, whose data is stored; fd stays
// the caller's. A link's target is read from the folder.
int tar_append_described_at(_tar* t, int folder, const char* name, const struct stat* st, int fd,
                            const char* savename);
int tar_append_from_file(_tar* t, const char* realname);
// Writes size bytes as the data of the entry whose header was just written.
int tar_append_from_mem(_tar* t, const void* buffer, int64_t size);
// Stores the folder realdir and everything below it, under savedir when given.
int tar_append_tree(_tar* t, const char* realdir, const char* savedir);
int tar_append_eof(_tar* t);
int tar_extract_to_file(_tar* t, const char* target);
// Extracts the current entry as `name` in the open folder, which the caller has reached
// safely: name is one component (a "/", "." or ".." in it fails with EPERM). path, beneath the
// destination, is where a later hard link finds the item; null when none may (a hard link made
// here to a symbolic link in another folder then needs a target that does not climb). A hard
// link to a symbolic link that would lead out of the destination from here fails with EPERM; one
// to an item not extracted with ENOENT. 0, or -1 with errno. `flags` are what the caller knows of the folder, which spares the calls that would
// set what the system already gives an item made there: TAR_AT_OWN_GROUP, the folder's group is
// the caller's effective group (an item takes the caller's user and group); TAR_AT_PLAIN_MODES,
// the folder has no default access list (an item takes its permissions less the umask).
// TAR_AT_NEW_NAME: nothing of that name may be in the folder; an item there is left as it is
// (neither replaced nor entered) and the call fails with EEXIST.
enum { TAR_AT_OWN_GROUP = 1, TAR_AT_PLAIN_MODES = 2, TAR_AT_NEW_NAME = 4 };
int tar_extract_at(_tar* t, int folder, const char* name, const char* path, int flags = 0);
// Regular files of up to `limit` bytes that an extraction makes under their own names are
// finished (their data written, permissions and times set, closed) on a thread of the handle's
// own while the next entries are read; 0, as at first, finishes each before its call returns.
// Such a file stands under its name at once, its data following soon after.
void tar_set_write_behind(_tar* t, int64_t limit);
// The extraction layer whose make functions call tar_extract_at with TAR_AT_NEW_NAME: the engine
// tells it of every file or folder it makes there as soon as it exists (VFDestination::madeFrom),
// from the thread of the call, so that the layer takes back the item of a call that then fails
// and never another's put at its name. Null, as at first, tells none.
void tar_set_made_layer(_tar* t, VFDestination* layer);
// The errno of the first file that the thread could not finish, 0 while none failed, its stored
// name into *pathname when not null. A failed file is left as it is, and those after it
// without their data: the caller that sees the failure gives up what it extracted.
int tar_write_behind_error(_tar* t, std::string* pathname = nullptr);
// Waits until every file handed to the thread is finished; answers as tar_write_behind_error.
// A reset and tar_free wait too.
int tar_write_behind_wait(_tar* t, std::string* pathname = nullptr);
int tar_skip_regular_file(_tar* t);
// Reads past up to `blocks` blocks of the current entry's data, for callers that report
// between the parts of a long skip: 1, or 0 with errno.
int tar_skip_data(_tar* t, int64_t blocks);
// Copies the current regular entry's data into the buffer, at most capacity bytes.
int tar_extract_to_mem(_tar* t, void* buffer, int64_t capacity);
// Reads entries until one whose path is one of the names: 1 when found, 0 at the end.
int tar_extract_find(_tar* t, const char* const* names, int count);
// Extract the entries whose paths match the shell pattern, or all of them, beneath prefix
// (the working folder without one). An entry with an absolute path or a ".." component is
// refused and the others still come out, as are a hard link to an item not extracted and one
// that would give a symbolic link a name from which it leads out; the call then answers 0 with
// EPERM at the end.
int tar_extract_glob(_tar* t, const char* pattern, const char* prefix);
int tar_extract_all(_tar* t, const char* prefix);
// Makes every missing folder of a path: 1 when none was missing, 0 when one was made, -1 with
// errno on failure (ENAMETOOLONG for a path of 1,024 bytes or more).
int mkdirhier(const char* path);
// After the end of the archive: looks at what follows, up to limit bytes of the plain stream.
// 1 when nothing but zero bytes follows, to the stream's end or the limit (*reached_end tells
// which); otherwise 0 with errno EINVAL for other data, or the stream's own error (a cut or
// corrupt compressed stream). With header_follows, other data is looked through to the limit:
// *header_follows tells whether a block of it is a good header, as where archives were joined
// one after another (what no peer lists, and a rewrite would lose).
int tar_read_to_end(_tar* t, int64_t limit, bool* reached_end = nullptr, bool* header_follows = nullptr);
// How far reading has come in the plain (decoded) stream: its bytes read or passed since the
// last reset. -1 for a handle not open.
int64_t tar_stream_position(const _tar* t);
// How far the plain stream is proven whole: to the end of the last gzip member or bzip2 stream
// whose check passed. A plain or .Z stream carries no check: how far it was read. After a read
// error, the data handed out past it may be damaged. -1 for a handle not open.
int64_t tar_checked_position(const _tar* t);
// How far reading has come in the archive's file, in its own bytes (compressed ones for a
// compressed archive): for progress while a listing decodes it. -1 when not known.
int64_t tar_input_position(const _tar* t);
// The bytes the handle has written itself since it was made (what a rewrite copies as it
// stands is not counted): where each appended entry begins, without reading it back.
int64_t tar_bytes_written(const _tar* t);

// Reading, in addition: the plain (decompressed) stream also goes to fd while it stays within
// limit bytes; tar_plain_copy_complete tells whether all of it up to the end of the archive
// went there. 1, or 0 with errno.
int tar_set_plain_copy(_tar* t, int fd, int64_t limit);
int tar_plain_copy_complete(const _tar* t);
// Whether the copy holds the whole plain stream up to its clean end, not only the archive
// (which may end before the stream does).
int tar_plain_copy_holds_stream(const _tar* t);

// Rewriting through a temporary copy.
int tar_modify_start(_tar* t);
int tar_modify(_tar* t, const char* const* realnames, const char* const* savenames, int count);
int tar_modify_end(_tar* t, int commit);
int tar_delete_files(_tar* t, const char* const* names, int count);
int tar_delete_file(_tar* t, const char* name);
// An entry of a plain archive as the caller's listing placed it: its records begin at start
// and its data ends at end (bytes), with its index in the archive's order, stored path and kind.
struct tar_entry_place {
    int64_t start = 0;
    int64_t end = 0;
    int64_t index = 0;
    const char* path = nullptr;
    bool folder = false;
};
// After tar_modify_start in TAR_MODE_DELETE: leaves out the entries at these places (in the
// archive's order) and copies everything else before archive_end, where the end blocks begin,
// as it stands, without reading the kept entries' headers. Every dropped entry is read first
// and must be where and what the caller says, without 'g' records of its own; when one is
// not (or the archive is not plain), nothing is written and -1 answers with errno ESTALE, so
// that tar_modify can do the work by name. 1, or 0 with errno.
int tar_delete_at(_tar* t, const tar_entry_place* places, std::size_t count, int64_t archive_end);
// Where the entries of a plain archive lie from offset, where one begins, to the end: the start
// and stored path of each in order, and where the end blocks begin. 1; 0 with errno when they
// cannot be read or do not lie back to back (EINVAL).
int tar_entry_starts_from(const char* path, int64_t offset, std::vector<int64_t>* starts,
                          std::vector<std::string>* paths, int64_t* archive_end);
// In TAR_MODE_UPDATE: replaces the entries named savenames (or realnames) by those files and
// commits.
int tar_update_files(_tar* t, const char* const* realnames, const char* const* savenames, int count);
int tar_update_file(_tar* t, const char* realname, const char* savename);
// The paths that the archive's hard-link entries name, as the caller's listing knows them: a
// rewrite then reads the archive once, and an extraction remembers where only those went. A
// null list forgets them.
void tar_set_link_targets(_tar* t, const char* const* paths, int count);
// The item a stored path or a hard link's target names, as extraction matches the two: without
// a leading "/" and without empty or "." components ("./a//b/" and "/a/./b" name "a/b"), as GNU
// tar and bsdtar find a link's file on disk. ".." stays: such a path is never extracted.
std::string tar_link_key(std::string_view path);
// Whether committing a rewrite waits for the copy to be on disk before it takes the archive's
// place (1, the default), and so starts writing it back early. An archive that holds nothing
// yet has nothing to lose by not waiting. Set before tar_modify_start.
void tar_set_commit_sync(_tar* t, int sync);
// After a rewrite's copy: the entries it left out, in the archive's order, and the paths that
// the copy's hard-link entries name.
const std::vector<tar_dropped_entry>& tar_dropped_entries(const _tar* t);
const std::set<std::string>& tar_copy_link_targets(const _tar* t);
