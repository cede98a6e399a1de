// Creating a new image, and closing: a changed volume is rebuilt into a
// hidden folder beside the image, the image is detached, and the rebuilt
// files replace the old ones by rename. The plug-in's new images take a
// free numbered name instead and never replace anything.
#include "HCDmgDiskModel.h"

#include "AlertTitle.h"
#include "HCDmgToolRunner.h"
#include "HCMainThread.h"
#include "PlainText.h"
#include "SystemSound.h"
#include "VFMadeItems.h"
#include "VFWorkFolder.h"
#include "VolumeCatalog.h"
#include "WorkFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QByteArray kPlaceholderPassword = QByteArrayLiteral("mockentry");
constexpr int kKilobyteTag = 26950;
constexpr int kGigabyteTag = 26952;

QString formatForTag(int tag)
{
    switch (tag) {
    case 26010: return QStringLiteral("UDBZ");
    case 26011: return QStringLiteral("UDCO");
    case 26012: return QStringLiteral("UDRO");
    case 26013: return QStringLiteral("UDRW");
    default: return QStringLiteral("UDZO");
    }
}
}  // namespace

quint64 HCDmgDiskModel::volumeSizeFor(qint64 count, int unitTag)
{
    const quint64 unit = unitTag == kKilobyteTag ? 1024ull : unitTag == kGigabyteTag ? 1073741824ull : 1048576ull;
    return count > 0 ? quint64(count) * unit : 0;
}

QStringList HCDmgDiskModel::writableFileSystems(QStringList asked)
{
    // The volume writers here put UDF and HFS+ into separate images only. The
    // image that holds ISO 9660 and HFS+ has fewer limits (links, long
    // names, files of 4 GiB) and keeps Mac metadata, so UDF gives way.
    if (asked.contains(QLatin1String("UDF")) && asked.contains(QLatin1String("HFS+")))
        asked.removeAll(QStringLiteral("UDF"));
    return asked;
}

namespace {
// The disks the disk-image command writes on its way to the image.
QString hybridName(const QFileInfo& image)
{
    const QString suffix = image.suffix();
    return image.completeBaseName() + QLatin1String("_hybrid") + (suffix.isEmpty() ? QString() : u'.' + suffix);
}

QString diskName(const QFileInfo& image)
{
    return image.completeBaseName() + QLatin1String("_disk");
}

std::string nativeName(const QString& name)
{
    return QFile::encodeName(name).toStdString();
}

// The files of the rebuilt image in the hidden folder: the image's own name
// and its segments ("NAME.001.dmgpart" ...). Nothing else there is ours to
// put in place.
QStringList rebuiltFiles(const QString& hidden, const QString& imagePath)
{
    const QFileInfo image(imagePath);
    const QString stem = image.completeBaseName() + u'.';
    const QString extension = QStringLiteral(".dmgpart");
    QStringList files = QDir(hidden).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    files.removeIf([&](const QString& name) {
        if (name == image.fileName())
            return false;
        const QString number = name.mid(stem.size(), name.size() - stem.size() - extension.size());
        bool isNumber = false;
        number.toUInt(&isNumber);
        return !name.startsWith(stem) || !name.endsWith(extension) || number.size() < 3 || !isNumber;
    });
    return files;
}

// What the command wrote into the hidden folder is the rebuild's own, to go
// with the folder; the disks on the way go at once.
void adoptRebuilt(VFWorkFolder& hidden, const QString& imagePath)
{
    const QFileInfo image(imagePath);
    hidden.adopt(nativeName(image.fileName()));
    for (int number = 1; hidden.adopt(nativeName(QFileInfo(HCDmgDiskModel::segmentName(imagePath, number)).fileName()));
         ++number) {
    }
    for (const QString& disk : {hybridName(image), diskName(image)})
        if (hidden.adopt(nativeName(disk)))
            hidden.remove(nativeName(disk));
}

std::optional<struct stat> statOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return st;
}
}  // namespace

