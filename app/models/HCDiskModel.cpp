/*
 * Carries what a worker has to say about an archive operation to the main thread: status lines,
 * progress, errors and warnings. Status lines pass a throttle and share one held slot under
 * m_pendingLock; progress goes from the atomic counters through showWorkerProgress to
 * setProgressInfo. What is finally shown goes to the document when it reports to one, and out as a
 * notification otherwise. resetProgress has to come before an operation's first advanceProgress.
 * The archive operations themselves are only quiet defaults for a format to override.
 */
#include "HCDiskModel.h"

#include "HCMainThread.h"
#include "HCModelPreferences.h"
#include "NotificationCenter.h"
#include "TimeSource.h"

#include <QDir>
#include <QThread>

#include <cerrno>
#include <utility>
#include <cstring>
#include <vector>
#include <sys/stat.h>

namespace {
constexpr quint64 kProgressStep = 204800;
// Counts the closing null byte: the longest path makeDirHierarchy takes has 1,023 bytes.
constexpr int kPathBufferSize = 1024;
constexpr qint64 kStatusMute = 1000;
// A worker's progress lines: ten a second at most, each with the counts as
// they are when it shows. More wake the main thread for nothing anyone sees.
constexpr qint64 kProgressMute = 100;

bool onMainThread()
{
    // Without an application object there is no main thread to tell apart, so the caller counts as
    // being on it.
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}
}  // namespace

HCDiskModel::HCDiskModel(HCModelDocument* document)
    : m_document(document)
{
    // Both timers fire once per start: takeHeldStatus and showWorkerProgress start them again
    // themselves when there is still time to wait.
    m_delayedStatus.setSingleShot(true);
    connect(&m_delayedStatus, &Timer::timeout, this, [this] { takeHeldStatus(true); });
    m_delayedProgress.setSingleShot(true);
    connect(&m_delayedProgress, &Timer::timeout, this, [this] { showWorkerProgress(); });
}

HCDiskModel::~HCDiskModel() = default;

HCModelPreferences* HCDiskModel::preferences() const
{
    return m_document ? m_document->preferences() : HCModelPreferences::application();
}

HCTreeModel* HCDiskModel::treeModel() const
{
    return m_document ? m_document->treeModel() : nullptr;
}

void HCDiskModel::setStatusInfo(const QString& statusInfo)
{
    // Kept as statusText returns it; addImpliedFolders compares its line of counts with this
    // stored form.
    m_statusInfo = m_document ? m_document->statusText(statusInfo) : statusInfo;
    if (m_document && m_document->reportsToDocument())
        m_document->updateStatusInfoWithModel(this);
    else
        NotificationCenter::defaultCenter().post(HCDocumentModelsStatusInfoChangedNotification, this);
}

void HCDiskModel::setStatusInfoWithTimer(const QString& statusInfo)
{
    // Done even when the throttle is open: a line still held would otherwise replace this newer
    // one when its timer fires.
    cancelPreviousPerformRequests();
    if (m_updateStatusInfo) {
        showAtOnce(statusInfo);
        return;
    }
    // Numbered here, so that holdStatus can tell whether a worker's line that slipped in after the
    // cancel is older or newer.
    holdStatus(statusInfo, TimeSource::milliseconds(), ++m_statusOrder);
}

void HCDiskModel::showAtOnce(const QString& statusInfo)
{
    m_updateStatusInfo = false;
    setStatusInfo(statusInfo);
    Timer::singleShot(kStatusMute, this, [this] { enableStatusInfoUpdate(); });
}

void HCDiskModel::holdStatus(const QString& statusInfo, qint64 offeredAt, quint64 order)
{
    {
        QMutexLocker lock(&m_pendingLock);
        // A worker's later line is held already and will be shown in its turn.
        if (m_heldStatus.valid && m_heldStatus.order > order)
            return;
        m_heldStatus = {true, statusInfo, offeredAt, order};
        // The timer started below is the wake-up, so a worker that offers a line meanwhile only
        // swaps the text and posts nothing.
        m_heldStatusPosted = true;
    }
    // The second counts from the offer, not from the line shown before: with a line shown at 0 ms,
    // one offered at 300 ms appears at 1,300 ms.
    m_delayedStatus.start(int(qMax<qint64>(0, offeredAt + kStatusMute - TimeSource::milliseconds())));
}

