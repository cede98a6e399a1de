// The tar disk model: kinds, the map of active handles and the progress
// callback, opening, listing and re-indexing.
#include "HCTarDiskModel.h"

#include "AlertTitle.h"
#include "HCCommandID.h"
#include "HCDocumentFamily.h"
#include "HCFileTypeCode.h"
#include "HCListing.h"
#include "HCMainThread.h"
#include "HCModeString.h"
#include "HCSingleFileCoder.h"
#include "HCTarPartner.h"
#include "HCZipText.h"
#include "NotificationCenter.h"
#include "PlainText.h"
#include "SupportFolder.h"
#include "Tar.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QStringDecoder>
#include <QStringView>

#include <algorithm>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int64_t kListingSkipBlocks = 4096;
// How far a compressed archive is decoded past its end blocks.
constexpr int64_t kLookPastEnd = int64_t(1) << 20;
// Damaged entries named in the warning; the rest are counted.
constexpr qsizetype kNamedDamaged = 20;

// The damaged entries as the warning names them: their names where known,
// then how many more there are.
QString damagedNames(const std::vector<std::string>& names, qint64 count)
{
    QStringList shown;
    qint64 unnamed = 0;
    for (const std::string& name : names) {
        if (name.empty())
            ++unnamed;
        else if (shown.size() < kNamedDamaged)
            shown << QStringLiteral("\"%1\"").arg(QString::fromUtf8(name));
    }
    const qint64 rest = count - qint64(shown.size()) - unnamed;
    if (unnamed > 0)
        shown << HCTarDiskModel::tr("%n without a readable name", nullptr, int(unnamed));
    if (rest > 0)
        shown << HCTarDiskModel::tr("%n more", nullptr, int(rest));
    return shown.join(QLatin1String(", "));
}

// Whether a path holds "//" or "/./", starts with "./", ends with "/." or
// is ".". Asked once per entry of a listing: one pass over the characters
// costs a fraction of searching for each of those strings.
bool holdsEmptyOrDotStep(QStringView path)
{
    const char16_t* const p = path.utf16();
    const qsizetype size = path.size();
    if (size >= 1 && p[0] == u'.' && (size == 1 || p[1] == u'/'))
        return true;
    for (qsizetype at = 0; at + 1 < size; ++at)
        if (p[at] == u'/' && (p[at + 1] == u'/' || (p[at + 1] == u'.' && (at + 2 == size || p[at + 2] == u'/'))))
            return true;
    return false;
}

// The entry's key in the tree: its stored path without leading "/" and
// without empty or "." components ("a//b.txt" and "./a/./b.txt" are
// "a/b.txt"), as other tools extract them; empty for the archive's root
// ("./", "."). Most paths need no change and are answered as they are.
QStringView keyView(QStringView path, QString& buffer)
{
    while (path.startsWith(u'/'))
        path = path.mid(1);
    if (path.startsWith(QLatin1String("./")))
        path = path.mid(2);
    if (path.endsWith(u'/'))
        path.chop(1);
    if (!holdsEmptyOrDotStep(path))
        return path;
    buffer.resize(0);
    for (const QStringView part : path.split(u'/')) {
        if (part.isEmpty() || part == u'.')
            continue;
        if (!buffer.isEmpty())
            buffer += u'/';
        buffer += part;
    }
    return buffer;
}

// The file a partner belongs to: below "__MACOSX/" or beside the partner,
// its name without "._".
QString partnerKey(const QString& path)
{
    QStringView rest = path;
    if (rest.startsWith(QLatin1String("__MACOSX/")))
        rest = rest.mid(9);
    QString buffer;
    const QString key = keyView(rest, buffer).toString();
    const qsizetype slash = key.lastIndexOf(u'/');
    const QString file = key.mid(slash + 1).mid(2);
    return slash < 0 ? file : key.left(slash) + u'/' + file;
}

bool isPartnerName(QStringView component)
{
    return component.startsWith(QLatin1String("._"));
}

