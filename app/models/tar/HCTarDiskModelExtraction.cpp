// Extracting tar entries: one forward pass for the items, one for their
// AppleDouble partners, then the dates of the folders.
#include "HCTarDiskModel.h"

#include "HCExtractionRun.h"
#include "HCMainThread.h"
#include "HCModelDocument.h"
#include "HCTarEarlierCopies.h"
#include "HCTarPartner.h"
#include "Tar.h"
#include "VFStringPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <vector>

namespace {
// Items named in the warning of a failed check; the rest are counted.
constexpr qsizetype kNamedSuspects = 20;
// Files up to this size are finished by the engine on a thread of its own while the next
// entries are read and made: most of a small file's cost is in the system's calls.
constexpr int64_t kWrittenBehind = 64 * 1024;

// What the engine's refusal of one entry means for it; nullopt for a failure
// of the system. A missing item is the target of a hard link only for a hard
// link: any other entry misses the folder it goes into (the destination
// removed under the run).
std::optional<std::pair<HCEntryOutcome, QString>> refusalOf(int error, bool hardLink)
{
    if (error == ENOENT && !hardLink)
        return std::nullopt;
    switch (error) {
    case EPERM:
    case ELOOP:
        // Its path was checked before: what leads out now is a link on the way, or for a hard
        // link the symbolic link it would name from there.
        return std::pair{hardLink ? HCEntryOutcome::Outside : HCEntryOutcome::ThroughLink, QString()};
    case ENOTSUP:
        return std::pair{HCEntryOutcome::Failed, HCTarDiskModel::tr("devices are not extracted")};
    case ENOENT:
        return std::pair{HCEntryOutcome::Failed,
                         HCTarDiskModel::tr("it is a hard link to an item that was not extracted")};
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

// Sets the entry's date on the item itself (at its path on disk), never through a link.
void setDate(const QByteArray& native, const HCExtractedEntry& entry)
{
    if (!entry.dated)
        return;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = time_t(entry.seconds);
    times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, native.constData(), times, AT_SYMLINK_NOFOLLOW);
}
}  // namespace

void HCTarDiskModel::toNativeNames(QList<QByteArray>& parts) const
{
    if (!m_nativeNames.isEmpty())
        for (QByteArray& part : parts)
            part = nativeName(part);
}

QByteArray HCTarDiskModel::nativePathOf(const QString& root, const QString& path) const
{
    if (m_nativeNames.isEmpty() || !path.startsWith(root + u'/'))
        return QFile::encodeName(path);
    QList<QByteArray> parts = QFile::encodeName(path.sliced(root.size() + 1)).split('/');
    toNativeNames(parts);
    return QFile::encodeName(root) + '/' + parts.join('/');
}

void HCTarDiskModel::placeItemsWithOwnBytes(const QString& root, const QSet<QByteArray>& topNames, HCExtractionRun& run)
{
    // Only where the items lie at the top of the request's hidden folder: grouped in a folder,
    // or extracted to be opened, they are moved with what holds them, or not at all.
    const QFileInfo rootInfo(root);
    if (topNames.isEmpty() || !rootInfo.fileName().startsWith(QLatin1String(".Halcyon-")))
        return;
    const QByteArray from = QFile::encodeName(root) + '/';
    const QByteArray into = QFile::encodeName(rootInfo.path()) + '/';
    QStringList renamed;
    for (auto it = m_nativeNames.cbegin(); it != m_nativeNames.cend(); ++it) {
        if (!topNames.contains(it.value()))
            continue;
        const QByteArray source = from + it.value();
        if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, (into + it.value()).constData(), RENAME_NOREPLACE) == 0)
            continue;
        // Taken there (or not to be moved so): the request puts it in place under its text.
        if (::rename(source.constData(), (from + it.key()).constData()) == 0)
            renamed << QString::fromUtf8(it.key());
    }
    if (!renamed.isEmpty())
        run.noteArchive(tr("These items' names are not UTF-8, and the destination holds items of those names: they "
                           "are put in place under their names as shown: %1.")
                            .arg(renamed.join(QLatin1String(", "))));
}

