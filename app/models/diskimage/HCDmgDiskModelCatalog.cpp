// A read-only image whose volume our own reader reads: listed from its
// directories, nothing unpacked, and each extracted item written once,
// from the image to its destination. Mac metadata is read and written only
// where the volume holds any.
#include "HCDmgDiskModel.h"

#include "HCDmgVolumeItem.h"
#include "HCExtractionRun.h"
#include "ImageError.h"
#include "MacMetadata.h"
#include "VolumeCatalog.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
using diskimage::VolumeCatalog;

QString throughFolder(int folder, const QByteArray& name)
{
    return QStringLiteral("/proc/self/fd/%1/").arg(folder) + QFile::decodeName(name);
}

QByteArray finderInfoOf(const VolumeCatalog& catalog, std::size_t entry)
{
    const uint8_t* info = catalog.finderInfoOf(entry);
    return info ? QByteArray(reinterpret_cast<const char*>(info), 32) : QByteArray();
}

// Finder information worth writing beside an extracted file: none where it
// says nothing, all zeros or only the "????" type and creator that a writer
// which knew none gives every file.
QByteArray finderInfoToWrite(const VolumeCatalog& catalog, std::size_t entry)
{
    QByteArray info = finderInfoOf(catalog, entry);
    const qsizetype unknownTypeAndCreator = info.startsWith("????????") ? 8 : 0;
    if (info.count('\0') == info.size() - unknownTypeAndCreator)
        info.clear();
    return info;
}

// Into `out`, reusing its room: nearly every name is ASCII.
void decodeName(std::string_view name, QString& out)
{
    if (std::all_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x80; })) {
        out.resize(qsizetype(name.size()));
        QChar* units = out.data();
        for (std::size_t i = 0; i < name.size(); ++i)
            units[i] = QLatin1Char(name[i]);
    } else {
        out = QFile::decodeName(QByteArray(name.data(), qsizetype(name.size())));
    }
}

// The process's file-creation mask, or all bits where it cannot be read
// without changing it (another thread may be creating files).
mode_t creationMask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (QByteArray line; !(line = status.readLine()).isEmpty();)
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                return ok ? mode_t(mask) : mode_t(0777);
            }
    return 0777;
}

mode_t modeOf(const VolumeCatalog::Entry& entry)
{
    const mode_t type = entry.kind == VolumeCatalog::Kind::Folder ? S_IFDIR : entry.kind == VolumeCatalog::Kind::Link ? S_IFLNK : S_IFREG;
    return type | (entry.mode & 0777);
}
}  // namespace

bool HCDmgDiskModel::openCatalog(const QString& imagePath)
{
    try {
        m_catalog = VolumeCatalog::open(QFile::encodeName(imagePath).toStdString(),
                                        m_encrypted ? std::optional<std::string>(m_password.toStdString()) : std::nullopt);
    } catch (const diskimage::ImageError&) {
        // The attach says what is wrong with the image, as it always has.
        m_catalog.reset();
    }
    return m_catalog != nullptr;
}

std::unique_ptr<HCListing> HCDmgDiskModel::listCatalog()
{
    setNumberOfEntries(0);
    setNumberOfFiles(0);
    setNumberOfFolders(0);
    const std::vector<VolumeCatalog::Entry>& entries = m_catalog->entries();
    auto listing = std::make_unique<HCListing>();
    listing->reserve(qsizetype(entries.size()));
    // The full names of the folders, for their contents that follow; each
    // item's name goes through one reused buffer.
    std::vector<QString> folderNames;
    std::vector<uint32_t> folderOf(entries.size(), 0);
    QString name;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const VolumeCatalog::Entry& entry = entries[i];
        decodeName(m_catalog->nameOf(i), name);
        HCDmgItemFacts facts;
        facts.name = name;
        facts.mode = modeOf(entry);
        facts.modified = entry.modified.tv_sec;
        if (entry.created >= 0)
            facts.created = entry.created;
        facts.size = entry.kind == VolumeCatalog::Kind::File ? entry.size + entry.resourceSize : 0;
        facts.finderInfo = entry.kind == VolumeCatalog::Kind::Link ? QByteArray() : finderInfoOf(*m_catalog, i);
        std::unique_ptr<HCEntryRecord> record = HCDmgRecordFor(facts);
        const QStringView folder = entry.parent == VolumeCatalog::kRoot ? QStringView(u"") : QStringView(folderNames[folderOf[entry.parent]]);
        record->setFullName(folder, name);
        if (entry.kind == VolumeCatalog::Kind::Folder) {
            folderOf[i] = uint32_t(folderNames.size());
            folderNames.push_back(record->fullName());
        }
        addToListing(*listing, std::move(record));
    }
    QStringList skipped;
    for (const std::string& item : m_catalog->skipped())
        skipped << QString::fromStdString(item);
    noteSkippedItems(skipped);
    return listing;
}

