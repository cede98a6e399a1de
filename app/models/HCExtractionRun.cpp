/*
 * Carries one extraction from its list of files to a folder on disk. begin() checks space and
 * opens the run; the place methods turn a path into components below the root, and the make
 * methods hand these to VFDestination, which creates the items. Trouble with a single item is
 * noted under its name and reason, while trouble that concerns the whole run goes through fail(),
 * which ends it. finish() writes the folders' waiting metadata and turns the notes into one
 * warning. A run that began and was not ended is stopped by the destructor, so the document does
 * not stay marked as processing.
 */
#include "HCExtractionRun.h"

#include "HCDiskModel.h"
#include "HCExtractedNodes.h"
#include "HCMainThread.h"
#include "HCNativeNames.h"
#include "MacMetadata.h"
#include "VFLinkRule.h"
#include "HCTreeModel.h"
#include "VFAppleDouble.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <algorithm>
#include <set>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {
// Names listed per reason; the rest are counted.
constexpr qsizetype kListedNames = 20;
constexpr qsizetype kShownNameLength = 120;

QString tr(const char* text)
{
    return QCoreApplication::translate("HCExtractionRun", text);
}

const HCTreeModel* treeOf(const HCDiskModel& model)
{
    const HCModelDocument* document = model.document();
    return document ? document->treeModel() : nullptr;
}

QString rootOf(const HCDiskModel& model)
{
    const HCTreeModel* tree = treeOf(model);
    return tree ? tree->extractionFolder() : QString();
}


// Takes a path below the root apart: names read from an archive as bytes go
// back to those bytes.
VFPathRule::Placement placeBelowRoot(QStringView relative, HCItemParts* parts)
{
    // Each character takes at least one byte: the length alone settles most.
    if (relative.size() > qsizetype(VFPathRule::kMaxPathBytes) + 1) {
        parts->clear();
        return VFPathRule::Placement::TooDeep;
    }
    const QByteArray native = HCEncodeNativeName(relative);
    return VFPathRule::place(std::string_view(native.constData(), size_t(native.size())), parts);
}

// The sentence of each reason, in the order the warning gives them.
QString sentenceOf(HCEntryOutcome outcome)
{
    switch (outcome) {
    case HCEntryOutcome::Outside:
        return tr("These items were not extracted, since they would have been written outside the destination "
                  "folder: %1");
    case HCEntryOutcome::ThroughLink:
        return tr("These items were not extracted, since they would have been written through a symbolic link: %1");
    case HCEntryOutcome::TooDeep:
        return tr("These items were not extracted, since their paths are longer or deeper than the system can "
                  "open: %1");
    case HCEntryOutcome::ForbiddenName:
        return tr("These items were not extracted, since their names cannot be used on this system: %1");
    case HCEntryOutcome::Damaged:
        return tr("The archive is damaged or incomplete: these items could not be read whole and were not "
                  "extracted: %1");
    case HCEntryOutcome::Locked:
        return tr("These items are encrypted and were not extracted without their password: %1");
    case HCEntryOutcome::Undecryptable:
        return tr("These items are encrypted in a way that Halcyon cannot decrypt, and were not extracted: %1");
    case HCEntryOutcome::MissingVolume:
        return tr("These items lie in a volume of the archive that is missing, and were not extracted: %1");
    case HCEntryOutcome::Failed:
        return tr("These items could not be extracted: %1");
    case HCEntryOutcome::WithoutMacContents:
        return tr("These items were extracted without their Mac contents: %1");
    case HCEntryOutcome::Extracted:
        break;
    }
    return {};
}
}  // namespace

HCExtractionRun::HCExtractionRun(HCDiskModel& model)
    : m_model(model)
    , m_root(rootOf(model))
{
    // A destination held by the tree is shared; only without one does the run make its own for the
    // root. m_destination points to either, and m_ownDestination keeps the second alive.
    const HCTreeModel* tree = treeOf(model);
    m_destination = tree ? tree->extractionDestination() : nullptr;
    if (!m_destination) {
        m_ownDestination = std::make_unique<VFDestination>(QFile::encodeName(m_root).toStdString());
        m_destination = m_ownDestination.get();
    }
}

