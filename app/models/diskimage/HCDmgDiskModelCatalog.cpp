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
#include <array>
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

// One extraction straight from the image's volume: each item written once,
// small files finished on a second thread.
class HCDmgDiskModel::CatalogExtraction {
public:
    CatalogExtraction(HCDmgDiskModel& model, HCExtractionRun& run, const HCExtractedNodes& files)
        : m_model(model)
        , m_run(run)
        , m_files(files)
        , m_catalog(*model.m_catalog)
        , m_entries(m_catalog.entries())
        , m_work(files.entries())
        , m_mask(creationMask())
        , m_readAside(m_catalog.readsFromAnyThread())
    {
    }

    // Every file handed to the second thread is finished by then.
    ~CatalogExtraction() { m_finisher.wait(); }
    CatalogExtraction(const CatalogExtraction&) = delete;
    CatalogExtraction& operator=(const CatalogExtraction&) = delete;

    void extract();

private:
    // Whether the run goes on after an entry.
    enum class Step { Next, Ended };
    bool requireSpace();
    Step extractEntry(std::size_t position);
    Step extractFile(std::size_t position, std::size_t found, const QString& name, const HCItemParts& parts);
    bool handAside(std::size_t position, std::size_t found, int fd, bool madeWithItsMode, const QString& name);
    bool writeMacContents(std::size_t found, const HCItemParts& parts, const QByteArray& info);
    bool judgeFinished();
    QString nameOf(std::size_t found);
    void failOn(const QString& name, int error)
    {
        m_run.fail(tr("An error occurred while extracting file \"%1\". %2")
                       .arg(HCExtractionRun::shownName(name), QString::fromLocal8Bit(std::strerror(error))));
    }

    HCDmgDiskModel& m_model;
    HCExtractionRun& m_run;
    const HCExtractedNodes& m_files;
    VolumeCatalog& m_catalog;
    const std::vector<VolumeCatalog::Entry>& m_entries;
    const HCExtractedEntries& m_work;
    const mode_t m_mask;
    const bool m_readAside;
    diskimage::FileFinisher m_finisher;
    ReadFromImage m_readFromImage;
    // The entry's path in the image, as warnings name it: its folder's is
    // kept while the entries of one folder follow each other.
    std::size_t m_lastFolder = VolumeCatalog::kRoot;
    QString m_folderName;
    QString m_leaf;
    const QString m_extracting = tr("Extracting: %1");
    HCItemParts m_parts;
};

// What is really written: zeros the image stores as such stay holes, so a
// file claiming far more than the image holds is not refused for it.
bool HCDmgDiskModel::CatalogExtraction::requireSpace()
{
    quint64 needed = 0;
    for (const HCExtractedEntry& item : m_work) {
        const std::size_t index = std::size_t(item.index);
        if (item.index >= 0 && index < m_entries.size() && m_entries[index].kind == VolumeCatalog::Kind::File) {
            try {
                needed += m_catalog.storedBytes(index) + m_entries[index].resourceSize;
            } catch (const diskimage::ImageError&) {
            }
        }
    }
    return m_run.requireFreeSpace(needed);
}

// What the second thread could not finish, as a copy here would tell it, and
// nothing of it stays; false when that ends the run. A file handed over is
// known by its place in the work list.
bool HCDmgDiskModel::CatalogExtraction::judgeFinished()
{
    for (const diskimage::FileFinisher::Failure& failure : m_finisher.takeFailures()) {
        const HCExtractedEntry& item = m_work[failure.key];
        const QString name = nameInImage(m_catalog, std::size_t(item.index));
        if (HCExtractionRun::endsTheRun(failure.error)) {
            failOn(name, failure.error);
            return false;
        }
        HCItemParts made;
        if (m_run.placeQuietly(m_files.pathOf(item), &made))
            m_run.removeItem(made);
        m_run.note(name, HCEntryOutcome::Damaged, QString::fromStdString(failure.reason));
    }
    return true;
}

