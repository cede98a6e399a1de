// Creating, adding to and deleting from tar archives. Every edit is written
// into the engine's private copy beside the archive, which takes the
// archive's place only when it is complete.
#include "HCTarDiskModel.h"

#include "HCDiskItemWalk.h"
#include "HCEntryRecord.h"
#include "HCModelDocument.h"
#include "HCMainThread.h"
#include "HCModelPreferences.h"
#include "HCTarPartner.h"
#include "HCTarTreeModel.h"
#include "Tar.h"
#include "TimeSource.h"
#include "VFAppleDouble.h"
#include "VFWorkFolder.h"
#include "WorkFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// Shortens a path under the home folder for use in messages: with home "/home/u", "/home/u/a.tar"
// becomes "~/a.tar", and other paths come back unchanged. The result is text to show, since file
// calls do not expand "~".
QString tildePath(const QString& path)
{
    const QString home = QDir::homePath();
    // The slash belongs to the test, so with home "/home/u" the path "/home/u2/a" stays whole. An
    // empty home is ruled out first, because it would match every absolute path.
    if (!home.isEmpty() && home != QLatin1String("/") && (path == home || path.startsWith(home + u'/')))
        return u'~' + path.mid(home.size());
    return path;
}

// Zero gives an empty text, so that withReason adds no line when errno holds nothing. strerror
// answers in the locale's encoding, hence fromLocal8Bit.
QString reasonOf(int error)
{
    return error ? QString::fromLocal8Bit(std::strerror(error)) : QString();
}

// Adds the system's reason on a line of its own: "Cannot open." with EACCES gains a second line
// such as "Permission denied.". Callers must pass the errno of the failed call itself, saved
// beforehand if a cleanup call came between.
QString withReason(const QString& message, int error)
{
    const QString reason = reasonOf(error);
    return reason.isEmpty() ? message : message + u'\n' + reason + u'.';
}

// The level the engine takes: gzip 0-9, bzip2 1-9, Unix compress a code
// width of 9-16 bits (9 at the lowest, never the 8 that would become 16).
int engineLevel(int kind, int level)
{
    switch (kind) {
    case TAR_FILTER_GZIP:
        return std::clamp(level, 0, 9);
    case TAR_FILTER_BZIP:
        return std::clamp(level, 1, 9);
    case TAR_FILTER_LZW:
        // Unix compress takes a code width, so the level is moved up by 8 and then limited: 0
        // gives 8 and is raised to 9, 1 gives 9, 6 gives 14, and 9 gives 17 and is lowered to 16.
        return std::clamp(level + 8, 9, 16);
    default:
        // A kind without levels gets -1. Callers hand a level to the engine when it is 0 or more,
        // so -1 leaves the engine's own setting.
        return -1;
    }
}

// Builds the AppleDouble name beside an entry: "dir/sub/" loses its slash and becomes "dir/._sub".
// The slashes at the end must go first, or the "._" would land after the folder's name instead of
// before it.
QByteArray partnerName(const QByteArray& stored)
{
    QByteArray name = stored;
    while (name.endsWith('/'))
        name.chop(1);
    // Without a slash lastIndexOf gives -1, so left(0) is empty and mid(0) is the whole name: "a"
    // becomes "._a".
    const qsizetype slash = name.lastIndexOf('/');
    return name.left(slash + 1) + "._" + name.mid(slash + 1);
}

// A folder whose contents cannot be listed would go in empty, and the add
// would pass for whole: it fails instead, as a file that cannot be read
// does. errno tells why.
bool folderCanBeListed(int at, const char* name)
{
    // `at` is an open folder's descriptor or AT_FDCWD for a full path. O_DIRECTORY makes anything
    // but a folder fail. On failure nothing else is called, so the errno of openat reaches the
    // caller.
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1)
        return false;
    ::close(fd);
    return true;
}

// Writes an archive with no entries: the two end blocks through the kind's
// filter, which every peer reads as empty.
bool writeEmptyArchive(const QByteArray& path, int kind, int level)
{
    // Creates the file, or cuts an existing one to zero bytes while its mode stays, before the
    // engine opens the same path. createNewArchive relies on the second case: its temporary file
    // already exists.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd == -1)
        return false;
    ::close(fd);
    _tar* handle = tar_new(path.constData(), kind);
    if (!handle)
        return false;
    if (level >= 0)
        tar_set_filter_compression(handle, level);
    // The end blocks are written only after a successful reset. The tar_close below stands first
    // in its own condition, so it runs even when one of these two steps failed.
    bool ok = tar_reset(handle, TAR_MODE_CREATE, TAR_OPT_LONG_NAMES) && tar_append_eof(handle);
    // Closing the filter writes the compressed stream's end, and the last
    // buffered blocks: a write that fails there leaves the archive short.
    ok = tar_close(handle) && ok;
    // Kept across tar_free and stat, which may overwrite errno; archiveFiles puts it into the
    // message the user sees.
    const int error = errno;
    tar_free(handle);
    struct stat st;
    // Even an archive without entries holds its end blocks, so a file of zero bytes counts as a
    // failure although the engine calls reported success.
    ok = ok && ::stat(path.constData(), &st) == 0 && st.st_size > 0;
    errno = error;
    return ok;
}

// Another archive joined after this one's end: a change, which writes the archive anew up to its
// end, would lose it.
QString joinedAfterEndText(const QString& archiveName)
{
    return HCTarDiskModel::tr("Cannot change archive \"%1\": another archive follows its end (as when archives are "
                              "joined one after another). Tar programs do not list its entries, and a change would "
                              "lose them.")
        .arg(archiveName);
}

// Other data follows the archive: a file joined after it, or bytes after its compressed stream.
QString dataAfterEndText(const QString& archiveName)
{
    return HCTarDiskModel::tr("Cannot change archive \"%1\": other data follows its end (such as a file joined "
                              "after it). A change would lose it.")
        .arg(archiveName);
}

// Why a change that must not drop what follows the archive was refused; empty when it was not.
QString afterEndText(const _tar* handle, const QString& archiveName)
{
    // The joined archive is tested first, so its more exact text wins when both flags are set. The
    // flags live in the handle: callers must ask before discardEdit frees it.
    if (handle->joined_after_end)
        return joinedAfterEndText(archiveName);
    return handle->data_after_end ? dataAfterEndText(archiveName) : QString();
}
}  // namespace

// Registrations nest: appendNewItems registers the handle for its whole run, and runEngineCall
// registers it again for each item. The inner object finds the handle present and leaves
// m_inserted false, so its end does not take away the outer one's registration.
HCTarDiskModel::ActiveHandle::ActiveHandle(_tar* handle, HCTarDiskModel* model)
    : m_handle(handle)
{
    QMutexLocker lock(&activeHandlesLock());
    auto& handles = activeHandles();
    if (handles.contains(handle))
        return;
    handles.insert(handle, model);
    m_inserted = true;
}

