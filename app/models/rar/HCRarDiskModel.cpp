#include "HCRarDiskModel.h"

#include "CommandData.h"
#include "HCCommandID.h"
#include "HCEntryRecord.h"
#include "HCFileTypeCode.h"
#include "HCListing.h"
#include "HCMainThread.h"
#include "HCModelDocument.h"
#include "HCModeString.h"
#include "HCRarCallbacks.h"
#include "HCRarSafeRead.h"
#include "HCRarText.h"
#include "NotificationCenter.h"
#include "RAROptions.h"
#include "RarHook.h"
#include "SenseHeader.h"
#include "SupportFolder.h"
#include "Unrar.h"
#include "VFPathRule.h"

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringView>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {
constexpr quint64 kAppleDoubleOverhead = 82;
// The Finder information sits right after a partner's entry table; no more
// of a partner than this is read to find it, however large its fork.
constexpr qsizetype kPartnerPrefix = 1 << 20;

QStringView lastComponentViewOf(QStringView name)
{
    while (name.size() > 1 && name.endsWith(u'/'))
        name.chop(1);
    return name.sliced(name.lastIndexOf(u'/') + 1);
}

// A "._" member: folded into the item of its name, never an entry itself.
// Read on the name's bytes, where '/', '.' and '_' stand as in its text.
bool isPartnerName(std::string_view name)
{
    while (name.size() > 1 && name.back() == '/')
        name.remove_suffix(1);
    return name.substr(name.rfind('/') + 1).starts_with("._");
}

// How the listing shows an entry of that name, for the runs that write
// what it shows and nothing else. Of what it leaves out, only partners and
// paths too deep to extract can lie in a folder of the tree. A name is
// measured only where it may be too long, as the listing measures it.
rar::RarEntryView listedView(const std::string& name)
{
    if (isPartnerName(name))
        return rar::RarEntryView::Hidden;
    // "/" and the key take no more units than the name has bytes.
    if (name.size() + 1 <= VFPathRule::kMaxPathBytes / 3)
        return rar::RarEntryView::Shown;
    const QString key = HCRarEntryKey(HCRarDecodeText(QByteArrayView(name.data(), qsizetype(name.size()))));
    return HCListing::fitsLimits(u'/' + key) ? rar::RarEntryView::Shown : rar::RarEntryView::TooDeep;
}

bool isUnderMacOSX(QStringView name)
{
    return name == QLatin1String("__MACOSX") || name.startsWith(QLatin1String("__MACOSX/"));
}

// The file a partner belongs to: its folder (below "__MACOSX/") and its name
// without "._".
QString partnerKeyOf(const QString& name)
{
    QString path = name;
    if (path.startsWith(QLatin1String("__MACOSX/")))
        path.remove(0, 9);
    path = HCRarEntryKey(path);
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString file = path.mid(slash + 1).mid(2);
    return slash < 0 ? file : path.left(slash) + u'/' + file;
}

QString openFailureReasonFor(rar::RarExitCode code, bool headersEncrypted)
{
    if (headersEncrypted && (code == rar::RarExitWrongPassword || code == rar::RarExitAborted))
        return code == rar::RarExitAborted ? QString() : HCRarDiskModel::tr("incorrect password");
    switch (code) {
    case rar::RarExitCRC:
        return HCRarDiskModel::tr("the archive is damaged or truncated, or one of its volumes is missing");
    case rar::RarExitOpen:
        return HCRarDiskModel::tr("the file is not a RAR archive that can be read");
    case rar::RarExitMemory:
        return HCRarDiskModel::tr("there is not enough memory to read it");
    case rar::RarExitAborted:
        return QString();
    default:
        return HCRarDiskModel::tr("the archive could not be read");
    }
}
}  // namespace

HCRarDiskModel::HCRarDiskModel(HCModelDocument* document)
    : HCDiskModel(document)
{
}

HCRarDiskModel::~HCRarDiskModel() = default;

QByteArray HCRarDiskModel::archivePath() const
{
    return QFile::encodeName(document() ? document()->fileName() : QString());
}