void HCDiskModel::takeHeldStatus(bool fromTimer)
{
    QString text;
    bool atOnce = false;
    {
        QMutexLocker lock(&m_pendingLock);
        // The line was cancelled, or taken by another call, after this wake-up was sent.
        if (!m_heldStatus.valid) {
            m_heldStatusPosted = false;
            return;
        }
        // Offered while muted but reaching a main thread that is not: shown
        // at once, as if it had come then.
        atOnce = !fromTimer && m_updateStatusInfo;
        if (!atOnce) {
            // Each newer line offered meanwhile waits its own second.
            const qint64 remaining = m_heldStatus.offeredAt + kStatusMute - TimeSource::milliseconds();
            // A worker may have replaced the text while the timer ran. Offered at 200 ms, the
            // timer fires at 1,200; a replacement offered at 900 then has 900 + 1,000 - 1,200 =
            // 700 ms left. The flag stays set, as the restarted timer is now the wake-up.
            if (remaining > 0) {
                m_heldStatusPosted = true;
                lock.unlock();
                m_delayedStatus.start(int(remaining));
                return;
            }
        }
        text = m_heldStatus.text;
        // Slot and flag are cleared under the same lock: an offer that comes right after finds no
        // wake-up on its way and posts its own. Clearing the flag later could strand that line.
        m_heldStatus = {};
        m_heldStatusPosted = false;
    }
    // A line that has waited out its second does not close the throttle again; one shown at once
    // does.
    if (atOnce)
        showAtOnce(text);
    else
        setStatusInfo(text);
}

void HCDiskModel::offerStatusInfo(const QString& statusInfo)
{
    if (onMainThread()) {
        setStatusInfoWithTimer(statusInfo);
        return;
    }
    if (!m_workerReports)
        return;
    // Taken before the path is chosen, so that an immediate line and a held one can be ranked
    // against each other on the main thread.
    const quint64 order = ++m_statusOrder;
    // The throttle stays open until the main thread gets to showAtOnce. The exchange lets one
    // immediate line travel in that time; the others go to the held slot.
    if (m_updateStatusInfo && !m_immediateStatusPosted.exchange(true)) {
        HCPerformOnMainThread(this, [this, statusInfo, order] { showOfferedStatus(statusInfo, order); }, false);
        return;
    }
    {
        QMutexLocker lock(&m_pendingLock);
        m_heldStatus = {true, statusInfo, TimeSource::milliseconds(), order};
        // The wake-up or timer under way reads the slot when it runs, so it finds this newer text.
        if (m_heldStatusPosted)
            return;
        m_heldStatusPosted = true;
    }
    HCPerformOnMainThread(this, [this] { takeHeldStatus(false); }, false);
}

void HCDiskModel::showOfferedStatus(const QString& statusInfo, quint64 order)
{
    m_immediateStatusPosted = false;
    {
        // As setStatusInfoWithTimer, which drops only what came before.
        QMutexLocker lock(&m_pendingLock);
        if (m_heldStatus.valid && m_heldStatus.order < order) {
            m_heldStatus = {};
            m_heldStatusPosted = false;
            m_delayedStatus.stop();
        }
    }
    // The throttle may have closed since the worker looked, for instance by a line of the main
    // thread's own. The line then waits a full second from now, unless a later one holds the slot.
    if (m_updateStatusInfo)
        showAtOnce(statusInfo);
    else
        holdStatus(statusInfo, TimeSource::milliseconds(), order);
}

void HCDiskModel::cancelPreviousPerformRequests()
{
    // A wake-up already posted cannot be called back; it finds the slot empty. A line on its way
    // to showOfferedStatus is not held and still shows.
    m_delayedStatus.stop();
    QMutexLocker lock(&m_pendingLock);
    m_heldStatus = {};
    m_heldStatusPosted = false;
}

