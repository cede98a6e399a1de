/*
 * Reads single file-system items into entry records, and copies items with their forks, Finder
 * information, permissions and dates. For a record, the facts are gathered from the disk first and
 * then turned into a record by a function that touches no disk. The copier keeps state between
 * calls: ancestors already made, folders awaiting their attributes, paths created and, when
 * adding, the names in each destination folder. Its caller copies a folder before that folder's
 * contents and calls finishFolders() once after the last copy. A failure leaves its reason and
 * item in the copier.
 */
#include "HCDmgVolumeItem.h"

#include "HCDiskModel.h"
#include "HCDmgEntryRecord.h"
#include "MacMetadata.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr quint16 kInvisibleFlag = 0x4000;
// "????": a type the writer did not know, as good as none.
constexpr quint32 kUnknownType = 0x3F3F3F3F;

QString text(const char* source)
{
    return QCoreApplication::translate("HCDmgDiskModel", source);
}

// The caller makes sure that four bytes follow from `at`. Each goes through quint8 first, as a
// signed char of 0x80 or more would spread its sign bit over the higher bytes.
quint32 bigEndian32(const QByteArray& bytes, int at)
{
    return quint32(quint8(bytes[at])) << 24 | quint32(quint8(bytes[at + 1])) << 16 | quint32(quint8(bytes[at + 2])) << 8
           | quint32(quint8(bytes[at + 3]));
}

std::optional<qint64> birthTime(const QByteArray& path)
{
    struct statx sx;
    // statx() can succeed on a file system that keeps no birth time; only the returned mask tells
    // whether the field was filled.
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        return qint64(sx.stx_btime.tv_sec);
    return std::nullopt;
}

bool isAllZero(const QByteArray& bytes)
{
    // Empty bytes count as all zero too.
    return bytes.count('\0') == bytes.size();
}

QString volumeKey(const QString& name)
{
    // Decomposed first, then case-folded: a composed "É" and an "e" followed by a combining accent
    // end up as the same key.
    return name.normalized(QString::NormalizationForm_D).toCaseFolded();
}

QStringList itemsOf(const QString& folder)
{
    // QDir::System brings in what entryList() would otherwise leave out, such as broken links and
    // pipes; they take up names as well.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}
}  // namespace

QString HCDmgVolumeNameTwin(const QString& folder, const QString& name, const QString& except)
{
    const QString key = volumeKey(name);
    // `except` serves a rename: when "a" becomes "A" in its own folder, the old name has the same
    // key but is no obstacle.
    for (const QString& item : itemsOf(folder))
        if (item != name && item != except && volumeKey(item) == key)
            return item;
    return {};
}

// True means that the failure is already recorded, so the caller returns Failed without a reason
// of its own. Each folder is listed once and then answered from the cache, which spares a listing
// per copied file.
bool HCDmgItemCopier::clashesOnVolume(const QString& destination, const QString& source)
{
    if (!m_adding)
        return false;
    const QFileInfo info(destination);
    auto folder = m_volumeNames.find(info.path());
    if (folder == m_volumeNames.end()) {
        QHash<QString, QString> names;
        for (const QString& item : itemsOf(info.path()))
            names.insert(volumeKey(item), item);
        folder = m_volumeNames.insert(info.path(), names);
    }
    const QString twin = folder->value(volumeKey(info.fileName()));
    // An item of exactly this name is no twin; creating the destination refuses that case.
    if (twin.isEmpty() || twin == info.fileName())
        return false;
    fail(text("The image cannot tell this name from \"%1\", which is already there.").arg(twin), source);
    return true;
}

void HCDmgItemCopier::noteOnVolume(const QString& destination)
{
    const QFileInfo info(destination);
    const auto folder = m_volumeNames.find(info.path());
    // Only a folder already in the cache needs the new name. One not listed yet will be read from
    // the disk when it is first asked about.
    if (folder != m_volumeNames.end())
        folder->insert(volumeKey(info.fileName()), info.fileName());
}