QString HCDmgDiskModel::imageTarget() const
{
    if (m_imageStamp)
        return m_imageStamp->target;
    return document() ? document()->fileName() : QString();
}

void HCDmgDiskModel::stampImage(const QString& imagePath)
{
    m_imageStamp.reset();
    const QString target = QFileInfo(imagePath).canonicalFilePath();
    const std::optional<struct stat> st = statOf(target);
    if (target.isEmpty() || !st)
        return;
    m_imageStamp = ImageStamp{target,
                              HCFileIdentity::fromStat(*st),
                              quint32(st->st_mode & 07777),
                              quint32(st->st_uid),
                              quint32(st->st_gid)};
}

bool HCDmgDiskModel::imageChangedSinceOpening() const
{
    if (!m_imageStamp)
        return false;
    // Replaced, rewritten, cut short or removed: any of them is another's
    // data that the working copy knows nothing of.
    return HCFileIdentity::of(m_imageStamp->target) != m_imageStamp->identity;
}

void HCDmgDiskModel::giveImageAttributes(const QString& hidden) const
{
    if (!m_imageStamp)
        return;
    for (const QString& name : rebuiltFiles(hidden, imageTarget())) {
        const QByteArray path = QFile::encodeName(hidden + u'/' + name);
        // The owner where this process may give it, else the group alone.
        if (::chown(path.constData(), uid_t(m_imageStamp->owner), gid_t(m_imageStamp->group)) != 0)
            (void)!::chown(path.constData(), uid_t(-1), gid_t(m_imageStamp->group));
        ::chmod(path.constData(), mode_t(m_imageStamp->mode));
    }
}

bool HCDmgDiskModel::createNewArchive(const QString& path)
{
    HCModelDocument* doc = document();
    HCTreeModel* tree = treeModel();
    if (!doc)
        return false;
    // The plug-in creates the image inside its archive job, which holds the
    // tree model's processing flag already.
    const bool ownsProcessing = tree && !tree->isProcessingDocument();
    if (ownsProcessing)
        tree->setProcessingDocument(true);
    const auto done = [tree, ownsProcessing](bool result) {
        if (ownsProcessing)
            tree->setProcessingDocument(false);
        return result;
    };
    const bool forJob = doc->reportsToDocument();
    if (forJob) {
        const QString status = tr("Creating image %1").arg(QFileInfo(path).fileName());
        HCPerformOnMainThread(this, [this, status] { setStatusInfoWithTimer(status); }, false);
    }
    const QVariantMap settings = doc->archiveParameters();
    m_encrypted = false;
    m_password = kPlaceholderPassword;
    m_volumeSize = 0;
    if (doc->fileType() == HCIsoDiskImageType) {
        m_format = QStringLiteral("UDTO");
        m_isoFileSystems = settings.value(HCArchiveFileSystemsKey).toStringList();
        if (m_isoFileSystems.isEmpty())
            return done(openFailed(tr("An image needs at least one file system.")) != nullptr);
    } else {
        m_format = formatForTag(settings.value(HCArchiveFormatKey).toInt());
        m_volumeSize = settings.value(HCVolumeSizeKey).toULongLong();
        if (settings.value(HCArchiveUsesPasswordKey).toBool()) {
            // Never an unencrypted image where an encrypted one was asked
            // for: an empty password (or a confirmation that differed) and
            // a set of segments are refused before anything is made.
            const QString typed = HCPasswordFromData(settings.value(HCArchivePasswordKey).toByteArray());
            if (typed.isEmpty())
                return done(openFailed(tr("An encrypted image needs a password.")) != nullptr);
            if (m_volumeSize != 0)
                return done(openFailed(tr("Encrypted images cannot be written in segments here.")) != nullptr);
            m_encrypted = true;
            // Fed as UTF-8, as images are opened: every password has that form.
            m_password = typed.toUtf8();
        }
    }
    m_newImage = true;

    // The application's placeholder holds the name until closing writes the
    // image; a file that is there already stays until the new image
    // replaces it. The plug-in's job makes nothing at the target: its image
    // takes a free name when it is complete.
    const QByteArray native = QFile::encodeName(path);
    bool madePlaceholder = false;
    VFItemIdentity placeholderIdentity;
    if (!forJob) {
        const int placeholder = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        madePlaceholder = placeholder >= 0 && VFItemIdentity::keyOf(placeholder, &placeholderIdentity);
        if (placeholder >= 0)
            ::close(placeholder);
    }
    const auto failed = [&](const QString& reason) {
        openFailed(reason);
        // Only the placeholder made here: a file put in its place stays.
        VFItemIdentity there;
        if (madePlaceholder && VFItemIdentity::keyAt(AT_FDCWD, native.constData(), &there)
            && there.sameItem(placeholderIdentity))
            ::unlink(native.constData());
        return done(false);
    };

    const QString workingPath = makeWorkingPath();
    if (workingPath.isEmpty())
        return failed(tr("No working copy of the image can be made in the scratch folder."));
    const HCDmgRunResult created = HCDmgToolRunner::run(
        {QStringLiteral("create"), QStringLiteral("-size"), QStringLiteral("30g"), QStringLiteral("-type"),
         QStringLiteral("SPARSE"), QStringLiteral("-fs"), QStringLiteral("HFS+"), QStringLiteral("-volname"),
         QFileInfo(path).completeBaseName(), QStringLiteral("-ov"), workingPath});
    adoptInWorkingFolder(workingPath + QLatin1String(".sparseimage"), true);
    if (!created.succeeded)
        return failed(created.reason());
    if (!attachWorkingImage(workingPath))
        return failed(openFailureReason().isEmpty() ? tr("The disk-image command did not say where the volume is.")
                                                    : openFailureReason());
    m_readOnly = false;
    // The application writes even an empty new image; the plug-in's only
    // once its items are on the volume.
    m_changed = !forJob;
    return done(true);
}

