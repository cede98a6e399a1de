#pragma once
// The archive on disk: lists it when the document opens, and extracts, adds,
// deletes and renames through the format's engine when a tree-model request
// calls it on a worker thread. The base keeps what every format shares: the
// counts of the listing, the progress counters and lines, the one-second
// throttle of the status line, the pause flag of the questions asked from a
// worker, and the error and warning notifications.

#include "HCListing.h"
#include "HCModelDocument.h"
#include "HCModelNotifications.h"
#include "HCPauseFlag.h"
#include "HCTreeModel.h"
#include "TimeSource.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class HCModelDocument;
class HCModelPreferences;

class HCDiskModel : public QObject {
    Q_OBJECT
public:
    explicit HCDiskModel(HCModelDocument* document);
    ~HCDiskModel() override;

    HCModelDocument* document() const { return m_document; }
    HCModelPreferences* preferences() const;

    qint64 numberOfEntries() const { return m_numberOfEntries; }
    qint64 numberOfFiles() const { return m_numberOfFiles; }
    qint64 numberOfFolders() const { return m_numberOfFolders; }
    // Main thread: folders that only the entries' paths name, which the
    // document makes up; they count among the folders, and a status line
    // that gave the count gives the new one.
    // The line of counts ("%1 files in %2 folders"), one file or folder in
    // the singular.
    static QString countLine(qint64 files, qint64 folders);
    void addImpliedFolders(qint64 count);
    // How many such folders the tree below `top` holds (negative indexes).
    static qint64 impliedFoldersBelow(const VFNode* top);

    bool isProcessingDocument() const { return m_processingDocument; }

    // Main thread: posts HCDocumentModelsStatusInfoChangedNotification.
    QString statusInfo() const { return m_statusInfo; }
    void setStatusInfo(const QString& statusInfo);
    // Main thread: shows the line at once unless a line was shown less than a
    // second ago; then shows it a second later unless a newer one comes.
    void setStatusInfoWithTimer(const QString& statusInfo);
    bool isStatusInfoUpdateEnabled() const { return m_updateStatusInfo; }
    void enableStatusInfoUpdate() { m_updateStatusInfo = true; }
    // Drops a status line held back by the throttle.
    void cancelPreviousPerformRequests();
    // Any thread: setStatusInfoWithTimer with the same outcome, but a worker
    // wakes the main thread only when the line could show: at once when the
    // throttle is open, else once per held-back line, the latest kept.
    void offerStatusInfo(const QString& statusInfo);

    // Main thread: posts HCDocumentModelsProgressInfoChangedNotification.
    QString progressInfo() const { return m_progressInfo; }
    void setProgressInfo(const QString& progressInfo);
    // Any thread: setProgressInfo on the main thread, in turn with the
    // refreshed lines.
    void postProgressInfo(const QString& progressInfo);

    // Progress counters of the running operation.
    quint64 totalBytes() const { return m_totalBytes; }
    void setTotalBytes(quint64 bytes) { m_totalBytes = bytes; }
    quint64 startBytes() const { return m_startBytes; }
    void setStartBytes(quint64 bytes) { m_startBytes = bytes; }
    quint64 bytesDone() const { return m_bytesDone; }
    void setBytesDone(quint64 bytes) { m_bytesDone = bytes; }
    quint64 leftoverBytes() const { return m_leftoverBytes; }
    void setLeftoverBytes(quint64 bytes) { m_leftoverBytes = bytes; }
    double progressDone() const { return m_progressDone; }
    void setProgressDone(double percent) { m_progressDone = percent; }
    // Starts an operation's counters at zero with its total.
    void resetProgress(quint64 totalBytes);
    // Moves bytesDone() to the given count; once 204,800 bytes have been done
    // since the last refresh (in one step or several), refreshes the
    // percentage and the "%@ of %@" line. A worker's refreshes are coalesced:
    // one line on its way at a time, the operation's first at once, then ten
    // a second at most, each with the counts as they are when it shows;
    // postProgressInfo's line ends them.
    void advanceProgress(quint64 bytesDone);
    void refreshProgress();
    // For benchmarks only: with false, a worker's progress and status lines
    // go nowhere, so that their cost can be measured against the work.
    void setWorkerReportsEnabled(bool enabled) { m_workerReports = enabled; }

    bool isPaused() const { return m_paused.isSet(); }
    void setPaused(bool paused) { m_paused.set(paused); }
    bool warningOnOpen() const { return m_warningOnOpen; }
    // Why the last listing failed, in words; empty when it did not or the
    // format cannot tell.
    QString openFailureReason() const { return m_openFailureReason; }
    void setOpenFailureReason(const QString& reason) { m_openFailureReason = reason; }
    void setWarningOnOpen(bool warning) { m_warningOnOpen = warning; }

