// Extraction: a copy from the attached volume; no command runs. Both sides
// are walked folder by folder through open folders, so that deep trees
// come out as far as the destination can take them, and nothing is written
// through a link.
#include "HCDmgDiskModel.h"

#include "HCDmgVolumeItem.h"
#include "HCExtractedNodes.h"
#include "HCExtractionRun.h"
#include "MacMetadata.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
// Items named in the warning of an image whose checksums fail; the rest are counted.
constexpr qsizetype kNamedMayBeDamaged = 20;

// A path the system resolves through the open folder, however deep it lies.
QString throughFolder(int folder, const std::string& name)
{
    return QStringLiteral("/proc/self/fd/%1/").arg(folder) + QFile::decodeName(QByteArray::fromStdString(name));
}

// The entry's path below the mount point, name by name.
VFDestination::Parts sourceParts(const QString& fullName)
{
    VFDestination::Parts parts;
    for (const QString& part : fullName.split(u'/', Qt::SkipEmptyParts))
        parts.push_back(QFile::encodeName(part).toStdString());
    return parts;
}

// The volume, walked like the destination: it exists already, so nothing is
// made on its side, and nothing is read through a link.
VFDestination::Options volumeOptions()
{
    VFDestination::Options options;
    options.others = VFDestination::Others::Enter;
    return options;
}

// The folder an item of the volume lies in, and its name there; false where
// it cannot be reached.
bool reach(VFDestination& volume, const VFDestination::Parts& source, int* folder)
{
    int error = 0;
    return !source.empty()
           && volume.folder(source, source.size() - 1, folder, &error, false) == VFDestination::Result::Done;
}