bool HCDmgDiskModel::rebuildImage(const QString& hidden, int* count, QString* reason)
{
    if (m_writesInPlace)
        return rebuildInPlace(hidden, count, reason);
    const QFileInfo image(imageTarget());
    const QString output = hidden + u'/' + image.fileName();
    if (m_format == QLatin1String("UDTO")) {
        QStringList arguments{QStringLiteral("makehybrid"), QStringLiteral("-o"), output, m_mountPoint};
        const QStringList fileSystems = writableFileSystems(m_isoFileSystems);
        if (fileSystems.contains(QLatin1String("ISO9660")))
            arguments << QStringLiteral("-iso") << QStringLiteral("-joliet");
        if (fileSystems.contains(QLatin1String("UDF")))
            arguments << QStringLiteral("-udf");
        if (fileSystems.contains(QLatin1String("HFS+")))
            arguments << QStringLiteral("-hfs");
        const HCDmgRunResult built = HCDmgToolRunner::run(arguments);
        *reason = built.reason();
        *count = 1;
        return built.succeeded;
    }
    const QString hybrid = hidden + u'/' + hybridName(image);
    const HCDmgRunResult built = HCDmgToolRunner::run(
        {QStringLiteral("makehybrid"), QStringLiteral("-o"), hybrid, m_mountPoint, QStringLiteral("-hfs")});
    return convertRebuilt(built, hybrid, output, count, reason);
}

bool HCDmgDiskModel::rebuildInPlace(const QString& hidden, int* count, QString* reason)
{
    // The image's own disk, only the edited volumes rebuilt: raw, the
    // format of a CD/DVD master, else converted like any rebuilt volume.
    const QFileInfo image(imageTarget());
    const QString output = hidden + u'/' + image.fileName();
    const bool raw = m_format == QLatin1String("UDTO");
    const QString disk = raw ? output : hidden + u'/' + diskName(image);
    QStringList arguments{QStringLiteral("makehybrid"), QStringLiteral("-o"), disk, QStringLiteral("-hfs")};
    for (const QString& folder : std::as_const(m_editedVolumes))
        arguments << QStringLiteral("-edited") << folder;
    // The volumes that stay are read from the image, with its password.
    if (m_encrypted)
        arguments << QStringLiteral("-stdinpass");
    arguments << m_shadowFile;
    const HCDmgRunResult built =
        HCDmgToolRunner::run(arguments, m_encrypted ? std::optional<QByteArray>(m_password) : std::nullopt);
    if (raw) {
        *reason = built.reason();
        *count = 1;
        return built.succeeded;
    }
    return convertRebuilt(built, disk, output, count, reason);
}