rar::RarExitCode HCRarDiskModel::runEngine(const HCRarRun& run, bool* headersEncrypted)
{
    // A fresh options record per run: the engine never carries one over.
    auto options = std::make_unique<rar::CommandData>();
    options->HookProc = callback_func;
    options->HookOwner = this;
    // Each item's place is judged here: a climbing name is named, never
    // written where the climb leaves it.
    options->KeepClimbingNamesOut = true;
    options->Destination = run.destination;
    if (run.onlyWhatIsShown)
        options->EntryView = [this](const std::string& name, bool folder) { return entryView(name, folder); };
    for (const auto& [name, withContents] : run.literalNames)
        options->AddLiteralName(name.toStdString(), withContents);
    QList<QByteArray> arguments{QByteArrayLiteral("Halcyon")};
    arguments += run.arguments;
    std::vector<char*> argv;
    argv.reserve(size_t(arguments.size()) + 1);
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    rar::RarExitCode code;
    {
        rar::Unrar runner(options.get());
        code = runner.Run(int(arguments.size()), argv.data());
    }
    if (headersEncrypted)
        *headersEncrypted = options->HeadersEncrypted;
    return code;
}

std::unique_ptr<HCListing> HCRarDiskModel::attributesOfFilesInArchiveOfType(const QString&)
{
    setNumberOfEntries(0);
    setNumberOfFiles(0);
    setNumberOfFolders(0);
    setOpenFailureReason(QString());
    m_fileAttributes = std::make_unique<HCListing>();
    m_resForkAttributes.clear();
    m_keyForComment.clear();
    m_kindShown.clear();
    m_openNotes.clear();
    m_unplaced.clear();
    m_unplacedCount = 0;
    m_everyEntryListed = true;
    m_listedKeyHashes.clear();
    m_lookUpKeys = false;
    m_lastAttributes.clear();
    m_lastAttributesText.clear();

    HCRarRun list;
    list.arguments = {"l", "-idq", "-v", "--", archivePath()};
    bool headersEncrypted = false;
    const rar::RarExitCode code = runEngine(list, &headersEncrypted);
    // A browse asks nothing: the archive shows as one that needs a password.
    if (headersEncrypted && document() && document()->showContents())
        document()->setOpenProtected(true);
    if (code != rar::RarExitSuccess) {
        if (code == rar::RarExitWrongPassword)
            m_globalPassword.clear();
        setOpenFailureReason(openFailureReasonFor(code, headersEncrypted));
        m_fileAttributes.reset();
        m_resForkAttributes.clear();
        return nullptr;
    }

    HCListing& listing = *m_fileAttributes;
    for (auto it = m_resForkAttributes.cbegin(); it != m_resForkAttributes.cend(); ++it) {
        HCEntryRecord* record = listing.record(it.key());
        if (!record)
            continue;
        const PartnerRecord& partner = it.value();
        record->setIndexOfResFork(partner.index);
        record->setValue(HCResForkNameKey, partner.name);
        record->setPackedNumber(record->packedNumber() + partner.packed);
        // A partner no longer than its own header carries no fork.
        record->setSizeNumber(record->sizeNumber()
                              + (partner.size > kAppleDoubleOverhead ? partner.size - kAppleDoubleOverhead : 0));
        if (!record->isLeaf())
            record->setResForkPackedNumber(partner.packed);
    }
    readPartnerFinderInfo(listing);
    if (m_unplacedCount > 0)
        m_openNotes << HCListing::unplacedDescription(document() ? QFileInfo(document()->fileName()).fileName() : QString(),
                                                      m_unplaced, m_unplacedCount);

    if (!document() || document()->showsEntryCounts())
        setStatusInfo(countLine(numberOfFiles(), numberOfFolders()));
    m_resForkAttributes.clear();
    m_listedKeyHashes = {};
    return std::move(m_fileAttributes);
}

