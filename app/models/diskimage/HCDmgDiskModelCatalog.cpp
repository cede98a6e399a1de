// A read-only image whose volume our own reader reads: listed from its
// directories, nothing unpacked, and each extracted item written once,
// from the image to its destination. Mac metadata is read and written only
// where the volume holds any.
#include "HCDmgDiskModel.h"

#include "FileFinisher.h"
#include "HCDmgVolumeItem.h"
#include "HCExtractedNodes.h"
#include "HCExtractionRun.h"
#include "HCNativeNames.h"
#include "ImageError.h"
#include "MacMetadata.h"
#include "VolumeCatalog.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>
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

// Into `out`, reusing its room: nearly every name is ASCII. A name that is
// not UTF-8 keeps its bytes, so that extraction finds it again.
void decodeName(std::string_view name, QString& out)
{
    if (std::all_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x80; })) {
        out.resize(qsizetype(name.size()));
        QChar* units = out.data();
        for (std::size_t i = 0; i < name.size(); ++i)
            units[i] = QLatin1Char(name[i]);
    } else {
        out = HCDecodeNativeName(QByteArrayView(name.data(), qsizetype(name.size())));
    }
}

// The path of a folder entry below the volume's root, names decoded as
// the listing decodes them; empty for the root.
QString pathInImage(const VolumeCatalog& catalog, std::size_t folder)
{
    std::vector<std::size_t> chain;
    const std::size_t count = catalog.entries().size();
    // Parents come before their contents: a chain longer than the catalog loops.
    for (; folder != VolumeCatalog::kRoot && folder < count && chain.size() < count; folder = catalog.entries()[folder].parent)
        chain.push_back(folder);
    QString path;
    QString name;
    for (auto it = chain.crbegin(); it != chain.crend(); ++it) {
        decodeName(catalog.nameOf(*it), name);
        if (!path.isEmpty())
            path += u'/';
        path += name;
    }
    return path;
}

// The entry's path in the image, as warnings name it.
QString nameInImage(const VolumeCatalog& catalog, std::size_t entry)
{
    const QString folder = pathInImage(catalog, catalog.entries()[entry].parent);
    QString leaf;
    decodeName(catalog.nameOf(entry), leaf);
    return folder.isEmpty() ? leaf : folder + u'/' + leaf;
}

// Files up to this size are read whole and finished on a second thread
// while the next ones are made: nearly all of a small file's cost is in the
// system's calls.
constexpr uint64_t kFinishedAside = 64 * 1024;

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

bool HCDmgDiskModel::openCatalog(diskimage::OpenedImage&& image, const diskimage::DiskLayout& layout,
                                 const diskimage::ListingProgress& progress, QString* reason)
{
    try {
        m_catalog = VolumeCatalog::open(std::move(image), layout, progress);
    } catch (const std::exception& e) {
        // Our reader is the one the disk-image command would read it with:
        // its reason is the command's.
        m_catalog.reset();
        if (e.what() != std::string_view(diskimage::kCancelled))
            *reason = QString::fromStdString(e.what());
    }
    return m_catalog != nullptr;
}