HCExtractionRun::~HCExtractionRun()
{
    if (m_started && !m_ended)
        stop();
}

bool HCExtractionRun::shouldStop() const
{
    const HCModelDocument* document = m_model.document();
    return document && (document->isClosing() || document->isCancelling());
}

namespace {
QString notEnoughSpace(quint64 needed, quint64 available)
{
    // Both sizes go into one arg() call, so that nothing in the first text is taken for a place
    // marker of the second.
    return QCoreApplication::translate("HCDiskModel",
                                       "Not enough free disk space available to extract files. %1 of free disk space "
                                       "is needed, while only %2 is available. Free some disk space before extracting.")
        .arg(HCStringForSize(needed), HCStringForSize(available));
}

quint64 freeDiskSpaceOf(const HCDiskModel& model)
{
    // Without a tree the answer is 0, which makes the space checks refuse: even 0 bytes needed is
    // not less than 0 available.
    const HCTreeModel* tree = treeOf(model);
    return tree ? tree->freeDiskSpace() : 0;
}
}  // namespace

bool HCExtractionRun::begin(const HCExtractedNodes& files, SpaceCheck spaceCheck)
{
    HCModelDocument* document = m_model.document();
    const HCTreeModel* tree = treeOf(m_model);
    // Progress goes by the entries' sizes: holes are passed over as done.
    const quint64 total = tree ? tree->totalBytes() : 0;
    m_model.setTotalBytes(total);
    if (spaceCheck == SpaceCheck::Now) {
        const quint64 needed = tree ? tree->bytesToWrite() : 0;
        const quint64 available = freeDiskSpaceOf(m_model);
        // Needing exactly what is free is refused too, as in requireFreeSpace(). The run has not
        // started at this point, so there is no processing state for end() to undo.
        if (needed >= available) {
            m_model.failOperation(notEnoughSpace(needed, available));
            return false;
        }
    }
    if (files.empty()) {
        if (document)
            document->setCancelling(true);
        return false;
    }
    if (shouldStop())
        return false;
    m_model.setProcessingDocument(true);
    m_model.resetProgress(total);
    // Set once the document is marked as processing: from here on the run has to pass through
    // end() or finish(), and the destructor sees to it when the caller does not.
    m_started = true;
    m_destination->expectItems(files.size());
    if (!m_destination->isOpen()) {
        fail(QCoreApplication::translate("HCTreeModel", "Can't extract files to specified destination."));
        return false;
    }
    return true;
}

bool HCExtractionRun::requireFreeSpace(quint64 bytes)
{
    const quint64 available = freeDiskSpaceOf(m_model);
    if (bytes < available)
        return true;
    fail(notEnoughSpace(bytes, available));
    return false;
}

bool HCExtractionRun::placeQuietly(QStringView path, HCItemParts* parts) const
{
    QStringView root(m_root);
    while (root.size() > 1 && root.endsWith(u'/'))
        root.chop(1);
    // A shared beginning is not enough: with root "/out", "/outer/x" has 'e' at position 4 and
    // lies outside, while "/out/x" passes and leaves "/x". The root itself passes with nothing
    // left. For "/" the slash is already part of the root, so no further one is asked for.
    if (!path.startsWith(root) || (path.size() > root.size() && path[root.size()] != u'/' && root != u"/")) {
        parts->clear();
        return false;
    }
    return placeBelowRoot(path.sliced(root.size()), parts) == VFPathRule::Placement::Inside;
}

bool HCExtractionRun::place(QStringView path, const QString& name, HCItemParts* parts)
{
    QStringView root(m_root);
    while (root.size() > 1 && root.endsWith(u'/'))
        root.chop(1);
    if (!path.startsWith(root) || (path.size() > root.size() && path[root.size()] != u'/' && root != u"/")) {
        parts->clear();
        note(name, HCEntryOutcome::Outside);
        return false;
    }
    return judgePlacement(placeBelowRoot(path.sliced(root.size()), parts), name);
}