void HCRarDiskModel::readPartnerFinderInfo(HCListing& listing)
{
    HCRarRun probe;
    QList<std::pair<HCEntryRecord*, QString>> probed;
    for (auto it = m_resForkAttributes.cbegin(); it != m_resForkAttributes.cend(); ++it) {
        HCEntryRecord* record = listing.record(it.key());
        if (!record || it.value().encrypted)
            continue;
        probe.literalNames.append({it.value().name.toUtf8(), false});
        probed.append({record, it.value().name});
    }
    if (probed.isEmpty())
        return;
    const QString scratch =
        document() ? document()->scratchFolder() : SupportFolder::temporaryFolder(QStringLiteral("tempApp"));
    QDir().mkpath(scratch);
    // A folder of this listing's own: nothing another run writes meets it.
    QTemporaryDir folder(scratch + QStringLiteral("/.rar-probe-XXXXXX"));
    if (!folder.isValid())
        return;
    probe.arguments = {"x", "-idq", "-o+", "--", archivePath(), QFile::encodeName(folder.path()) + '/'};
    // What did not come out (damaged, encrypted, an earlier volume missing)
    // leaves its file without a type; the listing goes on.
    runEngine(probe, nullptr);
    for (const auto& [record, member] : probed) {
        QByteArray data;
        if (!HCRarReadInside(folder.path(), member, kPartnerPrefix, &data))
            continue;
        HCFinderFacts facts;
        if (!HCFinderFactsOfAppleDouble(data, &facts))
            continue;
        if (facts.invisible)
            record->setInvisible(true);
        const QString& typeText = facts.type;
        if (!typeText.isEmpty() && record->isLeaf())
            record->setFDType(record->isEncrypted() ? typeText + QStringLiteral("Locked") : typeText);
    }
}

void HCRarDiskModel::newEntryCallback(const rar::SenseHeader* header)
{
    const qint64 index = numberOfEntries() + 1;
    setNumberOfEntries(index);
    if (!header->name || !m_fileAttributes)
        return;
    const QString name = HCRarDecodeText(QByteArrayView(header->name, qsizetype(std::strlen(header->name))));
    // An extraction reads a set from its first volume, whatever volume was listed.
    if (header->inVolumeSet)
        m_everyEntryListed = false;
    if (isPartnerName(header->name)) {
        m_everyEntryListed = false;
        PartnerRecord partner;
        partner.packed = quint64(std::max<int64_t>(header->packedSize, 0));
        partner.size = quint64(std::max<int64_t>(header->unpackedSize, 0));
        partner.index = index;
        partner.name = name;
        partner.encrypted = header->isEncrypted;
        m_resForkAttributes.insert(partnerKeyOf(name), partner);
        return;
    }
    const QString key = HCRarEntryKey(name);
    // A name without a single character of its own names nothing.
    if (isUnderMacOSX(name) || key.isEmpty() || key == QLatin1String(".")) {
        m_everyEntryListed = false;
        // A file of that name has no place to go: the note after opening names it, once
        // however many volumes its parts lie in.
        const bool partOfOneNamed = header->inVolumeSet && m_unplaced.contains(name);
        if (!isUnderMacOSX(name) && !header->isDirectory && !partOfOneNamed
            && m_unplacedCount++ < HCListing::kUnplacedNamesShown)
            m_unplaced << name;
        return;
    }

    const bool folder = header->isDirectory;
    const quint64 packed = folder ? 0 : quint64(std::max<int64_t>(header->packedSize, 0));
    const quint64 size = quint64(std::max<int64_t>(header->unpackedSize, 0));
    // What is cut off is never written: the free space asked for is what
    // the archive really holds.
    const bool cut = header->isCut && !folder;
    // Keys are looked up only from the first one that may be listed again
    // on: until then the listing makes no index of its keys.
    if (!m_lookUpKeys) {
        const qsizetype before = m_listedKeyHashes.size();
        m_listedKeyHashes.insert(qHash(key));
        m_lookUpKeys = m_listedKeyHashes.size() == before;
    }
    // A file listed again is the next part of a file split over volumes (or
    // a second entry of that name): its packed part adds up, it is counted
    // once, and the later record's other fields win.
    HCEntryRecord* earlier = m_lookUpKeys ? m_fileAttributes->record(key) : nullptr;
    if (earlier && earlier->isLeaf() && !folder) {
        earlier->setPackedNumber(earlier->packedNumber() + packed);
        earlier->setSizeNumber(size);
        if (cut)
            earlier->setStoredLimit(earlier->packedNumber());
        earlier->setEncrypted(earlier->isEncrypted() || header->isEncrypted);
        earlier->setExtensionType(earlier->isEncrypted());
        m_keyForComment = key;
        return;
    } else if (earlier) {
        // The later kind is shown; the other stays out of extractions too.
        if (earlier->isLeaf() == folder || m_kindShown.contains(key))
            m_kindShown.insert(key, folder);
        setNumberOfFolders(numberOfFolders() - (earlier->isLeaf() ? 0 : 1));
        setNumberOfFiles(numberOfFiles() - (earlier->isLeaf() ? 1 : 0));
    }

    auto record = std::make_unique<HCEntryRecord>();
    record->setFullName(u'/' + key);
    record->setLeaf(!folder);
    record->setEncrypted(header->isEncrypted);
    record->setPackedNumber(packed);
    record->setSizeNumber(size);
    if (cut)
        record->setStoredLimit(packed);
    record->setIndex(index);
    HCSetCommandID(*record, document(), index);
    record->setIndexOfResFork(-1);
    record->setInvisibleCount(0);
    setAttributesText(*record, header->attributes ? header->attributes : "", folder);
    const int64_t modified = header->modificationTime.GetUnix();
    if (modified > 0)
        record->setModificationTime(modified);
    if (folder) {
        record->setFolderType();
        record->setResForkPackedNumber(0);
    } else {
        record->setExtensionType(header->isEncrypted);
    }
    record->setInvisible(lastComponentViewOf(key).startsWith(u'.'));
    m_fileAttributes->insertRecord(std::move(record));
    if (folder)
        setNumberOfFolders(numberOfFolders() + 1);
    else
        setNumberOfFiles(numberOfFiles() + 1);
    m_keyForComment = key;
}

