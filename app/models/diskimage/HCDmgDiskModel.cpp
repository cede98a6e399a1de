// Opening: the probe, the password and mode questions, the attach and the
// walk of the attached volume.
#include "HCDmgDiskModel.h"

#include "HCDmgToolRunner.h"
#include "HCDmgTreeModel.h"
#include "HCCommandID.h"
#include "HCDmgVolumeItem.h"
#include "HCModelPreferences.h"
#include "ImageError.h"
#include "ImageInfo.h"
#include "ImageVolumes.h"
#include "IsoReader.h"
#include "NotificationCenter.h"
#include "SupportFolder.h"
#include "UdifImage.h"
#include "VFWorkFolder.h"
#include "VolumeCatalog.h"
#include "VolumeUnpacker.h"
#include "WorkFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <exception>
#include <string>
#include <dirent.h>
#include <sys/stat.h>

namespace {
// Fed to the first probe: an image without a password takes no notice.
const QByteArray kPlaceholderPassword = QByteArrayLiteral("mockentry");
constexpr quint64 kMaxWorkingSectors = 62914560;  // 30 GiB
constexpr int kAskOpenMode = 30001;
constexpr qsizetype kMaxNamedSkippedItems = 50;
// The opening window's bar, in percent, at the end of reading an image's
// catalog and of making the entries from it.
constexpr quint64 kCatalogShare = 60;
constexpr quint64 kListedShare = 85;

bool isSidecarOf(const QString& name, const QSet<QString>& siblings)
{
    return name.startsWith(QLatin1String("._")) && name.size() > 2 && siblings.contains(name.mid(2));
}
}  // namespace

HCDmgDiskModel::HCDmgDiskModel(HCModelDocument* document)
    : HCDiskModel(document)
{
    enableStatusInfoUpdate();
}

HCDmgDiskModel::~HCDmgDiskModel()
{
    // A document that goes without closing leaves nothing attached; a
    // changed working copy stays for the user to find.
    if (!m_devEntry.isEmpty())
        HCDmgToolRunner::run({QStringLiteral("detach"), m_devEntry});
    releaseWorkingFolder(m_changed);
}

bool HCDmgDiskModel::areFilesAppendable() const { return !m_readOnly; }
bool HCDmgDiskModel::areFilesDeletable() const { return !m_readOnly; }
bool HCDmgDiskModel::areFilesRenamable() const { return !m_readOnly; }

int HCDmgDiskModel::openModePreference() const
{
    // The plug-in's jobs only read images and never ask how to open one.
    if (document() && document()->reportsToDocument())
        return HCOpenReadOnlyTag;
    HCModelPreferences* prefs = preferences();
    return prefs ? prefs->openDMGAsReadOnly() : kAskOpenMode;
}

HCDmgDiskModel::AlertFunction& HCDmgDiskModel::alertFunction()
{
    static AlertFunction function;
    return function;
}

QString HCDmgDiskModel::segmentName(const QString& imagePath, int number)
{
    const QFileInfo info(imagePath);
    return info.path() + u'/' + info.completeBaseName() + u'.' + QString::asprintf("%03d", number) + QLatin1String(".dmgpart");
}

std::unique_ptr<HCListing> HCDmgDiskModel::openFailed(const QString& reason)
{
    setOpenFailureReason(reason);
    detachAndForget();
    return nullptr;
}

// A failed opening or creation leaves nothing attached and no working copy.
void HCDmgDiskModel::detachAndForget()
{
    if (!m_devEntry.isEmpty())
        HCDmgToolRunner::run({QStringLiteral("detach"), m_devEntry});
    releaseWorkingFolder(false);
    m_devEntry.clear();
    m_mountPoint.clear();
    m_severalVolumes = false;
    m_shadowFile.clear();
}

QString HCDmgDiskModel::makeWorkingPath()
{
    const QString scratch = document() ? document()->scratchFolder() : SupportFolder::temporaryFolder(QStringLiteral("tempApp"));
    QDir().mkpath(scratch);
    releaseWorkingFolder(false);
    m_workingFolder = WorkFolders::make(scratch);
    if (!m_workingFolder)
        return {};
    return WorkFolders::path(*m_workingFolder) + QLatin1String("/image");
}