bool HCExtractionRun::judgePlacement(VFPathRule::Placement placement, const QString& name)
{
    switch (placement) {
    case VFPathRule::Placement::Inside:
        return true;
    case VFPathRule::Placement::Outside:
        note(name, HCEntryOutcome::Outside);
        return false;
    case VFPathRule::Placement::TooDeep:
        note(name, HCEntryOutcome::TooDeep);
        return false;
    case VFPathRule::Placement::Forbidden:
        note(name, HCEntryOutcome::ForbiddenName);
        return false;
    }
    return false;
}

bool HCExtractionRun::placeEntry(const HCExtractedNodes& files, const HCExtractedEntry& entry, const QString& name,
                                 HCItemParts* parts)
{
    // The short way takes the stored bytes as they are, and is right only when they were cut at
    // this run's root. A folder spelled otherwise, such as "/out" against a root of "/out/", takes
    // the general way through text.
    if (!entry.belowFolder || files.entryFolder() != m_root)
        return place(files.pathOf(entry), name, parts);
    const QByteArrayView native = files.nativePathOf(entry);
    return judgePlacement(VFPathRule::place(std::string_view(native.data(), size_t(native.size())), parts), name);
}

void HCExtractionRun::impliedFolder(QStringView path)
{
    HCItemParts parts;
    int error = 0;
    // Neither a refused path nor a folder that could not be made is noted here, and the error is
    // dropped. The item that needs the folder is judged by its own place and make calls.
    if (placeQuietly(path, &parts))
        m_destination->makeFolder(parts, &error);
}

bool HCExtractionRun::judge(VFDestination::Result result, const QString& name, int error)
{
    switch (result) {
    case VFDestination::Result::Done:
        return true;
    case VFDestination::Result::Unsafe:
        note(name, HCEntryOutcome::ThroughLink);
        return false;
    case VFDestination::Result::Failed:
        systemError(name, error);
        return false;
    }
    return false;
}

bool HCExtractionRun::makeFolder(const HCItemParts& parts, const QString& name, HCFolderLater later)
{
    int error = 0;
    // Its mode and dates are set by the destination as the run leaves it.
    VFDestination::FolderLater settings;
    settings.hasMode = later.mode.has_value();
    settings.mode = later.mode.value_or(0);
    settings.hasTimes = later.times.has_value();
    if (later.times) {
        settings.times[0] = (*later.times)[0];
        settings.times[1] = (*later.times)[1];
    }
    const bool withSettings = settings.hasMode || settings.hasTimes;
    if (!judge(m_destination->makeFolder(parts, &error, withSettings ? &settings : nullptr), name, error))
        return false;
    // Mode and dates went along with the folder above, but Finder information and metadata wait
    // here until finishFolders(). `later` is moved last, after its other fields have been read.
    if (!later.finderInfo.isEmpty() || later.metadata)
        m_waitingFolders.push_back({parts, name, std::move(later)});
    return true;
}

bool HCExtractionRun::makeLink(const HCItemParts& parts, const QByteArray& target, const QString& name,
                               const struct timespec* times)
{
    // A link's target is read from the folder that holds the link, so the depth passed is one less
    // than the number of parts: for a/b/link it is 2. An empty list is caught first, since it has
    // no such folder.
    if (parts.empty() || !VFLinkRule::linkStaysInside(parts.size() - 1, std::string_view(target.constData(), size_t(target.size())))) {
        note(name, HCEntryOutcome::Outside);
        return false;
    }
    int error = 0;
    return judge(m_destination->makeLink(parts, target.toStdString(), &error, times), name, error);
}