// The last component, trailing "/" aside.
QStringView lastComponentView(QStringView path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// A gzip file names the size of its last member's data (modulo 4 GiB) at
// its end: a stream known to be larger than the copy may hold is not
// copied at all.
bool mayCopyPlainStream(const QByteArray& path, const struct stat& st)
{
    if (st.st_size < 18 || st.st_size >= (qint64(1) << 32))
        return true;
    QFile file(QFile::decodeName(path));
    unsigned char tail[4];
    if (!file.open(QIODevice::ReadOnly) || !file.seek(st.st_size - 4) || file.read(reinterpret_cast<char*>(tail), 4) != 4)
        return true;
    unsigned char magic[2];
    if (!file.seek(0) || file.read(reinterpret_cast<char*>(magic), 2) != 2 || magic[0] != 0x1F || magic[1] != 0x8B)
        return true;
    const quint32 size = quint32(tail[0]) | quint32(tail[1]) << 8 | quint32(tail[2]) << 16 | quint32(tail[3]) << 24;
    return qint64(size) <= HCTarDiskModel::kPlainCopyLimit;
}

// Whether the file's name says that it holds a tar archive (".tar", ".tgz", ".tar.gz" ...)
// rather than one compressed file (".gz", ".bz2", ".Z").
bool namedAsTar(const QString& fileName)
{
    static const QStringList tarExtensions = {QStringLiteral(".tar"), QStringLiteral(".tgz"), QStringLiteral(".tbz"),
                                              QStringLiteral(".tbz2"), QStringLiteral(".taz")};
    for (const QString& extension : tarExtensions)
        if (fileName.endsWith(extension, Qt::CaseInsensitive))
            return true;
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot > 0 && QStringView(fileName).left(dot).endsWith(QLatin1String(".tar"), Qt::CaseInsensitive);
}

struct Partner {
    quint64 size = 0;
    qint64 index = -1;
    QByteArray storedName;
    QString type;
    bool invisible = false;
    // As an entry of its own, when no item of the archive takes it.
    QString path;
    qint64 mtime = 0;
    unsigned mode = 0;
    bool folder = false;
};

// Whether the text could be what code page 437 makes of some bytes: ASCII and the characters
// it gives bytes 0x80 to 0xFF, nothing else.
bool spellableInCodePage437(QStringView text)
{
    static const QSet<char16_t> high = [] {
        QSet<char16_t> chars;
        for (int byte = 0x80; byte <= 0xFF; ++byte) {
            const char c = char(byte);
            chars.insert(HCZipDecodeText(QByteArrayView(&c, 1)).front().unicode());
        }
        return chars;
    }();
    for (const QChar c : text)
        if (c.unicode() >= 0x80 && !high.contains(c.unicode()))
            return false;
    return true;
}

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
        PlainText::showLiterally(box);
        QPushButton* decompress = box.addButton(QObject::tr("Decompress"), QMessageBox::AcceptRole);
        box.addButton(QObject::tr("Cancel"), QMessageBox::RejectRole);
        box.setDefaultButton(decompress);
        AlertTitle::makeRoomForWholeTitle(box);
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
        model->engineProgress(handle, bytesDone);
}