QString HCDmgDiskModel::CatalogExtraction::nameOf(std::size_t found)
{
    const VolumeCatalog::Entry& entry = m_entries[found];
    if (entry.parent != m_lastFolder) {
        m_lastFolder = entry.parent;
        m_folderName = pathInImage(m_catalog, m_lastFolder);
    }
    decodeName(m_catalog.nameOf(found), m_leaf);
    return m_folderName.isEmpty() ? m_leaf : m_folderName + u'/' + m_leaf;
}

HCDmgDiskModel::CatalogExtraction::Step HCDmgDiskModel::CatalogExtraction::extractEntry(std::size_t position)
{
    const HCExtractedEntry& item = m_work[position];
    const std::size_t found = std::size_t(item.index);
    if (item.index < 0 || found >= m_entries.size()) {
        m_run.note(m_files.pathOf(item).section(u'/', -1), HCEntryOutcome::Failed,
                   tr("File attributes of source file cannot be retrieved."));
        return Step::Next;
    }
    const VolumeCatalog::Entry& entry = m_entries[found];
    const QString name = nameOf(found);
    m_model.offerStatusInfo(m_extracting.arg(m_leaf));
    HCItemParts& parts = m_parts;
    if (!m_run.placeEntry(m_files, item, name, &parts))
        return Step::Next;
    if (entry.kind == VolumeCatalog::Kind::Folder) {
        // Its Finder information, then its permissions and dates, once
        // everything inside it is out.
        HCFolderLater later;
        later.finderInfo = finderInfoToWrite(m_catalog, found);
        later.mode = entry.mode & 0777;
        later.times = std::array<struct timespec, 2>{entry.accessed, entry.modified};
        if (m_run.makeFolder(parts, name, std::move(later)))
            m_run.extracted();
        return m_run.hasEnded() ? Step::Ended : Step::Next;
    }
    if (entry.kind == VolumeCatalog::Kind::Link) {
        const struct timespec times[2] = {entry.accessed, entry.modified};
        if (m_run.makeLink(parts, QByteArray::fromStdString(m_catalog.linkTargetOf(found)), name, times))
            m_run.extracted();
        return m_run.hasEnded() ? Step::Ended : Step::Next;
    }
    return extractFile(position, found, name, parts);
}

// A small file without Mac contents, read whole (here or on the second
// thread) and finished there; false when that ends the run.
bool HCDmgDiskModel::CatalogExtraction::handAside(std::size_t position, std::size_t found, int fd,
                                                  bool madeWithItsMode, const QString& name)
{
    const VolumeCatalog::Entry& entry = m_entries[found];
    diskimage::UnfinishedFile aside;
    // Read on the second thread too where the image allows it, unless that
    // thread has more to do than this one.
    if (m_readAside && !m_finisher.behind()) {
        aside.read = [catalog = &m_catalog, found](std::string& data) { catalog->readWhole(found, kFinishedAside, data); };
    } else {
        m_catalog.readWhole(found, kFinishedAside, aside.data);
    }
    aside.fd = fd;
    aside.size = entry.size;
    aside.mode = madeWithItsMode ? -1 : int(entry.mode & 0777);
    aside.times[0] = entry.accessed;
    aside.times[1] = entry.modified;
    aside.key = position;
    m_finisher.hand(std::move(aside));
    m_model.advanceProgress(m_model.bytesDone() + entry.size);
    m_run.extracted();
    if (entry.size > 0)
        m_readFromImage.note(name);
    return judgeFinished();
}

// The Mac metadata, where the volume holds any: false where it did not come out.
bool HCDmgDiskModel::CatalogExtraction::writeMacContents(std::size_t found, const HCItemParts& parts,
                                                         const QByteArray& info)
{
    const VolumeCatalog::Entry& entry = m_entries[found];
    bool macContents = true;
    if (entry.resourceSize) {
        const std::string fork = m_catalog.resourceFork(found);
        macContents = !fork.empty() && m_run.withMetadata(parts, [&](const QString& path) {
            return MacMetadata::writeResourceFork(path, QByteArray::fromStdString(fork));
        });
        m_model.advanceProgress(m_model.bytesDone() + entry.resourceSize);
    }
    if (!info.isEmpty())
        macContents = m_run.withMetadata(parts, [&](const QString& path) { return MacMetadata::writeFinderInfo(path, info); })
                      && macContents;
    return macContents;
}