bool HCExtractionRun::makeHardLink(const HCItemParts& parts, const HCItemParts& target, const QString& name)
{
    int error = 0;
    const VFDestination::Result result = m_destination->makeHardLink(parts, target, &error);
    // Unsafe covers more than one case here, and the error tells them apart: EPERM is noted as
    // outside, and ENOENT, also with Failed, as a target that is not there. An item must therefore
    // be extracted before its hard links. What is left goes to judge().
    if (result == VFDestination::Result::Unsafe && error == EPERM) {
        note(name, HCEntryOutcome::Outside);
        return false;
    }
    if ((result == VFDestination::Result::Unsafe && error == ENOENT)
        || (result == VFDestination::Result::Failed && error == ENOENT)) {
        note(name, HCEntryOutcome::Failed, tr("it is a hard link to an item that was not extracted"));
        return false;
    }
    return judge(result, name, error);
}

// Answers 0 when the item was made, the error of `make` when that is what failed, and -1 when the
// failure was handled here. Only the middle case is left for the caller to report.
int HCExtractionRun::makeItem(const HCItemParts& parts, const QString& name,
                              const std::function<int(int folder, const char* name)>& make, bool withSidecar)
{
    // The error of `make` itself, as opposed to the walk's, is the caller's.
    int makeError = 0;
    int error = 0;
    // An AppleDouble file that `make` writes beside the item is the run's own
    // too, unless it was there before.
    std::string sidecar;
    VFItemIdentity before;
    bool existed = false;
    const VFDestination::Result result = m_destination->makeFile(
        parts,
        [&](int folder, const char* item) {
            // Looked up before `make` runs, since afterwards a sidecar from before could not be
            // told from a new one.
            if (withSidecar) {
                sidecar = std::string("._") + item;
                existed = VFItemIdentity::at(folder, sidecar.c_str(), &before);
            }
            const int answer = make(folder, item);
            // EEXIST still goes back to the destination as the answer, but is not kept as an error
            // of `make`: if the whole call ends with it, judge() deals with it.
            makeError = answer == EEXIST ? 0 : answer;
            return answer;
        },
        &error);
    if (result == VFDestination::Result::Done) {
        if (withSidecar) {
            // The sidecar lies in the item's own folder, so only the last part is replaced:
            // a/b.txt gives a/._b.txt. The identity found earlier goes along when there was such a
            // file before.
            HCItemParts beside = parts;
            beside.back() = sidecar;
            m_destination->adoptMade(beside, existed ? &before : nullptr);
        }
        return 0;
    }
    if (result == VFDestination::Result::Failed && makeError != 0 && error == makeError)
        return makeError;
    judge(result, name, error);
    return -1;
}

bool HCExtractionRun::setTimes(const HCItemParts& parts, const struct timespec times[2])
{
    int error = 0;
    return m_destination->setTimes(parts, times, &error) == VFDestination::Result::Done;
}

bool HCExtractionRun::setDate(const HCItemParts& parts, qint64 seconds)
{
    // The first time is the access time, which UTIME_OMIT leaves as it is; the second sets the
    // modification date to whole seconds.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), 0}};
    return setTimes(parts, times);
}

bool HCExtractionRun::applyAppleDouble(const HCItemParts& parts, const QByteArray& header)
{
    return withMetadata(parts, [&](const QString& path) { return applyAppleDoubleAt(path, header); });
}

bool HCExtractionRun::withMetadata(const HCItemParts& parts, const std::function<bool(const QString& path)>& write)
{
    // Where the file system refuses the metadata as attributes it goes into
    // an AppleDouble file beside the item: the run's own, like the item.
    return m_destination->withPathOfMade(
        parts, [&write](const std::string& path) { return write(QFile::decodeName(QByteArray::fromStdString(path))); });
}

bool HCExtractionRun::ownsItem(const HCItemParts& parts)
{
    // The callback does nothing but agree, so the answer is whether the destination gives out a
    // path for the item at all.
    return m_destination->withPathOfMade(parts, [](const std::string&) { return true; });
}