std::string HCDmgDiskModel::inWorkingFolder(const QString& path) const
{
    if (!m_workingFolder)
        return {};
    const QString root = WorkFolders::path(*m_workingFolder) + u'/';
    if (path.startsWith(root) && path.size() > root.size())
        return QFile::encodeName(path.mid(root.size())).toStdString();
    // Reached through a link in the scratch folder's path.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath() + u'/';
    const QString parent = QFileInfo(QFileInfo(path).path()).canonicalFilePath() + u'/';
    if (canonicalRoot.size() == 1 || !parent.startsWith(canonicalRoot))
        return {};
    return QFile::encodeName((parent + QFileInfo(path).fileName()).mid(canonicalRoot.size())).toStdString();
}

void HCDmgDiskModel::adoptInWorkingFolder(const QString& path, bool withContents)
{
    const std::string relative = inWorkingFolder(path);
    if (relative.empty())
        return;
    if (withContents)
        m_workingFolder->adoptTree(relative);
    else
        m_workingFolder->adopt(relative);
}

void HCDmgDiskModel::removeFromWorkingFolder(const QString& path)
{
    const std::string relative = inWorkingFolder(path);
    if (!relative.empty())
        m_workingFolder->remove(relative);
}

void HCDmgDiskModel::releaseWorkingFolder(bool keep)
{
    if (!m_workingFolder)
        return;
    if (keep)
        m_workingFolder->leave();
    else
        m_workingFolder->takeBack();
    m_workingFolder.reset();
}

bool HCDmgDiskModel::attachWorkingImage(const QString& workingPath, WorkingCopyNotes* notes)
{
    m_shadowFile = workingPath + QLatin1String(".sparseimage");
    const HCDmgRunResult attach = HCDmgToolRunner::run(
        {QStringLiteral("attach"), QStringLiteral("-noidme"), QStringLiteral("-noidmereveal"),
         QStringLiteral("-noidmetrash"), QStringLiteral("-noverify"), QStringLiteral("-nobrowse"),
         QStringLiteral("-noautoopen"), QStringLiteral("-plist"), m_shadowFile});
    // The command's own files beside the volume it shows are the working copy's too.
    adoptInWorkingFolder(m_shadowFile, true);
    if (!attach.succeeded) {
        setOpenFailureReason(attach.reason());
        return false;
    }
    const std::optional<QVariant> plist = attach.propertyList();
    if (!plist)
        return false;
    if (notes) {
        const QVariantMap map = plist->toMap();
        notes->uncheckedBytes = map.value(QStringLiteral("unchecked-bytes")).toULongLong();
        notes->damaged = map.value(QStringLiteral("damaged"), false).toBool();
        notes->checksumsFail = !map.value(QStringLiteral("checksums-match"), true).toBool();
        notes->skippedUnreadable = map.value(QStringLiteral("skipped-items-unreadable"), false).toBool();
    }
    return readMountInformation(*plist, true);
}

bool HCDmgDiskModel::readMountInformation(const QVariant& output, bool byContentHint)
{
    const QVariantMap map = output.toMap();
    if (!map.contains(QStringLiteral("system-entities")))
        return false;
    QString devEntry;
    // One for each volume the image shows.
    QStringList mountPoints;
    for (const QVariant& element : map.value(QStringLiteral("system-entities")).toList()) {
        const QVariantMap entity = element.toMap();
        const QString mountPoint = entity.value(QStringLiteral("mount-point")).toString();
        if (byContentHint) {
            const QString hint = entity.value(QStringLiteral("content-hint")).toString();
            if (hint == QLatin1String("Apple_partition_scheme"))
                devEntry = entity.value(QStringLiteral("dev-entry")).toString();
            else if (hint == QLatin1String("Apple_HFS") && !mountPoint.isEmpty())
                mountPoints << mountPoint;
        } else {
            if (devEntry.isEmpty())
                devEntry = entity.value(QStringLiteral("dev-entry")).toString();
            if (!mountPoint.isEmpty())
                mountPoints << mountPoint;
        }
    }
    // Known from here, so that a failure below detaches it.
    m_devEntry = devEntry;
    if (devEntry.isEmpty() || !takeMountPoints(mountPoints))
        return false;
    QStringList skipped;
    for (const QVariant& item : map.value(QStringLiteral("skipped-items")).toList())
        skipped << item.toString();
    noteSkippedItems(skipped);
    return true;
}