// Removes the handle only if this object put it there. It must run before the handle is freed, or
// the map would keep a pointer to freed memory that a later handle could share.
HCTarDiskModel::ActiveHandle::~ActiveHandle()
{
    if (!m_inserted)
        return;
    // The caller reads errno of the engine call after this.
    const int error = errno;
    {
        QMutexLocker lock(&activeHandlesLock());
        activeHandles().remove(m_handle);
    }
    errno = error;
}

// Callers must tell three outcomes apart: nullopt is a cancel, after which they drop the edit
// without an error message; any other value is the engine's own result, with errno as the call
// left it. The handle still belongs to the caller in each case.
std::optional<int> HCTarDiskModel::runEngineCall(_tar* handle, bool large, const std::function<int()>& call)
{
    const ActiveHandle active(handle, this);
    // A call that the progress stopped returns as if whole: what it did is
    // broken off.
    const auto stoppedByProgress = [handle] { return handle->cancel.load() != 0; };
    // A small item runs on the calling thread, where a cancel can reach the engine only through
    // its progress callback. The flag is read after the call, because a stopped call may still
    // return its success value.
    if (!large) {
        const int result = call();
        if (stoppedByProgress())
            return std::nullopt;
        return result;
    }
    std::atomic<bool> ended{false};
    // Plain variables are enough here: the worker writes both before the release store, and they
    // are read after the join. errno belongs to its thread, so the worker has to copy it out and
    // the caller's thread sets it again at the end.
    int result = 0;
    int error = 0;
    std::thread worker([&] {
        result = call();
        error = errno;
        ended.store(true, std::memory_order_release);
    });
    bool cancelled = false;
    using namespace std::chrono_literals;
    while (!ended.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(20ms);
        // The end is tested once more after the sleep, so that a call which finished during those
        // 20 ms keeps its result instead of being reported as cancelled.
        if (!ended.load(std::memory_order_acquire) && (isDocumentClosing() || isDocumentCancelling())) {
            // The engine stops after the block it is at.
            tar_set_cancel(handle, 1);
            cancelled = true;
            break;
        }
    }
    // The join is needed after a cancel too. The worker uses locals of this function by reference
    // and the handle, which the caller frees as soon as it sees nullopt.
    worker.join();
    if (cancelled || stoppedByProgress())
        return std::nullopt;
    errno = error;
    return result;
}

// Answers nullptr when the handle cannot be made or when its reset fails; `failedReset` is true
// only in the second case. On success the caller owns the handle and must end it with discardEdit,
// or with tar_modify_end and tar_free.
_tar* HCTarDiskModel::openForEdit(int mode, int level, bool* failedReset)
{
    *failedReset = false;
    const QByteArray native = QFile::encodeName(document() ? document()->fileName() : QString());
    _tar* handle = tar_new(native.constData(), m_kind);
    if (!handle)
        return nullptr;
    const QString scratch = scratchFolder();
    QDir().mkpath(scratch);
    tar_set_tmpdir(handle, QFile::encodeName(scratch).constData());
    tar_set_callbackfunc(handle, callbackfunc);
    // The level has to be set before tar_reset, since the engine reads it when it opens the
    // archive.
    if (level >= 0)
        tar_set_filter_compression(handle, level);
    if (!tar_reset(handle, mode, TAR_OPT_LONG_NAMES)) {
        const int error = errno;
        tar_free(handle);
        *failedReset = true;
        errno = error;
        return nullptr;
    }
    handLinkTargets(handle);
    return handle;
}

void HCTarDiskModel::handLinkTargets(_tar* handle) const
{
    // A null list means that the targets are unknown, which differs from a list of length zero:
    // the engine then has to find them in the archive itself.
    if (!m_linkTargetsKnown) {
        tar_set_link_targets(handle, nullptr, 0);
        return;
    }
    // Known to have none is not the same as unknown: no pass of its own then either.
    std::vector<const char*> targets;
    targets.reserve(m_linkTargets.size() + 1);
    for (const std::string& target : m_linkTargets)
        targets.push_back(target.c_str());
    // The list ends with a null pointer that the count leaves out: three targets make four
    // pointers and a count of 3. With no targets the list still holds that one pointer, so its
    // address is not null and the engine can tell "none" from "unknown". The pointers lead into
    // the strings of m_linkTargets.
    targets.push_back(nullptr);
    tar_set_link_targets(handle, targets.data(), int(targets.size()) - 1);
}

