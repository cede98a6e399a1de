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
QString throughFolder(int folder, const QByteArray& name)
{
    return QStringLiteral("/proc/self/fd/%1/").arg(folder) + QFile::decodeName(name);
}

// The entry's path below the mount point, name by name.
QList<QByteArray> sourceParts(const QString& fullName)
{
    QList<QByteArray> parts;
    for (const QString& part : fullName.split(u'/', Qt::SkipEmptyParts))
        parts << QFile::encodeName(part);
    return parts;
}

// What the listed files leave as holes on the volume. The copy passes
// over holes, so they cost the destination nothing: a file claiming far
// more than the image stores must not be refused for want of space.
quint64 holesOnVolume(HCSafeDestination& volume, const std::vector<std::pair<QString, QString>>& work)
{
    quint64 holes = 0;
    for (const auto& [fullName, path] : work) {
        const QList<QByteArray> source = sourceParts(fullName);
        int folder = -1;
        int error = 0;
        struct stat st;
        if (source.isEmpty()
            || volume.folder(source, source.size() - 1, &folder, nullptr, &error) != HCSafeDestination::Result::Done
            || ::fstatat(folder, source.last().constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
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
bool hasPartner(int folder, const QByteArray& name)
{
    struct stat st;
    return ::fstatat(folder, ("._" + name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

struct WaitingFolder {
    QString name;
    QList<QByteArray> source;
    QList<QByteArray> destination;
    struct stat st;
};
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

    const std::vector<std::pair<QString, QString>> work = sortedWork(files);

    // The volume walked like the destination: it exists already, so
    // nothing is made on its side.
    HCSafeDestination volume(m_mountPoint);
    const quint64 claimed = totalBytes();
    if (!run.requireFreeSpace(claimed - std::min(claimed, holesOnVolume(volume, work))))
        return;

    HCDmgItemCopier copier(
        [this, &run](quint64 bytes) {
            advanceProgress(bytesDone() + bytes);
            return !run.shouldStop();
        },
        false);
    QList<QByteArray> parts;
    std::vector<WaitingFolder> folders;
    ReadFromImage readFromImage;
    for (const auto& [fullName, path] : work) {
        if (run.shouldStop()) {
            run.stop();
            return;
        }
        const QString name = fullName.mid(1);
        offerStatusInfo(tr("Extracting: %1").arg(QFileInfo(fullName).fileName()));
        if (!run.place(path, name, &parts))
            continue;
        const QList<QByteArray> source = sourceParts(fullName);
        int sourceFolder = -1;
        int error = 0;
        struct stat st;
        if (source.isEmpty()
            || volume.folder(source, source.size() - 1, &sourceFolder, nullptr, &error) != HCSafeDestination::Result::Done
            || ::fstatat(sourceFolder, source.last().constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            run.note(name, HCEntryOutcome::Failed, tr("File attributes of source file cannot be retrieved."));
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (run.folder(parts, parts.size(), name, nullptr))
                folders.push_back({name, source, parts, st});
            else if (run.hasEnded())
                return;
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            // As links from archives: kept when they point inside, refused
            // when they lead out.
            QByteArray target(qsizetype(st.st_size) + 1, '\0');
            const ssize_t length = ::readlinkat(sourceFolder, source.last().constData(), target.data(), size_t(target.size()));
            if (length < 0 || length > st.st_size) {
                run.note(name, HCEntryOutcome::Failed, tr("File attributes of source file cannot be retrieved."));
                continue;
            }
            target.truncate(length);
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            if (!run.makeLink(parts, target, name, times)) {
                if (run.hasEnded())
                    return;
                continue;
            }
            run.extracted();
            continue;
        }
        const QString from = throughFolder(sourceFolder, source.last());
        // The copy makes a new name, never over an item that is there; what
        // it made, whole or not, is the run's own.
        HCDmgItemCopier::Outcome outcome = HCDmgItemCopier::Outcome::Failed;
        int cause = 0;
        const int made = run.makeItem(parts, name, [&](int folder, bool) {
            const qsizetype madeBefore = copier.madePaths().size();
            outcome = copier.copy(from, throughFolder(folder, parts.last()));
            cause = outcome == HCDmgItemCopier::Outcome::Failed ? errno : 0;
            return copier.madePaths().size() > madeBefore ? 0 : cause;
        });
        if (made == -1) {
            if (run.hasEnded())
                return;
            continue;
        }
        switch (outcome) {
        case HCDmgItemCopier::Outcome::Done:
            run.extracted();
            if (m_attachedChecksumsFail && (st.st_size > 0 || hasPartner(sourceFolder, source.last())))
                readFromImage.note(name);
            break;
        case HCDmgItemCopier::Outcome::Cancelled:
            run.stop();
            return;
        case HCDmgItemCopier::Outcome::Failed: {
            if (HCExtractionRun::endsTheRun(cause)) {
                run.fail(tr("An error occurred while extracting file \"%1\". %2")
                             .arg(HCExtractionRun::shownName(name), copier.failureReason()));
                return;
            }
            run.note(name, HCEntryOutcome::Failed, copier.failureReason());
            break;
        }
        }
    }

    // The folders' Finder information, then their permissions and dates,
    // deepest first: setting a folder's date is undone by changes inside it.
    for (const WaitingFolder& waiting : folders) {
        int sourceFolder = -1;
        int folder = -1;
        int error = 0;
        if (volume.folder(waiting.source, waiting.source.size() - 1, &sourceFolder, nullptr, &error)
            != HCSafeDestination::Result::Done)
            continue;
        const std::optional<QByteArray> info = MacMetadata::readFinderInfo(throughFolder(sourceFolder, waiting.source.last()));
        if (!info || info->count('\0') == info->size())
            continue;
        if (run.destination().folder(waiting.destination, waiting.destination.size() - 1, &folder, nullptr, &error)
                != HCSafeDestination::Result::Done
            || !MacMetadata::writeFinderInfo(throughFolder(folder, waiting.destination.last()), *info))
            run.note(waiting.name, HCEntryOutcome::WithoutMacContents);
    }
    for (auto it = folders.crbegin(); it != folders.crend(); ++it) {
        int folder = -1;
        int error = 0;
        if (run.destination().folder(it->destination, it->destination.size() - 1, &folder, nullptr, &error)
            != HCSafeDestination::Result::Done)
            continue;
        const char* last = it->destination.last().constData();
        ::fchmodat(folder, last, it->st.st_mode & 0777, 0);
        const struct timespec times[2] = {it->st.st_atim, it->st.st_mtim};
        ::utimensat(folder, last, times, AT_SYMLINK_NOFOLLOW);
        run.extracted();
    }
    if (readFromImage.count > 0)
        noteChecksumsFail(run, readFromImage);
    setBytesDone(totalBytes());
    run.finish();
}