QString HCExtractionRun::placedPath(const QString& path) const
{
    HCItemParts parts;
    if (!placeQuietly(path, &parts))
        return path;
    const std::string placed = m_destination->placedPath(parts);
    return QFile::decodeName(QByteArray::fromStdString(placed));
}

void HCExtractionRun::note(const QString& name, HCEntryOutcome outcome, const QString& cause)
{
    if (outcome == HCEntryOutcome::Extracted) {
        extracted();
        return;
    }
    // The first reason noted for a name stays: an item noted as locked and then as failed is
    // listed once, as locked. The full name is compared, so two long names that look alike when
    // shortened are both listed.
    if (m_namedOnce.contains(name))
        return;
    m_namedOnce.insert(name);
    QString shown = shownName(name);
    if (!cause.isEmpty())
        shown += QStringLiteral(" (") + cause + u')';
    m_named[size_t(outcome)] << shown;
}

void HCExtractionRun::noteUnreached(qint64 key, HCEntryOutcome outcome)
{
    // Only the key and its outcome are kept; finish() looks the names up together. A run that
    // fails or stops before then does not list them.
    m_unreached.emplace(key, outcome);
}

bool HCExtractionRun::endsTheRun(int error)
{
    // These errors are taken as trouble of the disk or the process rather than of one item, so the
    // next items would likely meet them as well.
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EROFS:
    case EIO:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
        return true;
    default:
        return false;
    }
}

bool HCExtractionRun::destinationGone() const
{
    // The folder held open: removed, it has no name left.
    struct stat st;
    return ::fstat(m_destination->rootFolder(), &st) != 0 || st.st_nlink == 0;
}

bool HCExtractionRun::systemError(const QString& name, int error)
{
    // A removed destination is tested as well as the error itself: each further item could fail
    // with an error that looks like its own, such as ENOENT. False means that the run has ended,
    // true that it may go on.
    if (endsTheRun(error) || destinationGone()) {
        failOn(name, error);
        return false;
    }
    switch (error) {
    case ENAMETOOLONG:
        note(name, HCEntryOutcome::TooDeep);
        break;
    case EILSEQ:
        note(name, HCEntryOutcome::ForbiddenName);
        break;
    case ELOOP:
        note(name, HCEntryOutcome::ThroughLink);
        break;
    default:
        note(name, HCEntryOutcome::Failed, QString::fromLocal8Bit(std::strerror(error)));
        break;
    }
    return true;
}

void HCExtractionRun::failOn(const QString& name, int error)
{
    fail(tr("An error occurred while extracting file \"%1\".").arg(shownName(name)) + u'\n'
         + QString::fromLocal8Bit(std::strerror(error)));
}

void HCExtractionRun::end()
{
    m_ended = true;
    if (!m_model.isDocumentClosing())
        HCPerformOnMainThread(&m_model, [model = &m_model] { model->cancelPreviousPerformRequests(); }, true);
    if (HCModelDocument* document = m_model.document())
        document->setCancelling(true);
    m_model.setProcessingDocument(false);
}

void HCExtractionRun::fail(const QString& message)
{
    // Only the first failure is reported. An empty message ends the run in silence.
    if (m_ended)
        return;
    if (!message.isEmpty())
        m_model.reportError(message);
    end();
}

void HCExtractionRun::stop()
{
    if (!m_ended)
        end();
}

void HCExtractionRun::finishFolders()
{
    // Deepest first: a folder's Mac metadata may be written beside it, into
    // its parent. Modes and dates come after, from the destination.
    std::stable_sort(m_waitingFolders.begin(), m_waitingFolders.end(),
                     [](const WaitingFolder& a, const WaitingFolder& b) { return a.parts.size() > b.parts.size(); });
    for (const WaitingFolder& waiting : m_waitingFolders) {
        const HCFolderLater& later = waiting.later;
        bool withMacContents = true;
        if (!later.finderInfo.isEmpty() || later.metadata) {
            withMacContents = withMetadata(waiting.parts, [&](const QString& path) {
                bool written = later.finderInfo.isEmpty() || MacMetadata::writeFinderInfo(path, later.finderInfo);
                // The call stands before `written`, so the metadata is tried even when the Finder
                // information could not be written, and either failure counts.
                if (later.metadata)
                    written = later.metadata(path) && written;
                return written;
            });
        }
        if (!withMacContents)
            note(waiting.name, HCEntryOutcome::WithoutMacContents, later.withoutMetadata);
    }
    m_waitingFolders.clear();
    // The destination must come last: writing into a folder changes its modification date, and a
    // mode without write permission would refuse the writing.
    m_destination->finish();
}