rar::RarEntryView HCRarDiskModel::entryView(const std::string& name, bool folder)
{
    const rar::RarEntryView view = listedView(name);
    if (view != rar::RarEntryView::Shown || (m_kindShown.isEmpty() && m_belowFiles.isEmpty()))
        return view;
    const QString key = HCRarEntryKey(HCRarDecodeText(QByteArrayView(name.data(), qsizetype(name.size()))));
    // Named with the words of the other families, which meet the file first.
    if (m_belowFiles.contains(key)) {
        m_keptOutOfView.append({key, QString::fromLocal8Bit(std::strerror(ENOTDIR))});
        return rar::RarEntryView::Hidden;
    }
    const auto shown = m_kindShown.constFind(key);
    if (shown == m_kindShown.cend() || *shown == folder)
        return view;
    m_keptOutOfView.append({key, *shown ? tr("it shares its path with a folder") : tr("it shares its path with a file")});
    return rar::RarEntryView::Hidden;
}

void HCRarDiskModel::setAttributesText(HCEntryRecord& record, const char* text, bool folder)
{
    // "drwxr-xr-x" and "-rw-r--r--" are kept as the mode they show; any
    // other text as itself, shared with the entries before it that have it.
    const QByteArrayView bytes(text, qsizetype(std::strlen(text)));
    if (bytes.size() == 10 && bytes.front() == (folder ? 'd' : '-')) {
        if (const std::optional<quint32> mode = HCModeForString(bytes.sliced(1))) {
            record.setModeAfterKindLetter(*mode);
            return;
        }
    }
    if (m_lastAttributes.isNull() || m_lastAttributes != bytes) {
        m_lastAttributes = bytes.toByteArray();
        m_lastAttributesText = QString::fromUtf8(bytes);
    }
    record.setValue(HCAttributesKey, m_lastAttributesText);
}

