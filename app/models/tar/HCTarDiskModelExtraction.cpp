// Extracting tar entries: one forward pass for the items, one for their
// AppleDouble partners; the folders' dates come last, from the run.
#include "HCTarDiskModel.h"

#include "HCExtractedNodes.h"
#include "HCExtractionRun.h"
#include "HCModelDocument.h"
#include "HCTarEarlierCopies.h"
#include "HCTarPartner.h"
#include "Tar.h"
#include "VFDestination.h"
#include "VFStringPaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
// Items named in the warning of a failed check; the rest are counted.
constexpr qsizetype kNamedSuspects = 20;
// Files up to this size are finished by the engine on a thread of its own while the next
// entries are read and made: most of a small file's cost is in the system's calls.
constexpr int64_t kWrittenBehind = 64 * 1024;

// What the engine's refusal of one entry means for it; nullopt for a failure
// of the system. A missing item is the folder it goes into (the destination
// removed under the run): a failure of the system too.
std::optional<std::pair<HCEntryOutcome, QString>> refusalOf(int error)
{
    switch (error) {
    case EPERM:
    case ELOOP:
        // Its path was checked before: what leads out now is a link on the way.
        return std::pair{HCEntryOutcome::ThroughLink, QString()};
    case ENOTSUP:
        return std::pair{HCEntryOutcome::Failed, HCTarDiskModel::tr("devices are not extracted")};
    case EINVAL:
        return std::pair{HCEntryOutcome::Failed, HCTarDiskModel::tr("it is of a kind that is not extracted")};
    case EEXIST:
    case EISDIR:
    case ENOTDIR:
        return std::pair{HCEntryOutcome::Failed, QString::fromLocal8Bit(std::strerror(error))};
    default:
        return std::nullopt;
    }
}

std::array<struct timespec, 2> timesOf(int64_t seconds)
{
    return {{{0, UTIME_NOW}, {time_t(seconds), 0}}};
}
}  // namespace

// One extraction's passes over the archive, below the run's folder.
class HCTarDiskModel::Extraction {
public:
    Extraction(HCTarDiskModel& model, HCExtractionRun& run, const HCExtractedNodes& files)
        : m_model(model)
        , m_run(run)
        , m_files(files)
        , m_entries(files.entries())
        , m_earlierCopies(model.treeModel(), model.m_linkTargets, files)
    {
        for (const std::string& target : model.m_linkTargets)
            m_linkTargets.insert(tar_link_key(target));
    }
    ~Extraction()
    {
        if (m_handle)
            tar_free(m_handle);
    }
    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;

    void extract();

private:
    using Entry = HCExtractedEntries::const_iterator;
    // How an entry's step left the run: go on, the rest damaged (the archive
    // breaks there), or the run ended (failed or stopped, as it told).
    enum class Step { Next, Broken, Ended };

    bool open();
    void makeImpliedFolders();
    bool extractEntries();
    Step extractEntry(Entry it);
    Step makeEntryItem(Entry it, const HCItemParts& parts, const QString& shown);
    Step judgeEngineFailure(const QString& shown, int error);
    bool readUpTo(qint64 key, Entry it);
    Step makeHardLink(const HCItemParts& parts, const QString& shown);
    // Where the item just made lies, for the hard links after it that name it.
    void notePlace(const char* stored, const HCItemParts& parts);
    bool setEarlierCopyAside(qint64 index);
    void noteUnreachedFrom(Entry it);
    void noteFailedChecks();
    bool applyPartners();
    // The entry's parts below the run's folder, in the bytes its names are
    // written under; false where its path cannot be used.
    bool partsOf(const HCExtractedEntry& entry, HCItemParts* parts) const;
    void toNativeNames(HCItemParts* parts) const;
    QString cannotOpen() const;
    void end(const QString& message);
    void endBehind(int error);
    // Files still on the engine's thread are finished first: the layer takes
    // back whole items, and nothing is written after it.
    void stop()
    {
        tar_write_behind_wait(m_handle);
        m_run.stop();
    }
    // What a `make` function answers the layer for the engine's call that
    // made an item: 0, the engine's error, or ECANCELED where a cancel broke
    // it off. The engine told the layer of its item as soon as it existed
    // (tar_set_made_layer): the layer takes that back where the call failed,
    // never what stands at its name by then.
    static int answerEngine(const std::optional<int>& result);