// Collects the names to drop in any case, and their places only when these can be relied on. Each
// early return below leaves plan.byPlace false, which sends runDrop the slower way by name. An
// empty node list is valid: the plan then drops nothing, yet can still be by place.
void HCTarDiskModel::planDrop(const QList<VFNodePtr>& nodes, PlannedDrop& plan) const
{
    struct stat now;
    const QByteArray native = QFile::encodeName(document() ? document()->fileName() : QString());
    // Places are byte offsets into one exact file. Device, inode, size and modification time to
    // the nanosecond must match the file they were taken from; if another program changed the
    // archive, the offsets could cut through the middle of entries.
    bool placing = m_placesKnown && m_linkTargetsKnown && ::stat(native.constData(), &now) == 0
                   && now.st_dev == m_placesOf.st_dev && now.st_ino == m_placesOf.st_ino
                   && now.st_size == m_placesOf.st_size && now.st_mtim.tv_sec == m_placesOf.st_mtim.tv_sec
                   && now.st_mtim.tv_nsec == m_placesOf.st_mtim.tv_nsec;
    std::vector<std::pair<qint64, bool>> entries;  // index, folder
    // Names and entries grow together, so position i means the same item in both. A node with an
    // empty stored name has nothing to leave out.
    auto add = [&](QByteArray name, qint64 index, bool folder) {
        if (name.isEmpty())
            return;
        plan.names.push_back(std::move(name));
        entries.push_back({index, folder});
        // One entry without a known place, such as a folder with index -1, turns the whole plan to
        // the way by name; the two ways are not mixed.
        if (index < 0 || quint64(index) >= m_entryStarts.size())
            placing = false;
    };
    for (const VFNodePtr& node : nodes) {
        const HCEntryRecord* record = HCRecord(node.get());
        if (!record)
            continue;
        add(record->fullNameInTar(), record->index(), !record->isLeaf());
        // An item's partner is an entry of its own and must go with it, or the archive would keep
        // Mac data for a file that is gone.
        if (record->indexOfResFork() != -1)
            add(record->value(HCResForkNameKey).toString().toUtf8(), record->indexOfResFork(), false);
    }
    // These pointers lead into plan.names, which must therefore stay unchanged until the engine is
    // done with the plan.
    for (const QByteArray& name : plan.names)
        plan.pointers.push_back(name.constData());
    if (!placing)
        return;
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Positions are sorted instead of the entries themselves, because plan.pointers is still
    // addressed by the original position. The order by index is needed by the duplicate test
    // below, which looks only at the last place, and by the loops that step through places and
    // entries together.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return entries[a].first < entries[b].first; });
    for (std::size_t i : order) {
        const qint64 index = entries[i].first;
        if (!plan.places.empty() && plan.places.back().index == index)
            continue;  // a node named twice
        tar_entry_place place;
        place.index = index;
        // Starts are kept in blocks of 512 bytes: an entry that starts at block 3 with the next at
        // block 6 covers bytes 1536 up to 3072. The last entry has no successor and ends at
        // m_entriesEnd, which is already in bytes.
        place.start = int64_t(m_entryStarts[std::size_t(index)]) * 512;
        place.end = std::size_t(index) + 1 < m_entryStarts.size() ? int64_t(m_entryStarts[std::size_t(index) + 1]) * 512
                                                                  : m_entriesEnd;
        place.path = plan.pointers[i];
        place.folder = entries[i].second;
        plan.places.push_back(place);
    }
    // A dropped name stored at another index too: every entry of that name goes, by name.
    std::vector<quint32> droppedHashes;
    // Two different names may share a hash. Such a chance match does no harm: it only sends the
    // plan the way by name, where the names themselves decide.
    for (const tar_entry_place& place : plan.places)
        droppedHashes.push_back(storedNameHash(QByteArrayView(place.path)));
    std::sort(droppedHashes.begin(), droppedHashes.end());
    if (m_entryNameHashes.size() != m_entryStarts.size())
        return;
    std::size_t next = 0;
    // Places and entries are both in index order, so one step through them tells the dropped
    // entries from the kept ones. If "a" is stored at 2 and 7 and only 7 is to be dropped, the
    // hash at 2 matches and the plan stays by name, which removes both.
    for (std::size_t i = 0; i < m_entryNameHashes.size(); ++i) {
        if (next < plan.places.size() && plan.places[next].index == qint64(i)) {
            ++next;
            continue;
        }
        if (std::binary_search(droppedHashes.begin(), droppedHashes.end(), m_entryNameHashes[i]))
            return;
    }
    plan.placesEnd = m_entriesEnd;
    plan.byPlace = true;
}

// Answers 1 on success. The plan may change here: followPlaces later reads byPlace to know how the
// copy was really made, so the same plan object must be passed to both.
int HCTarDiskModel::runDrop(_tar* handle, PlannedDrop& plan)
{
    if (plan.byPlace) {
        if (!tar_modify_start(handle))
            return 0;
        const int result = tar_delete_at(handle, plan.places.data(), plan.places.size(), plan.placesEnd);
        // -1 means that the engine did not take the places. The rewrite has already been started
        // at this point, so tar_modify carries it on by name, while the way below leaves the start
        // to tar_delete_files. Clearing byPlace makes followPlaces forget the old places.
        if (result != -1)
            return result;
        plan.byPlace = false;
        return tar_modify(handle, plan.pointers.data(), nullptr, int(plan.pointers.size()));
    }
    return tar_delete_files(handle, plan.pointers.data(), int(plan.pointers.size()));
}

// Must run after the commit, since it ends by recording the stat of the new archive. `entries` is
// the number the archive should now hold; whenever the places do not add up to it they are
// forgotten, which costs speed in the next edit but no correctness.
void HCTarDiskModel::followPlaces(const PlannedDrop& plan, qint64 entries, const AppendedPlaces* appended)
{
    if (!plan.byPlace) {
        forgetPlaces();
        return;
    }
    // Each kept entry moves down by the entries left out before it.
    int64_t shift = 0;  // blocks
    std::size_t next = 0;
    std::size_t kept = 0;
    // With starts 0, 3, 5, 9 and the end at block 12, dropping index 1 removes two blocks: the
    // starts become 0, 3, 7 and the end moves from byte 6144 to 5120.
    for (std::size_t i = 0; i < m_entryStarts.size(); ++i) {
        if (next < plan.places.size() && plan.places[next].index == qint64(i)) {
            shift += (plan.places[next].end - plan.places[next].start) / 512;
            ++next;
            continue;
        }
        // The lists are closed up in place. `kept` is never ahead of i, so no value is overwritten
        // before it has been read.
        m_entryNameHashes[kept] = m_entryNameHashes[i];
        m_entryStarts[kept++] = quint32(int64_t(m_entryStarts[i]) - shift);
    }
    m_entryStarts.resize(kept);
    m_entryNameHashes.resize(kept);
    m_entriesEnd -= shift * 512;
    const QByteArray native = QFile::encodeName(document() ? document()->fileName() : QString());
    int64_t expectedSize = -1;
    if (appended) {
        // Noted while they were written: nothing is read back.
        const int64_t base = m_entriesEnd;
        // Starts are stored as 32-bit block numbers, which reach 2 TiB; an archive beyond that
        // goes on without places. The counts must agree as well, or an index would lead to another
        // entry's blocks.
        if (qint64(kept + appended->starts.size()) != entries || appended->starts.size() != appended->nameHashes.size()
            || (base + appended->end) / 512 > int64_t(UINT32_MAX)) {
            forgetPlaces();
            return;
        }
        for (std::size_t i = 0; i < appended->starts.size(); ++i) {
            // Noted starts count from the first added entry, so the end of the kept ones is added:
            // with base 5120, starts of 0 and 1024 become blocks 10 and 12.
            m_entryStarts.push_back(quint32((base + appended->starts[i]) / 512));
            m_entryNameHashes.push_back(appended->nameHashes[i]);
        }
        m_entriesEnd = base + appended->end;
        expectedSize = base + appended->fileEnd;
    } else if (qint64(kept) < entries) {
        // Only the added entries' headers are read.
        std::vector<int64_t> added;
        std::vector<std::string> addedPaths;
        int64_t end = 0;
        // Reading begins where the kept entries end. Unlike the noted starts, these offsets count
        // from the beginning of the file, so no base is added to them.
        if (!tar_entry_starts_from(native.constData(), m_entriesEnd, &added, &addedPaths, &end)
            || qint64(kept + added.size()) != entries || end / 512 > int64_t(UINT32_MAX)) {
            forgetPlaces();
            return;
        }
        for (std::size_t i = 0; i < added.size(); ++i) {
            m_entryStarts.push_back(quint32(added[i] / 512));
            m_entryNameHashes.push_back(storedNameHash(addedPaths[i]));
        }
        m_entriesEnd = end;
    }
    // The stat replaces the one planDrop compares with, so that the next edit accepts the file
    // just written. When the size was foretold from the bytes written, a different size means that
    // the noted places do not describe this file.
    if (qint64(m_entryStarts.size()) != entries || ::stat(native.constData(), &m_placesOf) != 0
        || (expectedSize >= 0 && m_placesOf.st_size != expectedSize))
        forgetPlaces();
}