std::unique_ptr<HCListing> HCDmgDiskModel::listCatalog(const diskimage::ListingProgress& progress)
{
    // Entries made between two questions whether to go on.
    constexpr std::size_t kEntriesPerPoll = 1024;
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
        if (progress && i % kEntriesPerPoll == 0 && !progress(i, entries.size())) {
            m_catalog.reset();
            return nullptr;
        }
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

void HCDmgDiskModel::extractFromCatalog(HCExtractionRun& run, const HCExtractedNodes& files)
{
    // The work list holds each entry's index in the catalog, folders before
    // their contents. What is really written: zeros the image stores as
    // such stay holes, so a file claiming far more than the image holds is
    // not refused for it.
    const std::vector<VolumeCatalog::Entry>& entries = m_catalog->entries();
    const HCExtractedEntries& work = files.entries();
    quint64 needed = 0;
    for (const HCExtractedEntry& item : work) {
        const std::size_t index = std::size_t(item.index);
        if (item.index >= 0 && index < entries.size() && entries[index].kind == VolumeCatalog::Kind::File) {
            try {
                needed += m_catalog->storedBytes(index) + entries[index].resourceSize;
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
    auto progress = [this, &run](uint64_t bytes) {
        advanceProgress(bytesDone() + bytes);
        return !run.shouldStop();
    };
    const mode_t mask = creationMask();
    diskimage::FileFinisher finisher;
    const bool readAside = m_catalog->readsFromAnyThread();
    // What the second thread could not finish, as a copy here would tell
    // it, and nothing of it stays; false when that ends the run. A file
    // handed over is known by its place in the work list.
    auto judgeFinished = [&]() {
        for (const diskimage::FileFinisher::Failure& failure : finisher.takeFailures()) {
            const HCExtractedEntry& item = work[failure.key];
            const QString name = nameInImage(*m_catalog, std::size_t(item.index));
            if (HCExtractionRun::endsTheRun(failure.error)) {
                run.fail(tr("An error occurred while extracting file \"%1\". %2")
                             .arg(HCExtractionRun::shownName(name), QString::fromLocal8Bit(std::strerror(failure.error))));
                return false;
            }
            QList<QByteArray> made;
            int folder = -1;
            int error = 0;
            if (run.place(files.pathOf(item), name, &made)
                && run.destination().folder(made, made.size() - 1, &folder, nullptr, &error) == HCSafeDestination::Result::Done)
                ::unlinkat(folder, made.last().constData(), 0);
            run.note(name, HCEntryOutcome::Damaged, QString::fromStdString(failure.reason));
        }
        return true;
    };
    ReadFromImage readFromImage;
    const QString extracting = tr("Extracting: %1");
    // The entry's path in the image, as warnings name it: its folder's is
    // kept while the entries of one folder follow each other.
    std::size_t lastFolder = VolumeCatalog::kRoot;
    QString folderName;
    QString leaf;
    for (std::size_t position = 0; position < work.size(); ++position) {
        const HCExtractedEntry& item = work[position];
        if (run.shouldStop()) {
            run.stop();
            return;
        }
        const std::size_t found = std::size_t(item.index);
        if (item.index < 0 || found >= entries.size()) {
            run.note(files.pathOf(item).section(u'/', -1), HCEntryOutcome::Failed,
                     tr("File attributes of source file cannot be retrieved."));
            continue;
        }
        const VolumeCatalog::Entry& entry = entries[found];
        if (entry.parent != lastFolder) {
            lastFolder = entry.parent;
            folderName = pathInImage(*m_catalog, lastFolder);
        }
        decodeName(m_catalog->nameOf(found), leaf);
        const QString name = folderName.isEmpty() ? leaf : folderName + u'/' + leaf;
        offerStatusInfo(extracting.arg(leaf));
        if (!run.place(files.pathOf(item), name, &parts))
            continue;
        if (entry.kind == VolumeCatalog::Kind::Folder) {
            if (run.folder(parts, parts.size(), name, nullptr))
                folders.push_back({name, found, parts});
            else if (run.hasEnded())
                return;
            continue;
        }
        if (entry.kind == VolumeCatalog::Kind::Link) {
            const struct timespec times[2] = {entry.accessed, entry.modified};
            if (!run.makeLink(parts, QByteArray::fromStdString(m_catalog->linkTargetOf(found)), name, times)) {
                if (run.hasEnded())
                    return;
                continue;
            }
            run.extracted();
            continue;
        }
        // A file nothing is written to through its name afterwards is made
        // with its own mode where the mask leaves it whole: no change later.
        const QByteArray info = finderInfoToWrite(*m_catalog, found);
        const mode_t mode = entry.mode & 0777;
        const bool madeWithItsMode = !entry.resourceSize && info.isEmpty() && (mode & S_IRUSR) && !(mode & mask);
        int folder = -1;
        int fd = -1;
        // Never through a link, never over an item that is there.
        const int made = run.makeItem(parts, name, [&](int into, bool) {
            folder = into;
            fd = ::openat(into, parts.last().constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          madeWithItsMode ? mode : 0600);
            return fd < 0 ? errno : 0;
        });
        if (made == -1 && run.hasEnded())
            return;
        if (fd < 0) {
            if (made != -1 && !run.systemError(name, made))
                return;
            continue;
        }
        QString damage;
        int writeError = 0;
        bool completed = false;
        bool macContents = true;
        diskimage::UnfinishedFile aside;
        try {
            if (!entry.resourceSize && info.isEmpty() && m_catalog->readableWhole(found, kFinishedAside)) {
                // Read on the second thread too where the image allows it,
                // unless that thread has more to do than this one.
                if (readAside && !finisher.behind())
                    aside.read = [catalog = m_catalog.get(), found](std::string& data) {
                        catalog->readWhole(found, kFinishedAside, data);
                    };
                else
                    m_catalog->readWhole(found, kFinishedAside, aside.data);
                aside.fd = fd;
                aside.size = entry.size;
                aside.mode = madeWithItsMode ? -1 : int(mode);
                aside.times[0] = entry.accessed;
                aside.times[1] = entry.modified;
                aside.key = position;
                finisher.hand(std::move(aside));
                advanceProgress(bytesDone() + entry.size);
                run.extracted();
                if (entry.size > 0)
                    readFromImage.note(name);
                if (!judgeFinished())
                    return;
                continue;
            }
            completed = m_catalog->copyData(found, fd, progress);
            // The Mac metadata, where the volume holds any; then the mode
            // and dates, which the metadata must not change.
            if (completed && entry.resourceSize) {
                const std::string fork = m_catalog->resourceFork(found);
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
            writeError = e.error() ? e.error() : damage == QLatin1String(diskimage::kNotEnoughSpace) ? ENOSPC : 0;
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
            // Reported as not extracted: nothing of it stays.
            ::unlinkat(folder, parts.last().constData(), 0);
            run.note(name, HCEntryOutcome::Damaged, damage);
            continue;
        }
        if (macContents)
            run.extracted();
        else
            run.note(name, HCEntryOutcome::WithoutMacContents);
        if (entry.size + entry.resourceSize > 0)
            readFromImage.note(name);
    }
    finisher.wait();
    if (!judgeFinished())
        return;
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
    if (readFromImage.count > 0 && !checkImage(run, readFromImage))
        return;
    setBytesDone(totalBytes());
    run.finish();
}

bool HCDmgDiskModel::checkImage(HCExtractionRun& run, const ReadFromImage& files)
{
    offerStatusInfo(tr("Checking: %1").arg(QFileInfo(document() ? document()->fileName() : QString()).fileName()));
    VolumeCatalog::Checksums checksums = VolumeCatalog::Checksums::NotCarried;
    try {
        checksums = m_catalog->checkImage([&run](uint64_t, uint64_t) { return !run.shouldStop(); });
    } catch (const diskimage::ImageError&) {
        // Only a cancel leaves the check.
        run.stop();
        return false;
    }
    if (checksums == VolumeCatalog::Checksums::Mismatch)
        noteChecksumsFail(run, files);
    return true;
}