void HCRarDiskModel::entryCommentCallback(const rar::SenseHeader* header)
{
    if (!header->name || std::strcmp(header->name, "CMT") != 0 || !m_fileAttributes)
        return;
    // A comment that cannot be read costs only itself: the archive opens with a word.
    if (header->commentProblem) {
        const QString why = QString::fromUtf8(header->commentProblem);
        m_openNotes << (m_keyForComment.isEmpty()
                            ? tr("The comment of the archive could not be read: %1.").arg(why)
                            : tr("The comment of \"%1\" could not be read: %2.").arg(m_keyForComment, why));
        return;
    }
    if (m_keyForComment.isEmpty())
        return;
    HCEntryRecord* record = m_fileAttributes->record(m_keyForComment);
    if (!record || !header->comment)
        return;
    record->setComment(HCRarDecodeText(QByteArrayView(header->comment, qsizetype(std::strlen(header->comment)))));
}

bool HCRarDiskModel::isWarningOnOpen()
{
    QStringList texts;
    if (warningOnOpen())
        texts << tr("This is a multivolume archive, but starting volume(s) are not opened. Some files shown inside "
                    "the archive may not be possible to extract. Numbers of files and folders inside the archive and "
                    "information on folder sizes may not be accurate.");
    // What the listing noted is told once; the volume warning stays.
    if (!m_openNotesShown)
        texts += m_openNotes;
    m_openNotesShown = true;
    if (texts.isEmpty())
        return false;
    NotificationCenter::defaultCenter().post(HCDiskModelOpenWarningNotification, this,
                                             {{"description", texts.join(QStringLiteral("\n\n"))}});
    return true;
}

int HCRarDiskModel::progressCallback(unsigned long long bytes)
{
    if (isDocumentClosing() || isDocumentCancelling())
        return -1;
    advanceProgress(bytesDone() + bytes);
    return 0;
}

int HCRarDiskModel::creatingItemCallback(const char* path)
{
    if (isDocumentClosing() || isDocumentCancelling())
        return -1;
    if (!path || m_destination.isEmpty())
        return 0;
    m_currentExtracted = QFile::decodeName(path);
    if (m_recordMadeItems && m_currentExtracted.size() > m_destination.size()
        && m_currentExtracted[m_destination.size()] == u'/' && m_currentExtracted.startsWith(m_destination))
        m_madeItems.insert(m_currentExtracted.sliced(m_destination.size() + 1));
    const QStringView last = lastComponentViewOf(m_currentExtracted);
    // The partners' own run: no status line of their own.
    if (last.startsWith(QLatin1String("._")))
        return 0;
    // Worded once: an archive of many small files names one a moment.
    if (m_extractingText.isNull())
        m_extractingText = tr("Extracting: %1");
    offerStatusInfo(m_extractingText.arg(last));
    return 0;
}

namespace {
// The password into the run's buffer as UTF-8: at most 127 bytes, never cut inside
// a character.
void writePassword(rar::RAROptions* options, const QString& password)
{
    QByteArray text = password.toUtf8();
    qsizetype length = std::min<qsizetype>(text.size(), qsizetype(sizeof options->Password) - 1);
    while (length > 0 && length < text.size() && (uchar(text[length]) & 0xc0) == 0x80)
        --length;
    std::memset(options->Password, 0, sizeof options->Password);
    std::memcpy(options->Password, text.constData(), size_t(length));
}
}  // namespace