void HCDmgDiskModel::noteSkippedItems(QStringList skipped)
{
    // Past the items it names, the reader counts the others in its last line.
    qsizetype counted = 0;
    if (!skipped.isEmpty() && skipped.last().endsWith(QLatin1String(diskimage::IsoReader::kUnnamedItems))) {
        bool ok = false;
        const qsizetype count = skipped.last().section(u' ', 0, 0).toLongLong(&ok);
        if (ok && count > 0) {
            counted = count;
            skipped.removeLast();
        }
    }
    // A hostile image may name thousands: the first ones say enough.
    if (skipped.size() > kMaxNamedSkippedItems || counted > 0) {
        const qsizetype more = std::max<qsizetype>(skipped.size() - kMaxNamedSkippedItems, 0) + counted;
        skipped.resize(std::min(skipped.size(), kMaxNamedSkippedItems));
        skipped << tr("and %n more", nullptr, int(std::min<qsizetype>(more, INT_MAX)));
    }
    if (!skipped.isEmpty())
        m_openWarning = tr("These items of the image could not be read and are not shown: %1")
                            .arg(skipped.join(QLatin1String(", ")));
}

bool HCDmgDiskModel::isWarningOnOpen()
{
    if (m_openWarning.isEmpty())
        return false;
    NotificationCenter::defaultCenter().post(HCDiskModelOpenWarningNotification, this,
                                             {{QStringLiteral("description"), m_openWarning}});
    return true;
}

bool HCDmgDiskModel::attachImage(const QString& imagePath, bool withContents, QString* reason,
                                 const HCDmgToolRunner::CancelFunction& cancelled,
                                 const HCDmgToolRunner::ProgressFunction& progress)
{
    QStringList arguments{QStringLiteral("attach"), QStringLiteral("-noidme"), QStringLiteral("-noidmereveal"),
                          QStringLiteral("-noidmetrash"), QStringLiteral("-noverify"), QStringLiteral("-nobrowse"),
                          QStringLiteral("-noautoopen")};
    if (!withContents)
        arguments << QStringLiteral("-nocontents");
    if (m_encrypted)
        arguments << QStringLiteral("-stdinpass");
    if (progress)
        arguments << QStringLiteral("-puppetstrings");
    arguments << QStringLiteral("-plist") << imagePath;
    const HCDmgRunResult attach = HCDmgToolRunner::run(
        arguments, m_encrypted ? std::optional<QByteArray>(m_password) : std::nullopt, cancelled, progress);
    if (!attach.succeeded) {
        *reason = attach.cancelled ? QString() : attach.reason();
        return false;
    }
    const std::optional<QVariant> plist = attach.propertyList();
    if (!plist || !readMountInformation(*plist, false)) {
        *reason = tr("The disk-image command did not say where the volume is.");
        return false;
    }
    m_attachedPath = imagePath;
    m_contentsAttached = plist->toMap().value(QStringLiteral("contents-attached"), true).toBool();
    m_attachedChecksumsFail = !plist->toMap().value(QStringLiteral("checksums-match"), true).toBool();
    return true;
}