void HCTarDiskModel::engineProgress(_tar* handle, qint64 bytesDone)
{
    advanceProgress(quint64(std::max<qint64>(bytesDone, 0)));
    // The engine looks only at its own flag, on the thread that does the
    // work: set here, it stops within a progress step of the cancel however
    // late the waiting worker looks.
    if (isDocumentClosing() || isDocumentCancelling())
        tar_set_cancel(handle, 1);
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

std::unique_ptr<HCListing> HCTarDiskModel::listEmptyFile(const struct stat& st)
{
    // A new archive, or one that a peer left empty: nothing to list, and an
    // add places its entries from the start.
    forgetPlaces();
    m_linkTargets.clear();
    m_linkTargetsKnown = true;
    m_placesKnown = m_kind == TAR_FILTER_PLAIN;
    m_placesOf = st;
    setNumberOfEntries(0);
    setNumberOfFiles(0);
    setNumberOfFolders(0);
    if (!document() || document()->showsEntryCounts())
        setStatusInfo(countLine(0, 0));
    return std::make_unique<HCListing>();
}

int HCTarDiskModel::openPlainCopy(_tar* handle, const QByteArray& native, const struct stat& st)
{
    if (m_kind == TAR_FILTER_PLAIN || !mayCopyPlainStream(native, st))
        return -1;
    const QString scratch = scratchFolder();
    QDir().mkpath(scratch);
    // Unnamed, it is out of reach; named as a decompressed file, it has the mode of one.
    int plainCopy = ::open(QFile::encodeName(scratch).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (plainCopy != -1 && !tar_set_plain_copy(handle, plainCopy, kPlainCopyLimit)) {
        ::close(plainCopy);
        plainCopy = -1;
    }
    return plainCopy;
}

HCTarDiskModel::ListingRead HCTarDiskModel::readBesideEntries(_tar* handle, bool listed)
{
    ListingRead read;
    read.damaged = handle->read_result < 0;
    read.skipped = handle->damaged_entries;
    read.skippedNames = handle->damaged_names;
    read.headerSeen = handle->header_seen;
    // The data did not begin with a header: what was passed over before the first one, or in
    // search of one.
    read.leadSkipped = handle->lead_start >= 0;
    read.leadBytes = handle->lead_skipped;
    // A compressed stream is read on a little past the end blocks: a tar archive has nothing but
    // zeros there, and a stream cut soon after them shows at its own end. What lies further on
    // is not decoded, however much the stream holds; zeros up to that limit say nothing of what
    // follows them.
    // Another archive joined after this one's end (as `cat` joins them) is listed by no peer,
    // and a change, which writes the archive anew up to its end, would lose it. One further on
    // is the change's own to find: it reads all that follows before it commits.
    m_joinedAfterEnd = false;
    m_afterEndRefusal.clear();
    if (listed && !read.damaged && (m_kind != TAR_FILTER_PLAIN || handle->read_result == 0)) {
        errno = 0;
        bool reachedEnd = false;
        bool headerFollows = false;
        const bool zeros = tar_read_to_end(handle, kLookPastEnd, &reachedEnd, &headerFollows);
        const int error = errno;
        m_joinedAfterEnd = handle->read_result == 0 && headerFollows;
        if (m_kind != TAR_FILTER_PLAIN) {
            read.zerosToTheEnd = zeros && reachedEnd;
            read.streamCut = !zeros && error != EINVAL;
        }
    }
    // A checksum covers all the data of its gzip member or bzip2 stream: whatever was handed
    // out since the last check that passed may be damaged.
    read.checked = tar_checked_position(handle);
    return read;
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
    if (st.st_size == 0)
        return listEmptyFile(st);
    _tar* handle = tar_new(native.constData(), m_kind);
    if (!handle)
        return nullptr;
    if (!tar_reset(handle, TAR_MODE_READ, TAR_OPT_LONG_NAMES)) {
        setOpenFailureReason(QString::fromLocal8Bit(std::strerror(errno)));
        tar_free(handle);
        return nullptr;
    }
    forgetPlainCopy();
    // A file named as one compressed file whose data does not begin as a tar archive is that
    // file, to be decompressed, whatever it holds further on (a disk image may hold a tar
    // archive in its file system): reading stops at its first block. One named as a tar archive
    // is searched for its first good header a little way, as a damaged one may begin.
    const QString fileName = QFileInfo(path).fileName();
    const bool tarName = m_kind == TAR_FILTER_PLAIN || namedAsTar(fileName);
    if (!tarName)
        tar_set_lead_search(handle, 0);
    const int plainCopy = openPlainCopy(handle, native, st);
    m_suspectFrom = -1;
    m_nativeNames.clear();
    m_plainLookalikes.clear();
    m_namesClash = false;
    std::unique_ptr<HCListing> listing = attributesOfFilesInTar(handle);
    if (listing && m_namesClash && tar_reset(handle, TAR_MODE_READ, TAR_OPT_LONG_NAMES)) {
        // A UTF-8 name came after a name that is not UTF-8 had been given its text: read again,
        // every such text is chosen knowing them all.
        m_nativeNames.clear();
        listing = attributesOfFilesInTar(handle);
    }
    // As far as the listing went: looking past the end reads on.
    const bool copied = plainCopy != -1 && tar_plain_copy_complete(handle);
    const bool copiedStream = copied && tar_plain_copy_holds_stream(handle);
    const ListingRead read = readBesideEntries(handle, listing != nullptr);
    tar_free(handle);
    QString suspects;
    if (listing && numberOfEntries() > 0 && (read.damaged || read.streamCut)
        && (m_kind == TAR_FILTER_GZIP || m_kind == TAR_FILTER_BZIP))
        suspects = findSuspectEntries(native, read.checked);
    if (read.damaged || read.skipped > 0 || m_kind != TAR_FILTER_PLAIN)
        forgetPlaces();
    else
        m_placesOf = st;
    if (copied) {
        m_plainCopy = plainCopy;
        m_plainCopyHoldsStream = copiedStream;
        m_plainCopyOf = st;
    } else if (plainCopy != -1) {
        ::close(plainCopy);
    }
    if (!listing)
        return nullptr;
    return judgeListing(std::move(listing), read, fileName, path, suspects);
}

std::unique_ptr<HCListing> HCTarDiskModel::judgeListing(std::unique_ptr<HCListing> listing, const ListingRead& read,
                                                        const QString& fileName, const QString& path,
                                                        const QString& suspects)
{
    const QString leadText = stringForSize(quint64(std::max<int64_t>(read.leadBytes, 0)));
    // Blocks that fail their checks with no good header among them are no tar archive.
    if (numberOfEntries() > 0 || (read.skipped > 0 && read.headerSeen)) {
        // The plug-in's jobs act without a warning first: what may be some other file's data
        // is not taken for an archive there.
        if (read.leadSkipped && document() && document()->reportsToDocument()) {
            setOpenFailureReason(
                tr("it does not begin with a tar header: its first %1 were passed over to reach one").arg(leadText));
            return nullptr;
        }
        noteListingDamage(read, fileName, leadText, suspects);
        return listing;
    }
    // An empty plain archive is a tar archive; a compressed file is one only when it decodes to
    // end blocks and zeros to its end, and to something at all. Anything else, such as a
    // compressed disk image that starts with zeros, can only be decompressed.
    if (m_kind == TAR_FILTER_PLAIN) {
        if (!read.damaged && read.skipped == 0)
            return listing;
        // A good header with nothing readable after it is a damaged archive, not some other file.
        if (read.headerSeen)
            setOpenFailureReason(tr("it is a damaged tar archive of which no entry can be read"));
        else if (read.leadSkipped)
            setOpenFailureReason((read.damaged ? tr("it holds no tar archive: none of its first %1 reads as a tar header")
                                               : tr("it holds no tar archive: none of its %1 reads as a tar header"))
                                     .arg(leadText));
        else
            setOpenFailureReason(tr("it holds no tar archive"));
        return nullptr;
    }
    if (!read.damaged && read.skipped == 0 && read.zerosToTheEnd && !HCSingleFileCoder::decodesToNothing(m_kind, path))
        return listing;
    // The plug-in's jobs do not ask. They decompress a file named as one compressed file; one
    // named as a tar archive is not one, as its browse menu says: decompressed unasked, it would
    // give a file named as a tar archive that is none, in place of the entries the user wanted.
    const bool asks = !document() || !document()->reportsToDocument();
    if (!asks && namedAsTar(fileName)) {
        setOpenFailureReason(
            tr("it holds no tar archive: once decompressed, its data does not begin with a tar header"));
        return nullptr;
    }
    if (asks && !decompressQuestion()(fileName)) {
        // Declined: nothing failed, and nothing is told.
        if (document())
            document()->declineOpen();
        return nullptr;
    }
    if (document())
        document()->setHasUI(false);
    return listing;
}

void HCTarDiskModel::noteListingDamage(const ListingRead& read, const QString& fileName, const QString& leadText,
                                       const QString& suspects)
{
    QStringList damage;
    if (read.leadSkipped)
        damage << tr("The archive \"%1\" does not begin with a tar header: its first %2 were passed over to reach "
                     "the first header that can be read.")
                      .arg(fileName, leadText);
    if (read.damaged)
        damage << tr("The archive \"%1\" is damaged or incomplete. Only the entries before the damage are shown.")
                      .arg(fileName);
    if (!suspects.isEmpty())
        damage << tr("The compressed file \"%1\" fails its check: the data of these entries may be damaged: %2.")
                      .arg(fileName, suspects);
    if (read.skipped > 0)
        damage << tr("Damaged entries of the archive \"%1\" (a header that fails its checks, an entry without a "
                     "name, or one whose data does not fit its description) are not shown: %2.")
                      .arg(fileName, damagedNames(read.skippedNames, read.skipped));
    if (!damage.isEmpty())
        m_damage = damage.join(u' ') + u' ' + tr("The archive cannot be changed.");
    if (m_unplacedCount > 0)
        m_openNotes << HCListing::unplacedDescription(fileName, m_unplaced, m_unplacedCount);
    if (read.streamCut && suspects.isEmpty())
        m_openNotes << tr("The compressed file \"%1\" is damaged or cut short after its last entry. Every entry "
                          "is shown.")
                           .arg(fileName);
}

// One listing's records, the partners that wait for their items, and the counts.
struct HCTarDiskModel::ListingState {
    HCListing listing;
    QHash<QString, Partner> waiting;
    HCTarPartnerReader reader;
    qint64 files = 0;
    qint64 folders = 0;
    // Reused from entry to entry; each record keeps a copy of its own.
    QString fullName;
    QString keyBuffer;
};

namespace {
// The opening window shows how far a listing has come in the file and offers Cancel where it has
// one, as a disk image's opening does: the events of the window are handled between two reports.
class ListingProgress {
public:
    ListingProgress(HCModelDocument* document, _tar* handle)
        : m_document(document)
        , m_handle(handle)
        , m_cancellable(document && document->setOpenCancellable(true))
    {
        // A compressed archive is decoded whole to be listed: the opening window shows how far.
        struct stat archive {};
        if (document && ::stat(QFile::encodeName(document->fileName()).constData(), &archive) == 0)
            m_total = quint64(archive.st_size);
        m_sinceReport.start();
    }
    ~ListingProgress()
    {
        if (m_cancellable)
            m_document->setOpenCancellable(false);
    }
    ListingProgress(const ListingProgress&) = delete;
    ListingProgress& operator=(const ListingProgress&) = delete;

    // The archive file's size, 0 when not known.
    quint64 total() const { return m_total; }
    bool cancelled() const { return m_cancelled; }
    // False once the user has cancelled the opening.
    bool report()
    {
        if (m_document && m_sinceReport.elapsed() >= HCTarDiskModel::listingProgressInterval().count()) {
            m_document->showListingProgress(quint64(std::max<int64_t>(tar_input_position(m_handle), 0)), m_total);
            if (m_cancellable)
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            m_sinceReport.restart();
        }
        m_cancelled = m_cancelled || (m_cancellable && m_document->isOpenCancelled());
        return !m_cancelled;
    }

private:
    HCModelDocument* m_document;
    _tar* m_handle;
    bool m_cancellable;
    quint64 m_total = 0;
    bool m_cancelled = false;
    QElapsedTimer m_sinceReport;
};
}  // namespace

void HCTarDiskModel::listPartner(_tar* handle, QByteArrayView stored, const QString& path, qint64 index,
                                 ListingState& state)
{
    Partner partner;
    partner.size = quint64(std::max<int64_t>(tar_header_get_size(handle), 0));
    partner.index = index;
    partner.storedName = QByteArray(stored.data(), stored.size());
    partner.path = path;
    partner.mtime = tar_header_get_mtime(handle);
    partner.mode = tar_header_get_mode(handle) & 0xFFFF;
    partner.folder = HCTarIsFolder(handle);
    const QByteArray data = state.reader.read(handle);
    HCFinderFacts facts;
    if (HCFinderFactsOfAppleDouble(data, &facts)) {
        partner.type = facts.type;
        partner.invisible = facts.invisible;
    }
    const QString key = partnerKey(path);
    if (HCEntryRecord* record = state.listing.record(key))
        foldPartner(*record, partner);
    else
        state.waiting.insert(key, partner);
}

HCEntryRecord* HCTarDiskModel::listRecord(_tar* handle, QByteArrayView stored, const QString& path,
                                          QStringView component, qint64 index, ListingState& state)
{
    const QStringView key = keyView(path, state.keyBuffer);
    // The mode read once: it tells folders as HCTarIsFolder does.
    const unsigned int mode = tar_header_get_mode(handle);
    const bool folder = S_ISDIR(mode);
    // The root folder is the destination itself; anything else of
    // that name has no place to go.
    if (key.isEmpty() && !folder && m_unplacedCount++ < HCListing::kUnplacedNamesShown)
        m_unplaced << path;
    else if (!key.isEmpty())
        folder ? ++state.folders : ++state.files;
    if (key.isEmpty())
        return nullptr;
    // A hard link to itself, as GNU tar stores an item it is given again, leaves the item as it
    // was stored before: its record stays.
    if (handle->header.typeflag == '1'
        && tar_link_key(tar_header_get_linkname(handle)) == tar_link_key(std::string_view(stored.data(), stored.size()))
        && state.listing.record(key.toString()))
        return nullptr;
    auto record = std::make_unique<HCEntryRecord>();
    state.fullName.resize(0);
    state.fullName.append(u'/').append(key);
    record->setFullName(state.fullName);
    // A view of the handle's text: the record copies it only where it differs from the key.
    record->setFullNameInTar(QByteArray::fromRawData(stored.data(), stored.size()));
    record->setLeaf(!folder);
    record->setModificationTime(tar_header_get_mtime(handle));
    record->setSizeNumber(quint64(HCTarEntrySize(handle)));
    record->setHoleNumber(HCTarEntryHoles(handle));
    record->setMode(mode & 0xFFFF);
    record->setIndex(index);
    HCSetCommandID(*record, document(), index);
    record->setIndexOfResFork(-1);
    record->setInvisibleCount(0);
    record->setInvisible(component.startsWith(u'.'));
    if (folder)
        record->setFolderType();
    else
        record->setExtensionType(false);
    if (!state.waiting.isEmpty()) {
        const auto partner = state.waiting.constFind(key.toString());
        if (partner != state.waiting.constEnd()) {
            foldPartner(*record, *partner);
            state.waiting.erase(partner);
        }
    }
    HCEntryRecord* listed = record.get();
    state.listing.insertRecord(std::move(record));
    return listed;
}

void HCTarDiskModel::listOrphanPartners(ListingState& state)
{
    // A partner whose item the archive does not hold is an entry of its own, as other tools
    // extract it.
    for (const Partner& orphan : std::as_const(state.waiting)) {
        const QStringView key = keyView(orphan.path, state.keyBuffer);
        if (key.isEmpty() || state.listing.record(key.toString()))
            continue;
        auto record = std::make_unique<HCEntryRecord>();
        record->setFullName(u'/' + key.toString());
        record->setFullNameInTar(orphan.storedName);
        record->setLeaf(!orphan.folder);
        record->setModificationTime(orphan.mtime);
        record->setSizeNumber(orphan.size);
        record->setMode(orphan.mode);
        record->setIndex(orphan.index);
        HCSetCommandID(*record, document(), orphan.index);
        record->setIndexOfResFork(-1);
        record->setInvisibleCount(0);
        record->setInvisible(true);
        if (orphan.folder)
            record->setFolderType();
        else
            record->setExtensionType(false);
        orphan.folder ? ++state.folders : ++state.files;
        state.listing.insertRecord(std::move(record));
    }
}

std::unique_ptr<HCListing> HCTarDiskModel::attributesOfFilesInTar(_tar* handle)
{
    setNumberOfEntries(0);
    setNumberOfFiles(0);
    setNumberOfFolders(0);
    auto state = std::make_unique<ListingState>();
    qint64 index = 0;
    ListingProgress progress(document(), handle);
    m_linkTargets.clear();
    m_linkTargetsKnown = false;
    forgetPlaces();
    // Places are kept while every entry starts where the one before it ends.
    bool placing = m_kind == TAR_FILTER_PLAIN;
    int64_t nextStart = 0;
    bool stopped = false;
    QString path;  // reused from entry to entry
    m_unplaced.clear();
    m_unplacedCount = 0;
    // Where the data of a plain archive's entries would end beyond it.
    const int64_t archiveSize = progress.total() > 0 ? int64_t(progress.total()) : -1;
    while (tar_header_read(handle) == 1) {
        HCEntryRecord* listed = nullptr;
        if (!progress.report())
            break;
        // A compressed archive says nothing of its size in entries: a
        // browse menu stops it as soon as it has seen enough.
        if (document() && document()->listingShouldStop(index)) {
            stopped = true;
            break;
        }
        if (handle->header.typeflag == '1')
            m_linkTargets.insert(tar_header_get_linkname(handle));
        // The handle's text, read before the next header replaces it.
        const char* storedText = tar_header_get_pathname(handle);
        const QByteArray stored = QByteArray::fromRawData(storedText, qsizetype(std::strlen(storedText)));
        if (placing) {
            const int64_t start = handle->entry_start;
            const int64_t block = start / int64_t(512);
            if (start != nextStart || !handle->entry_contiguous || block > int64_t(UINT32_MAX)) {
                placing = false;
                forgetPlaces();
            } else {
                m_entryStarts.push_back(quint32(block));
                m_entryNameHashes.push_back(storedNameHash(stored));
                nextStart = handle->header_end + handle->data_left * int64_t(512);
            }
        }
        assignStoredPath(path, stored);
        const QStringView component = lastComponentView(path);
        if (isPartnerName(component))
            listPartner(handle, stored, path, index, *state);
        else if (!path.startsWith(QLatin1String("__MACOSX")))
            listed = listRecord(handle, stored, path, component, index, *state);
        // A large entry of a compressed archive takes a while to decode past;
        // a plain archive seeks past it at the next header.
        const int64_t dataStart = handle->header_end;
        const int64_t dataEnd = dataStart + handle->data_left * int64_t(512);
        if (m_kind != TAR_FILTER_PLAIN)
            while (handle->data_left > 0 && progress.report() && tar_skip_data(handle, kListingSkipBlocks)) {
            }
        if (progress.cancelled())
            break;
        // An entry cut short writes no more than the archive holds of it,
        // whatever its size claims.
        const bool cut = m_kind == TAR_FILTER_PLAIN ? archiveSize >= 0 && dataEnd > archiveSize : handle->data_left > 0;
        if (listed && cut) {
            const int64_t present = (m_kind == TAR_FILTER_PLAIN ? archiveSize : tar_stream_position(handle)) - dataStart;
            listed->setStoredLimit(quint64(std::clamp<int64_t>(present, 0, handle->stored_size)));
        }
        ++index;
        setNumberOfEntries(index);
    }
    if (progress.cancelled()) {
        forgetPlaces();
        return nullptr;
    }
    listOrphanPartners(*state);
    // A listing cut short leaves the edit to find the links itself.
    m_linkTargetsKnown = !stopped;
    if (placing && !stopped && handle->read_result == 0) {
        m_entriesEnd = nextStart;
        m_placesKnown = true;
    } else {
        forgetPlaces();
    }
    setNumberOfFiles(state->files);
    setNumberOfFolders(state->folders);
    if (!document() || document()->showsEntryCounts())
        setStatusInfo(countLine(state->files, state->folders));
    return std::make_unique<HCListing>(std::move(state->listing));
}

QString HCTarDiskModel::findSuspectEntries(const QByteArray& archive, int64_t checked)
{
    _tar* handle = tar_new(archive.constData(), m_kind);
    if (!handle)
        return {};
    std::vector<std::string> names;
    qint64 count = 0;
    if (tar_reset(handle, TAR_MODE_READ, TAR_OPT_LONG_NAMES)) {
        // Entries come in the order of their data: from the first whose data ends past the
        // checked part, every one with data is suspect.
        for (qint64 index = 0; tar_header_read(handle) == 1; ++index) {
            if (handle->stored_size <= 0)
                continue;
            if (m_suspectFrom < 0) {
                if (handle->header_end + handle->stored_size <= checked)
                    continue;
                m_suspectFrom = index;
            }
            ++count;
            if (qsizetype(names.size()) < kNamedDamaged)
                names.emplace_back(tar_header_get_pathname(handle));
        }
    }
    tar_free(handle);
    return count > 0 ? damagedNames(names, count) : QString();
}

void HCTarDiskModel::assignStoredPath(QString& out, QByteArrayView stored)
{
    unsigned char all = 0;
    for (const char c : stored)
        all |= static_cast<unsigned char>(c);
    if (all < 0x80) {
        // Nearly every path: in `out`'s own room, no allocation from one entry to the next.
        out.resize(0);
        out.append(QLatin1StringView(stored.data(), stored.size()));
        return;
    }
    // Component by component: one that is UTF-8 reads as such; any other is read in code page
    // 437, as a ZIP archive's names are, which gives every byte a character of its own, so that
    // names differing only there stay apart. Its bytes are kept: extraction writes them.
    out.resize(0);
    for (qsizetype at = 0; at <= stored.size();) {
        qsizetype slash = stored.indexOf('/', at);
        if (slash < 0)
            slash = stored.size();
        const QByteArrayView bytes = stored.sliced(at, slash - at);
        QStringDecoder part(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QString text = part.decode(bytes);
        if (part.hasError()) {
            text = HCZipDecodeText(bytes);
            const QByteArray key = text.toUtf8();
            const auto known = m_nativeNames.constFind(key);
            if (known == m_nativeNames.cend() || *known != bytes) {
                // Text a UTF-8 name already has, or another's: the bytes are spelled out.
                if (known != m_nativeNames.cend() || m_plainLookalikes.contains(text)) {
                    text.clear();
                    for (const char c : bytes) {
                        const auto byte = static_cast<unsigned char>(c);
                        if (byte < 0x80)
                            text += QChar(byte);
                        else
                            text += u'%' + QString::number(byte, 16).toUpper();
                    }
                    while (m_nativeNames.contains(text.toUtf8()) || m_plainLookalikes.contains(text))
                        text += u'%';
                }
                m_nativeNames.insert(text.toUtf8(), bytes.toByteArray());
            }
        } else if (!text.isEmpty() && spellableInCodePage437(text) && !m_plainLookalikes.contains(text)) {
            // A UTF-8 name that a reading in code page 437 could also give: kept, so that no such
            // reading is given its text.
            m_plainLookalikes.insert(text);
            if (m_nativeNames.contains(text.toUtf8()))
                m_namesClash = true;
        }
        out += text;
        if (slash < stored.size())
            out += u'/';
        at = slash + 1;
    }
}

QByteArray HCTarDiskModel::nativeName(const QByteArray& name) const
{
    const auto found = m_nativeNames.constFind(name);
    return found == m_nativeNames.cend() ? name : *found;
}

QByteArray HCTarDiskModel::readablePath(int* kind) const
{
    const QByteArray native = QFile::encodeName(document() ? document()->fileName() : QString());
    struct stat st;
    if (m_plainCopy != -1 && ::stat(native.constData(), &st) == 0 && st.st_dev == m_plainCopyOf.st_dev
        && st.st_ino == m_plainCopyOf.st_ino && st.st_size == m_plainCopyOf.st_size
        && st.st_mtim.tv_sec == m_plainCopyOf.st_mtim.tv_sec && st.st_mtim.tv_nsec == m_plainCopyOf.st_mtim.tv_nsec) {
        *kind = TAR_FILTER_PLAIN;
        return "/proc/self/fd/" + QByteArray::number(m_plainCopy);
    }
    *kind = m_kind;
    return native;
}

quint32 HCTarDiskModel::storedNameHash(QByteArrayView stored)
{
    return quint32(qHash(stored, 0));
}

void HCTarDiskModel::forgetPlaces()
{
    m_entryStarts = {};
    m_entryNameHashes = {};
    m_entriesEnd = 0;
    m_placesKnown = false;
}

void HCTarDiskModel::forgetPlainCopy()
{
    if (m_plainCopy != -1)
        ::close(m_plainCopy);
    m_plainCopy = -1;
    m_plainCopyHoldsStream = false;
}

qint64 HCTarDiskModel::followDroppedEntries(_tar* handle)
{
    const std::vector<tar_dropped_entry>& dropped = tar_dropped_entries(handle);
    std::vector<qint64> removed;
    removed.reserve(dropped.size());
    qint64 files = 0;
    qint64 folders = 0;
    // Counted as the listing counts: partners and "__MACOSX" entries are no
    // files of their own.
    for (const tar_dropped_entry& entry : dropped) {
        removed.push_back(entry.index);
        const QString path = QString::fromUtf8(entry.path);
        if (!isPartnerName(lastComponentView(path)) && !path.startsWith(QLatin1String("__MACOSX")))
            entry.folder ? ++folders : ++files;
    }
    std::sort(removed.begin(), removed.end());
    auto shifted = [&removed](qint64 index) {
        const auto at = std::lower_bound(removed.begin(), removed.end(), index);
        return at != removed.end() && *at == index ? -1 : index - qint64(at - removed.begin());
    };
    if (!removed.empty()) {
        if (HCTreeModel* tree = treeModel()) {
            std::vector<VFNode*> pending{tree->root()};
            while (!pending.empty()) {
                VFNode* node = pending.back();
                pending.pop_back();
                if (!node)
                    continue;
                if (HCEntryRecord* record = HCRecord(node)) {
                    if (record->index() >= 0)
                        record->setIndex(shifted(record->index()));
                    if (record->indexOfResFork() >= 0)
                        record->setIndexOfResFork(shifted(record->indexOfResFork()));
                }
                for (int i = 0; i < node->numberOfChildren(); ++i)
                    pending.push_back(node->childAtIndex(i));
            }
        }
    }
    // The copy saw every entry it kept.
    m_linkTargets = tar_copy_link_targets(handle);
    m_linkTargetsKnown = true;
    setNumberOfEntries(numberOfEntries() - qint64(removed.size()));
    setNumberOfFiles(numberOfFiles() - files);
    setNumberOfFolders(numberOfFolders() - folders);
    return qint64(removed.size());
}