std::unique_ptr<HCEntryRecord> HCDmgRecordForItem(const QString& path, HCDmgItemPlace place,
                                                  std::optional<qint64> catalogCreated)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    // lstat() describes a link itself, so a link whose target is missing still gets a record.
    if (::lstat(native.constData(), &st) != 0)
        return nullptr;
    // `facts.name` is only a view, so this string has to live until HCDmgRecordFor() has returned.
    const QString name = QFileInfo(path).fileName();
    HCDmgItemFacts facts;
    facts.name = name;
    facts.mode = st.st_mode;
    facts.modified = st.st_mtim.tv_sec;
    // On a volume a missing date stays missing; on the user's disk the modification time stands in
    // for an unknown birth time.
    if (place == HCDmgItemPlace::Volume)
        facts.created = catalogCreated;
    else
        facts.created = birthTime(native).value_or(st.st_mtim.tv_sec);
    // A link is an item of its own: what it points at, maybe outside the
    // volume, is not looked at.
    if (!S_ISLNK(st.st_mode)) {
        facts.finderInfo = MacMetadata::readFinderInfo(path).value_or(QByteArray());
        if (!S_ISDIR(st.st_mode)) {
            // Both forks count: 1000 bytes of data and a resource fork of 286 give 1286. Folders
            // and links keep 0.
            facts.size = quint64(st.st_size) + quint64(MacMetadata::resourceForkSize(path));
        }
    }
    return HCDmgRecordFor(facts);
}

std::unique_ptr<HCEntryRecord> HCDmgRecordFor(const HCDmgItemFacts& facts)
{
    auto record = std::make_unique<HCDmgEntryRecord>();
    const bool folder = S_ISDIR(facts.mode);
    record->setLeaf(!folder);
    record->setModificationTime(facts.modified);
    // Without a known date the setter is not called at all, so that no false date is stored.
    if (facts.created)
        record->setCreationTime(*facts.created);
    record->setMode(facts.mode);
    record->setInvisibleCount(0);
    record->setSizeNumber(folder ? 0 : facts.size);
    const QByteArray& finderInfo = facts.finderInfo;
    // Finder information shorter than 32 bytes is taken as none, which gives type 0 and no flags
    // and keeps the reads below within the array.
    const quint32 typeCode = finderInfo.size() >= 32 ? bigEndian32(finderInfo, 0) : 0;
    const quint16 flags = finderInfo.size() >= 32 ? quint16(quint8(finderInfo[8]) << 8 | quint8(finderInfo[9])) : 0;
    if (folder) {
        record->setFolderType();
    } else {
        record->setExtensionType(false);
        if (typeCode != kUnknownType)
            record->setTypeCode(typeCode);
    }
    // The flags are the big-endian pair at bytes 8 and 9, so 40 00 there hides the item, as a
    // leading dot does. Files and folders are treated alike.
    record->setInvisible(facts.name.startsWith(u'.') || (flags & kInvisibleFlag));
    return record;
}

// `progress` has to hold a function: the copy calls it without a check, and an empty std::function
// would throw.
HCDmgItemCopier::HCDmgItemCopier(Progress progress, bool adding)
    : m_progress(std::move(progress))
    , m_adding(adding)
{
}

HCDmgItemCopier::Outcome HCDmgItemCopier::fail(const QString& reason, const QString& item)
{
    // The latest failure replaces the one before. Returning Failed lets a caller record and leave
    // in one statement.
    m_reason = reason;
    m_item = item;
    return Outcome::Failed;
}

// Makes the folders above `destination`, not the item itself. Parents in m_madeAncestors are
// answered without touching the disk.
bool HCDmgItemCopier::makeAncestors(const QString& destination)
{
    const QString parent = QFileInfo(destination).path();
    if (m_madeAncestors.contains(parent))
        return true;
    QStringList missing;
    // Collected before anything is made, since afterwards nothing would be missing. With only "/v"
    // there, a parent of "/v/a/b" gives "/v/a", "/v/a/b", outermost first. The link test stops the
    // climb at a broken link, which exists() reports as missing.
    for (QString folder = parent; !QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink();
         folder = QFileInfo(folder).path())
        missing.prepend(folder);
    const int made = HCDiskModel::makeDirHierarchy(QFile::encodeName(parent).constData());
    if (made < 0)
        return false;
    m_made << missing;
    // Only a result of 0 is remembered; after any other success the same parent is looked at again
    // next time.
    if (made == 0)
        HCDiskModel::addPathsForPath(parent, m_madeAncestors);
    return true;
}