void HCDiskModel::setProgressInfo(const QString& progressInfo)
{
    m_progressInfo = progressInfo;
    if (m_document && m_document->reportsToDocument())
        m_document->updateProgressInfoWithModel(this);
    else
        NotificationCenter::defaultCenter().post(HCDocumentModelsProgressInfoChangedNotification, this);
}

void HCDiskModel::postProgressInfo(const QString& progressInfo)
{
    if (!m_workerReports && !onMainThread())
        return;
    HCPerformOnMainThread(this, [this, progressInfo] {
        // The worker's own line comes last: a refresh held back would show older counts.
        m_delayedProgress.stop();
        // With the timer stopped nothing else would clear the flag, and the worker's later
        // refreshes would post nothing.
        m_progressPosted = false;
        setProgressInfo(progressInfo);
    }, false);
}

void HCDiskModel::showWorkerProgress()
{
    const qint64 now = TimeSource::milliseconds();
    // An operation's first line shows at once, the later ones after the mute.
    if (!m_firstProgressLine.exchange(false)) {
        // With the last line at 5,000 ms and now 5,030, the wait is 70 ms. m_progressPosted stays
        // set through it, so refreshes meanwhile only move the counters.
        const qint64 wait = m_workerProgressAt + kProgressMute - now;
        if (wait > 0) {
            m_delayedProgress.start(int(wait));
            return;
        }
    }
    // Cleared before the counts are read: a later refresh posts again.
    m_progressPosted = false;
    m_workerProgressAt = now;
    setProgressInfo(tr("%1 of %2").arg(stringForSize(m_bytesDone), stringForSize(m_totalBytes)));
}

void HCDiskModel::resetProgress(quint64 totalBytes)
{
    m_totalBytes = totalBytes;
    m_bytesDone = 0;
    m_startBytes = 0;
    m_leftoverBytes = 0;
    m_progressDone = 0;
    // Lets the new operation's first line skip the mute even if the previous operation's last line
    // has only just shown.
    m_firstProgressLine = true;
}

void HCDiskModel::advanceProgress(quint64 bytesDone)
{
    // bytesDone is a running total, not an increment. A count below the last one gives a step of
    // 0, where the unsigned subtraction would wrap to a huge number.
    const quint64 step = bytesDone > m_bytesDone ? bytesDone - m_bytesDone : 0;
    m_bytesDone = bytesDone;
    if (step < kProgressStep) {
        // Small steps add up: of three steps of 100,000 bytes the first two return (200,000 is
        // below 204,800) and the third refreshes, which empties the leftover.
        m_leftoverBytes += step;
        if (m_leftoverBytes < kProgressStep)
            return;
    }
    refreshProgress();
}

void HCDiskModel::refreshProgress()
{
    // Copied once, so that the percentage and a line shown from here agree. 512 of 2,048 gives 25;
    // a total of 0 gives 0 rather than a division by zero.
    const quint64 done = m_bytesDone;
    const quint64 total = m_totalBytes;
    // Doubles, so that archives beyond 4 GiB still show true percentages.
    m_progressDone = total ? double(done) * 100.0 / double(total) : 0.0;
    m_leftoverBytes = 0;
    if (onMainThread()) {
        setProgressInfo(tr("%1 of %2").arg(stringForSize(done), stringForSize(total)));
        return;
    }
    // One line on its way at a time; the main thread words the counts it
    // finds then, not the ones of this call.
    if (!m_workerReports || m_progressPosted.exchange(true))
        return;
    HCPerformOnMainThread(this, [this] { showWorkerProgress(); }, false);
}