bool HCDmgDiskModel::convertRebuilt(const HCDmgRunResult& built, const QString& hybrid, const QString& output, int* count,
                                    QString* reason)
{
    const QFileInfo image(imageTarget());
    if (!built.succeeded) {
        *reason = built.reason();
        return false;
    }
    QStringList arguments{QStringLiteral("convert"), hybrid, QStringLiteral("-o"), output, QStringLiteral("-format"), m_format};
    if (m_volumeSize != 0)
        arguments << QStringLiteral("-segmentSize") << QString::number(m_volumeSize / 1024) + u'k';
    // A new image gets new keys under its password; a rebuilt volume is
    // sealed with the keys of the image it replaces, so the image keeps its
    // password and protection.
    if (m_encrypted && m_newImage)
        arguments << QStringLiteral("-stdinpass") << QStringLiteral("-encryption");
    else if (m_encrypted)
        arguments << QStringLiteral("-stdinpass") << QStringLiteral("-encryption") << QStringLiteral("-encryptLike")
                  << image.filePath();
    arguments << QStringLiteral("-puppetstrings") << QStringLiteral("-plist");
    // The conversion reads the whole volume: its bar counts the volume's bytes.
    const quint64 volumeBytes = quint64(std::max<qint64>(QFileInfo(hybrid).size(), 0));
    setTotalBytes(volumeBytes);
    const HCDmgRunResult converted = HCDmgToolRunner::run(arguments, m_password, {}, [this, volumeBytes](int percent) {
        setBytesDone(volumeBytes * quint64(std::clamp(percent, 0, 100)) / 100);
        refreshProgress();
    });
    const std::optional<QVariant> written = converted.propertyList();
    if (!converted.succeeded || !written) {
        *reason = converted.succeeded ? tr("The disk-image command did not list the files it wrote.") : converted.reason();
        return false;
    }
    *count = int(written->toList().size());
    return *count > 0;
}