bool HCDmgDiskModel::attachContents(QString* reason)
{
    if (m_contentsAttached || m_attachedPath.isEmpty())
        return true;
    // The listing's attachment goes; the whole volume takes its place under
    // the same names.
    HCDmgToolRunner::run({QStringLiteral("detach"), m_devEntry});
    m_devEntry.clear();
    m_mountPoint.clear();
    // Unpacking a large volume takes a while: the user's Cancel stops it.
    return attachImage(m_attachedPath, true, reason,
                       [this] { return isDocumentCancelling() || isDocumentClosing(); });
}

std::unique_ptr<HCListing> HCDmgDiskModel::attributesOfFilesInArchiveOfType(const QString&)
{
    HCModelDocument* doc = document();
    if (!doc)
        return nullptr;
    // The probe reads the image here, as the disk-image command would, and
    // keeps it open for a listing from its catalog.
    diskimage::OpenedImage opened;
    diskimage::ImageInfo info;
    QString reason;
    if (!probeImage(opened, info, &reason))
        return openFailed(reason);
    // An image that holds nothing to open fails before any question.
    std::string fileSystem;
    if (!diskimage::preferredVolume(info.layout, &fileSystem))
        return openFailed(QString::fromLatin1(diskimage::kNoMountableFileSystems));
    const QString imagePath = takeDescription(info);
    QString readOnlyReason;
    takeWriteBackPlan(info.layout, &readOnlyReason);
    chooseOpenMode();

    // Unpacking a volume takes as long as what it stores: the opening
    // window shows how far it has come, and its Cancel, where it has one,
    // stops it.
    HCDmgToolRunner::CancelFunction openCancelled;
    if (doc->setOpenCancellable(true))
        openCancelled = [doc] { return doc->isOpenCancelled(); };
    const HCDmgToolRunner::ProgressFunction openProgress = [doc](int percent) { doc->showListingProgress(quint64(percent), 100); };
    struct NotCancellableAfter {
        HCModelDocument* doc;
        ~NotCancellableAfter() { doc->setOpenCancellable(false); }
    } notCancellableAfter{doc};
    std::unique_ptr<HCListing> listing;
    if (m_readOnly) {
        // Nothing read yet but the probe's few chunks: what a check would
        // leave unchecked at most.
        const quint64 unchecked = opened.udif ? opened.udif->uncheckedBytes() : 0;
        listing = openReadOnly(std::move(opened), info.layout, imagePath, openCancelled, openProgress);
        if (listing)
            noteUncheckedBytes(unchecked, false);
    } else {
        listing = openWorkingCopy(imagePath, openCancelled, openProgress);
    }
    if (listing && !readOnlyReason.isEmpty())
        m_openWarning = m_openWarning.isEmpty() ? readOnlyReason : readOnlyReason + u' ' + m_openWarning;
    if (listing && doc->showsEntryCounts())
        setStatusInfo(countLine(numberOfFiles(), numberOfFolders()));
    return listing;
}

bool HCDmgDiskModel::probeImage(diskimage::OpenedImage& opened, diskimage::ImageInfo& info, QString* reason)
{
    HCModelDocument* doc = document();
    m_password = kPlaceholderPassword;
    const std::string nativePath = QFile::encodeName(doc->fileName()).toStdString();
    auto probe = [&] {
        try {
            info = diskimage::describeImage(nativePath, m_password.toStdString(), &opened);
            return true;
        } catch (const std::exception& e) {
            *reason = QString::fromStdString(e.what());
            return false;
        }
    };
    if (probe())
        return true;
    if (*reason != QLatin1String(diskimage::kAuthenticationError))
        return false;
    // A browse asks nothing and attaches nothing: the image shows as one
    // that needs a password.
    if (doc->showContents()) {
        doc->setOpenProtected(true);
        return false;
    }
    // The application's document asks in its open window; the plug-in's
    // job has its answer in the parameters already.
    doc->askOpenPassword();
    const QString typed = HCPasswordFromData(doc->fileParameters().value(HCFilePasswordKey).toByteArray());
    // Macs feed their passwords as UTF-8.
    m_password = typed.toUtf8();
    return probe();
}