void HCTarDiskModel::extractFiles(const HCExtractedNodes& files)
{
    HCExtractionRun run(*this);
    if (!run.begin(files))
        return;
    const QString archivePath = document()->fileName();
    const QString archiveName = QFileInfo(archivePath).fileName();
    // The plug-in's job view names the archive by its path, in its own words.
    const bool jobView = document()->reportsToDocument();
    const QString shownArchive = VFString::abbreviatingWithTildeInPath(archivePath);
    const QString cannotOpen = jobView ? tr("Can't open file %1 for reading").arg(shownArchive)
                                       : tr("Cannot open archive \"%1\" for reading.").arg(archiveName);
    // A compressed archive's stream as its listing decoded it, when kept.
    int kind = m_kind;
    const QByteArray readable = readablePath(&kind);
    _tar* handle = tar_new(readable.constData(), kind);
    if (!handle) {
        run.fail(cannotOpen);
        return;
    }
    const QByteArray rootNative = QFile::encodeName(run.root());
    tar_set_destination(handle, rootNative.constData());
    tar_set_callbackfunc(handle, callbackfunc);
    handLinkTargets(handle);
    tar_set_write_behind(handle, kWrittenBehind);
    auto end = [&](const QString& message) {
        tar_free(handle);
        run.fail(message);
    };
    // A file that the engine's thread could not finish ends the run, whatever the cause: it and
    // those after it are not whole.
    std::string failedBehind;
    auto endBehind = [&](int error) {
        const QString name = QString::fromUtf8(failedBehind.c_str());
        if (jobView) {
            end(tr("Error reading file %1 in archive %2").arg(HCExtractionRun::shownName(name), shownArchive)
                + u'\n' + QString::fromLocal8Bit(std::strerror(error)));
            return;
        }
        tar_free(handle);
        run.failOn(name, error);
    };
    if (!tar_reset(handle, TAR_MODE_READ, TAR_OPT_LONG_NAMES)) {
        end(cannotOpen);
        return;
    }

    QList<QByteArray> parts;
    // Names that are not UTF-8 are written in their own bytes; those at the top are put in place
    // at the end.
    const bool hasNativeNames = !m_nativeNames.isEmpty();
    QSet<QByteArray> topNames;
    // Folders the archive only implies are made first; the entries follow
    // in the order of the list, which is the archive's.
    const HCExtractedEntries& entries = files.entries();
    auto firstEntry = entries.cbegin();
    for (; firstEntry != entries.cend() && firstEntry->index < 0; ++firstEntry) {
        if (run.destination().place(files.pathOf(*firstEntry), &parts) == HCSafeDestination::Placement::Inside) {
            if (hasNativeNames && !parts.isEmpty()) {
                const QByteArray top = parts.first();
                toNativeNames(parts);
                if (parts.first() != top)
                    topNames.insert(parts.first());
            }
            int fd = -1;
            int error = 0;
            run.destination().folder(parts, parts.size(), &fd, nullptr, &error);
        }
    }

    struct Done {
        const HCExtractedEntry* entry;
        QString name;
    };
    std::map<qint64, Done> withPartner;  // partner index -> item
    std::vector<const HCExtractedEntry*> folders;
    // Only an item that a later hard link names needs its path kept.
    const bool linked = !m_linkTargets.empty();
    HCTarEarlierCopies earlierCopies(treeModel(), m_linkTargets, files);
    bool stoppedAside = false;
    // An earlier copy passed over is written aside for the links after it; false when a cancel
    // stopped it. One that cannot be written leaves those links named as not extracted.
    auto setAside = [&](qint64 index) {
        int folder = -1;
        QByteArray name;
        QByteArray target;
        if (!earlierCopies.placeFor(run.root(), index, &folder, &name, &target))
            return true;
        const quint64 size = quint64(std::max<int64_t>(tar_header_get_size(handle), 0));
        setTotalBytes(totalBytes() + size);
        const std::optional<int> result = runEngineCall(handle, size > kLargeItem, [&] {
            return tar_extract_at(handle, folder, name.constData(), target.constData(), 0);
        });
        if (!result)
            ::unlinkat(folder, name.constData(), 0);
        return result.has_value();
    };
    const QString extracting = tr("Extracting: %1");
    qint64 counter = 0;
    // Read from the compressed stream itself: where each item written from it ends in the
    // plain stream, so that a failed check names those it leaves in doubt.
    const bool checksStream = kind == TAR_FILTER_GZIP || kind == TAR_FILTER_BZIP;
    std::vector<std::pair<int64_t, QString>> writtenFromStream;
    // Items whose data the open found in doubt.
    QStringList suspect;
    auto unreachedFrom = [&](auto it) {
        for (; it != entries.cend(); ++it)
            run.noteUnreached(it->index, HCEntryOutcome::Damaged);
    };
    // Reads on to the header of the entry; false where the archive ends or
    // breaks before it: that entry and every later one are damaged. False
    // too when a cancel stopped an earlier copy on its way aside.
    auto readUpTo = [&](qint64 key, auto it) {
        for (;;) {
            if (tar_header_read(handle) != 1) {
                unreachedFrom(it);
                return false;
            }
            if (counter++ == key)
                return true;
            if (earlierCopies.isEarlierCopy(handle, counter - 1) && !setAside(counter - 1)) {
                stoppedAside = true;
                return false;
            }
        }
    };
    for (auto it = firstEntry; it != entries.cend(); ++it) {
        const qint64 key = it->index;
        if (run.shouldStop()) {
            tar_free(handle);
            run.stop();
            return;
        }
        if (!readUpTo(key, it)) {
            if (stoppedAside) {
                tar_free(handle);
                run.stop();
                return;
            }
            // Not one header could be read: the job view tells of the archive itself.
            if (jobView && counter == 0) {
                end(tr("Error reading file archive %1").arg(shownArchive));
                return;
            }
            break;
        }
        const QString path = files.pathOf(*it);
        const QString shown = QString::fromUtf8(tar_header_get_pathname(handle));
        offerStatusInfo(extracting.arg(QStringView(path).sliced(path.lastIndexOf(u'/') + 1)));
        if (!run.place(path, shown, &parts))
            continue;
        if (hasNativeNames) {
            const QByteArray top = parts.first();
            toNativeNames(parts);
            if (parts.first() != top)
                topNames.insert(parts.first());
        }
        const unsigned mode = tar_header_get_mode(handle);
        if ((handle->header.typeflag == '2' || S_ISLNK(mode))
            && !HCSafeDestination::linkStaysInside(parts.size() - 1, QByteArray(tar_header_get_linkname(handle)))) {
            run.note(shown, HCEntryOutcome::Outside);
            continue;
        }
        const bool large = quint64(std::max<int64_t>(tar_header_get_size(handle), 0)) > kLargeItem;
        const QByteArray& name = parts.last();
        const int64_t dataEnd = handle->header_end + handle->stored_size;
        const bool hasData = handle->stored_size > 0;
        // The folder is reached by the run, which keeps the way there open:
        // the engine writes one name into it.
        int folder = -1;
        std::optional<int> result;
        const int cause = run.makeItem(parts, shown, [&](int into, bool mustBeNew) {
            folder = into;
            const QByteArray target = linked ? nativePathOf(run.root(), run.placedPath(path)) : QByteArray();
            const HCSafeDestination::MadeItems made = run.destination().madeItemsIn(parts.size() - 1);
            const int flags = (made.ownGroup ? TAR_AT_OWN_GROUP : 0) | (made.plainModes ? TAR_AT_PLAIN_MODES : 0)
                              | (mustBeNew ? TAR_AT_NEW_NAME : 0);
            result = runEngineCall(handle, large, [&] {
                return tar_extract_at(handle, into, name.constData(), linked ? target.constData() : nullptr, flags);
            });
            return !result ? ECANCELED : *result == -1 ? errno : 0;
        });
        if (cause == -1) {
            if (run.hasEnded()) {
                tar_free(handle);
                return;
            }
            continue;
        }
        if (!result) {
            // The item broken off is not left behind.
            ::unlinkat(folder, name.constData(), 0);
            tar_free(handle);
            run.stop();
            return;
        }
        if (*result == -1) {
            const int error = cause;
            // The archive itself could not be read on: this entry is cut
            // short, and nothing after it can be trusted.
            if (tar_read_error(handle) != 0) {
                run.note(shown, HCEntryOutcome::Damaged);
                unreachedFrom(it + 1);
                break;
            }
            if (const auto refusal = refusalOf(error, handle->header.typeflag == '1')) {
                run.note(shown, refusal->first, refusal->second);
                continue;
            }
            if (jobView && HCExtractionRun::endsTheRun(error)) {
                end(tr("Error reading file %1 in archive %2").arg(HCExtractionRun::shownName(shown), shownArchive)
                    + u'\n' + QString::fromLocal8Bit(std::strerror(error)));
                return;
            }
            if (!run.systemError(shown, error)) {
                tar_free(handle);
                return;
            }
            continue;
        }
        if (const int error = tar_write_behind_error(handle, &failedBehind)) {
            endBehind(error);
            return;
        }
        run.extracted();
        if (hasData && m_suspectFrom >= 0 && key >= m_suspectFrom)
            suspect << shown;
        else if (hasData && checksStream)
            writtenFromStream.emplace_back(dataEnd, shown);
        if (it->partner >= 0)
            withPartner[it->partner] = {&*it, shown};
        if (!it->leaf)
            folders.push_back(&*it);
    }

    if (const int error = tar_write_behind_wait(handle, &failedBehind)) {
        endBehind(error);
        return;
    }
    // The links made from them keep their data.
    earlierCopies.clear();

    // A compressed stream tells of damage to what it has handed out only at
    // its end: when the archive's last entry came out, that end is read too,
    // so that damaged data is not taken for whole.
    bool failedAtEnd = false;
    if (kind != TAR_FILTER_PLAIN && counter == numberOfEntries() && tar_header_read(handle) == 0
        && handle->read_result == 0) {
        errno = 0;
        failedAtEnd = !tar_read_to_end(handle, int64_t(1) << 20) && errno != EINVAL;
    }
    // A failed check leaves everything handed out since the last one that passed in doubt.
    if (failedAtEnd || tar_read_error(handle) != 0) {
        const int64_t checked = tar_checked_position(handle);
        for (const auto& [end, name] : writtenFromStream)
            if (end > checked)
                suspect << name;
    }
    if (!suspect.isEmpty()) {
        const qsizetype named = std::min<qsizetype>(suspect.size(), kNamedSuspects);
        QStringList shownNames;
        for (qsizetype i = 0; i < named; ++i)
            shownNames << HCExtractionRun::shownName(suspect[i]);
        if (suspect.size() > named)
            shownNames << tr("%n more", nullptr, int(std::min<qsizetype>(suspect.size() - named, INT_MAX)));
        run.noteArchive(tr("The compressed archive \"%1\" fails its check: what was extracted of these items may be "
                           "damaged: %2.")
                            .arg(archiveName, shownNames.join(QLatin1String(", "))));
    } else if (failedAtEnd) {
        run.noteArchive(tr("The compressed archive \"%1\" is damaged after its last entry: what was extracted "
                           "from it may be damaged too.")
                            .arg(archiveName));
    }

    // Partners, read in one more pass from the start: a compressed stream
    // cannot go back.
    if (!withPartner.empty()) {
        tar_set_callbackfunc(handle, nullptr);
        if (!tar_reset(handle, TAR_MODE_READ, TAR_OPT_LONG_NAMES)) {
            end(cannotOpen);
            return;
        }
        HCTarPartnerReader reader(scratchFolder());
        counter = 0;
        bool readable = true;
        bool macDataTold = false;
        for (const auto& [key, done] : withPartner) {
            if (run.shouldStop()) {
                tar_free(handle);
                run.stop();
                return;
            }
            const QString path = files.pathOf(*done.entry);
            while (readable && counter <= key) {
                readable = tar_header_read(handle) == 1;
                ++counter;
            }
            bool unreadable = !readable;
            const QByteArray data = readable ? reader.read(handle, &unreadable) : QByteArray();
            // The item stays without its metadata; the warning names it, and
            // the job view tells of the first such item in its own words.
            // An item written under bytes of its own has no path as text to take them.
            const bool ownBytes = hasNativeNames && nativePathOf(run.root(), path) != QFile::encodeName(path);
            const QString placed = run.placedPath(path);
            if (unreadable || (!data.isEmpty() && (ownBytes || !HCExtractionRun::applyAppleDouble(placed, data)))) {
                if (jobView && !macDataTold)
                    run.noteArchive(tr("Error reading resource for file %1 in archive %2")
                                        .arg(HCExtractionRun::shownName(done.name), shownArchive));
                macDataTold = true;
                run.note(done.name, HCEntryOutcome::WithoutMacContents);
            }
            if (done.entry->leaf)
                setDate(nativePathOf(run.root(), placed), *done.entry);
        }
    }
    tar_free(handle);
    // Folders last, once everything inside them is written.
    for (auto it = folders.crbegin(); it != folders.crend(); ++it)
        setDate(nativePathOf(run.root(), run.placedPath(files.pathOf(**it))), **it);
    placeItemsWithOwnBytes(run.root(), topNames, run);
    run.finish();
}