// Frees the handle as well, so anything still needed from it, such as errno or the flags for
// afterEndText, has to be read before this call.
void HCTarDiskModel::discardEdit(_tar* handle)
{
    tar_modify_end(handle, 0);
    tar_free(handle);
}

// Answers -1 for a plain archive or when there are no preferences. The preference is limited to
// the engine's range by engineLevel, so a stored value out of range does no harm.
int HCTarDiskModel::preferredLevel() const
{
    HCModelPreferences* prefs = preferences();
    if (!prefs || m_kind == TAR_FILTER_PLAIN)
        return -1;
    return engineLevel(m_kind, m_kind == TAR_FILTER_BZIP  ? prefs->tarBzipCompressionLevel()
                               : m_kind == TAR_FILTER_LZW ? prefs->tarUnixCompressionLevel()
                                                          : prefs->tarGzipCompressionLevel());
}

bool HCTarDiskModel::createNewArchive(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // Written beside the target and moved over it when complete, so that a
    // failure leaves whatever stood there, and another name of that file
    // keeps its bytes. A symbolic link there leads to the file replaced, as
    // it does for every later change.
    char* resolved = ::realpath(native.constData(), nullptr);
    // realpath follows symbolic links, so the link stays and its target is replaced. It fails for
    // a path that does not exist yet; the given path is then used as it is.
    const QByteArray target = resolved ? QByteArray(resolved) : native;
    std::free(resolved);
    // The temporary file lies in the target's own folder because rename replaces a file in one
    // step only within one file system.
    QByteArray temporary = target + ".XXXXXX";
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    // The mask can be read only by setting it, so it is put back at once. mkstemp makes files with
    // mode 0600; the chmod below gives the mode a new file would normally have, such as 0644 with
    // a mask of 022.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (!writeEmptyArchive(temporary, m_kind, preferredLevel()) || ::chmod(temporary.constData(), 0666 & ~mask) != 0
        || ::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        errno = error;
        return false;
    }
    // No entries, no links: the first add places what it appends.
    forgetPlaces();
    m_linkTargets.clear();
    // An empty set marked as known lets handLinkTargets say "no links" instead of "unknown" at the
    // first add.
    m_linkTargetsKnown = true;
    // Only a plain archive has its entries at fixed offsets in the file. The stat is the one
    // planDrop will compare with.
    m_placesKnown = m_kind == TAR_FILTER_PLAIN && ::stat(native.constData(), &m_placesOf) == 0;
    return true;
}

// True means that a walk is open, whether begun now or earlier, and that archiveFiles or
// abandonArchiving must end it. On false no handle stays open and the request can go through
// archiveFiles, which meets a damaged archive or other data after the end again and reports it.
bool HCTarDiskModel::beginAddWhileWalking()
{
    if (m_walkAdd)
        return true;
    HCModelDocument* document = this->document();
    HCTreeModel* tree = treeModel();
    if (!document || document->reportsToDocument() || !m_damage.isEmpty() || m_joinedAfterEnd || !m_afterEndRefusal.isEmpty()
        || numberOfEntries() != 0
        || !tree || !tree->root() || tree->root()->numberOfChildren() != 0 || isDocumentClosing()
        || isDocumentCancelling())
        return false;
    const QVariantMap parameters = document->fileParameters();
    // appendWalkedItem writes no partners, so a request that keeps Mac contents has to go through
    // appendNewItems.
    if (parameters.value(HCPreserveMacKey).toBool())
        return false;
    const int level = parameters.contains(HCCompressionLevelKey)
        ? engineLevel(m_kind, parameters.value(HCCompressionLevelKey).toInt())
        : preferredLevel();
    auto walk = std::make_unique<WalkAdd>();
    walk->archive = QFile::encodeName(document->fileName());
    struct stat st;
    if (::stat(walk->archive.constData(), &st) != 0)
        return false;
    walk->wasEmpty = st.st_size == 0;
    // Whatever goes wrong here, the usual way meets it again and says so.
    auto giveUp = [&] {
        if (walk->wasEmpty)
            (void)::truncate(walk->archive.constData(), 0);
        return false;
    };
    if (walk->wasEmpty && !writeEmptyArchive(walk->archive, m_kind, level))
        return giveUp();
    // Writing the empty archive changed the file, so the recorded stat no longer fits it. With no
    // entries listed the places still hold and a new stat is enough; otherwise they are forgotten.
    if (walk->wasEmpty && m_placesKnown
        && (!m_entryStarts.empty() || ::stat(walk->archive.constData(), &m_placesOf) != 0))
        forgetPlaces();
    bool failedReset = false;
    walk->handle = openForEdit(TAR_MODE_DELETE, level, &failedReset);
    if (!walk->handle)
        return giveUp();
    // Nothing is left out: the copy keeps what little the archive holds.
    // That is nothing to lose, so the copy takes its place unflushed, as
    // peers write a new archive.
    tar_set_commit_sync(walk->handle, 0);
    planDrop({}, walk->plan);
    if (runDrop(walk->handle, walk->plan) != 1) {
        discardEdit(walk->handle);
        return giveUp();
    }
    // Later positions are measured from this count, so the first added entry starts at 0 wherever
    // the engine's own counter stands.
    walk->writtenAtStart = tar_bytes_written(walk->handle);
    // Comes after the last step that can fail, so giveUp has no processing state to undo. From
    // here on undoAddWhileWalking or finishAddWhileWalking must clear it.
    setProcessingDocument(true);
    resetProgress(0);
    // Registered for the whole walk, so runEngineCall finds the handle present for each item. It
    // has to be reset before the handle is freed.
    walk->active.emplace(walk->handle, this);
    m_walkAdd = std::move(walk);
    return true;
}

// The view leads to the handle's current header and holds no copy, so it must be used before the
// next entry is written. Only a folder's record is changed; a file keeps its name.
QByteArrayView HCTarDiskModel::keepStoredName(_tar* handle, HCEntryRecord& record)
{
    // The handle still holds the header it wrote: the name as a listing
    // reads it, which for a folder need not end in "/" (when only the name
    // without it fits the header).
    const QByteArrayView written(tar_header_get_pathname(handle));
    if (!record.isLeaf() && record.fullNameInTar() != written)
        record.setFullNameInTar(written.toByteArray());
    return written;
}