QString HCDmgDiskModel::takeDescription(const diskimage::ImageInfo& info)
{
    m_format = QString::fromStdString(info.format);
    m_encrypted = info.encrypted;
    QString imagePath = document()->fileName();
    m_segmentCount = int(std::max<std::size_t>(info.segments.size(), 1));
    if (info.segments.size() > 1) {
        imagePath = QFile::decodeName(QByteArray::fromStdString(info.segments.front()));
        m_volumeSize = quint64(QFileInfo(imagePath).size());
        document()->setFileName(imagePath);
    } else {
        m_volumeSize = 0;
    }
    if (m_format == QLatin1String("UDTO")) {
        QStringList names;
        for (const diskimage::FoundVolume& volume : info.layout.volumes) {
            QStringList here;
            for (const std::string& name : volume.fileSystems)
                here << QString::fromStdString(name);
            here.sort();
            for (const QString& name : std::as_const(here))
                if (!names.contains(name))
                    names << name;
        }
        // A lone HFS+ stays alone: UDF cannot be written beside it here.
        m_isoFileSystems = names;
        if (names.contains(QLatin1String("ISO9660")))
            m_readOnly = true;
    }
    return imagePath;
}

void HCDmgDiskModel::chooseOpenMode()
{
    if (m_readOnly)
        return;
    const int preference = openModePreference();
    if (preference == HCOpenReadOnlyTag)
        m_readOnly = true;
    else if (preference == kAskOpenMode)
        m_readOnly = document()->askOpenMode() == HCOpenReadOnlyTag;
}

std::unique_ptr<HCListing> HCDmgDiskModel::openReadOnly(diskimage::OpenedImage&& opened, const diskimage::DiskLayout& layout,
                                                        const QString& imagePath,
                                                        const HCDmgToolRunner::CancelFunction& openCancelled,
                                                        const HCDmgToolRunner::ProgressFunction& openProgress)
{
    HCModelDocument* doc = document();
    // Opening only lists: the volume comes without its files' contents
    // where the command can leave them out, and with them once an entry
    // is extracted. Only the plug-in's extraction jobs, which copy
    // everything at once, take the contents straight away.
    const bool withContents = doc->reportsToDocument() && !doc->showContents();
    // Listing the catalog takes as long as the image has folders, making
    // its entries as long as it has items: the same progress and Cancel
    // as a command's run, each stage its share of the bar. The rest of
    // the bar is the document's, which builds its tree from the entries.
    const auto stage = [&](quint64 from, quint64 to) -> diskimage::ListingProgress {
        return [&, from, to](uint64_t done, uint64_t total) {
            const double share = total ? double(std::min(done, total)) / double(total) : 0;
            return HCDmgToolRunner::keepWorking(from * 100 + quint64(double((to - from) * 100) * share), 10000,
                                                openCancelled, openProgress);
        };
    };
    QString reason;
    if (openCatalog(std::move(opened), layout, stage(0, kCatalogShare), &reason)) {
        std::unique_ptr<HCListing> listing = listCatalog(stage(kCatalogShare, kListedShare));
        return listing ? std::move(listing) : openFailed({});
    }
    if (!reason.isEmpty() || doc->isOpenCancelled())
        return openFailed(reason);
    if (!attachImage(imagePath, withContents, &reason, openCancelled, openProgress))
        return openFailed(reason);
    return walkVolume();
}

