// Extracting tar entries: one forward pass for the items, one for their
// AppleDouble partners, then the dates of the folders.
#include "HCTarDiskModel.h"

#include "HCExtractionRun.h"
#include "HCMainThread.h"
#include "HCTarPartner.h"
#include "Tar.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    // A compressed archive's stream as its listing decoded it, when kept.
    int kind = m_kind;
    const QByteArray readable = readablePath(&kind);
    _tar* handle = tar_new(readable.constData(), kind);
    if (!handle) {
        run.fail(tr("Cannot open archive \"%1\" for reading.").arg(archiveName));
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
        end(tr("Cannot open archive \"%1\" for reading.").arg(archiveName));
        return;
    }

    QList<QByteArray> parts;
    // Folders the archive only implies are made first.
    std::vector<qint64> wanted;
    for (const auto& [key, value] : files) {
        const qint64* index = std::get_if<qint64>(&key);
        if (!index)
            continue;
        if (*index >= 0) {
            wanted.push_back(*index);
            continue;
        }
        if (run.destination().place(value.value(0).toString(), &parts) == HCSafeDestination::Placement::Inside) {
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
    qint64 counter = 0;
    // Reads on to the header of the entry; false where the archive ends or
    // breaks before it: that entry and every later one are damaged.
    auto readUpTo = [&](qint64 key, auto it) {
        for (;;) {
            if (tar_header_read(handle) != 1) {
                for (; it != wanted.cend(); ++it)
                    run.noteUnreached(*it, HCEntryOutcome::Damaged);
                return false;
            }
            if (counter++ == key)
                return true;
        }
    };
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        const qint64 key = *it;
        if (run.shouldStop()) {
            tar_free(handle);
            run.stop();
            return;
        }
        if (!readUpTo(key, it))
            break;
        const QVariantList& item = files.at(key);
        const QString path = item.value(0).toString();
        const QString shown = QString::fromUtf8(tar_header_get_pathname(handle));
        offerStatusInfo(tr("Extracting: %1").arg(QFileInfo(path).fileName()));
        if (!run.place(path, shown, &parts))
            continue;
        const unsigned mode = tar_header_get_mode(handle);
        if ((handle->header.typeflag == '2' || S_ISLNK(mode))
            && !HCSafeDestination::linkStaysInside(parts.size() - 1, QByteArray(tar_header_get_linkname(handle)))) {
            run.note(shown, HCEntryOutcome::Outside);
            continue;
        }
        const bool large = item.value(4).toULongLong() > kLargeItem;
        const QByteArray target = QFile::encodeName(path);
        const std::optional<int> result =
            runEngineCall(handle, large, [handle, &target] { return tar_extract_to_file(handle, target.constData()); });
        if (!result) {
            tar_free(handle);
            // The item broken off is not left behind.
            ::unlink(target.constData());
            run.stop();
            return;
        }
        if (*result == -1) {
            const int error = errno;
            // The archive itself could not be read on: this entry is cut
            // short, and nothing after it can be trusted.
            if (tar_read_error(handle) != 0) {
                run.note(shown, HCEntryOutcome::Damaged);
                for (++it; it != wanted.cend(); ++it)
                    run.noteUnreached(*it, HCEntryOutcome::Damaged);
                break;
            }
            if (const auto refusal = refusalOf(error)) {
                run.note(shown, refusal->first, refusal->second);
                continue;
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
            end(tr("Cannot open archive \"%1\" for reading.").arg(archiveName));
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