    // Operations of the formats; the base answers as a format that can do
    // none of them.
    virtual void setPasswordDecision(int decision);
    virtual void setKind(const QString& typeName);
    virtual bool areFilesAppendable() const;
    virtual bool areFilesDeletable() const;
    virtual bool areFilesRenamable() const;
    virtual bool createNewArchive(const QString& path);
    // Main thread. nullptr when the archive cannot be listed; the model has
    // told the user why where it knows more than the document.
    virtual std::unique_ptr<HCListing> attributesOfFilesInArchiveOfType(const QString& typeName);
    virtual void extractFiles(const HCExtractedNodes& files);
    virtual void archiveFiles(const QStringList& fileNames, const QList<HCNewNode>& nodes,
                              const QList<VFNodePtr>& overwrittenNodes);
    // An add request that ends before archiveFiles (closing, cancel):
    // whatever the model began writing while the items were met is undone.
    virtual void abandonArchiving() {}
    virtual void deleteFilesForNodes(const QList<VFNodePtr>& nodes);
    virtual void renameFiles(const HCRenamedFiles& files);
    virtual void decompressFile();
    // The plug-in's extract job of a compressed file that holds no archive:
    // the file decompressed into the destination folder.
    virtual void decompressTo(const QString& destination);
    virtual void compressFiles(const QStringList& files, const QString& destination);
    virtual void close();
    virtual void reindexNodes();
    virtual bool isWarningOnOpen();
    // Whether the last add, delete or rename changed the archive: the tree
    // follows the archive only then. The base judges by the document's flags.
    virtual bool lastEditCommitted() const;
    // Whether the archive an edit makes is finished only by close(), which
    // then tells the user; the edit itself stays quiet.
    virtual bool finishesArchiveInClose() const { return false; }
    // Whether each extracted item is written under its name as shown (its
    // text in the system's encoding): only then can the destination be told
    // free of the names before the items are written straight into it.
    virtual bool writesItemsUnderShownNames() const { return true; }
    // The name an item written under bytes of its own (not UTF-8) shows in
    // the window; empty where it has none other.
    virtual QString shownNameOf(const QByteArray& native) const
    {
        Q_UNUSED(native);
        return {};
    }

    // Creates the missing folders of a path with mode 0777: 1 when all
    // existed, 0 when one was made, -1 with errno set on failure or for a
    // path of 1,024 bytes or more.
    static int makeDirHierarchy(const char* path);
    // Appends every ancestor of the path and the path itself: "/a/b" adds
    // "/", "/a" and "/a/b".
    static void addPathsForPath(const QString& path, QStringList& paths);
    static QString stringForSize(quint64 size) { return HCStringForSize(size); }

    // Workers: perform the error or warning on the main thread and, where
    // the document wants it, wait until the user has dismissed it. An error
    // may have a title of its own; else it is a file I/O error.
    void reportError(const QString& description, const QString& title = QString());
    void reportWarning(const QString& description);
    // Main thread: post the error or warning with the text under
    // "description" (and a title of its own under "title").
    void showFileIOError(const QString& description, const QString& title = QString());
    void showProcessWarning(const QString& description);
    // Main thread: asks for the password of the entry (of the archive's
    // headers when the name is empty), after a wrong one when said.
    void showPasswordInfo(const QString& entryName, bool afterWrongPassword = false);

    // The warning of the last extraction's entries that did not come out
    // whole; the request shows it once the rest is in place. Taking it
    // empties it.
    QString takeExtractionWarning();
    void setExtractionWarning(const QString& warning);

protected:
    friend class HCExtractionRun;
    void setNumberOfEntries(qint64 count) { m_numberOfEntries = count; }
    void setNumberOfFiles(qint64 count) { m_numberOfFiles = count; }
    void setNumberOfFolders(qint64 count) { m_numberOfFolders = count; }
    void setProcessingDocument(bool processing) { m_processingDocument = processing; }
    HCTreeModel* treeModel() const;
    // Workers: the document's flags, false without a document.
    bool isDocumentClosing() const;
    bool isDocumentCancelling() const;
    // Workers: the steps of a failed operation, in order: the error on the
    // main thread, the held-back status line dropped, the document cancelled.
    void failOperation(const QString& description, const QString& title = QString());
    // Sleeps in steps of half a second while isPaused(), or until the
    // document closes.
    void waitWhilePaused() const;

private:
    HCModelDocument* m_document;
    std::atomic<qint64> m_numberOfEntries{0};
    std::atomic<qint64> m_numberOfFiles{0};
    std::atomic<qint64> m_numberOfFolders{0};
    QString m_statusInfo;
    QString m_openFailureReason;
    QString m_progressInfo;
    std::atomic<double> m_progressDone{0};
    std::atomic<quint64> m_startBytes{0};
    std::atomic<quint64> m_bytesDone{0};
    std::atomic<quint64> m_totalBytes{0};
    std::atomic<quint64> m_leftoverBytes{0};
    std::atomic<bool> m_processingDocument{false};
    std::atomic<bool> m_updateStatusInfo{true};
    HCPauseFlag m_paused;
    std::atomic<bool> m_warningOnOpen{false};
    Timer m_delayedStatus;
    QString m_extractionWarning;

    // The worker's latest held-back status line waiting for the main
    // thread, and whether a wake-up to take it is already on its way.
    struct HeldStatus {
        bool valid = false;
        QString text;
        qint64 offeredAt = 0;
        quint64 order = 0;
    };
    void showOfferedStatus(const QString& statusInfo, quint64 order);
    void holdStatus(const QString& statusInfo, qint64 offeredAt, quint64 order);
    void takeHeldStatus(bool fromTimer);
    void showWorkerProgress();
    void showAtOnce(const QString& statusInfo);
    QMutex m_pendingLock;
    HeldStatus m_heldStatus;
    bool m_heldStatusPosted = false;
    std::atomic<bool> m_immediateStatusPosted{false};
    std::atomic<quint64> m_statusOrder{0};
    std::atomic<bool> m_workerReports{true};
    // A worker's progress line on its way, or held back by the mute.
    std::atomic<bool> m_progressPosted{false};
    Timer m_delayedProgress;
    std::atomic<bool> m_firstProgressLine{true};  // of the operation resetProgress began
    qint64 m_workerProgressAt = 0;
};