// An operation that a format does not override returns without an error, a warning or a change to
// the counts.
void HCDiskModel::setPasswordDecision(int) {}
void HCDiskModel::setKind(const QString&) {}
bool HCDiskModel::areFilesAppendable() const { return false; }
bool HCDiskModel::areFilesDeletable() const { return false; }
bool HCDiskModel::areFilesRenamable() const { return false; }
bool HCDiskModel::createNewArchive(const QString&) { return false; }
std::unique_ptr<HCListing> HCDiskModel::attributesOfFilesInArchiveOfType(const QString&) { return nullptr; }
void HCDiskModel::extractFiles(const HCExtractedNodes&) {}
void HCDiskModel::archiveFiles(const QStringList&, const QList<HCNewNode>&, const QList<VFNodePtr>&) {}
void HCDiskModel::deleteFilesForNodes(const QList<VFNodePtr>&) {}
void HCDiskModel::renameFiles(const HCRenamedFiles&) {}
void HCDiskModel::decompressFile() {}
void HCDiskModel::decompressTo(const QString&) {}
void HCDiskModel::compressFiles(const QStringList&, const QString&) {}
void HCDiskModel::close() {}
void HCDiskModel::reindexNodes() {}
bool HCDiskModel::isWarningOnOpen() { return false; }
// failOperation marks the document as cancelling, so a failed edit counts as not committed.
// Without a document both flags read false and the answer is true.
bool HCDiskModel::lastEditCommitted() const { return !isDocumentCancelling() && !isDocumentClosing(); }

