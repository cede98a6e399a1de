// The tar disk model: kinds, the map of active handles and the progress
// callback, opening, listing and re-indexing.
#include "HCTarDiskModel.h"

#include "HCCommandID.h"
#include "HCDocumentFamily.h"
#include "HCFileTypeCode.h"
#include "HCMainThread.h"
#include "HCModeString.h"
#include "HCSingleFileCoder.h"
#include "HCTarPartner.h"
#include "NotificationCenter.h"
#include "SupportFolder.h"
#include "Tar.h"
#include "VFAppleDouble.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {
constexpr int64_t kListingSkipBlocks = 4096;

// The key of a stored path: one leading "/", then a leading "./", then a
// trailing "/" removed.
QString keyOfPath(QString path)
{
    if (path.startsWith(u'/'))
        path.remove(0, 1);
    if (path.startsWith(QLatin1String("./")))
        path.remove(0, 2);
    if (path.endsWith(u'/'))
        path.chop(1);
    return path;
}

QString lastComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
}

// The file a partner belongs to: below "__MACOSX/" or beside the partner,
// its name without "._".
QString partnerKey(const QString& path)
{
    QString rest = path;
    if (rest.startsWith(QLatin1String("__MACOSX/")))
        rest.remove(0, 9);
    if (rest.startsWith(u'/'))
        rest.remove(0, 1);
    if (rest.startsWith(QLatin1String("./")))
        rest.remove(0, 2);
    while (rest.size() > 1 && rest.endsWith(u'/'))
        rest.chop(1);
    const qsizetype slash = rest.lastIndexOf(u'/');
    const QString file = rest.mid(slash + 1).mid(2);
    return slash < 0 ? file : rest.left(slash) + u'/' + file;
}

bool isPartnerName(const QString& component)
{
    return component.startsWith(QLatin1String("._"));
}

struct Partner {
    quint64 size = 0;
    qint64 index = -1;
    QByteArray storedName;
    QString type;
    bool invisible = false;
};

void foldPartner(HCEntryRecord& record, const Partner& partner)
{
    // A partner shorter than its own header adds no fork, and takes nothing.
    const quint64 fork =
        partner.size > HCTarDiskModel::kAppleDoubleOverhead ? partner.size - HCTarDiskModel::kAppleDoubleOverhead : 0;
    record.setSizeNumber(record.sizeNumber() + fork);
    record.setIndexOfResFork(partner.index);
    if (partner.invisible)
        record.setInvisible(true);
    if (!partner.type.isEmpty() && record.isLeaf())
        record.setFDType(partner.type);
    record.setValue(HCResForkNameKey, QString::fromUtf8(partner.storedName));
}
}  // namespace

HCTarDiskModel::HCTarDiskModel(HCModelDocument* document)
    : HCDiskModel(document)
{
}

QHash<const _tar*, HCTarDiskModel*>& HCTarDiskModel::activeHandles()
{
    static QHash<const _tar*, HCTarDiskModel*> handles;
    return handles;
}

QMutex& HCTarDiskModel::activeHandlesLock()
{
    static QMutex lock;
    return lock;
}

int HCTarDiskModel::kindForType(const QString& typeName)
{
    if (typeName == HCGzipCompressedFileType)
        return TAR_FILTER_GZIP;
    if (typeName == HCBzip2CompressedFileType)
        return TAR_FILTER_BZIP;
    if (typeName == HCUnixCompressedFileType)
        return TAR_FILTER_LZW;
    return TAR_FILTER_PLAIN;
}

void HCTarDiskModel::setKind(const QString& typeName)
{
    if (HCDocumentFamilyForType(typeName) == HCDocumentFamily::Tar)
        m_kind = kindForType(typeName);
}

QString HCTarDiskModel::stringForMode(unsigned int mode)
{
    return HCStringForMode(mode);
}

QString HCTarDiskModel::temporaryFolder()
{
    return SupportFolder::temporaryFolder(QStringLiteral("tempApp"));
}

QString HCTarDiskModel::scratchFolder() const
{
    return document() ? document()->scratchFolder() : temporaryFolder();
}

HCTarDiskModel::DecompressQuestion& HCTarDiskModel::decompressQuestion()
{
    static DecompressQuestion question = [](const QString& fileName) {
        QMessageBox box(QMessageBox::Warning, QObject::tr("Cannot open archive"),
                        QObject::tr("It looks like compressed file \"%1\" does not contain a valid archive. However, "
                                    "you can decompress it. What would you like to do?")
                            .arg(fileName),
                        QMessageBox::NoButton, QApplication::activeWindow());
        QPushButton* decompress = box.addButton(QObject::tr("Decompress"), QMessageBox::AcceptRole);
        box.addButton(QObject::tr("Cancel"), QMessageBox::RejectRole);
        box.setDefaultButton(decompress);
        box.exec();
        return box.clickedButton() == decompress;
    };
    return question;
}