// False ends the walk for one of two reasons. A failure sets `failed` with its path and errno,
// which finishAddWhileWalking reports; a cancel leaves `failed` unset, so the add is undone
// without a message.
bool HCTarDiskModel::appendWalkedItem(const HCDiskItem& item, const QByteArray& storedName, HCEntryRecord& record,
                                      quint64 requestBytes)
{
    if (!m_walkAdd || m_walkAdd->failed || isDocumentClosing() || isDocumentCancelling())
        return false;
    WalkAdd& walk = *m_walkAdd;
    // The total grows with the walk.
    setTotalBytes(requestBytes);
    const qint64 now = TimeSource::milliseconds();
    if (walk.lastStatus < 0 || now - walk.lastStatus >= 100) {
        walk.lastStatus = now;
        offerStatusInfo(tr("Archiving: %1").arg(item.name));
    }
    QByteArray path;
    const char* name = item.nativeName.constData();
    // Without an open folder the item is reached by its full path. `path` is declared outside this
    // block because `name` points into it until the append is done.
    if (item.folder == AT_FDCWD) {
        path = QFile::encodeName(item.path);
        name = path.constData();
    }
    if (S_ISDIR(item.st.st_mode) && !folderCanBeListed(item.folder, name)) {
        walk.failed = true;
        walk.error = errno;
        walk.failedPath = item.path;
        return false;
    }
    auto append = [&] {
        // A file the walk could not open is tried again, to tell why.
        if (S_ISREG(item.st.st_mode) && item.fd == -1)
            return tar_append_file_at(walk.handle, item.folder, name, storedName.constData());
        // Hands over the stat and the descriptor the walk already has, so the item need not be
        // looked up again.
        return tar_append_described_at(walk.handle, item.folder, name, &item.st, item.fd, storedName.constData());
    };
    // Taken before the append, as the entry's first byte: 0 for the first item, and for a later
    // one the bytes written for those before it.
    const int64_t start = tar_bytes_written(walk.handle) - walk.writtenAtStart;
    const std::optional<int> appended = runEngineCall(walk.handle, record.sizeNumber() > kLargeItem, append);
    if (!appended)
        return false;
    if (*appended != 1) {
        walk.failed = true;
        walk.error = errno;
        walk.failedPath = item.path;
        return false;
    }
    const QByteArrayView written = keepStoredName(walk.handle, record);
    // When the copy was made by name followPlaces forgets the places anyway, so none are noted.
    // The hash is taken from the name as stored, which for a folder may differ from the name asked
    // for.
    if (walk.plan.byPlace) {
        walk.appended.starts.push_back(start);
        walk.appended.nameHashes.push_back(storedNameHash(written));
    }
    record.isLeaf() ? ++walk.files : ++walk.folders;
    record.setIndex(walk.index++);
    record.setIndexOfResFork(-1);
    return true;
}

// Requires an open walk. Taking m_walkAdd out first means that isAddingWhileWalking is false while
// the rest is undone. The registration ends before discardEdit frees the handle, so progress
// cannot look up a handle that is gone.
void HCTarDiskModel::undoAddWhileWalking()
{
    const std::unique_ptr<WalkAdd> walk = std::move(m_walkAdd);
    walk->active.reset();
    discardEdit(walk->handle);
    // An empty file stays empty: nothing of a failed first add remains.
    if (walk->wasEmpty)
        (void)::truncate(walk->archive.constData(), 0);
    if (!isDocumentClosing())
        HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
    setProcessingDocument(false);
}

void HCTarDiskModel::abandonArchiving()
{
    if (m_walkAdd)
        undoAddWhileWalking();
}

// Ends the walk on each path: a failure or a cancel goes through undoAddWhileWalking, while a
// commit, successful or not, ends the handle here. `walk` refers into m_walkAdd and must not be
// used once that is gone.
void HCTarDiskModel::finishAddWhileWalking()
{
    WalkAdd& walk = *m_walkAdd;
    if (walk.failed) {
        // The message is made before the undo, which destroys the walk that holds the path and the
        // error.
        const QString message = withReason(tr("An error occurred while archiving file \"%1\".").arg(tildePath(walk.failedPath)),
                                           walk.error);
        undoAddWhileWalking();
        failOperation(message);
        return;
    }
    // Nothing was taken: the archive stays as it was.
    if (isDocumentClosing() || isDocumentCancelling() || walk.index == 0) {
        undoAddWhileWalking();
        return;
    }
    _tar* handle = walk.handle;
    walk.active.reset();
    // Taken before the end blocks are written, this is where the next add would place its first
    // entry. fileEnd is taken after them and foretells the size of the whole file for
    // followPlaces.
    walk.appended.end = tar_bytes_written(handle) - walk.writtenAtStart;
    if (!tar_append_eof(handle)) {
        const QString message = withReason(tr("An error occurred while archiving files."), errno);
        undoAddWhileWalking();
        failOperation(message);
        return;
    }
    walk.appended.fileEnd = tar_bytes_written(handle) - walk.writtenAtStart;
    // tar_modify_end ends the edit even when it fails, so the branch below only frees the handle.
    // Calling undoAddWhileWalking there would end the edit a second time.
    if (tar_modify_end(handle, 1) != 1) {
        const int error = errno;
        const QString archiveName = QFileInfo(document()->fileName()).fileName();
        walk.handle = nullptr;
        tar_free(handle);
        const QString message =
            withReason(tr("Cannot save the changed archive \"%1\"; it is left as it was.").arg(archiveName), error);
        m_walkAdd.reset();
        if (!isDocumentClosing())
            HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
        setProcessingDocument(false);
        failOperation(message);
        return;
    }
    m_editCommitted = true;
    // The kept plain stream was decoded from the archive that has just been replaced.
    forgetPlainCopy();
    followPlaces(walk.plan, walk.index, &walk.appended);
    followDroppedEntries(handle);
    tar_free(handle);
    // The archive had no entries when the walk began, so the walk's index is the number of all its
    // entries now.
    setNumberOfEntries(walk.index);
    setNumberOfFiles(numberOfFiles() + walk.files);
    setNumberOfFolders(numberOfFolders() + walk.folders);
    m_walkAdd.reset();
    HCTreeModel* tree = treeModel();
    const quint64 added = tree ? tree->totalBytes() : 0;
    setTotalBytes(added);
    showProgressComplete(added);
    HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
    setProcessingDocument(false);
}

