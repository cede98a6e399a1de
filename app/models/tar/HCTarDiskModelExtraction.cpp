// Extracting tar entries: one forward pass for the items, one for their
// AppleDouble partners, then the dates of the folders.
#include "HCTarDiskModel.h"

#include "HCDocument.h"
#include "HCMainThread.h"
#include "HCSafeDestination.h"
#include "HCTarPartner.h"
#include "Tar.h"
#include "VFAppleDouble.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <vector>

namespace {
constexpr qsizetype kListedNames = 20;

QString listOf(const QStringList& names)
{
    QString text = names.mid(0, kListedNames).join(QLatin1String(", "));
    if (names.size() > kListedNames)
        text += QCoreApplication::translate("HCTarDiskModel", " and %1 more").arg(names.size() - kListedNames);
    return text;
}

// Failures that belong to one entry: what the destination refuses (a way
// out, a device, a hard link to something not extracted) and names it
// cannot take. Anything else (a full disk, an input error) stops.
bool isEntryRefusal(int error)
{
    return error == EPERM || error == ENOTSUP || error == ENOENT || error == ELOOP || error == ENAMETOOLONG
        || error == EEXIST || error == EISDIR || error == ENOTDIR || error == EINVAL;
}

// Mac metadata goes into the item's attributes, which a read-only file
// refuses to its owner: it is made writable for that moment.
bool applyAppleDouble(const QString& path, const QByteArray& data)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode))
        return false;
    const std::unique_ptr<VFAppleDouble> codec = VFAppleDouble::appleDoubleWithFilePath(path);
    if (!codec)
        return false;
    const bool readOnly = !(st.st_mode & S_IWUSR);
    if (readOnly)
        ::chmod(native.constData(), (st.st_mode & 07777) | S_IWUSR);
    const bool applied = codec->fixForksWithHeaderAsData(data);
    if (readOnly)
        ::chmod(native.constData(), st.st_mode & 07777);
    return applied;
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
    HCTreeModel* tree = treeModel();
    const quint64 total = tree ? tree->totalBytes() : 0;
    const quint64 available = tree ? tree->freeDiskSpace() : 0;
    setTotalBytes(total);
    if (total >= available) {
        failOperation(tr("Not enough free disk space available to extract files. %1 of free disk space is needed, "
                         "while only %2 is available. Free some disk space before extracting.")
                          .arg(stringForSize(total), stringForSize(available)));
        return;
    }
    if (files.empty()) {
        if (document())
            document()->setCancelling(true);
        return;
    }
    if (isDocumentClosing() || isDocumentCancelling())
        return;
    setProcessingDocument(true);
    resetProgress(total);

    const QString archivePath = document()->fileName();
    const QString archiveName = QFileInfo(archivePath).fileName();
    const QString root = tree ? tree->extractionFolder() : QString();
    HCSafeDestination destination(root);
    if (!destination.isOpen()) {
        failOperation(tr("Can't extract files to specified destination."));
        setProcessingDocument(false);
        return;
    }
    // A compressed archive's stream as its listing decoded it, when kept.
    int kind = m_kind;
    const QByteArray readable = readablePath(&kind);
    _tar* handle = tar_new(readable.constData(), kind);
    if (!handle) {
        failOperation(tr("Cannot open archive \"%1\" for reading.").arg(archiveName));
        setProcessingDocument(false);
        return;
    }
    const QByteArray rootNative = QFile::encodeName(root);
    tar_set_destination(handle, rootNative.constData());
    tar_set_callbackfunc(handle, callbackfunc);
    handLinkTargets(handle);
    auto end = [&](const QString& message) {
        tar_free(handle);
        if (!message.isEmpty())
            failOperation(message);
        else if (!isDocumentClosing())
            HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
        setProcessingDocument(false);
    };
    if (!tar_reset(handle, TAR_MODE_READ, TAR_OPT_LONG_NAMES)) {
        end(tr("Cannot open archive \"%1\" for reading.").arg(archiveName));
        return;
    }

    QStringList refused;
    QStringList failed;
    QList<QByteArray> parts;
    // Folders the archive only implies.
    std::vector<qint64> wanted;
    for (const auto& [key, value] : files) {
        const qint64* index = std::get_if<qint64>(&key);
        if (!index)
            continue;
        if (*index >= 0) {
            wanted.push_back(*index);
            continue;
        }
        if (destination.place(value.value(0).toString(), &parts) == HCSafeDestination::Placement::Inside) {
            int fd = -1;
            int error = 0;
            destination.folder(parts, parts.size(), &fd, nullptr, &error);
        }
    }

    struct Done {
        QVariantList item;
        bool leaf;
    };
    std::map<qint64, Done> withPartner;  // partner index -> item
    std::vector<QVariantList> folders;
    qint64 counter = 0;
    for (const qint64 key : wanted) {
        const QVariantList& item = files.at(key);
        for (;;) {
            if (isDocumentClosing() || isDocumentCancelling()) {
                end(QString());
                return;
            }
            if (tar_header_read(handle) != 1) {
                end(tr("An error occurred while reading file header in archive \"%1\".").arg(archiveName));
                return;
            }
            if (counter++ == key)
                break;
        }
        const QString path = item.value(0).toString();
        const QString shown = QString::fromUtf8(tar_header_get_pathname(handle));
        offerStatusInfo(tr("Extracting: %1").arg(QFileInfo(path).fileName()));
        const HCSafeDestination::Placement placement = destination.place(path, &parts);
        if (placement != HCSafeDestination::Placement::Inside) {
            refused << shown;
            continue;
        }
        const unsigned mode = tar_header_get_mode(handle);
        if (handle->header.typeflag == '2' || S_ISLNK(mode)) {
            if (!HCSafeDestination::linkStaysInside(parts.size() - 1, QByteArray(tar_header_get_linkname(handle)))) {
                refused << shown;
                continue;
            }
        }
        const bool large = item.value(4).toULongLong() > kLargeItem;
        const QByteArray target = QFile::encodeName(path);
        const std::optional<int> result =
            runEngineCall(handle, large, [handle, &target] { return tar_extract_to_file(handle, target.constData()); });
        if (!result) {
            tar_free(handle);
            // The item broken off is not left behind.
            ::unlink(target.constData());
            if (!isDocumentClosing())
                HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
            setProcessingDocument(false);
            return;
        }
        if (*result == -1) {
            const int error = errno;
            if (isEntryRefusal(error)) {
                refused << shown;
                continue;
            }
            end(tr("An error occurred while extracting file \"%1\".").arg(path) + u'\n'
                + QString::fromLocal8Bit(std::strerror(error)));
            return;
        }
        const qint64 partner = item.value(2).toLongLong();
        const bool leaf = item.value(3).toBool();
        if (partner >= 0)
            withPartner[partner] = {item, leaf};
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
        for (const auto& [key, done] : withPartner) {
            for (;;) {
                if (isDocumentClosing() || isDocumentCancelling()) {
                    end(QString());
                    return;
                }
                if (tar_header_read(handle) != 1) {
                    end(tr("An error occurred while reading file header in archive \"%1\".").arg(archiveName));
                    return;
                }
                if (counter++ == key)
                    break;
            }
            const QString path = done.item.value(0).toString();
            bool unreadable = false;
            const QByteArray data = reader.read(handle, &unreadable);
            // The item stays without its metadata; the warning names it.
            if (unreadable || (!data.isEmpty() && !applyAppleDouble(path, data)))
                failed << QFileInfo(path).fileName();
            if (done.leaf)
                setDate(path, done.item.value(1).toDateTime());
        }
    }
    tar_free(handle);
    // Folders last, once everything inside them is written.
    for (auto it = folders.crbegin(); it != folders.crend(); ++it)
        setDate(it->value(0).toString(), it->value(1).toDateTime());

    setProgressDone(100);
    const QString line = tr("%1 of %2").arg(stringForSize(total), stringForSize(total));
    HCPerformOnMainThread(this, [this, line] { setProgressInfo(line); }, false);
    HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
    setProcessingDocument(false);

    QStringList warnings;
    if (!refused.isEmpty())
        warnings << tr("These items were not extracted, since they would have been written outside the destination "
                       "folder or through a symbolic link, or are not files, folders or links within the extracted "
                       "items: %1")
                        .arg(listOf(refused));
    if (!failed.isEmpty())
        warnings << tr("These items were extracted without their Mac contents: %1").arg(listOf(failed));
    if (!warnings.isEmpty() && !isDocumentClosing()) {
        const QString warning = warnings.join(QLatin1String("\n\n"));
        reportWarning(warning);
    }
}