void HCDmgDiskModel::extractFromCatalog(HCExtractionRun& run, const QStringList& names, const HCExtractedNodes& files)
{
    // What is really written: zeros the image stores as such stay holes, so
    // a file claiming far more than the image holds is not refused for it.
    // Each name is looked up once, for this sum and for its writing.
    quint64 needed = 0;
    std::vector<std::optional<std::size_t>> entryOf;
    entryOf.reserve(std::size_t(names.size()));
    // The names come folder by folder: the folder of the last one is
    // looked up again only when it changes.
    std::string folderPath;
    std::optional<std::size_t> folderEntry;
    bool folderKnown = false;
    for (const QString& fullName : names) {
        const std::string path = QFile::encodeName(fullName.mid(1)).toStdString();
        const std::size_t slash = path.rfind('/');
        const std::string_view folder = std::string_view(path).substr(0, slash == std::string::npos ? 0 : slash);
        if (!folderKnown || folder != folderPath) {
            folderPath = folder;
            folderEntry = folder.empty() ? std::optional<std::size_t>(VolumeCatalog::kRoot) : m_catalog->find(folderPath);
            folderKnown = true;
        }
        std::optional<std::size_t> found;
        if (folderEntry)
            found = m_catalog->findIn(uint32_t(*folderEntry), std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1));
        // Names of unusual shape (empty parts) take the whole walk.
        if (!found)
            found = m_catalog->find(path);
        entryOf.push_back(found);
        if (found && m_catalog->entries()[*found].kind == VolumeCatalog::Kind::File) {
            try {
                needed += m_catalog->storedBytes(*found) + m_catalog->entries()[*found].resourceSize;
            } catch (const diskimage::ImageError&) {
            }
        }
    }
    if (!run.requireFreeSpace(needed))
        return;
    struct WaitingFolder {
        QString name;
        std::size_t entry;
        QList<QByteArray> destination;
    };
    std::vector<WaitingFolder> folders;
    QList<QByteArray> parts;
    const std::vector<VolumeCatalog::Entry>& entries = m_catalog->entries();
    auto progress = [this, &run](uint64_t bytes) {
        advanceProgress(bytesDone() + bytes);
        return !run.shouldStop();
    };
    const mode_t mask = creationMask();
    const QString extracting = tr("Extracting: %1");
    for (qsizetype at = 0; at < names.size(); ++at) {
        const QString& fullName = names[at];
        if (run.shouldStop()) {
            run.stop();
            return;
        }
        const QString name = fullName.mid(1);
        offerStatusInfo(extracting.arg(QStringView(fullName).sliced(fullName.lastIndexOf(u'/') + 1)));
        if (!run.place(files.at(fullName).value(0).toString(), name, &parts))
            continue;
        const std::optional<std::size_t> found = entryOf[std::size_t(at)];
        if (!found) {
            run.note(name, HCEntryOutcome::Failed, tr("File attributes of source file cannot be retrieved."));
            continue;
        }
        const VolumeCatalog::Entry& entry = entries[*found];
        if (entry.kind == VolumeCatalog::Kind::Folder) {
            if (run.folder(parts, parts.size(), name, nullptr))
                folders.push_back({name, *found, parts});
            else if (run.hasEnded())
                return;
            continue;
        }
        if (entry.kind == VolumeCatalog::Kind::Link) {
            const struct timespec times[2] = {entry.accessed, entry.modified};
            if (!run.makeLink(parts, QByteArray::fromStdString(m_catalog->linkTargetOf(*found)), name, times)) {
                if (run.hasEnded())
                    return;
                continue;
            }
            run.extracted();
            continue;
        }
        int folder = -1;
        if (!run.folder(parts, parts.size() - 1, name, &folder)) {
            if (run.hasEnded())
                return;
            continue;
        }
        // A file nothing is written to through its name afterwards is made
        // with its own mode where the mask leaves it whole: no change later.
        const QByteArray info = finderInfoToWrite(*m_catalog, *found);
        const mode_t mode = entry.mode & 0777;
        const bool madeWithItsMode = !entry.resourceSize && info.isEmpty() && (mode & S_IRUSR) && !(mode & mask);
        // Never through a link, never over an item that is there.
        const int fd = ::openat(folder, parts.last().constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                madeWithItsMode ? mode : 0600);
        if (fd < 0) {
            if (!run.systemError(name, errno))
                return;
            continue;
        }
        QString damage;
        int writeError = 0;
        bool completed = false;
        bool macContents = true;
        try {
            completed = m_catalog->copyData(*found, fd, progress);
            // The Mac metadata, where the volume holds any; then the mode
            // and dates, which the metadata must not change.
            if (completed && entry.resourceSize) {
                const std::string fork = m_catalog->resourceFork(*found);
                macContents = !fork.empty() && MacMetadata::writeResourceFork(throughFolder(folder, parts.last()),
                                                                                  QByteArray::fromStdString(fork));
                advanceProgress(bytesDone() + entry.resourceSize);
            }
            if (completed && !info.isEmpty())
                macContents = MacMetadata::writeFinderInfo(throughFolder(folder, parts.last()), info) && macContents;
            if (completed) {
                if (!madeWithItsMode)
                    ::fchmod(fd, mode);
                const struct timespec times[2] = {entry.accessed, entry.modified};
                ::futimens(fd, times);
            }
        } catch (const diskimage::ImageError& e) {
            damage = QString::fromStdString(e.what());
            writeError = damage == QLatin1String(diskimage::kNotEnoughSpace) ? ENOSPC : 0;
        }
        if (::close(fd) != 0 && damage.isEmpty() && completed) {
            writeError = errno;
            damage = QString::fromLocal8Bit(std::strerror(writeError));
        }
        if (!completed && damage.isEmpty()) {
            run.stop();
            return;
        }
        if (!damage.isEmpty()) {
            if (HCExtractionRun::endsTheRun(writeError)) {
                run.fail(tr("An error occurred while extracting file \"%1\". %2")
                             .arg(HCExtractionRun::shownName(name), QString::fromLocal8Bit(std::strerror(writeError))));
                return;
            }
            run.note(name, HCEntryOutcome::Damaged, damage);
            continue;
        }
        if (macContents)
            run.extracted();
        else
            run.note(name, HCEntryOutcome::WithoutMacContents);
    }
    // The folders' Finder information, then their permissions and dates,
    // deepest first: setting a folder's date is undone by changes inside it.
    for (auto it = folders.crbegin(); it != folders.crend(); ++it) {
        const VolumeCatalog::Entry& entry = entries[it->entry];
        int folder = -1;
        int error = 0;
        if (run.destination().folder(it->destination, it->destination.size() - 1, &folder, nullptr, &error)
            != HCSafeDestination::Result::Done)
            continue;
        const char* last = it->destination.last().constData();
        if (const QByteArray info = finderInfoToWrite(*m_catalog, it->entry);
            !info.isEmpty() && !MacMetadata::writeFinderInfo(throughFolder(folder, it->destination.last()), info))
            run.note(it->name, HCEntryOutcome::WithoutMacContents);
        ::fchmodat(folder, last, entry.mode & 0777, 0);
        const struct timespec times[2] = {entry.accessed, entry.modified};
        ::utimensat(folder, last, times, AT_SYMLINK_NOFOLLOW);
        run.extracted();
    }
    setBytesDone(totalBytes());
    run.finish();
}