void HCTarDiskModel::archiveFiles(const QStringList& fileNames, const QList<HCNewNode>& nodes,
                                  const QList<VFNodePtr>& overwrittenNodes)
{
    // Cleared first, so that lastEditCommitted does not answer for an earlier edit when this one
    // returns early.
    m_editCommitted = false;
    if (m_walkAdd) {
        finishAddWhileWalking();
        return;
    }
    if (fileNames.isEmpty() || isDocumentClosing() || isDocumentCancelling())
        return;
    // The plug-in's archive jobs always write a new archive.
    if (document()->reportsToDocument()) {
        archiveFilesIntoNewArchive(fileNames, nodes);
        return;
    }
    HCModelDocument* document = this->document();
    const QString archivePath = document->fileName();
    const QString archiveName = QFileInfo(archivePath).fileName();
    if (!m_damage.isEmpty()) {
        failOperation(tr("Cannot add files to archive \"%1\": it is damaged or incomplete.").arg(archiveName));
        return;
    }
    if (m_joinedAfterEnd || !m_afterEndRefusal.isEmpty()) {
        failOperation(m_joinedAfterEnd ? joinedAfterEndText(archiveName) : m_afterEndRefusal);
        return;
    }
    setProcessingDocument(true);
    HCTreeModel* tree = treeModel();
    // Progress runs in two parts: first the copy of the old contents, measured by this size, then
    // the new items with a total of their own.
    const quint64 contents = tree && tree->root() ? HCRecord(tree->root())->sizeNumber() : 0;
    resetProgress(contents);
    const qint64 entries = numberOfEntries();
    const qint64 files = numberOfFiles();
    const qint64 folders = numberOfFolders();
    const QVariantMap parameters = document->fileParameters();
    const bool preserveMac = parameters.value(HCPreserveMacKey).toBool();
    const int level = parameters.contains(HCCompressionLevelKey)
        ? engineLevel(m_kind, parameters.value(HCCompressionLevelKey).toInt())
        : preferredLevel();
    HCPerformOnMainThread(this, [this] { setStatusInfo(tr("Preserving archive contents...")); }, false);

    const QByteArray native = QFile::encodeName(archivePath);
    struct stat st;
    const bool wasEmpty = ::stat(native.constData(), &st) == 0 && st.st_size == 0;
    // Puts back the counts and the empty file for both a cancel and a failure. `fail` adds the
    // message, so a cancel stays silent.
    auto restore = [&] {
        setNumberOfEntries(entries);
        setNumberOfFiles(files);
        setNumberOfFolders(folders);
        // An empty file stays empty: nothing of a failed first add remains.
        if (wasEmpty)
            ::truncate(native.constData(), 0);
        if (!isDocumentClosing())
            HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
        setProcessingDocument(false);
    };
    auto fail = [&](const QString& message) {
        restore();
        failOperation(message);
    };
    // An empty file becomes a valid empty archive first, so that every add
    // goes through the same rewrite.
    if (wasEmpty && !writeEmptyArchive(native, m_kind, level)) {
        fail(withReason(tr("Cannot open archive \"%1\" for writing.").arg(archiveName), errno));
        return;
    }
    // The first write changed the file's size and time. The places of an archive without entries
    // still hold, so only the stat is renewed.
    if (wasEmpty && m_placesKnown && (!m_entryStarts.empty() || ::stat(native.constData(), &m_placesOf) != 0))
        forgetPlaces();
    bool failedReset = false;
    _tar* handle = openForEdit(TAR_MODE_DELETE, level, &failedReset);
    if (!handle) {
        fail(withReason(tr("Cannot open archive \"%1\" for writing.").arg(archiveName), errno));
        return;
    }

    PlannedDrop plan;
    planDrop(overwrittenNodes, plan);
    const std::optional<int> copied = runEngineCall(handle, contents > kLargeItem, [&] { return runDrop(handle, plan); });
    if (!copied) {
        discardEdit(handle);
        restore();
        return;
    }
    if (*copied != 1) {
        const int error = errno;
        // Read before discardEdit frees the handle. The refusal is kept in m_afterEndRefusal, so
        // the next change is turned down at the start without copying the archive again.
        const QString refusal = afterEndText(handle, archiveName);
        discardEdit(handle);
        if (!refusal.isEmpty())
            m_afterEndRefusal = refusal;
        fail(!refusal.isEmpty() ? refusal
                                : withReason(tr("An error occurred while preserving archive contents."), error));
        return;
    }
    showProgressComplete(contents);
    resetProgress(tree ? tree->totalBytes() : 0);

    // The new entries follow the ones kept.
    qint64 index = entries - qint64(tar_dropped_entries(handle).size());
    qint64 fileCount = files;
    qint64 folderCount = folders;
    const AppendFailure appended = appendNewItems(handle, fileNames, nodes, preserveMac, index, fileCount, folderCount);
    if (appended.cancelled) {
        discardEdit(handle);
        restore();
        return;
    }
    if (!appended.failedPath.isEmpty()) {
        discardEdit(handle);
        fail(withReason(appended.partner
                            ? tr("An error occurred while preserving Mac contents for file \"%1\".")
                                  .arg(tildePath(appended.failedPath))
                            : tr("An error occurred while archiving file \"%1\".").arg(tildePath(appended.failedPath)),
                        appended.error));
        return;
    }
    if (!tar_append_eof(handle)) {
        const int error = errno;
        discardEdit(handle);
        fail(withReason(tr("An error occurred while archiving files."), error));
        return;
    }
    const int committed = tar_modify_end(handle, 1);
    const int commitError = errno;
    if (committed != 1) {
        tar_free(handle);
        fail(withReason(tr("Cannot save the changed archive \"%1\"; it is left as it was.").arg(archiveName), commitError));
        return;
    }
    m_editCommitted = true;
    forgetPlainCopy();
    // No places were noted during this add, so followPlaces reads the headers of the added entries
    // from the end of the new archive.
    followPlaces(plan, index);
    // The new nodes are not in the tree yet: only the old ones move.
    followDroppedEntries(handle);
    tar_free(handle);
    setNumberOfEntries(index);
    // The counts are read again because followDroppedEntries has lowered them. With 5 files, one
    // replaced and two added, fileCount is 7 and the count now 4, which makes 4 + (7 - 5) = 6.
    setNumberOfFiles(numberOfFiles() + (fileCount - files));
    setNumberOfFolders(numberOfFolders() + (folderCount - folders));
    const quint64 added = tree ? tree->totalBytes() : 0;
    showProgressComplete(added);
    HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
    setProcessingDocument(false);
}