// Works down one level at a time: "/a/b/c" tries "/a", "/a/b" and "/a/b/c". Levels made before a
// failure stay on disk.
int HCDiskModel::makeDirHierarchy(const char* path)
{
    // A null path gets the same errno as one that is too long.
    if (!path || std::strlen(path) >= size_t(kPathBufferSize)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::string built = path[0] == '/' ? "/" : "";
    int answer = 1;
    const char* p = path;
    while (*p) {
        // Runs of slashes count as one and a trailing one ends the loop: "a//b/" makes "a" and
        // "a/b".
        while (*p == '/')
            ++p;
        if (!*p)
            break;
        const char* end = std::strchr(p, '/');
        const size_t length = end ? size_t(end - p) : std::strlen(p);
        if (!built.empty() && built.back() != '/')
            built += '/';
        built.append(p, length);
        p += length;
        // EEXIST is the usual answer for the upper levels, and also covers a folder that another
        // process makes at the same moment.
        if (::mkdir(built.c_str(), 0777) == 0)
            answer = 0;
        else if (errno != EEXIST)
            return -1;
    }
    return answer;
}

void HCDiskModel::addPathsForPath(const QString& path, QStringList& paths)
{
    QStringList components = path.split(u'/', Qt::SkipEmptyParts);
    // split drops the leading slash, so the root is put back as a component of its own.
    if (path.startsWith(u'/'))
        components.prepend(QStringLiteral("/"));
    for (qsizetype i = 0; i < components.size(); ++i) {
        // The list may already hold another path's entries, so the first component is not joined
        // to its last one. From then on paths.last() is this path's own parent.
        if (i == 0) {
            paths << components[0];
            continue;
        }
        const QString& last = paths.last();
        paths << (last.endsWith(u'/') ? last + components[i] : last + u'/' + components[i]);
    }
}

void HCDiskModel::addImpliedFolders(qint64 count)
{
    if (count <= 0)
        return;
    // Worded before the count moves, to recognise a status line that shows the counts; other text
    // stays. With 3 files and 1 folder, adding 2 turns "3 files in 1 folder" into "3 files in 3
    // folders".
    const QString counted = countLine(numberOfFiles(), numberOfFolders());
    m_numberOfFolders += count;
    if (m_statusInfo == counted)
        setStatusInfo(countLine(numberOfFiles(), numberOfFolders()));
}

QString HCDiskModel::countLine(qint64 files, qint64 folders)
{
    // "%1 files in %2 folders" stays the text translations know; one file
    // and one folder read in the singular.
    const char* text = QT_TR_NOOP("%1 files in %2 folders");
    // Only exactly one is singular: no files and one folder read "0 files in 1 folder".
    if (files == 1)
        text = folders == 1 ? QT_TR_NOOP("%1 file in %2 folder") : QT_TR_NOOP("%1 file in %2 folders");
    else if (folders == 1)
        text = QT_TR_NOOP("%1 files in %2 folder");
    return tr(text).arg(files).arg(folders);
}

qint64 HCDiskModel::impliedFoldersBelow(const VFNode* top)
{
    // A list of pending nodes instead of recursion, so that a deep tree cannot use up the call
    // stack. The top node itself is not counted.
    qint64 count = 0;
    std::vector<const VFNode*> pending;
    if (top)
        pending.push_back(top);
    while (!pending.empty()) {
        const VFNode* node = pending.back();
        pending.pop_back();
        for (int i = 0; i < node->numberOfChildren(); ++i) {
            const VFNode* child = node->childAtIndex(i);
            const HCEntryRecord* record = HCRecord(child);
            // A child without a record is passed over together with everything below it.
            if (record && !record->isLeaf()) {
                count += record->index() < 0 ? 1 : 0;
                pending.push_back(child);
            }
        }
    }
    return count;
}

void HCDiskModel::showFileIOError(const QString& description, const QString& title)
{
    if (m_document && m_document->reportsToDocument()) {
        if (title.isEmpty())
            m_document->showFileIOError(description);
        else
            m_document->showFileIOErrorWithTitle(title, description);
        return;
    }
    QVariantMap info{{"description", description}};
    if (!title.isEmpty())
        info.insert(QStringLiteral("title"), title);
    NotificationCenter::defaultCenter().post(HCDiskModelFileIOErrorNotification, this, info);
}

void HCDiskModel::showProcessWarning(const QString& description)
{
    if (m_document && m_document->reportsToDocument()) {
        m_document->showProcessWarningPanel(description);
        return;
    }
    NotificationCenter::defaultCenter().post(HCDiskModelProcessWarningNotification, this,
                                             {{"description", description}});
}

void HCDiskModel::showPasswordInfo(const QString& entryName, bool afterWrongPassword)
{
    // The document gets the bare entry name and the flag; the notification below carries a
    // finished sentence.
    if (m_document && m_document->reportsToDocument()) {
        m_document->showPasswordWindowWithInfo(entryName, afterWrongPassword);
        return;
    }
    QString description = tr("Password required to extract file \"%1\" from an archive.").arg(entryName);
    if (afterWrongPassword)
        description = tr("Incorrect password.") + u' ' + description;
    NotificationCenter::defaultCenter().post(HCDiskModelPasswordRequestedNotification, this,
                                             {{"description", description}});
}

QString HCDiskModel::takeExtractionWarning()
{
    return std::exchange(m_extractionWarning, QString());
}

void HCDiskModel::setExtractionWarning(const QString& warning)
{
    m_extractionWarning = warning;
}

bool HCDiskModel::isDocumentClosing() const
{
    return m_document && m_document->isClosing();
}

bool HCDiskModel::isDocumentCancelling() const
{
    return m_document && m_document->isCancelling();
}

void HCDiskModel::failOperation(const QString& description, const QString& title)
{
    reportError(description, title);
    // The status timer belongs to the main thread and has to be stopped there.
    HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
    if (m_document)
        m_document->setCancelling(true);
}

void HCDiskModel::reportError(const QString& description, const QString& title)
{
    // Paused before showing, so that a quick dismissal is not lost.
    const bool wait = m_document && m_document->waitsAfterMessages();
    if (wait)
        m_paused.set(true);
    // Both texts are captured by value: when there is no wait, this method can return before they
    // are shown.
    HCPerformOnMainThread(this, [this, description, title] { showFileIOError(description, title); }, false);
    if (wait)
        waitWhilePaused();
}

void HCDiskModel::reportWarning(const QString& description)
{
    // The same order as in reportError: a flag raised after the message could undo its dismissal
    // and leave the worker waiting.
    const bool wait = m_document && m_document->waitsAfterMessages();
    if (wait)
        m_paused.set(true);
    HCPerformOnMainThread(this, [this, description] { showProcessWarning(description); }, false);
    if (wait)
        waitWhilePaused();
}

// For workers only: on the main thread it would hold up the thread that shows the message. Nothing
// here clears the flag; setPaused(false) has to come from outside.
void HCDiskModel::waitWhilePaused() const
{
    // A closing document never answers; its close waits for this worker.
    m_paused.waitWhileSet([this] { return isDocumentClosing(); });
}