HCDmgItemCopier::Outcome HCDmgItemCopier::copy(const QString& source, const QString& destination)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    struct stat st;
    if (::lstat(from.constData(), &st) != 0)
        return fail(text("File attributes of source file cannot be retrieved."), source);
    if (S_ISDIR(st.st_mode)) {
        // A folder already made as somebody's ancestor is not made again, as mkdir() would fail on
        // it, but it still joins the list for its attributes.
        if (!m_madeAncestors.contains(destination)) {
            if (!makeAncestors(destination))
                return fail(text("Destination folder cannot be created."), source);
            if (clashesOnVolume(destination, source))
                return Outcome::Failed;
            // Open to its owner for now, whatever the source's mode, so that the contents can go
            // in; finishFolders() sets the real mode.
            if (::mkdir(to.constData(), 0700) != 0)
                return fail(text("Destination file cannot be created."), source);
            m_made << destination;
            noteOnVolume(destination);
        }
        m_folders.append({source, destination, st});
        return Outcome::Done;
    }
    if (!makeAncestors(destination))
        return fail(text("Destination folder cannot be created."), source);
    if (clashesOnVolume(destination, source))
        return Outcome::Failed;
    noteOnVolume(destination);
    if (S_ISLNK(st.st_mode)) {
        // readlink() adds no terminating zero and returns the length, so the array is cut to that:
        // a target of 5 bytes uses a buffer of 6 and is truncated to 5.
        QByteArray target(qsizetype(st.st_size) + 1, '\0');
        const ssize_t length = ::readlink(from.constData(), target.data(), size_t(target.size()));
        if (length < 0)
            return fail(text("File attributes of source file cannot be retrieved."), source);
        target.truncate(length);
        if (::symlink(target.constData(), to.constData()) != 0)
            return fail(text("Destination file cannot be created."), source);
        m_made << destination;
        applyAttributes(destination, st);
        return Outcome::Done;
    }
    return copyFile(source, destination, st);
}

