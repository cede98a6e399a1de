/*
 * Reads, writes and removes an item's resource fork and Finder information, trying the extended
 * attribute first and the AppleDouble sidecar second. Lookups of one entry go through SidecarFile,
 * which parses the descriptors and then fetches just that entry. Changes go through loadSidecar,
 * which takes in the other entries too, so that a rewrite keeps them. Nonempty writes meet in
 * store, where the attribute backend's error decides which place is used. Nothing is cached
 * between calls, so each one sees the disk as it is then.
 */
#include "MacMetadata.h"

#include "AppleDoubleImage.h"
#include "ExtendedAttributes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MacMetadata {
namespace {

// A fork is under 4 GiB; a sidecar adds little more than its header.
constexpr qint64 kMaxSidecarSize = (qint64(1) << 32) + (1 << 20);

// The state decides what a writer may do: Missing lets it create the file, Valid lets it rewrite
// or remove the file, Foreign forbids both.
enum class SidecarState { Missing, Valid, Foreign };

struct Sidecar {
    SidecarState state = SidecarState::Missing;
    QList<AppleDouble::Entry> entries;
};

// Moves all the bytes with read or write, whatever their chunks and signals.
template <typename Io, typename Byte>
bool transferAll(Io io, int fd, Byte* data, qint64 size)
{
    // One call moves at most 1 GiB, so 2.5 GiB takes at least three; a short count just advances
    // the pointer. Size 0 succeeds without a call.
    while (size > 0) {
        const ssize_t n = io(fd, data, size_t(std::min<qint64>(size, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, since retrying a call that makes no progress could loop
        // forever.
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// A sidecar opened without following links: a link named like a sidecar,
// as an archive may plant one, must not make us read or replace another
// file. Only its header is read here, so that a look at one entry costs
// that entry, not what the file claims to hold. Anything that is not a
// readable AppleDouble image counts as foreign and is left alone.
class SidecarFile {
public:
    explicit SidecarFile(const QString& sidecar)
    {
        // O_NONBLOCK keeps the open from hanging on a FIFO of this name, before fstat below can
        // turn it down.
        m_fd = ::open(QFile::encodeName(sidecar).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (m_fd < 0) {
            // Only ENOENT means the name is free. A link or a permission error must not look like
            // that, or updateSidecar would put a new file in its place.
            m_state = errno == ENOENT ? SidecarState::Missing : SidecarState::Foreign;
            return;
        }
        // Foreign until every check has passed, so each early return below leaves the file marked
        // as not ours.
        m_state = SidecarState::Foreign;
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSidecarSize)
            return;
        // Two reads: the fixed part gives the descriptor count at offset 24, then the second read
        // takes in the descriptors as well. The count has 16 bits, which bounds that read whatever
        // the file holds.
        QByteArray header = readAt(0, std::min<qint64>(st.st_size, AppleDouble::kHeaderSize));
        if (header.size() == AppleDouble::kHeaderSize) {
            const qint64 count = AppleDouble::readBig16(header.constData() + 24);
            header = readAt(0, std::min<qint64>(st.st_size, AppleDouble::kHeaderSize + count * AppleDouble::kDescriptorSize));
        }
        const auto list = AppleDouble::descriptors(header);
        if (!list)
            return;
        // Summed in 64 bits: offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32 bits and
        // pass. One entry out of range rejects the whole file.
        for (const AppleDouble::Descriptor& d : *list)
            if (quint64(d.offset) + d.length > quint64(st.st_size))
                return;
        m_descriptors = *list;
        m_state = SidecarState::Valid;
    }
    ~SidecarFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    SidecarFile(const SidecarFile&) = delete;
    SidecarFile& operator=(const SidecarFile&) = delete;

    SidecarState state() const { return m_state; }
    const QList<AppleDouble::Descriptor>& descriptors() const { return m_descriptors; }
    // Gives the first entry of that id, or null. The pointer leads into m_descriptors, so it must
    // not outlive this object.
    const AppleDouble::Descriptor* find(quint32 id) const
    {
        for (const AppleDouble::Descriptor& d : m_descriptors)
            if (d.id == id)
                return &d;
        return nullptr;
    }
    // nullopt when the file no longer holds the entry's bytes.
    std::optional<QByteArray> data(const AppleDouble::Descriptor& d) const
    {
        QByteArray bytes = readAt(d.offset, d.length);
        if (bytes.size() != qsizetype(d.length))
            return std::nullopt;
        return bytes;
    }

private:
    // Returns fewer bytes than asked at the end of the file or on an error, so callers have to
    // compare the size. pread leaves the file position alone, so entries can be read in any order.
    QByteArray readAt(qint64 offset, qint64 length) const
    {
        QByteArray bytes(length, Qt::Uninitialized);
        qint64 done = 0;
        while (done < length) {
            const ssize_t n = ::pread(m_fd, bytes.data() + done, size_t(std::min<qint64>(length - done, 1 << 30)), offset + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        // Cuts off the tail that was never filled, which is uninitialized memory.
        bytes.truncate(done);
        return bytes;
    }

    int m_fd = -1;
    SidecarState m_state = SidecarState::Missing;
    QList<AppleDouble::Descriptor> m_descriptors;
};

// The whole sidecar, for rewriting it.
Sidecar loadSidecar(const QString& sidecar)
{
    const SidecarFile file(sidecar);
    Sidecar result;
    result.state = file.state();
    for (const AppleDouble::Descriptor& d : file.descriptors()) {
        // One unreadable entry makes the whole sidecar foreign: rewriting it from a partial list
        // would lose that entry for good.
        auto data = file.data(d);
        if (!data)
            return {SidecarState::Foreign, {}};
        result.entries.append({d.id, *data});
    }
    return result;
}

// A missing or foreign sidecar has no descriptors, so find returns null and the result is nullopt,
// as for an entry that is not there.
std::optional<QByteArray> sidecarEntry(const QString& path, quint32 id)
{
    const QString sidecar = sidecarPath(path);
    if (sidecar.isEmpty())
        return std::nullopt;
    const SidecarFile file(sidecar);
    const AppleDouble::Descriptor* d = file.find(id);
    return d ? file.data(*d) : std::nullopt;
}

// Writes a temporary file beside the target and renames it over the target, so a reader finds
// either the old contents or the new, never a half. It must be in the same folder, as rename does
// not cross file systems.
bool replaceFile(const QString& target, const QByteArray& contents)
{
    const QByteArray localTarget = QFile::encodeName(target);
    // Only a temporary name already in use leads to another try; any other failure ends the
    // attempt at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray temp = localTarget + ".tmp-"
            + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const bool written = transferAll(::write, fd, contents.constData(), contents.size());
        // The result of close counts, since some file systems report a failed write only there.
        const bool closed = ::close(fd) == 0;
        if (written && closed && ::rename(temp.constData(), localTarget.constData()) == 0)
            return true;
        ::unlink(temp.constData());
        return false;
    }
    return false;
}

// Sets or, with empty data, drops one entry of the item's sidecar. A sidecar
// left without data is removed; a foreign file of that name is never touched.
bool updateSidecar(const QString& path, quint32 id, const QByteArray& data)
{
    const QString sidecar = sidecarPath(path);
    if (sidecar.isEmpty())
        return false;
    Sidecar loaded = loadSidecar(sidecar);
    // Dropping an entry from a foreign file counts as done, as it holds nothing of ours; setting
    // one fails.
    if (loaded.state == SidecarState::Foreign)
        return data.isEmpty();
    if (loaded.state == SidecarState::Missing && data.isEmpty())
        return true;

    QList<AppleDouble::Entry> entries;
    // True from the start for a drop, so the entry is skipped in the loop and not added after it.
    bool placed = data.isEmpty();
    for (const AppleDouble::Entry& e : loaded.entries) {
        // The first entry of this id is replaced where it stands and later duplicates go: ids 5,
        // 7, 5 with new data for 5 become 5, 7. Other entries stay in order, except empty ones,
        // which are left out.
        if (e.id == id) {
            if (!placed)
                entries.append({id, data});
            placed = true;
        } else if (!e.data.isEmpty()) {
            entries.append(e);
        }
    }
    if (!placed) {
        // Finder information first, as peers write it: fixed size before the fork.
        if (id == AppleDouble::kFinderInfoID)
            entries.prepend({id, data});
        else
            entries.append({id, data});
    }
    // ENOENT is fine here: someone else removed the file first, which is the result wanted.
    if (entries.isEmpty())
        return ::unlink(QFile::encodeName(sidecar).constData()) == 0 || errno == ENOENT;
    return replaceFile(sidecar, AppleDouble::build(entries));
}

// The attribute's 32 bytes (a shorter value filled with zeros): 0, or the
// error of reading it.
int finderInfoAttribute(const QString& path, QByteArray* value, int folder = -1, const char* item = nullptr)
{
    const auto xattrs = ExtendedAttributes::backend();
    // With an item name the attribute is looked up relative to the open folder; without one,
    // `folder` is ignored and the path is used.
    const int error = item ? xattrs->getAt(folder, item, path, kFinderInfoAttribute, value)
                           : xattrs->get(path, kFinderInfoAttribute, value);
    if (error == 0) {
        *value = value->left(AppleDouble::kFinderInfoSize);
        // The cut above keeps this count from going negative: 20 stored bytes get 12 zeros, 40 are
        // cut to 32 and get none.
        value->append(AppleDouble::kFinderInfoSize - value->size(), '\0');
    }
    return error;
}

// Uses lstat, so a link whose target is gone still exists.
bool itemExists(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Stores a value in its attribute or, where the file system refuses that,
// in the sidecar, and removes the copy of the other kind.
bool store(const QString& path, const char* attribute, quint32 id, const QByteArray& value)
{
    auto xattrs = ExtendedAttributes::backend();
    const int error = xattrs->set(path, attribute, value);
    if (error == 0) {
        // A stale sidecar entry is shadowed by the attribute, so a failure
        // to drop it loses nothing.
        updateSidecar(path, id, {});
        return true;
    }
    // Only a refusal by the file system leads to the sidecar; after any other error the write
    // fails and the sidecar stays as it was.
    if (!ExtendedAttributes::isRefusal(error) || !updateSidecar(path, id, value))
        return false;
    // The old attribute goes only once the sidecar holds the new value, so a failure before this
    // loses nothing. If it cannot be removed the write has failed, because reads prefer the
    // attribute and would return the old value.
    const int removeError = xattrs->remove(path, attribute);
    return removeError == 0 || ExtendedAttributes::isAbsent(removeError);
}

}  // namespace

// Works on the text of the path and resolves no links: "/a/b/../c/" becomes "/a/c" and gives
// "/a/._c". For "/" the last slash ends the path, so there is no name to prefix.
QString sidecarPath(const QString& path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const qsizetype slash = clean.lastIndexOf(u'/');
    if (slash < 0 || slash == clean.size() - 1)
        return {};
    return clean.left(slash + 1) + QStringLiteral("._") + clean.mid(slash + 1);
}

bool hasResourceFork(const QString& path)
{
    if (ExtendedAttributes::backend()->get(path, kResourceForkAttribute, nullptr) == 0)
        return true;
    // An empty sidecar entry counts as no fork, here and in readResourceFork.
    const auto fork = sidecarEntry(path, AppleDouble::kResourceForkID);
    return fork && !fork->isEmpty();
}

std::optional<QByteArray> readResourceFork(const QString& path)
{
    QByteArray value;
    if (ExtendedAttributes::backend()->get(path, kResourceForkAttribute, &value) == 0)
        return value;
    auto fork = sidecarEntry(path, AppleDouble::kResourceForkID);
    if (fork && fork->isEmpty())
        return std::nullopt;
    return fork;
}

qint64 resourceForkSize(const QString& path)
{
    QByteArray value;
    if (ExtendedAttributes::backend()->get(path, kResourceForkAttribute, &value) == 0)
        return value.size();
    const QString sidecar = sidecarPath(path);
    if (sidecar.isEmpty())
        return 0;
    const SidecarFile file(sidecar);
    // The descriptor's length is enough, as it was checked against the file's size on opening.
    // Without such an entry the size is 0.
    const AppleDouble::Descriptor* d = file.find(AppleDouble::kResourceForkID);
    return d ? qint64(d->length) : 0;
}

bool writeResourceFork(const QString& path, const QByteArray& fork)
{
    // Empty data means "drop the entry" to updateSidecar, so an empty fork is turned down before
    // it gets there.
    if (fork.isEmpty())
        return false;
    return store(path, kResourceForkAttribute, AppleDouble::kResourceForkID, fork);
}

std::optional<QByteArray> readFinderInfo(const QString& path)
{
    // Checked first, so that a missing item gives nullopt and not the zeros at the end, whatever
    // error the backend has for it.
    if (!itemExists(path))
        return std::nullopt;
    QByteArray value;
    const int error = finderInfoAttribute(path, &value);
    if (error == 0)
        return value;
    // Any error but absence is passed on as nullopt; zeros would look like real information, and a
    // caller could write them back over it.
    if (!ExtendedAttributes::isAbsent(error))
        return std::nullopt;
    const auto entry = sidecarEntry(path, AppleDouble::kFinderInfoID);
    // An entry of any other size is ignored and reads as zeros, unlike a short attribute, which is
    // padded.
    if (entry && entry->size() == AppleDouble::kFinderInfoSize)
        return *entry;
    return QByteArray(AppleDouble::kFinderInfoSize, '\0');
}

std::optional<QByteArray> readFinderInfoAttribute(const QString& path)
{
    // The null item makes the lookup go by path, so the -1 is never used as a descriptor.
    return readFinderInfoAttributeAt(-1, nullptr, path);
}

std::optional<QByteArray> readFinderInfoAttributeAt(int folder, const char* item, const QString& path)
{
    QByteArray value;
    const int error = finderInfoAttribute(path, &value, folder, item);
    if (error == 0)
        return value;
    if (!ExtendedAttributes::isAbsent(error))
        return std::nullopt;
    return QByteArray(AppleDouble::kFinderInfoSize, '\0');
}

bool writeFinderInfo(const QString& path, const QByteArray& info)
{
    if (info.size() != AppleDouble::kFinderInfoSize || !itemExists(path))
        return false;
    // All zeros is the same as having none, so both copies are removed instead of storing a blank.
    // The attribute goes first; if that fails the sidecar is left untouched.
    if (info.count('\0') == info.size()) {
        auto xattrs = ExtendedAttributes::backend();
        const int error = xattrs->remove(path, kFinderInfoAttribute);
        if (error != 0 && !ExtendedAttributes::isAbsent(error))
            return false;
        return updateSidecar(path, AppleDouble::kFinderInfoID, {});
    }
    return store(path, kFinderInfoAttribute, AppleDouble::kFinderInfoID, info);
}

}  // namespace MacMetadata