std::unique_ptr<HCListing> HCDmgDiskModel::openWorkingCopy(const QString& imagePath,
                                                           const HCDmgToolRunner::CancelFunction& openCancelled,
                                                           const HCDmgToolRunner::ProgressFunction& openProgress)
{
    // Noted before the copy reads it, so that any later change shows.
    stampImage(imagePath);
    const QString workingPath = makeWorkingPath();
    if (workingPath.isEmpty())
        return openFailed(tr("No working copy of the image can be made in the scratch folder."));
    QStringList convert{QStringLiteral("convert"), imagePath, QStringLiteral("-format"), QStringLiteral("UDSP"),
                        QStringLiteral("-ov"), QStringLiteral("-puppetstrings"), QStringLiteral("-o"), workingPath};
    // An encrypted image can only be read with its password.
    if (m_encrypted)
        convert << QStringLiteral("-stdinpass");
    const HCDmgRunResult converted = HCDmgToolRunner::run(
        convert, m_encrypted ? std::optional<QByteArray>(m_password) : std::nullopt, openCancelled, openProgress);
    m_shadowFile = workingPath + QLatin1String(".sparseimage");
    adoptInWorkingFolder(m_shadowFile, true);
    if (!converted.succeeded)
        return openFailed(converted.cancelled ? QString() : converted.reason());
    const HCDmgRunResult limits = HCDmgToolRunner::run({QStringLiteral("resize"), QStringLiteral("-limits"), m_shadowFile});
    const QStringList numbers = QString::fromUtf8(limits.standardOutput).simplified().split(u' ', Qt::SkipEmptyParts);
    bool ok = numbers.size() >= 3;
    quint64 sectors = ok ? numbers.at(2).toULongLong(&ok) : 0;
    if (!limits.succeeded || !ok)
        return openFailed(limits.succeeded ? tr("The working copy's size limits cannot be read.") : limits.reason());
    sectors = std::min(sectors, kMaxWorkingSectors);
    const HCDmgRunResult grown = HCDmgToolRunner::run(
        {QStringLiteral("resize"), QStringLiteral("-sectors"), QString::number(sectors), m_shadowFile});
    // Its record of the image rewritten.
    adoptInWorkingFolder(m_shadowFile, true);
    if (!grown.succeeded)
        return openFailed(grown.reason());
    WorkingCopyNotes notes;
    if (!attachWorkingImage(workingPath, &notes))
        return openFailed(openFailureReason().isEmpty() ? tr("The disk-image command did not say where the volume is.")
                                                        : openFailureReason());
    judgeWorkingCopy(notes);
    return walkVolume();
}

void HCDmgDiskModel::judgeWorkingCopy(const WorkingCopyNotes& notes)
{
    // The image is written back from the working copy: items it could not
    // take would be gone from the image after any change. Those lost with
    // parts of the image that cannot be read are gone whatever is done:
    // changes are taken, once the warning has said that saving one leaves
    // them out. Anything else left out keeps the image read-only, as does
    // such damage where a change is written back around the image's
    // volumes, which reads every part of it.
    QStringList words;
    if (notes.damaged && m_writesInPlace) {
        m_readOnly = true;
        words << tr("The image opens read-only: parts of it cannot be read, and a change is written back into it "
                    "around its volumes, which would have to read them.");
    } else if (!m_openWarning.isEmpty() && !notes.skippedUnreadable) {
        m_readOnly = true;
        words << tr("The image opens read-only, as changing it would leave them out.");
    } else if (!m_openWarning.isEmpty()) {
        words << tr("Saving a change writes the image without them: they are lost for good.");
    }
    const QString name = QFileInfo(document()->fileName()).fileName();
    if (notes.checksumsFail)
        words << (m_readOnly ? tr("The disk image \"%1\" fails its checksum: what the working copy holds of it may be "
                                  "damaged.")
                                   .arg(name)
                             : tr("The disk image \"%1\" fails its checksum: what the working copy holds of it may be "
                                  "damaged, and saving changes gives the image new checksums over it.")
                                   .arg(name));
    // The list of items ends its sentence before more are said.
    if (!words.isEmpty() && !m_openWarning.isEmpty() && !m_openWarning.endsWith(u'.'))
        m_openWarning += u'.';
    if (!words.isEmpty())
        m_openWarning = m_openWarning.isEmpty() ? words.join(u' ') : m_openWarning + u' ' + words.join(u' ');
    // A failed checksum says more than the bytes it did not cover.
    if (!notes.checksumsFail)
        noteUncheckedBytes(notes.uncheckedBytes, true);
}