HCDmgItemCopier::Outcome HCDmgItemCopier::copyFile(const QString& source, const QString& destination,
                                                   const struct stat& st)
{
    // Only plain files: devices and pipes are not an image's business.
    if (!S_ISREG(st.st_mode))
        return fail(text("Destination file cannot be created."), source);
    // copy() judged the source by lstat(). If a link has taken its place since, O_NOFOLLOW makes
    // this open fail instead of reading what the link points at.
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return fail(text("Destination file cannot be created."), source);
    // Never through a link, never over an item that is there.
    const int out = ::open(QFile::encodeName(destination).constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return fail(text("Destination file cannot be created."), source);
    }
    // Noted before any data is written, so that a copy that fails or is cancelled halfway still
    // has its partial file in madePaths().
    m_made << destination;
    std::unique_ptr<char[]> buffer;
    // The kernel copies where it can, chunk by chunk so that progress and
    // cancel keep their rhythm; plain reads and writes elsewhere. Holes stay
    // holes: a file claiming far more than its volume stores costs here only
    // what is stored.
    bool kernelCopy = true;
    Outcome outcome = Outcome::Done;
    const off_t size = st.st_size;
    off_t at = 0;
    // Where the run of data that `at` is in ends: found once per run, as a
    // file system that walks its cache for it (tmpfs) pays the whole run.
    off_t dataEnd = 0;
    // With 409600 bytes of data in a file of 1024000, two chunks of 204800 are copied. Then the
    // search finds no more data, the remaining 614400 are skipped and told as progress, and
    // ftruncate() below gives the copy its full length.
    while (at < size) {
        if (at >= dataEnd) {
            off_t data = ::lseek(in, at, SEEK_DATA);
            // ENXIO means that no data follows, so the rest is one hole. After any other error the
            // position is treated as data and simply copied.
            if (data < 0)
                data = errno == ENXIO ? size : at;
            if (data > at) {
                const off_t hole = std::min(data, size) - at;
                at += hole;
                // Skipped bytes are reported too, so the progress adds up to the file's size.
                if (!m_progress(quint64(hole))) {
                    outcome = Outcome::Cancelled;
                    break;
                }
                continue;
            }
            dataEnd = ::lseek(in, at, SEEK_HOLE);
            // Covers a failed search, which gives -1, and a file that has grown: nothing past the
            // size first seen is copied.
            if (dataEnd <= at || dataEnd > size)
                dataEnd = size;
        }
        const std::size_t wanted = std::size_t(std::min<off_t>(dataEnd - at, kChunkSize));
        ssize_t count = -1;
        if (kernelCopy) {
            // Explicit offsets, as the searches above have moved the position of `in`. The call
            // advances only these two copies; `at` moves by the count below.
            loff_t from = at;
            loff_t to = at;
            count = ::copy_file_range(in, &from, out, &to, wanted, 0);
            // These errors mean that the kernel cannot copy between these two files. `at` has not
            // moved, so the same range is tried again with plain reads, and the rest of the file
            // stays with them.
            if (count < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
        } else {
            if (!buffer)
                buffer.reset(new char[kChunkSize]);
            count = ::pread(in, buffer.get(), wanted, at);
            // pwrite() may take fewer bytes than offered, so it is repeated until the whole read
            // is written. A failure turns `count` negative and shares the error path below, with
            // errno still set.
            for (ssize_t written = 0; count > 0 && written < count;) {
                const ssize_t n = ::pwrite(out, buffer.get() + written, size_t(count - written), at + written);
                if (n < 0) {
                    count = -1;
                    break;
                }
                written += n;
            }
        }
        if (count < 0) {
            outcome = fail(QString::fromLocal8Bit(std::strerror(errno)), {});
            break;
        }
        // The file grew shorter under us: what is there is copied.
        if (count == 0)
            break;
        at += count;
        if (!m_progress(quint64(count))) {
            outcome = Outcome::Cancelled;
            break;
        }
    }
    // A hole at the end is the file's length alone.
    if (outcome == Outcome::Done && at > 0 && ::ftruncate(out, at) != 0)
        outcome = fail(QString::fromLocal8Bit(std::strerror(errno)), {});
    ::close(in);
    // close() can report a write error that was held back until then. It is looked at only while
    // all is well, so an earlier failure keeps its own reason.
    if (::close(out) != 0 && outcome == Outcome::Done)
        outcome = fail(QString::fromLocal8Bit(std::strerror(errno)), {});
    if (outcome != Outcome::Done)
        return outcome;
    // A missing or empty resource fork is passed over. Its bytes go to the progress separately,
    // matching records whose size counts both forks.
    if (const std::optional<QByteArray> fork = MacMetadata::readResourceFork(source); fork && !fork->isEmpty()) {
        if (!MacMetadata::writeResourceFork(destination, *fork))
            return fail(text("Resource fork cannot be copied."), source);
        if (!m_progress(quint64(fork->size())))
            return Outcome::Cancelled;
    }
    const Outcome metadata = copyMetadata(source, destination, false);
    if (metadata != Outcome::Done)
        return metadata;
    // Last, because writing the contents changes the modification date and a read-only mode could
    // refuse the writes above.
    applyAttributes(destination, st);
    return Outcome::Done;
}

HCDmgItemCopier::Outcome HCDmgItemCopier::copyMetadata(const QString& source, const QString& destination, bool isFolder)
{
    const std::optional<QByteArray> info = MacMetadata::readFinderInfo(source);
    if (!info)
        return fail(text("File attributes of source file cannot be retrieved."), source);
    // Empty or all-zero information is not written; the destination stays as it is.
    if (!isAllZero(*info) && !MacMetadata::writeFinderInfo(destination, *info))
        return fail(m_adding && !isFolder ? text("File attributes of destination file cannot be retrieved.")
                                          : text("File attributes of destination file cannot be set."),
                    source);
    return Outcome::Done;
}

// The mask keeps the nine permission bits alone: 04755 becomes 0755. A link gets only its dates,
// set on the link itself and not on its target.
void HCDmgItemCopier::applyAttributes(const QString& destination, const struct stat& st)
{
    const QByteArray path = QFile::encodeName(destination);
    // Dates and permissions are best effort: the item is there either way.
    if (!S_ISLNK(st.st_mode))
        ::fchmodat(AT_FDCWD, path.constData(), st.st_mode & 0777, 0);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW);
}

HCDmgItemCopier::Outcome HCDmgItemCopier::finishFolders()
{
    // A pass of its own, ahead of all modes and dates: a failure here returns before any folder in
    // the list has been given its final permissions.
    for (const Folder& folder : std::as_const(m_folders)) {
        const Outcome outcome = copyMetadata(folder.source, folder.destination, true);
        if (outcome != Outcome::Done)
            return outcome;
    }
    // Deepest first: setting a folder's date is undone by changes inside it.
    for (auto it = m_folders.crbegin(); it != m_folders.crend(); ++it)
        applyAttributes(it->destination, it->st);
    return Outcome::Done;
}