int HCRarDiskModel::passwordCallback(unsigned long long which, const char* name, rar::RAROptions* options)
{
    HCModelDocument* document = this->document();
    if (!options || (which != 1 && which != 2))
        return 0;
    if (which == 2) {
        // Encrypted headers: a browse asks nothing and shows the archive as protected.
        if (document && document->showContents()) {
            document->setOpenProtected(true);
            return -1;
        }
        if (m_globalPassword.isEmpty() && document)
            m_globalPassword = document->fileParameters().value(HCFilePasswordKey).toByteArray();
        if (m_globalPassword.isEmpty() && document) {
            if (!document->reportsToDocument()) {
                // The application asks in its open window, which returns with the answer.
                document->askOpenPassword();
            } else {
                // The plug-in's job asks in its view and waits on its worker thread.
                m_passwordDecision = 1;
                setPaused(true);
                HCPerformOnMainThread(this, [this] { showPasswordInfo(QString(), false); }, false);
                waitWhilePaused();
                if (isDocumentClosing() || isDocumentCancelling() || m_passwordDecision != 1)
                    return -1;
            }
            m_globalPassword = document->fileParameters().value(HCFilePasswordKey).toByteArray();
        }
        if (m_globalPassword.isEmpty())
            return -1;
        writePassword(options, HCPasswordFromData(m_globalPassword));
        return 0;
    }
    const QString entry = name ? HCRarDecodeText(QByteArrayView(name, qsizetype(std::strlen(name)))) : QString();
    m_currentExtracted = entry;
    if (m_globalPassword.isEmpty() && document)
        m_globalPassword = document->fileParameters().value(HCFilePasswordKey).toByteArray();
    if (m_globalPassword.isEmpty()) {
        // Listing's own runs never wait: the main thread would wait on itself.
        if (m_destination.isEmpty())
            return -1;
        const PasswordAnswer answer = m_leaveLocked ? PasswordAnswer::Leave : askEntryPassword(entry, false);
        if (answer == PasswordAnswer::Stop)
            return -1;
        if (answer == PasswordAnswer::Leave) {
            m_leaveLocked = true;
            options->AllYes = true;
            std::memset(options->Password, 0, sizeof options->Password);
            return 0;
        }
        m_globalPassword = document ? document->fileParameters().value(HCFilePasswordKey).toByteArray() : QByteArray();
    }
    // The same password serves every later entry of the run.
    options->AllYes = true;
    writePassword(options, HCPasswordFromData(m_globalPassword));
    return 0;
}

void HCRarDiskModel::entryFailedCallback(const rar::RarEntryFailure* failure)
{
    if (!failure || !failure->name)
        return;
    NotMade item;
    item.name = HCRarDecodeText(QByteArrayView(failure->name, qsizetype(std::strlen(failure->name))));
    item.reason = failure->reason;
    item.detail = failure->detail ? QString::fromUtf8(failure->detail) : QString();
    m_notMade << item;
}

HCRarDiskModel::PasswordAnswer HCRarDiskModel::askEntryPassword(const QString& entry, bool afterWrongPassword)
{
    m_passwordDecision = 1;
    // Paused before asking, so that an answer cannot come first.
    setPaused(true);
    HCPerformOnMainThread(this, [this, entry, afterWrongPassword] { showPasswordInfo(entry, afterWrongPassword); },
                          false);
    waitWhilePaused();
    // 1 goes on with the password; any other answer (skipping, or
    // cancelling the question) leaves the encrypted entries out, and the
    // others still come out. Only cancelling the extraction stops it.
    if (isDocumentClosing() || isDocumentCancelling())
        return PasswordAnswer::Stop;
    return m_passwordDecision == 1 ? PasswordAnswer::Go : PasswordAnswer::Leave;
}

void HCRarDiskModel::setPasswordDecision(int decision)
{
    m_passwordDecision = decision;
}

int HCRarDiskModel::previousVolumeCallback(const char* name)
{
    // Listing's own runs never wait: the main thread would wait on itself.
    if (m_destination.isEmpty())
        return 0;
    const QString entry = name ? HCRarDecodeText(QByteArrayView(name, qsizetype(std::strlen(name)))) : QString();
    m_skippedNames << entry;
    const QString warning = tr("You need to start extraction from a previous volume to extract file \"%1\".").arg(entry);
    // Paused before asking, so that an answer cannot come first.
    setPaused(true);
    HCPerformOnMainThread(this, [this, warning] { showProcessWarning(warning); }, false);
    waitWhilePaused();
    return isDocumentClosing() ? -1 : 0;
}