std::chrono::milliseconds& HCTarDiskModel::listingProgressInterval()
{
    static std::chrono::milliseconds interval(100);
    return interval;
}

void callbackfunc(_tar* handle, int64_t bytesDone)
{
    HCTarDiskModel* model = nullptr;
    {
        QMutexLocker lock(&HCTarDiskModel::activeHandlesLock());
        model = HCTarDiskModel::activeHandles().value(handle);
    }
    if (model)
        model->engineProgress(bytesDone);
}

void HCTarDiskModel::engineProgress(qint64 bytesDone)
{
    advanceProgress(quint64(std::max<qint64>(bytesDone, 0)));
}

bool HCTarDiskModel::isWarningOnOpen()
{
    QStringList texts = m_openNotes;
    if (!m_damage.isEmpty())
        texts.prepend(m_damage);
    if (texts.isEmpty() || m_damageShown)
        return false;
    m_damageShown = true;
    NotificationCenter::defaultCenter().post(HCDiskModelOpenWarningNotification, this,
                                             {{"description", texts.join(QStringLiteral("\n\n"))}});
    return true;
}

std::unique_ptr<HCListing> HCTarDiskModel::attributesOfFilesInArchiveOfType(const QString& typeName)
{
    const QString path = document() ? document()->fileName() : QString();
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::stat(native.constData(), &st) != 0) {
        setOpenFailureReason(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    m_kind = kindForType(typeName);
    if (st.st_size == 0) {
        // A new archive, or one that a peer left empty: nothing to list.
        setNumberOfEntries(0);
        setNumberOfFiles(0);
        setNumberOfFolders(0);
        if (!document() || document()->showsEntryCounts())
            setStatusInfo(tr("%1 files in %2 folders").arg(0).arg(0));
        return std::make_unique<HCListing>();
    }
    _tar* handle = tar_new(native.constData(), m_kind);
    if (!handle)
        return nullptr;
    if (!tar_reset(handle, TAR_MODE_READ, TAR_OPT_LONG_NAMES)) {
        setOpenFailureReason(QString::fromLocal8Bit(std::strerror(errno)));
        tar_free(handle);
        return nullptr;
    }
    std::unique_ptr<HCListing> listing = attributesOfFilesInTar(handle);
    const bool damaged = handle->read_result < 0;
    const qint64 skipped = handle->damaged_entries;
    // A compressed stream is read on past the end blocks: a tar archive has nothing but zeros
    // there, and a stream cut after them shows only at its own end.
    bool zerosToTheEnd = true;
    bool streamCut = false;
    if (!damaged && m_kind != TAR_FILTER_PLAIN) {
        errno = 0;
        if (!tar_read_to_end(handle)) {
            zerosToTheEnd = false;
            streamCut = errno != EINVAL;
        }
    }
    tar_free(handle);
    if (!listing)
        return nullptr;
    const QString fileName = QFileInfo(path).fileName();
    if (numberOfEntries() > 0 || skipped > 0) {
        QStringList damage;
        if (damaged)
            damage << tr("The archive \"%1\" is damaged or incomplete. Only the entries before the damage are shown.")
                          .arg(fileName);
        if (skipped > 0)
            damage << tr("Damaged entries of the archive \"%1\" (without a name, or whose data does not fit their "
                         "description) are not shown: %2.")
                          .arg(fileName)
                          .arg(skipped);
        if (!damage.isEmpty())
            m_damage = damage.join(u' ') + u' ' + tr("The archive cannot be changed.");
        if (streamCut)
            m_openNotes << tr("The compressed file \"%1\" ends unexpectedly after its last entry: it was cut short. "
                              "Every entry is shown.")
                               .arg(fileName);
        return listing;
    }
    // An empty plain archive is a tar archive; a compressed file is one only when it decodes to
    // end blocks and zeros to its end, and to something at all. Anything else, such as a
    // compressed disk image that starts with zeros, can only be decompressed.
    if (m_kind == TAR_FILTER_PLAIN) {
        if (!damaged)
            return listing;
        setOpenFailureReason(tr("it holds no tar archive"));
        return nullptr;
    }
    if (!damaged && zerosToTheEnd && !HCSingleFileCoder::decodesToNothing(m_kind, path))
        return listing;
    // The plug-in's extract job decompresses such a file without asking.
    const bool asks = !document() || !document()->reportsToDocument();
    if (asks && !decompressQuestion()(QFileInfo(path).fileName()))
        return nullptr;
    if (document())
        document()->setHasUI(false);
    return listing;
}

std::unique_ptr<HCListing> HCTarDiskModel::attributesOfFilesInTar(_tar* handle)
{
    setNumberOfEntries(0);
    setNumberOfFiles(0);
    setNumberOfFolders(0);
    auto listing = std::make_unique<HCListing>();
    QHash<QString, Partner> waiting;
    HCTarPartnerReader reader(scratchFolder());
    qint64 files = 0;
    qint64 folders = 0;
    qint64 index = 0;
    // A compressed archive is decoded whole to be listed: the opening window shows how far.
    struct stat archive {};
    const quint64 total = document() && ::stat(QFile::encodeName(document()->fileName()).constData(), &archive) == 0
                              ? quint64(archive.st_size)
                              : 0;
    QElapsedTimer sinceReport;
    sinceReport.start();
    auto report = [&] {
        if (document() && sinceReport.elapsed() >= listingProgressInterval().count()) {
            document()->showListingProgress(quint64(std::max<int64_t>(tar_input_position(handle), 0)), total);
            sinceReport.restart();
        }
    };
    while (tar_header_read(handle) == 1) {
        report();
        const QByteArray stored(tar_header_get_pathname(handle));
        const QString path = QString::fromUtf8(stored);
        const QString component = lastComponent(path);
        if (isPartnerName(component)) {
            Partner partner;
            partner.size = quint64(std::max<int64_t>(tar_header_get_size(handle), 0));
            partner.index = index;
            partner.storedName = stored;
            const QByteArray data = reader.read(handle);
            const QByteArray info = VFAppleDouble::dataForEntryWithIDInHeaderAsData(VFAppleDouble::kFinderInfoID, data);
            if (info.size() == 32) {
                quint32 type = 0;
                quint16 flags = 0;
                std::memcpy(&type, info.constData(), sizeof type);
                std::memcpy(&flags, info.constData() + 8, sizeof flags);
                partner.type = HCFileTypeForHFSTypeCode(type);
                partner.invisible = (flags & VFAppleDouble::kInvisibleFlag) != 0;
            }
            const QString key = partnerKey(path);
            if (HCEntryRecord* record = listing->record(key))
                foldPartner(*record, partner);
            else
                waiting.insert(key, partner);
        } else if (!path.startsWith(QLatin1String("__MACOSX"))) {
            const QString key = keyOfPath(path);
            const bool folder = HCTarIsFolder(handle);
            folder ? ++folders : ++files;
            if (!key.isEmpty()) {
                auto record = std::make_unique<HCEntryRecord>();
                record->setFullName(u'/' + key);
                record->setFullNameInTar(stored);
                record->setLeaf(!folder);
                record->setModificationTime(tar_header_get_mtime(handle));
                record->setSizeNumber(quint64(HCTarEntrySize(handle)));
                record->setMode(tar_header_get_mode(handle) & 0xFFFF);
                record->setIndex(index);
                HCSetCommandID(*record, document(), index);
                record->setIndexOfResFork(-1);
                record->setInvisibleCount(0);
                record->setInvisible(component.startsWith(u'.'));
                if (folder)
                    record->setFolderType();
                else
                    record->setExtensionType(false);
                const auto partner = waiting.constFind(key);
                if (partner != waiting.constEnd()) {
                    foldPartner(*record, *partner);
                    waiting.erase(partner);
                }
                listing->insertRecord(std::move(record));
            }
        }
        // A large entry of a compressed archive takes a while to decode past.
        while (handle->data_left > 0 && tar_skip_data(handle, kListingSkipBlocks))
            report();
        ++index;
        setNumberOfEntries(index);
    }
    setNumberOfFiles(files);
    setNumberOfFolders(folders);
    if (!document() || document()->showsEntryCounts())
        setStatusInfo(tr("%1 files in %2 folders").arg(files).arg(folders));
    return listing;
}

void HCTarDiskModel::reindexNodes()
{
    HCTreeModel* tree = treeModel();
    const QByteArray native = QFile::encodeName(document() ? document()->fileName() : QString());
    _tar* handle = tar_new(native.constData(), m_kind);
    if (!handle)
        return;
    if (!tar_reset(handle, TAR_MODE_READ, TAR_OPT_LONG_NAMES)) {
        tar_free(handle);
        return;
    }
    qint64 index = 0;
    qint64 files = 0;
    qint64 folders = 0;
    while (tar_header_read(handle) == 1) {
        const QString path = QString::fromUtf8(tar_header_get_pathname(handle));
        const QString component = lastComponent(path);
        if (isPartnerName(component)) {
            if (tree)
                if (HCEntryRecord* record = HCRecord(tree->nodeForFullName(u'/' + partnerKey(path))))
                    record->setIndexOfResFork(index);
        } else if (!path.startsWith(QLatin1String("__MACOSX"))) {
            HCTarIsFolder(handle) ? ++folders : ++files;
            const QString key = keyOfPath(path);
            // The top entry "./" is the root's own folder, which has no index.
            if (tree && !key.isEmpty())
                if (HCEntryRecord* record = HCRecord(tree->nodeForFullName(u'/' + key)))
                    record->setIndex(index);
        }
        ++index;
    }
    tar_free(handle);
    setNumberOfEntries(index);
    setNumberOfFiles(files);
    setNumberOfFolders(folders);
}