bool HCDmgDiskModel::moveVolumesAfterProcessing(int count, const QString& hidden, QString* reason)
{
    const QString imagePath = imageTarget();
    const QString folder = QFileInfo(imagePath).path();
    // Segments first, the file that names the set last.
    QStringList names = rebuiltFiles(hidden, imagePath);
    const QString imageName = QFileInfo(imagePath).fileName();
    names.removeAll(imageName);
    names << imageName;
    for (const QString& name : std::as_const(names)) {
        // rename replaces the old file in one step, on every file system.
        if (::rename(QFile::encodeName(hidden + u'/' + name).constData(), QFile::encodeName(folder + u'/' + name).constData())
            != 0) {
            *reason = tr("\"%1\" cannot be put in place: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    // Surplus segments of the longer set opened go once the new ones are in.
    for (int number = count + 1; number <= m_segmentCount; ++number) {
        const QString segment = segmentName(imagePath, number);
        if (!QFileInfo(segment).isFile() || !QFile::remove(segment))
            break;
    }
    m_segmentCount = count;
    return true;
}

bool HCDmgDiskModel::moveVolumesToFreeNames(const QString& hidden, QString* reason)
{
    const QFileInfo image(document()->fileName());
    const QString folder = image.path();
    const QString extension = image.suffix();
    const QString base = extension.isEmpty() ? image.fileName() : image.fileName().chopped(extension.size() + 1);
    // Segments first, the file that names the set last.
    QStringList files = rebuiltFiles(hidden, imageTarget());
    if (files.removeAll(image.fileName()) > 0)
        files << image.fileName();
    if (files.isEmpty()) {
        *reason = tr("The disk-image command wrote no image.");
        return false;
    }
    // "Photos 2.dmg" with "Photos 2.002.dmgpart": the tool's own numbering
    // stays behind the chosen name.
    const auto nameFor = [](const QString& file, const QString& chosenBase) {
        const QFileInfo info(file);
        const QString ext = info.suffix();
        const QString withoutExt = ext.isEmpty() ? file : file.chopped(ext.size() + 1);
        const QString inner = QFileInfo(withoutExt).suffix();
        QString name = chosenBase;
        if (!inner.isEmpty() && ext == QLatin1String("dmgpart"))
            name += u'.' + inner;
        if (!ext.isEmpty())
            name += u'.' + ext;
        return name;
    };
    constexpr int kMaxCounter = 10000;
    for (int counter = 1; counter < kMaxCounter; ++counter) {
        const QString chosen = counter == 1 ? base : base + u' ' + QString::number(counter);
        QStringList targets;
        bool taken = false;
        for (const QString& file : std::as_const(files)) {
            targets << folder + u'/' + nameFor(file, chosen);
            struct stat st {};
            taken = taken || ::lstat(QFile::encodeName(targets.last()).constData(), &st) == 0;
        }
        if (taken)
            continue;
        // Each file claims its name in one step that never replaces; a name
        // taken meanwhile puts the others back and the next number is tried.
        qsizetype moved = 0;
        int error = 0;
        for (; moved < files.size(); ++moved) {
            if (::renameat2(AT_FDCWD, QFile::encodeName(hidden + u'/' + files.at(moved)).constData(), AT_FDCWD,
                            QFile::encodeName(targets.at(moved)).constData(), RENAME_NOREPLACE)
                != 0) {
                error = errno;
                break;
            }
        }
        if (moved == files.size())
            return true;
        for (qsizetype i = moved - 1; i >= 0; --i)
            ::renameat2(AT_FDCWD, QFile::encodeName(targets.at(i)).constData(), AT_FDCWD,
                        QFile::encodeName(hidden + u'/' + files.at(i)).constData(), RENAME_NOREPLACE);
        if (error != EEXIST) {
            *reason = tr("\"%1\" cannot be put in place: %2")
                          .arg(QFileInfo(targets.at(moved)).fileName(), QString::fromLocal8Bit(std::strerror(error)));
            return false;
        }
    }
    *reason = tr("No free name for the image is left in \"%1\".").arg(folder);
    return false;
}

void HCDmgDiskModel::showCloseError(const QString& reason)
{
    const QString title = tr("Closing error");
    const QString message =
        tr("Error closing image \"%1\". %2").arg(QFileInfo(document() ? document()->fileName() : QString()).fileName(), reason);
    // The plug-in closes on a worker: its job view shows the message and waits.
    if (document() && document()->waitsAfterMessages()) {
        reportError(message);
        return;
    }
    if (alertFunction()) {
        alertFunction()(title, message);
        return;
    }
    showAlert(title, message);
}

void HCDmgDiskModel::showAlert(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
    PlainText::showLiterally(box);
    AlertTitle::makeRoomForWholeTitle(box);
    box.exec();
}

bool HCDmgDiskModel::finishesArchiveInClose() const
{
    // The plug-in's new image is written when its job closes the model.
    return document() && document()->reportsToDocument();
}

void HCDmgDiskModel::close()
{
    HCModelDocument* doc = document();
    if (!doc)
        return;
    // The plug-in's job closes only an image it attached; a new one is
    // produced here, and the job learns from lastEditCommitted() whether it
    // is in place before it trashes anything.
    const bool forJob = doc->reportsToDocument();
    if (forJob && m_devEntry.isEmpty()) {
        detachAndForget();
        return;
    }
    setProcessingDocument(true);
    // Closing is an operation of its own: nothing of the last job's
    // progress shows while the image is written back.
    resetProgress(0);
    postProgressInfo(QString());
    // The plug-in's job closes its image on a worker of its own.
    const QString closing = forJob ? tr("Closing image %1, please wait...").arg(QFileInfo(doc->fileName()).fileName())
                                   : tr("Closing image, please wait...");
    HCPerformOnMainThread(this, [this, closing] { setStatusInfo(closing); }, false);
    bool keepWorkingCopy = false;
    QString failure;
    bool rebuilt = false;
    // Only what the rebuild wrote goes with the hidden folder: anything
    // another put there comes out beside it.
    std::shared_ptr<VFWorkFolder> hiddenFolder;
    QString hidden;
    int count = 0;
    const QString changedOnDisk = tr("The image changed on disk after it was opened.");
    if (m_changed && !m_mountPoint.isEmpty()) {
        if (imageChangedSinceOpening()) {
            failure = tr("Image cannot be modified.") + u' ' + changedOnDisk;
        } else if (!(hiddenFolder = WorkFolders::make(QFileInfo(imageTarget()).path()))) {
            failure = tr("Destination file cannot be created.") + u' ' + QString::fromLocal8Bit(std::strerror(errno));
        } else {
            hidden = WorkFolders::path(*hiddenFolder);
            QString reason;
            rebuilt = rebuildImage(hidden, &count, &reason);
            adoptRebuilt(*hiddenFolder, imageTarget());
            if (!rebuilt) {
                hiddenFolder->takeBack();
                failure = tr("Image cannot be modified.") + u' ' + reason;
            }
        }
        // The edits live only in the working copy: keep it and say where.
        // A new image of the plug-in's job is made again from its items,
        // which stay where they are.
        if (!rebuilt && !forJob) {
            keepWorkingCopy = m_workingFolder != nullptr;
            if (keepWorkingCopy)
                failure += u' ' + tr("The edited volume is kept in \"%1\".").arg(m_mountPoint);
        }
    }
    if (!m_devEntry.isEmpty()) {
        const HCDmgRunResult detached = HCDmgToolRunner::run({QStringLiteral("detach"), m_devEntry});
        if (!detached.succeeded && failure.isEmpty())
            failure = tr("Image device cannot be detached.") + u' ' + detached.reason();
    }
    bool placed = false;
    if (rebuilt && forJob) {
        // Nothing half made stays beside the items.
        QString reason;
        if (failure.isEmpty() && moveVolumesToFreeNames(hidden, &reason))
            placed = true;
        else if (failure.isEmpty())
            failure = reason;
        hiddenFolder->takeBack();
    } else if (rebuilt) {
        // Checked again at the last moment: the rebuild takes a while.
        QString reason;
        if (imageChangedSinceOpening())
            reason = tr("Image cannot be modified.") + u' ' + changedOnDisk;
        else
            giveImageAttributes(hidden);
        const bool moved = reason.isEmpty() && moveVolumesAfterProcessing(count, hidden, &reason);
        // Nothing half placed stays beside the image.
        hiddenFolder->takeBack();
        if (!moved) {
            // The edits stay in the working copy, which the message names.
            keepWorkingCopy = m_workingFolder != nullptr;
            failure = reason;
            if (keepWorkingCopy)
                failure += u' ' + tr("The edited volume is kept in \"%1\".").arg(m_mountPoint);
        }
    }
    if (forJob && m_changed)
        m_lastEditCommitted = placed;
    if (placed)
        SystemSound::play(QStringLiteral("VolumeMount"));
    if (!failure.isEmpty())
        showCloseError(failure);
    releaseWorkingFolder(keepWorkingCopy);
    m_devEntry.clear();
    m_mountPoint.clear();
    m_shadowFile.clear();
    m_catalog.reset();
    m_imageStamp.reset();
    // Closed: a later close has nothing left to write back.
    m_changed = false;
    setProcessingDocument(false);
    // The plug-in's document closes its view next; its status stays till then.
    if (!forJob)
        setStatusInfo(QString());
}