    HCTarDiskModel& m_model;
    HCExtractionRun& m_run;
    const HCExtractedNodes& m_files;
    const HCExtractedEntries& m_entries;
    HCTarEarlierCopies m_earlierCopies;
    _tar* m_handle = nullptr;
    int m_kind = 0;
    bool m_jobView = false;
    QString m_archiveName;
    QString m_shownArchive;
    qint64 m_counter = 0;
    bool m_stoppedAside = false;
    // A file that the engine's thread could not finish.
    std::string m_failedBehind;
    // Where each item written from a compressed stream ends in the plain
    // stream, so that a failed check names those it leaves in doubt.
    std::vector<std::pair<int64_t, QString>> m_writtenFromStream;
    // Items whose data the open found in doubt.
    QStringList m_suspect;
    struct Done {
        const HCExtractedEntry* entry;
        QString name;
    };
    std::map<qint64, Done> m_withPartner;  // partner index -> item
    const QString m_extracting = tr("Extracting: %1");
    HCItemParts m_parts;
    // The items hard links name, by tar_link_key, and where they were made.
    std::unordered_set<std::string> m_linkTargets;
    std::unordered_map<std::string, HCItemParts> m_linkPlaces;
};

QString HCTarDiskModel::Extraction::cannotOpen() const
{
    return m_jobView ? tr("Can't open file %1 for reading").arg(m_shownArchive)
                     : tr("Cannot open archive \"%1\" for reading.").arg(m_archiveName);
}

void HCTarDiskModel::Extraction::end(const QString& message)
{
    m_run.fail(message);
}