void HCExtractionRun::finish()
{
    if (m_ended)
        return;
    finishFolders();
    m_ended = true;
    const quint64 total = m_model.totalBytes();
    m_model.setProgressDone(100);
    m_model.postProgressInfo(
        QCoreApplication::translate("HCDiskModel", "%1 of %2").arg(HCStringForSize(total), HCStringForSize(total)));
    HCPerformOnMainThread(&m_model, [model = &m_model] { model->cancelPreviousPerformRequests(); }, true);
    m_model.setProcessingDocument(false);
    if (!m_unreached.empty()) {
        const HCTreeModel* tree = treeOf(m_model);
        // The keys are gathered in a set so that the tree is asked once for them all. A key
        // without a name is shown by its number.
        std::set<qint64> keys;
        for (const auto& [key, outcome] : m_unreached)
            keys.insert(key);
        const std::map<qint64, QString> names = tree ? tree->fullNamesOfIndexes(keys) : std::map<qint64, QString>();
        for (const auto& [key, outcome] : m_unreached) {
            const auto name = names.find(key);
            note(name != names.end() ? name->second : QString::number(key), outcome);
        }
    }
    m_model.setExtractionWarning(warning());
}

QString HCExtractionRun::warning() const
{
    // The archive's own notes come first, then the reasons in the order of the enumeration's
    // values; with none of either the text is empty.
    QStringList parts = m_archiveNotes;
    for (size_t reason = 0; reason < m_named.size(); ++reason) {
        const QStringList& names = m_named[reason];
        if (names.isEmpty())
            continue;
        // Of 23 names under one reason, 20 are listed and " and 3 more" follows.
        QString list = names.mid(0, kListedNames).join(QLatin1String(", "));
        if (names.size() > kListedNames)
            list += tr(" and %1 more").arg(names.size() - kListedNames);
        parts << sentenceOf(HCEntryOutcome(reason)).arg(list);
    }
    return parts.join(QLatin1String("\n\n"));
}

QString HCExtractionRun::shownName(const QString& name)
{
    if (name.size() <= kShownNameLength)
        return name;
    // A name of 200 characters is shown as its first 60 and last 60 around an ellipsis, 121 in
    // all. This is for display; note() tells names apart by their full text.
    return name.left(kShownNameLength / 2) + QStringLiteral("…") + name.right(kShownNameLength / 2);
}

// The metadata goes into the item's attributes, which a read-only file
// refuses to its owner: it is made writable for that moment.
bool HCExtractionRun::applyAppleDoubleAt(const QString& path, const QByteArray& data)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    // lstat looks at the link itself, and links are refused: chmod would follow one and change its
    // target.
    if (::lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode))
        return false;
    const std::unique_ptr<VFAppleDouble> codec = VFAppleDouble::appleDoubleWithFilePath(path);
    if (!codec)
        return false;
    // A file of mode 0444 becomes 0644 for the write and goes back to 0444; the mask 07777 keeps
    // the set-user-ID and similar bits through both calls. There must be no return between the
    // two.
    const bool readOnly = !(st.st_mode & S_IWUSR);
    if (readOnly)
        ::chmod(native.constData(), (st.st_mode & 07777) | S_IWUSR);
    const bool applied = codec->fixForksWithHeaderAsData(data);
    if (readOnly)
        ::chmod(native.constData(), st.st_mode & 07777);
    return applied;
}