// What the listed files leave as holes on the volume. The copy passes
// over holes, so they cost the destination nothing: a file claiming far
// more than the image stores must not be refused for want of space.
quint64 holesOnVolume(VFDestination& volume, const std::vector<std::pair<QString, QString>>& work)
{
    quint64 holes = 0;
    for (const auto& [fullName, path] : work) {
        const VFDestination::Parts source = sourceParts(fullName);
        int folder = -1;
        struct stat st;
        if (!reach(volume, source, &folder) || ::fstatat(folder, source.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(st.st_mode))
            continue;
        const quint64 size = quint64(st.st_size);
        holes += size - std::min(size, quint64(st.st_blocks) * 512);
    }
    return holes;
}

// Each entry's name on the volume with its path on disk, folders before
// their contents: a folder's name comes before every name it begins.
std::vector<std::pair<QString, QString>> sortedWork(const HCExtractedNodes& files)
{
    std::vector<std::pair<QString, QString>> work;
    work.reserve(files.size());
    for (const auto& [key, value] : files)
        work.emplace_back(value.value(1).toString(), value.value(0).toString());
    std::sort(work.begin(), work.end());
    return work;
}

// Whether the item has a "._NAME" file beside it, whose Mac metadata its copy takes.
bool hasPartner(int folder, const std::string& name)
{
    struct stat st;
    return ::fstatat(folder, ("._" + name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

void HCDmgDiskModel::ReadFromImage::note(const QString& name)
{
    if (names.size() < kNamedMayBeDamaged)
        names << HCExtractionRun::shownName(name);
    ++count;
}

void HCDmgDiskModel::noteChecksumsFail(HCExtractionRun& run, ReadFromImage files)
{
    if (files.count > files.names.size())
        files.names << tr("%n more", nullptr, int(std::min<qsizetype>(files.count - files.names.size(), INT_MAX)));
    run.noteArchive(tr("The disk image \"%1\" fails its checksum: what was extracted of these items may be damaged: %2.")
                        .arg(QFileInfo(document() ? document()->fileName() : QString()).fileName(),
                             files.names.join(QLatin1String(", "))));
}

// One extraction copied from the attached volume.
class HCDmgDiskModel::VolumeExtraction {
public:
    VolumeExtraction(HCDmgDiskModel& model, HCExtractionRun& run)
        : m_model(model)
        , m_run(run)
        , m_volume(QFile::encodeName(model.m_mountPoint).toStdString(), volumeOptions())
        , m_copier(
              [this](quint64 bytes) {
                  m_model.advanceProgress(m_model.bytesDone() + bytes);
                  return !m_run.shouldStop();
              },
              false)
    {
    }

    void extract(const HCExtractedNodes& files);

private:
    enum class Step { Next, Ended };
    Step extractEntry(const QString& fullName, const QString& path);
    Step copyFile(const QString& name, const HCItemParts& parts, int sourceFolder, const std::string& source,
                  const struct stat& st);
    bool folderFinderInfo(const VFDestination::Parts& source, const QString& path);

    HCDmgDiskModel& m_model;
    HCExtractionRun& m_run;
    VFDestination m_volume;
    HCDmgItemCopier m_copier;
    ReadFromImage m_readFromImage;
    const QString m_extracting = tr("Extracting: %1");
};

// The Finder information a folder of the volume carries, onto its copy.
bool HCDmgDiskModel::VolumeExtraction::folderFinderInfo(const VFDestination::Parts& source, const QString& path)
{
    int sourceFolder = -1;
    if (!reach(m_volume, source, &sourceFolder))
        return true;
    const std::optional<QByteArray> info = MacMetadata::readFinderInfo(throughFolder(sourceFolder, source.back()));
    return !info || info->count('\0') == info->size() || MacMetadata::writeFinderInfo(path, *info);
}

HCDmgDiskModel::VolumeExtraction::Step HCDmgDiskModel::VolumeExtraction::copyFile(const QString& name,
                                                                                  const HCItemParts& parts,
                                                                                  int sourceFolder,
                                                                                  const std::string& source,
                                                                                  const struct stat& st)
{
    const QString from = throughFolder(sourceFolder, source);
    const bool partner = hasPartner(sourceFolder, source);
    // The copy makes a new name, never over an item that is there; what it
    // made, whole or not, is the run's own.
    HCDmgItemCopier::Outcome outcome = HCDmgItemCopier::Outcome::Failed;
    int cause = 0;
    const int made = m_run.makeItem(
        parts, name,
        [&](int folder, const char* item) {
            const qsizetype madeBefore = m_copier.madePaths().size();
            outcome = m_copier.copy(from, throughFolder(folder, item));
            cause = outcome == HCDmgItemCopier::Outcome::Failed ? errno : 0;
            return m_copier.madePaths().size() > madeBefore ? 0 : cause;
        },
        true);
    if (made == -1)
        return m_run.hasEnded() ? Step::Ended : Step::Next;
    switch (outcome) {
    case HCDmgItemCopier::Outcome::Done:
        m_run.extracted();
        if (m_model.m_attachedChecksumsFail && (st.st_size > 0 || partner))
            m_readFromImage.note(name);
        return Step::Next;
    case HCDmgItemCopier::Outcome::Cancelled:
        m_run.stop();
        return Step::Ended;
    case HCDmgItemCopier::Outcome::Failed:
        break;
    }
    if (HCExtractionRun::endsTheRun(cause)) {
        m_run.fail(tr("An error occurred while extracting file \"%1\". %2")
                       .arg(HCExtractionRun::shownName(name), m_copier.failureReason()));
        return Step::Ended;
    }
    m_run.note(name, HCEntryOutcome::Failed, m_copier.failureReason());
    return Step::Next;
}

HCDmgDiskModel::VolumeExtraction::Step HCDmgDiskModel::VolumeExtraction::extractEntry(const QString& fullName,
                                                                                      const QString& path)
{
    const QString name = fullName.mid(1);
    m_model.offerStatusInfo(m_extracting.arg(QFileInfo(fullName).fileName()));
    HCItemParts parts;
    if (!m_run.place(path, name, &parts))
        return Step::Next;
    const VFDestination::Parts source = sourceParts(fullName);
    int sourceFolder = -1;
    struct stat st;
    if (!reach(m_volume, source, &sourceFolder)
        || ::fstatat(sourceFolder, source.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        m_run.note(name, HCEntryOutcome::Failed, tr("File attributes of source file cannot be retrieved."));
        return Step::Next;
    }
    if (S_ISDIR(st.st_mode)) {
        // Its Finder information, then its permissions and dates, once
        // everything inside it is out.
        HCFolderLater later;
        later.mode = st.st_mode & 0777;
        later.times = std::array<struct timespec, 2>{st.st_atim, st.st_mtim};
        later.metadata = [this, source](const QString& made) { return folderFinderInfo(source, made); };
        if (m_run.makeFolder(parts, name, std::move(later)))
            m_run.extracted();
        return m_run.hasEnded() ? Step::Ended : Step::Next;
    }
    if (S_ISLNK(st.st_mode)) {
        // As links from archives: kept when they point inside, refused when
        // they lead out.
        QByteArray target(qsizetype(st.st_size) + 1, '\0');
        const ssize_t length = ::readlinkat(sourceFolder, source.back().c_str(), target.data(), size_t(target.size()));
        if (length < 0 || length > st.st_size) {
            m_run.note(name, HCEntryOutcome::Failed, tr("File attributes of source file cannot be retrieved."));
            return Step::Next;
        }
        target.truncate(length);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (m_run.makeLink(parts, target, name, times))
            m_run.extracted();
        return m_run.hasEnded() ? Step::Ended : Step::Next;
    }
    return copyFile(name, parts, sourceFolder, source.back(), st);
}

void HCDmgDiskModel::VolumeExtraction::extract(const HCExtractedNodes& files)
{
    const std::vector<std::pair<QString, QString>> work = sortedWork(files);
    const quint64 claimed = m_model.totalBytes();
    if (!m_run.requireFreeSpace(claimed - std::min(claimed, holesOnVolume(m_volume, work))))
        return;
    for (const auto& [fullName, path] : work) {
        if (m_run.shouldStop()) {
            m_run.stop();
            return;
        }
        if (extractEntry(fullName, path) == Step::Ended)
            return;
    }
    if (m_readFromImage.count > 0)
        m_model.noteChecksumsFail(m_run, m_readFromImage);
    m_model.setBytesDone(m_model.totalBytes());
    m_run.finish();
}

void HCDmgDiskModel::extractFiles(const HCExtractedNodes& files)
{
    HCModelDocument* doc = document();
    if (!doc)
        return;
    HCExtractionRun run(*this);
    // Only the volume with its contents tells what its files really hold.
    if (!run.begin(files, HCExtractionRun::SpaceCheck::Later))
        return;
    if (m_catalog) {
        extractFromCatalog(run, files);
        return;
    }
    // A browsed image was listed without its contents: they come now.
    QString attachFailure;
    if (!attachContents(&attachFailure)) {
        // A cancelled attach says nothing: the user asked for it.
        if (attachFailure.isEmpty()) {
            run.stop();
            return;
        }
        run.fail(tr("Archive \"%1\" could not be opened.").arg(QFileInfo(doc->fileName()).fileName()) + u'\n'
                 + attachFailure);
        return;
    }
    VolumeExtraction extraction(*this, run);
    extraction.extract(files);
}