// A file that the engine's thread could not finish ends the run, whatever the
// cause: it and those after it are not whole.
void HCTarDiskModel::Extraction::endBehind(int error)
{
    const QString name = QString::fromUtf8(m_failedBehind.c_str());
    if (m_jobView) {
        end(tr("Error reading file %1 in archive %2").arg(HCExtractionRun::shownName(name), m_shownArchive) + u'\n'
            + QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    m_run.failOn(name, error);
}

void HCTarDiskModel::Extraction::toNativeNames(HCItemParts* parts) const
{
    if (m_model.m_nativeNames.isEmpty())
        return;
    for (std::string& part : *parts) {
        const QByteArray native = m_model.nativeName(QByteArray::fromStdString(part));
        part.assign(native.constData(), size_t(native.size()));
    }
}

bool HCTarDiskModel::Extraction::partsOf(const HCExtractedEntry& entry, HCItemParts* parts) const
{
    if (!m_run.placeQuietly(m_files.pathOf(entry), parts))
        return false;
    toNativeNames(parts);
    return true;
}

int HCTarDiskModel::Extraction::answerEngine(const std::optional<int>& result)
{
    if (!result)
        return ECANCELED;
    return *result == -1 ? errno : 0;
}

bool HCTarDiskModel::Extraction::open()
{
    const QString archivePath = m_model.document()->fileName();
    m_archiveName = QFileInfo(archivePath).fileName();
    // The plug-in's job view names the archive by its path, in its own words.
    m_jobView = m_model.document()->reportsToDocument();
    m_shownArchive = VFString::abbreviatingWithTildeInPath(archivePath);
    // A compressed archive's stream as its listing decoded it, when kept.
    m_kind = m_model.m_kind;
    const QByteArray readable = m_model.readablePath(&m_kind);
    m_handle = tar_new(readable.constData(), m_kind);
    if (!m_handle) {
        end(cannotOpen());
        return false;
    }
    // Where hard links find the items they name: the engine resolves the
    // paths it was given below this folder, never through a link.
    const QByteArray rootNative = QFile::encodeName(m_run.root());
    tar_set_destination(m_handle, rootNative.constData());
    tar_set_callbackfunc(m_handle, callbackfunc);
    m_model.handLinkTargets(m_handle);
    tar_set_write_behind(m_handle, kWrittenBehind);
    // The engine tells the run's layer of every item it makes, as it makes it.
    tar_set_made_layer(m_handle, &m_run.destination());
    if (!tar_reset(m_handle, TAR_MODE_READ, TAR_OPT_LONG_NAMES)) {
        end(cannotOpen());
        return false;
    }
    return true;
}

// Folders the archive only implies are made first; the entries follow in the
// order of the list, which is the archive's.
void HCTarDiskModel::Extraction::makeImpliedFolders()
{
    HCItemParts parts;
    int error = 0;
    for (const HCExtractedEntry& entry : m_entries) {
        if (entry.index >= 0)
            break;
        if (partsOf(entry, &parts))
            m_run.destination().makeFolder(parts, &error);
    }
}

void HCTarDiskModel::Extraction::noteUnreachedFrom(Entry it)
{
    for (; it != m_entries.cend(); ++it)
        m_run.noteUnreached(it->index, HCEntryOutcome::Damaged);
}

// An earlier copy passed over is written aside for the links after it; false
// when a cancel stopped it. One that cannot be written leaves those links
// named as not extracted.
bool HCTarDiskModel::Extraction::setEarlierCopyAside(qint64 index)
{
    HCItemParts parts;
    if (!m_earlierCopies.placeFor(m_run.destination(), index, &parts))
        return true;
    const quint64 size = quint64(std::max<int64_t>(tar_header_get_size(m_handle), 0));
    m_model.setTotalBytes(m_model.totalBytes() + size);
    std::optional<int> result;
    bool called = false;
    int error = 0;
    const VFDestination::Result made = m_run.destination().makeFile(
        parts,
        [&](int folder, const char* name) {
            called = true;
            result = m_model.runEngineCall(m_handle, size > kLargeItem, [&] {
                return tar_extract_at(m_handle, folder, name, nullptr, TAR_AT_NEW_NAME);
            });
            return answerEngine(result);
        },
        &error);
    if (made == VFDestination::Result::Done)
        notePlace(tar_header_get_pathname(m_handle), parts);
    return !called || result.has_value();
}

// Reads on to the header of the entry; false where the archive ends or breaks
// before it: that entry and every later one are damaged. False too when a
// cancel stopped an earlier copy on its way aside.
bool HCTarDiskModel::Extraction::readUpTo(qint64 key, Entry it)
{
    for (;;) {
        if (tar_header_read(m_handle) != 1) {
            noteUnreachedFrom(it);
            return false;
        }
        if (m_counter++ == key)
            return true;
        if (m_earlierCopies.isEarlierCopy(m_handle, m_counter - 1) && !setEarlierCopyAside(m_counter - 1)) {
            m_stoppedAside = true;
            return false;
        }
    }
}

bool HCTarDiskModel::Extraction::extractEntries()
{
    for (Entry it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it->index < 0)
            continue;
        if (m_run.shouldStop()) {
            stop();
            return false;
        }
        if (!readUpTo(it->index, it)) {
            if (m_stoppedAside) {
                stop();
                return false;
            }
            // Not one header could be read: the job view tells of the archive itself.
            if (m_jobView && m_counter == 0) {
                end(tr("Error reading file archive %1").arg(m_shownArchive));
                return false;
            }
            return true;
        }
        const Step step = extractEntry(it);
        if (step == Step::Ended)
            return false;
        if (step == Step::Broken) {
            noteUnreachedFrom(it + 1);
            return true;
        }
    }
    if (const int error = tar_write_behind_wait(m_handle, &m_failedBehind)) {
        endBehind(error);
        return false;
    }
    // The links made from them keep their data.
    m_earlierCopies.clear(m_run.destination());
    return true;
}

HCTarDiskModel::Extraction::Step HCTarDiskModel::Extraction::extractEntry(Entry it)
{
    const QString shown = QString::fromUtf8(tar_header_get_pathname(m_handle));
    HCItemParts& parts = m_parts;
    if (!m_run.placeEntry(m_files, *it, shown, &parts))
        return Step::Next;
    m_model.offerStatusInfo(m_extracting.arg(QString::fromUtf8(parts.back().data(), qsizetype(parts.back().size()))));
    toNativeNames(&parts);
    const unsigned mode = tar_header_get_mode(m_handle);
    const char type = m_handle->header.typeflag;
    if (type == '2' || (type != '1' && S_ISLNK(mode))) {
        // Links are the run's to make: one rule for where they may lead.
        const auto times = timesOf(tar_header_get_mtime(m_handle));
        const std::array<struct timespec, 2> linkTimes{times[1], times[1]};
        if (m_run.makeLink(parts, QByteArray(tar_header_get_linkname(m_handle)), shown, linkTimes.data())) {
            m_run.extracted();
            notePlace(tar_header_get_pathname(m_handle), parts);
        }
        return m_run.hasEnded() ? Step::Ended : Step::Next;
    }
    if (type == '1')
        return makeHardLink(parts, shown);
    if (type == '5' || S_ISDIR(mode)) {
        // The owner keeps the right to fill the folder and to remove it again.
        HCFolderLater later;
        later.mode = mode_t((mode & 0777) | 0700);
        if (it->dated)
            later.times = timesOf(it->seconds);
        if (!m_run.makeFolder(parts, shown, std::move(later)))
            return m_run.hasEnded() ? Step::Ended : Step::Next;
        m_run.extracted();
        if (it->partner >= 0)
            m_withPartner[it->partner] = {&*it, shown};
        return Step::Next;
    }
    return makeEntryItem(it, parts, shown);
}

HCTarDiskModel::Extraction::Step HCTarDiskModel::Extraction::makeEntryItem(Entry it, const HCItemParts& parts,
                                                                           const QString& shown)
{
    const bool large = quint64(std::max<int64_t>(tar_header_get_size(m_handle), 0)) > kLargeItem;
    const int64_t dataEnd = m_handle->header_end + m_handle->stored_size;
    const bool hasData = m_handle->stored_size > 0;
    std::optional<int> result;
    const int cause = m_run.makeItem(parts, shown, [&](int into, const char* name) {
        const VFDestination::FolderTraits made = m_run.destination().traitsOfLastFolder();
        const int flags = (made.ownGroup ? TAR_AT_OWN_GROUP : 0) | (made.plainModes ? TAR_AT_PLAIN_MODES : 0)
                          | TAR_AT_NEW_NAME;
        result = m_model.runEngineCall(m_handle, large, [&] { return tar_extract_at(m_handle, into, name, nullptr, flags); });
        return answerEngine(result);
    });
    if (cause == -1)
        return m_run.hasEnded() ? Step::Ended : Step::Next;
    if (!result) {
        stop();
        return Step::Ended;
    }
    if (*result == -1)
        return judgeEngineFailure(shown, cause);
    if (const int error = tar_write_behind_error(m_handle, &m_failedBehind)) {
        endBehind(error);
        return Step::Ended;
    }
    m_run.extracted();
    notePlace(tar_header_get_pathname(m_handle), parts);
    if (hasData && m_model.m_suspectFrom >= 0 && it->index >= m_model.m_suspectFrom)
        m_suspect << shown;
    else if (hasData && (m_kind == TAR_FILTER_GZIP || m_kind == TAR_FILTER_BZIP))
        m_writtenFromStream.emplace_back(dataEnd, shown);
    if (it->partner >= 0)
        m_withPartner[it->partner] = {&*it, shown};
    return Step::Next;
}

void HCTarDiskModel::Extraction::notePlace(const char* stored, const HCItemParts& parts)
{
    if (m_linkTargets.empty())
        return;
    std::string key = tar_link_key(stored);
    if (m_linkTargets.count(key))
        m_linkPlaces[std::move(key)] = parts;
}

// A hard link names an item this run made before it, however its target
// writes the path ("./x" for "x"), and only such an item.
HCTarDiskModel::Extraction::Step HCTarDiskModel::Extraction::makeHardLink(const HCItemParts& parts, const QString& shown)
{
    const auto found = m_linkPlaces.find(tar_link_key(tar_header_get_linkname(m_handle)));
    if (found == m_linkPlaces.end()) {
        m_run.note(shown, HCEntryOutcome::Failed, tr("it is a hard link to an item that was not extracted"));
        return Step::Next;
    }
    if (m_run.makeHardLink(parts, found->second, shown)) {
        m_run.extracted();
        notePlace(tar_header_get_pathname(m_handle), parts);
    }
    return m_run.hasEnded() ? Step::Ended : Step::Next;
}

HCTarDiskModel::Extraction::Step HCTarDiskModel::Extraction::judgeEngineFailure(const QString& shown, int error)
{
    // The archive itself could not be read on: this entry is cut short, and
    // nothing after it can be trusted.
    if (tar_read_error(m_handle) != 0) {
        m_run.note(shown, HCEntryOutcome::Damaged);
        return Step::Broken;
    }
    if (const auto refusal = refusalOf(error)) {
        m_run.note(shown, refusal->first, refusal->second);
        return Step::Next;
    }
    if (m_jobView && HCExtractionRun::endsTheRun(error)) {
        end(tr("Error reading file %1 in archive %2").arg(HCExtractionRun::shownName(shown), m_shownArchive) + u'\n'
            + QString::fromLocal8Bit(std::strerror(error)));
        return Step::Ended;
    }
    return m_run.systemError(shown, error) ? Step::Next : Step::Ended;
}

// A compressed stream tells of damage to what it has handed out only at its
// end: when the archive's last entry came out, that end is read too, so that
// damaged data is not taken for whole. A failed check leaves everything
// handed out since the last one that passed in doubt.
void HCTarDiskModel::Extraction::noteFailedChecks()
{
    bool failedAtEnd = false;
    if (m_kind != TAR_FILTER_PLAIN && m_counter == m_model.numberOfEntries() && tar_header_read(m_handle) == 0
        && m_handle->read_result == 0) {
        errno = 0;
        failedAtEnd = !tar_read_to_end(m_handle, int64_t(1) << 20) && errno != EINVAL;
    }
    if (failedAtEnd || tar_read_error(m_handle) != 0) {
        const int64_t checked = tar_checked_position(m_handle);
        for (const auto& [end, name] : m_writtenFromStream)
            if (end > checked)
                m_suspect << name;
    }
    if (!m_suspect.isEmpty()) {
        const qsizetype named = std::min<qsizetype>(m_suspect.size(), kNamedSuspects);
        QStringList shownNames;
        for (qsizetype i = 0; i < named; ++i)
            shownNames << HCExtractionRun::shownName(m_suspect[i]);
        if (m_suspect.size() > named)
            shownNames << tr("%n more", nullptr, int(std::min<qsizetype>(m_suspect.size() - named, INT_MAX)));
        m_run.noteArchive(tr("The compressed archive \"%1\" fails its check: what was extracted of these items may "
                             "be damaged: %2.")
                              .arg(m_archiveName, shownNames.join(QLatin1String(", "))));
    } else if (failedAtEnd) {
        m_run.noteArchive(tr("The compressed archive \"%1\" is damaged after its last entry: what was extracted "
                             "from it may be damaged too.")
                              .arg(m_archiveName));
    }
}

// Partners, read in one more pass from the start: a compressed stream cannot
// go back. False where the run ended.
bool HCTarDiskModel::Extraction::applyPartners()
{
    if (m_withPartner.empty())
        return true;
    tar_set_callbackfunc(m_handle, nullptr);
    if (!tar_reset(m_handle, TAR_MODE_READ, TAR_OPT_LONG_NAMES)) {
        end(cannotOpen());
        return false;
    }
    HCTarPartnerReader reader;
    m_counter = 0;
    bool readable = true;
    bool macDataTold = false;
    HCItemParts parts;
    for (const auto& [key, done] : m_withPartner) {
        if (m_run.shouldStop()) {
            stop();
            return false;
        }
        while (readable && m_counter <= key) {
            readable = tar_header_read(m_handle) == 1;
            ++m_counter;
        }
        bool unreadable = !readable;
        const QByteArray data = readable ? reader.read(m_handle, &unreadable) : QByteArray();
        // The item stays without its metadata; the warning names it, and the
        // job view tells of the first such item in its own words.
        const bool placed = partsOf(*done.entry, &parts);
        if (unreadable || (!data.isEmpty() && (!placed || !m_run.applyAppleDouble(parts, data)))) {
            if (m_jobView && !macDataTold)
                m_run.noteArchive(tr("Error reading resource for file %1 in archive %2")
                                      .arg(HCExtractionRun::shownName(done.name), m_shownArchive));
            macDataTold = true;
            m_run.note(done.name, HCEntryOutcome::WithoutMacContents);
        }
        if (placed && done.entry->leaf && done.entry->dated)
            m_run.setDate(parts, done.entry->seconds);
    }
    return true;
}

void HCTarDiskModel::Extraction::extract()
{
    if (!open())
        return;
    makeImpliedFolders();
    if (!extractEntries())
        return;
    noteFailedChecks();
    if (!applyPartners())
        return;
    tar_free(m_handle);
    m_handle = nullptr;
    m_run.finish();
}

void HCTarDiskModel::extractFiles(const HCExtractedNodes& files)
{
    HCExtractionRun run(*this);
    if (!run.begin(files))
        return;
    Extraction extraction(*this, run, files);
    extraction.extract();
}

QString HCTarDiskModel::shownNameOf(const QByteArray& native) const
{
    for (auto it = m_nativeNames.cbegin(); it != m_nativeNames.cend(); ++it)
        if (it.value() == native)
            return QString::fromUtf8(it.key());
    return {};
}
