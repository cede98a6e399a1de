// Extracting tar entries: one forward pass for the items, one for their
// AppleDouble partners, then the dates of the folders.
#include "HCTarDiskModel.h"

#include "HCExtractionRun.h"
#include "HCMainThread.h"
#include "HCModelDocument.h"
#include "HCTarPartner.h"
#include "Tar.h"
#include "VFStringPaths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <utility>
#include <sys/stat.h>
#include <vector>

namespace {
// What the engine's refusal of one entry means for it; nullopt for a failure
// of the system.
std::optional<std::pair<HCEntryOutcome, QString>> refusalOf(int error)
{
    switch (error) {
    case EPERM:
    case ELOOP:
        // Its path was checked before: what leads out now is a link on the way.
        return std::pair{HCEntryOutcome::ThroughLink, QString()};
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

// Sets the date on the item itself, never through a link.
void setDate(const QString& path, const QDateTime& date)
{
    if (!date.isValid())
        return;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = time_t(date.toSecsSinceEpoch());
    times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}
}  // namespace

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
    auto end = [&](const QString& message) {
        tar_free(handle);
        run.fail(message);
    };
    if (!tar_reset(handle, TAR_MODE_READ, TAR_OPT_LONG_NAMES)) {
        end(cannotOpen);
        return;
    }

    QList<QByteArray> parts;
    // Folders the archive only implies are made first; the entries follow
    // in the order of the work list, which is the archive's.
    std::vector<const HCExtractedNodes::value_type*> wanted;
    wanted.reserve(files.size());
    for (const auto& entry : files) {
        const qint64* index = std::get_if<qint64>(&entry.first);
        if (!index)
            continue;
        if (*index >= 0) {
            wanted.push_back(&entry);
            continue;
        }
        if (run.destination().place(entry.second.value(0).toString(), &parts) == HCSafeDestination::Placement::Inside) {
            int fd = -1;
            int error = 0;
            run.destination().folder(parts, parts.size(), &fd, nullptr, &error);
        }
    }

    struct Done {
        QVariantList item;
        QString name;
        bool leaf;
    };
    std::map<qint64, Done> withPartner;  // partner index -> item
    std::vector<QVariantList> folders;
    // Only an item that a later hard link names needs its path kept.
    const bool linked = !m_linkTargets.empty();
    const QString extracting = tr("Extracting: %1");
    qint64 counter = 0;
    auto unreachedFrom = [&](auto it) {
        for (; it != wanted.cend(); ++it)
            run.noteUnreached(std::get<qint64>((*it)->first), HCEntryOutcome::Damaged);
    };
    // Reads on to the header of the entry; false where the archive ends or
    // breaks before it: that entry and every later one are damaged.
    auto readUpTo = [&](qint64 key, auto it) {
        for (;;) {
            if (tar_header_read(handle) != 1) {
                unreachedFrom(it);
                return false;
            }
            if (counter++ == key)
                return true;
        }
    };
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        const qint64 key = std::get<qint64>((*it)->first);
        if (run.shouldStop()) {
            tar_free(handle);
            run.stop();
            return;
        }
        if (!readUpTo(key, it))
            break;
        const QVariantList& item = (*it)->second;
        const QString path = item.value(0).toString();
        const QString shown = QString::fromUtf8(tar_header_get_pathname(handle));
        offerStatusInfo(extracting.arg(QStringView(path).sliced(path.lastIndexOf(u'/') + 1)));
        if (!run.place(path, shown, &parts))
            continue;
        const unsigned mode = tar_header_get_mode(handle);
        if ((handle->header.typeflag == '2' || S_ISLNK(mode))
            && !HCSafeDestination::linkStaysInside(parts.size() - 1, QByteArray(tar_header_get_linkname(handle)))) {
            run.note(shown, HCEntryOutcome::Outside);
            continue;
        }
        // The folder is reached by the run, which keeps the way there open:
        // the engine writes one name into it.
        int folder = -1;
        if (!run.folder(parts, parts.size() - 1, shown, &folder)) {
            if (run.hasEnded()) {
                tar_free(handle);
                return;
            }
            continue;
        }
        const bool large = quint64(std::max<int64_t>(tar_header_get_size(handle), 0)) > kLargeItem;
        const QByteArray& name = parts.last();
        const QByteArray target = linked ? QFile::encodeName(path) : QByteArray();
        const std::optional<int> result = runEngineCall(handle, large, [&] {
            return tar_extract_at(handle, folder, name.constData(), linked ? target.constData() : nullptr);
        });
        if (!result) {
            // The item broken off is not left behind.
            ::unlinkat(folder, name.constData(), 0);
            tar_free(handle);
            run.stop();
            return;
        }
        if (*result == -1) {
            const int error = errno;
            // The archive itself could not be read on: this entry is cut
            // short, and nothing after it can be trusted.
            if (tar_read_error(handle) != 0) {
                run.note(shown, HCEntryOutcome::Damaged);
                unreachedFrom(it + 1);
                break;
            }
            if (const auto refusal = refusalOf(error)) {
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
        run.extracted();
        const qint64 partner = item.value(2).toLongLong();
        const bool leaf = item.value(3).toBool();
        if (partner >= 0)
            withPartner[partner] = {item, shown, leaf};
        if (!leaf)
            folders.push_back(item);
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
        for (const auto& [key, done] : withPartner) {
            if (run.shouldStop()) {
                tar_free(handle);
                run.stop();
                return;
            }
            const QString path = done.item.value(0).toString();
            while (readable && counter <= key) {
                readable = tar_header_read(handle) == 1;
                ++counter;
            }
            bool unreadable = !readable;
            const QByteArray data = readable ? reader.read(handle, &unreadable) : QByteArray();
            // The item stays without its metadata; the warning names it.
            if (unreadable || (!data.isEmpty() && !HCExtractionRun::applyAppleDouble(path, data)))
                run.note(done.name, HCEntryOutcome::WithoutMacContents);
            if (done.leaf)
                setDate(path, done.item.value(1).toDateTime());
        }
    }
    tar_free(handle);
    // Folders last, once everything inside them is written.
    for (auto it = folders.crbegin(); it != folders.crend(); ++it)
        setDate(it->value(0).toString(), it->value(1).toDateTime());
    run.finish();
}