void HCDmgDiskModel::noteUncheckedBytes(quint64 bytes, bool inWorkingCopy)
{
    if (bytes == 0)
        return;
    const QString name = QFileInfo(document()->fileName()).fileName();
    // A working copy opened read-only for what it left out is never saved.
    const QString text =
        !inWorkingCopy ? tr("Up to %1 of disk image \"%2\" is not checked against its checksums, since that would decode "
                            "far more than the image stores: changed bytes there may come out without a word.")
                             .arg(stringForSize(bytes), name)
        : m_readOnly   ? tr("%1 of disk image \"%2\" was not checked against its checksums, since that would decode far "
                            "more than the image stores: changed bytes there may be in the working copy.")
                             .arg(stringForSize(bytes), name)
                       : tr("%1 of disk image \"%2\" was not checked against its checksums, since that would decode far "
                            "more than the image stores: changed bytes there may be in the working copy, and saving "
                            "changes gives the image new checksums over them.")
                             .arg(stringForSize(bytes), name);
    m_openWarning = m_openWarning.isEmpty() ? text : m_openWarning + u' ' + text;
}

void HCDmgDiskModel::getAllFileNamesFromRoot(const QString& root, QStringList& paths)
{
    // Depth first over a stack of its own, each folder before its contents:
    // volumes can nest deeper than a thread's stack.
    QStringList pending;
    auto pushContents = [&pending](const QString& folder) {
        DIR* dir = ::opendir(QFile::encodeName(folder).constData());
        if (!dir)
            return;
        QStringList names;
        while (const dirent* entry = ::readdir(dir)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (name != QLatin1String(".") && name != QLatin1String(".."))
                names << name;
        }
        ::closedir(dir);
        names.sort();
        const QSet<QString> siblings(names.cbegin(), names.cend());
        for (auto it = names.crbegin(); it != names.crend(); ++it)
            if (!isSidecarOf(*it, siblings))
                pending << folder + u'/' + *it;
    };
    pushContents(root);
    while (!pending.isEmpty()) {
        const QString path = pending.takeLast();
        paths << path;
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode))
            pushContents(path);
    }
}

std::unique_ptr<HCListing> HCDmgDiskModel::walkVolume()
{
    setNumberOfEntries(0);
    setNumberOfFiles(0);
    setNumberOfFolders(0);
    QStringList paths;
    getAllFileNamesFromRoot(m_mountPoint, paths);
    const QHash<QString, qint64> created = catalogCreationDates();
    auto listing = std::make_unique<HCListing>();
    listing->reserve(paths.size());
    for (const QString& path : std::as_const(paths)) {
        const QString relative = path.mid(m_mountPoint.size() + 1);
        const auto date = created.constFind(relative);
        std::unique_ptr<HCEntryRecord> record = HCDmgRecordForItem(
            path, HCDmgItemPlace::Volume, date == created.cend() ? std::nullopt : std::optional<qint64>(*date));
        if (!record)
            continue;
        record->setFullName(QStringView(path).sliced(m_mountPoint.size()));
        addToListing(*listing, std::move(record));
    }
    return listing;
}

QHash<QString, qint64> HCDmgDiskModel::catalogCreationDates() const
{
    // Written by the disk-image command beside the volume it unpacked.
    QFile file(QFileInfo(m_mountPoint).path() + QLatin1String("/.creation-dates"));
    QHash<QString, qint64> dates;
    if (!file.open(QIODevice::ReadOnly))
        return dates;
    const QList<QByteArray> fields = file.readAll().split('\0');
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2)
        dates.insert(QFile::decodeName(fields.at(i + 1)), fields.at(i).toLongLong());
    return dates;
}

void HCDmgDiskModel::addToListing(HCListing& listing, std::unique_ptr<HCEntryRecord> record)
{
    record->setIndex(numberOfEntries());
    HCSetCommandID(*record, document(), numberOfEntries());
    setNumberOfEntries(numberOfEntries() + 1);
    if (record->isLeaf())
        setNumberOfFiles(numberOfFiles() + 1);
    else
        setNumberOfFolders(numberOfFolders() + 1);
    listing.insertRecord(std::move(record));
}