// Pairs fileNames and nodes by position and moves the three counters on as entries are written. It
// stops at the first problem: `cancelled` is set, or failedPath names the item. Entries already
// written stay in the handle, so the caller must discard it then.
HCTarDiskModel::AppendFailure HCTarDiskModel::appendNewItems(_tar* handle, const QStringList& fileNames,
                                                             const QList<HCNewNode>& nodes, bool preserveMac,
                                                             qint64& index, qint64& fileCount, qint64& folderCount)
{
    AppendFailure outcome;
    // Where the walk found each item: its folder is looked up once for all
    // the items in it, not once per item.
    auto* tarTree = qobject_cast<HCTarTreeModel*>(treeModel());
    const std::vector<HCTarTreeModel::AddedSource>* sources = tarTree ? &tarTree->addedSources() : nullptr;
    // Sources are matched to the items by position. If the numbers differ they could name the
    // wrong file, so the full paths are used instead.
    if (sources && sources->size() != std::size_t(fileNames.size()))
        sources = nullptr;
    QByteArray openFolderPath;
    int openFolder = -1;
    auto closeFolder = [&] {
        if (openFolder != -1)
            ::close(openFolder);
        openFolder = -1;
    };
    // Progress reaches this model for the whole run, not per item.
    const ActiveHandle active(handle, this);
    qint64 lastStatus = -1;
    for (qsizetype i = 0; i < nodes.size() && i < fileNames.size(); ++i) {
        if (isDocumentClosing() || isDocumentCancelling()) {
            outcome.cancelled = true;
            break;
        }
        const QString& path = fileNames.at(i);
        HCEntryRecord* record = HCRecord(nodes.at(i).node.get());
        QByteArray name = record->fullNameInTar();
        while (name.endsWith('/'))
            name.chop(1);
        // A line a tenth of a second is more than the status shows.
        const qint64 now = TimeSource::milliseconds();
        if (lastStatus < 0 || now - lastStatus >= 100) {
            lastStatus = now;
            offerStatusInfo(tr("Archiving: %1").arg(record->name()));
        }
        const HCTarTreeModel::AddedSource* source = sources ? &(*sources)[std::size_t(i)] : nullptr;
        QByteArray diskPath;
        // The folder is opened again only when it changes, so neighbouring items from one folder
        // share a descriptor.
        if (source && source->folder != openFolderPath) {
            closeFolder();
            openFolderPath = source->folder;
            openFolder = ::open(openFolderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        // From here on an empty diskPath means "by the open folder", and a filled one means "by
        // full path". A folder that could not be opened falls back to the path, whose own error
        // then reaches the user.
        if (!source || openFolder == -1)
            diskPath = QFile::encodeName(path);
        if (!record->isLeaf()
            && !folderCanBeListed(diskPath.isEmpty() ? openFolder : AT_FDCWD,
                                  diskPath.isEmpty() ? source->name.constData() : diskPath.constData())) {
            outcome.error = errno;
            outcome.failedPath = path;
            break;
        }
        auto append = [&] {
            if (diskPath.isEmpty() && source->type == S_IFREG)
                return tar_append_regular_file_at(handle, openFolder, source->name.constData(), name.constData());
            if (diskPath.isEmpty())
                return tar_append_file_at(handle, openFolder, source->name.constData(), name.constData());
            return tar_append_file(handle, diskPath.constData(), name.constData());
        };
        const std::optional<int> appended = runEngineCall(handle, record->sizeNumber() > kLargeItem, append);
        if (!appended) {
            outcome.cancelled = true;
            break;
        }
        if (*appended != 1) {
            outcome.error = errno;
            outcome.failedPath = path;
            break;
        }
        // Done before the partner is written, while the handle still holds this item's header; the
        // partner's name is then built from the name really stored.
        keepStoredName(handle, *record);
        record->isLeaf() ? ++fileCount : ++folderCount;
        const qint64 itemIndex = index++;
        qint64 partnerIndex = -1;
        bool isLink = false;
        if (preserveMac) {
            struct stat item;
            isLink = source ? source->type == S_IFLNK
                            : ::lstat(QFile::encodeName(path).constData(), &item) == 0 && S_ISLNK(item.st_mode);
        }
        // A symbolic link gets no partner. Its type comes from the walk when known, else from
        // lstat, which looks at the link itself and not at what it leads to.
        if (preserveMac && !isLink) {
            const std::unique_ptr<VFAppleDouble> codec = VFAppleDouble::appleDoubleWithFilePath(path);
            const std::optional<QByteArray> data = codec
                ? codec->headerDataForEntryIDs({VFAppleDouble::kFinderInfoID, VFAppleDouble::kResourceForkID})
                : std::nullopt;
            if (data && !data->isEmpty()) {
                const HCTarPartnerFile file(*data, scratchFolder());
                const QByteArray partner = partnerName(record->fullNameInTar());
                // An empty path means that the partner's data could not be put in a file; it
                // counts as a failed append, so Mac data is not left out unnoticed.
                const int written = file.path().isEmpty()
                    ? 0 : tar_append_file(handle, file.path().constData(), partner.constData());
                if (written != 1) {
                    outcome.error = errno;
                    outcome.failedPath = path;
                    outcome.partner = true;
                    break;
                }
                partnerIndex = index++;
                record->setValue(HCResForkNameKey, QString::fromUtf8(partner));
            }
        }
        // Set last, so an item whose partner failed gets no index. A partner follows its item
        // directly: item 4 has its partner at 5, or -1 without one.
        record->setIndex(itemIndex);
        record->setIndexOfResFork(partnerIndex);
    }
    // Reached after a break too, so the descriptor is closed and the sources are released on
    // failure and cancel alike.
    closeFolder();
    if (tarTree)
        tarTree->releaseAddedSources();
    return outcome;
}

void HCTarDiskModel::archiveFilesIntoNewArchive(const QStringList& fileNames, const QList<HCNewNode>& nodes)
{
    if (fileNames.isEmpty() || isDocumentCancelling())
        return;
    setProcessingDocument(true);
    HCTreeModel* tree = treeModel();
    resetProgress(tree ? tree->totalBytes() : 0);
    const QString target = document()->fileName();
    const QFileInfo targetInfo(target);
    const QString folder = targetInfo.absolutePath();
    const QString archiveName = targetInfo.fileName();
    const QVariantMap parameters = document()->fileParameters();
    const bool preserveMac = parameters.value(HCPreserveMacKey).toBool();
    const int level = parameters.contains(HCCompressionLevelKey)
        ? engineLevel(m_kind, parameters.value(HCCompressionLevelKey).toInt())
        : preferredLevel();

    // What the engine writes there is recorded as it appears; taking the
    // folder back removes only that, and what the user put there meanwhile
    // comes out beside it.
    std::shared_ptr<VFWorkFolder> workFolder;
    // Shared by success, cancel and failure. Until WorkFolders::make has succeeded workFolder is
    // empty and there is nothing to take back.
    auto finish = [&] {
        if (workFolder)
            workFolder->takeBack();
        HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
        setProcessingDocument(false);
    };
    auto fail = [&](const QString& message) {
        finish();
        failOperation(message);
    };

    workFolder = WorkFolders::make(folder);
    if (!workFolder) {
        fail(withReason(tr("Can't open archive."), errno));
        return;
    }
    const QByteArray built = WorkFolders::nativePath(*workFolder) + '/' + QFile::encodeName(archiveName);
    _tar* handle = tar_new(built.constData(), m_kind);
    if (!handle) {
        fail(withReason(tr("Can't open archive."), errno));
        return;
    }
    // The engine reads the level when it opens the archive.
    if (level >= 0)
        tar_set_filter_compression(handle, level);
    tar_set_callbackfunc(handle, callbackfunc);
    const bool opened = tar_reset(handle, TAR_MODE_CREATE, TAR_OPT_LONG_NAMES | TAR_OPT_KEEP_EXISTING);
    // Saved at once, since adopting the file may change errno before `opened` is looked at. The
    // file is adopted even when the reset failed, so that a half-made one goes with the folder.
    const int openError = errno;
    // The engine made the file by its path just now.
    workFolder->adopt(QFile::encodeName(archiveName).toStdString());
    if (!opened) {
        tar_free(handle);
        fail(withReason(tr("Can't open archive."), openError));
        return;
    }
    qint64 index = 0;
    qint64 files = 0;
    qint64 folders = 0;
    const AppendFailure appended = appendNewItems(handle, fileNames, nodes, preserveMac, index, files, folders);
    if (appended.cancelled) {
        tar_set_cancel(handle, 1);
        tar_free(handle);
        finish();
        return;
    }
    if (!appended.failedPath.isEmpty()) {
        tar_set_cancel(handle, 1);
        tar_free(handle);
        fail(withReason(appended.partner
                            ? tr("Error writing resource for file \"%1\" in archive.").arg(tildePath(appended.failedPath))
                            : tr("Can't write file %1 in archive %2").arg(tildePath(appended.failedPath), tildePath(target)),
                        appended.error));
        return;
    }
    // The close is part of the success test, because buffered data may fail to be written only
    // then. The link targets are taken from the handle before it is freed.
    const bool written = tar_append_eof(handle) && tar_close(handle);
    const int error = errno;
    std::set<std::string> linkTargets = tar_copy_link_targets(handle);
    tar_free(handle);
    if (!written) {
        fail(withReason(tr("Can't write archive %1").arg(tildePath(target)), error));
        return;
    }
    // Moves the finished archive out of the work folder, which `finish` takes back afterwards. The
    // order matters: taking the folder back first would remove the archive with it.
    const QString placed = HCMoveToFreeNumberedName(QFile::decodeName(built), folder, archiveName);
    if (placed.isEmpty()) {
        fail(withReason(tr("Can't move the new archive into %1").arg(tildePath(folder)), errno));
        return;
    }
    m_editCommitted = true;
    m_linkTargets = std::move(linkTargets);
    m_linkTargetsKnown = true;
    setNumberOfEntries(index);
    setNumberOfFiles(files);
    setNumberOfFolders(folders);
    const quint64 total = totalBytes();
    showProgressComplete(total);
    finish();
}

// Deleting is the same rewrite as an add, with nothing appended: the planned entries are left out,
// the end blocks follow, and the copy replaces the archive. The counts change only after the
// commit, so a cancel or a failure has none to put back.
void HCTarDiskModel::deleteFilesForNodes(const QList<VFNodePtr>& nodes)
{
    m_editCommitted = false;
    if (isDocumentClosing() || isDocumentCancelling())
        return;
    const QString archiveName = QFileInfo(document()->fileName()).fileName();
    if (!m_damage.isEmpty()) {
        failOperation(tr("Cannot delete files in archive \"%1\": it is damaged or incomplete.").arg(archiveName));
        return;
    }
    if (m_joinedAfterEnd || !m_afterEndRefusal.isEmpty()) {
        failOperation(m_joinedAfterEnd ? joinedAfterEndText(archiveName) : m_afterEndRefusal);
        return;
    }
    setProcessingDocument(true);
    HCTreeModel* tree = treeModel();
    const quint64 contents = tree && tree->root() ? HCRecord(tree->root())->sizeNumber() : 0;
    resetProgress(contents);
    const int level = preferredLevel();
    HCPerformOnMainThread(this, [this] { setStatusInfo(tr("Deleting files...")); }, false);
    auto finish = [&] {
        if (!isDocumentClosing())
            HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
        setProcessingDocument(false);
    };
    bool failedReset = false;
    _tar* handle = openForEdit(TAR_MODE_DELETE, level, &failedReset);
    if (!handle) {
        finish();
        failOperation(withReason(tr("Cannot open archive \"%1\" for deleting.").arg(archiveName), errno));
        return;
    }
    PlannedDrop plan;
    planDrop(nodes, plan);
    const std::optional<int> copied = runEngineCall(handle, contents > kLargeItem, [&] { return runDrop(handle, plan); });
    if (!copied) {
        discardEdit(handle);
        finish();
        return;
    }
    // The end blocks are written only if the copy succeeded; either failure takes the same way
    // out.
    if (*copied != 1 || !tar_append_eof(handle)) {
        const int error = errno;
        const QString refusal = afterEndText(handle, archiveName);
        discardEdit(handle);
        finish();
        if (!refusal.isEmpty())
            m_afterEndRefusal = refusal;
        failOperation(!refusal.isEmpty() ? refusal
                                         : withReason(tr("An error occurred while deleting files in archive."), error));
        return;
    }
    const int committed = tar_modify_end(handle, 1);
    if (committed != 1) {
        const int error = errno;
        tar_free(handle);
        finish();
        failOperation(withReason(tr("An error occurred while deleting files in archive."), error));
        return;
    }
    m_editCommitted = true;
    forgetPlainCopy();
    // No entry is added, so the expected number is the old one less the dropped places. If the
    // drop went by name this number is not used, as followPlaces forgets the places at once.
    followPlaces(plan, qint64(m_entryStarts.size()) - qint64(plan.places.size()));
    followDroppedEntries(handle);
    // Folders the archive only implied go with what was deleted below them.
    qint64 implied = 0;
    // followDroppedEntries can count only what had an entry. A folder with a negative index has
    // none and is counted here: deleting one such folder with two more below it lowers the folder
    // count by 3.
    for (const VFNodePtr& node : nodes) {
        const HCEntryRecord* record = HCRecord(node.get());
        if (record && !record->isLeaf() && record->index() < 0)
            ++implied;
        implied += impliedFoldersBelow(node.get());
    }
    // Kept at zero or above, because nodes that lie within one another would have their implied
    // folders counted twice.
    setNumberOfFolders(std::max<qint64>(0, numberOfFolders() - implied));
    tar_free(handle);
    showProgressComplete(contents);
    finish();
}

void HCTarDiskModel::showProgressComplete(quint64 bytes)
{
    setProgressDone(100);
    // The text is made on the calling thread and captured by value, so it does not depend on
    // `bytes` still existing when the main thread runs the call.
    HCPerformOnMainThread(this, [this, line = tr("%1 of %2").arg(stringForSize(bytes), stringForSize(bytes))] {
        setProgressInfo(line);
    }, false);
}