HCDmgDiskModel::CatalogExtraction::Step HCDmgDiskModel::CatalogExtraction::extractFile(std::size_t position,
                                                                                       std::size_t found,
                                                                                       const QString& name,
                                                                                       const HCItemParts& parts)
{
    const VolumeCatalog::Entry& entry = m_entries[found];
    // A file nothing is written to through its name afterwards is made
    // with its own mode where the mask leaves it whole: no change later.
    const QByteArray info = finderInfoToWrite(m_catalog, found);
    const mode_t mode = entry.mode & 0777;
    const bool madeWithItsMode = !entry.resourceSize && info.isEmpty() && (mode & S_IRUSR) && !(mode & m_mask);
    // Small files without Mac contents are finished on the second thread.
    bool aside = false;
    try {
        aside = !entry.resourceSize && info.isEmpty() && m_catalog.readableWhole(found, kFinishedAside);
    } catch (const diskimage::ImageError&) {
    }
    int fd = -1;
    const int made = m_run.makeItem(parts, name, [&](int into, const char* item) {
        fd = ::openat(into, item, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, madeWithItsMode ? mode : 0600);
        if (fd < 0)
            return errno;
        m_run.destination().madeFrom(fd);
        return 0;
    });
    if (made == -1)
        return m_run.hasEnded() ? Step::Ended : Step::Next;
    if (fd < 0)
        return m_run.systemError(name, made) ? Step::Next : Step::Ended;
    QString damage;
    int writeError = 0;
    bool completed = false;
    bool macContents = true;
    try {
        if (aside)
            return handAside(position, found, fd, madeWithItsMode, name) ? Step::Next : Step::Ended;
        completed = m_catalog.copyData(found, fd, [this](uint64_t bytes) {
            m_model.advanceProgress(m_model.bytesDone() + bytes);
            return !m_run.shouldStop();
        });
        // The mode and dates after the metadata, which must not change them.
        if (completed)
            macContents = writeMacContents(found, parts, info);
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
        m_run.removeItem(parts);
        m_run.stop();
        return Step::Ended;
    }
    if (!damage.isEmpty()) {
        if (HCExtractionRun::endsTheRun(writeError)) {
            failOn(name, writeError);
            return Step::Ended;
        }
        // Reported as not extracted: nothing of it stays.
        m_run.removeItem(parts);
        m_run.note(name, HCEntryOutcome::Damaged, damage);
        return Step::Next;
    }
    if (macContents)
        m_run.extracted();
    else
        m_run.note(name, HCEntryOutcome::WithoutMacContents);
    if (entry.size + entry.resourceSize > 0)
        m_readFromImage.note(name);
    return Step::Next;
}

void HCDmgDiskModel::CatalogExtraction::extract()
{
    if (!requireSpace())
        return;
    for (std::size_t position = 0; position < m_work.size(); ++position) {
        if (m_run.shouldStop()) {
            m_finisher.wait();
            m_run.stop();
            return;
        }
        if (extractEntry(position) == Step::Ended) {
            m_finisher.wait();
            return;
        }
    }
    m_finisher.wait();
    if (!judgeFinished())
        return;
    if (m_readFromImage.count > 0 && !m_model.checkImage(m_run, m_readFromImage))
        return;
    m_model.setBytesDone(m_model.totalBytes());
    m_run.finish();
}

void HCDmgDiskModel::extractFromCatalog(HCExtractionRun& run, const HCExtractedNodes& files)
{
    CatalogExtraction extraction(*this, run, files);
    extraction.extract();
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
    if (const quint64 unchecked = m_catalog->uncheckedBytes())
        run.noteArchive(tr("Up to %1 of disk image \"%2\" could not be checked against its checksums without "
                           "decoding far more than it stores: what was extracted from there is not known to be whole.")
                            .arg(HCStringForSize(unchecked), QFileInfo(document() ? document()->fileName() : QString()).fileName()));
    return true;
}
