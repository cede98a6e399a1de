#pragma once
// What the archive models need of the document that owns them. Two documents
// provide it: the application's (one open archive with its window) and the
// file-manager plug-in's job document (one job with a view in the progress
// panel). The models talk to this interface only, so one build of each model
// serves both; the defaults below are the application's behaviour.
//
// Threads: the getters and the flags are read from worker threads; the
// reports are called on the main thread (workers perform them there).

#include <QByteArray>
#include <QString>
#include <QVariantMap>

class HCDiskModel;
class HCModelPreferences;
class HCTreeModel;
class QObject;

// Keys of fileParameters(): the parameters of the current or next operation.
inline const QString HCPreserveMacKey = QStringLiteral("HCPreserveMac");
inline const QString HCFileCommentKey = QStringLiteral("HCFileComment");
inline const QString HCEncryptionMethodKey = QStringLiteral("HCEncryptionMethod");
inline const QString HCFilePasswordKey = QStringLiteral("HCFilePassword");
inline const QString HCFileUsesPasswordKey = QStringLiteral("HCFileUsesPassword");
inline const QString HCCompressionLevelKey = QStringLiteral("HCCompressionLevel");
// Settings of a new archive or disk image, of the same family.
inline const QString HCArchiveCommentKey = QStringLiteral("HCArchiveComment");
inline const QString HCVolumeSizeKey = QStringLiteral("HCVolumeSize");
inline const QString HCArchiveFormatKey = QStringLiteral("HCArchiveFormat");
inline const QString HCArchiveFileSystemsKey = QStringLiteral("HCArchiveFileSystems");
inline const QString HCArchivePasswordKey = QStringLiteral("HCArchivePassword");
inline const QString HCArchiveUsesPasswordKey = QStringLiteral("HCArchiveUsesPassword");

// The document type names.
inline const QString HCZipArchiveType = QStringLiteral("ZIP Archive");
inline const QString HCJavaArchiveType = QStringLiteral("Java Archive");
inline const QString HCWebApplicationArchiveType = QStringLiteral("Web Application Archive");
inline const QString HCEnterpriseArchiveType = QStringLiteral("Enterprise Archive");
inline const QString HCComicBookZipArchiveType = QStringLiteral("Comic Book ZIP Archive");
inline const QString HCTarArchiveType = QStringLiteral("TAR Archive");
inline const QString HCGzipCompressedFileType = QStringLiteral("GZIP Compressed File");
inline const QString HCBzip2CompressedFileType = QStringLiteral("BZIP2 Compressed File");
inline const QString HCUnixCompressedFileType = QStringLiteral("UNIX Compressed File");
inline const QString HCStuffItArchiveType = QStringLiteral("StuffIt Archive");
inline const QString HCRarArchiveType = QStringLiteral("RAR Archive");
inline const QString HCComicBookRarArchiveType = QStringLiteral("Comic Book RAR Archive");
inline const QString HCDiskImageType = QStringLiteral("Disk Image");
inline const QString HCDiskImageSegmentType = QStringLiteral("Disk Image Segment");
inline const QString HCMasterImageType = QStringLiteral("DVD/CD-R Master Image");
inline const QString HCIsoDiskImageType = QStringLiteral("ISO Disk Image");

// Choice tags of the disk-image mode question.
inline constexpr int HCOpenReadOnlyTag = 30012;
inline constexpr int HCOpenReadWriteTag = 30011;

// Passwords travel as UTF-16 with a byte-order mark, in host order.
QByteArray HCPasswordData(const QString& password);
QString HCPasswordFromData(const QByteArray& data);

class HCModelDocument {
public:
    // What happens when a result lands on a name that is taken: the
    // application asks the user, the plug-in numbers the name
    // ("name 2.ext", "name 3.ext", ...).
    enum class NameClash { Ask, Number };

    virtual ~HCModelDocument();

    // The archive's path and type, and the parameters of the running job.
    virtual QString fileName() const = 0;
    // A disk image opened at a segment takes the first segment's path.
    virtual void setFileName(const QString& path) = 0;
    virtual QString fileType() const = 0;
    virtual QVariantMap fileParameters() const = 0;
    virtual void setFileParameters(const QVariantMap& parameters) = 0;
    virtual QVariantMap archiveParameters() const = 0;
    virtual HCTreeModel* treeModel() const = 0;
    virtual HCDiskModel* diskModel() const = 0;
    // The preferences the models read; the application's by default.
    virtual HCModelPreferences* preferences() const;

    // Flags that workers and engine callbacks poll; any thread.
    virtual bool isCancelling() const = 0;
    virtual void setCancelling(bool cancelling) = 0;
    virtual bool isClosing() const { return false; }
    // Cleared by the tar listing for a compressed file that holds no tar.
    virtual void setHasUI(bool) {}
    // Set while the archive is read for the plug-in's browse menu.
    virtual bool showContents() const { return false; }
    // While a listing reads the archive on the main thread: how far it has
    // come in the file, so that the opening window can show it.
    virtual void showListingProgress(quint64 done, quint64 total) { (void)done, (void)total; }
    // While a listing can be stopped: the opening window offers Cancel
    // (true when there is one), and isOpenCancelled() tells whether the
    // user chose it.
    virtual bool setOpenCancellable(bool) { return false; }
    virtual bool isOpenCancelled() const { return false; }
    // A question of the listing was answered with Cancel: the opening ends
    // without an error to tell.
    virtual void declineOpen() {}
    // Set by a listing that cannot go on without a password while browsing.
    virtual void setOpenProtected(bool) {}
    // Asked by a listing as its entries come: true when a browse menu has
    // no room or no time for more. What was listed is then incomplete.
    virtual bool listingShouldStop(qint64 /*entriesListed*/) const { return false; }
    // The questions of a disk image's opening, asked in the application's
    // open window; each returns after the answer. Elsewhere nothing is
    // asked: the password is in the parameters already, and an image opens
    // read-only.
    virtual void askOpenPassword() {}
    virtual int askOpenMode() { return HCOpenReadOnlyTag; }
    // The browse menu's document key (0 for every other job); entries get
    // the command id docKey x 10,000,000 + index.
    virtual quint32 docKey() const { return 0; }

    // Reports. When reportsToDocument() is false the models post their
    // notifications (the application's windows follow those); otherwise
    // they call the methods below, on the main thread.
    virtual bool reportsToDocument() const { return false; }
    virtual void updateStatusInfoWithModel(QObject* model);
    virtual void updateProgressInfoWithModel(HCDiskModel* model);
    virtual void showFileIOError(const QString& message);
    // An error that has a title of its own; by default a file I/O error.
    virtual void showFileIOErrorWithTitle(const QString& title, const QString& message);
    virtual void showProcessWarningPanel(const QString& message);
    // The entry's name, or empty when the archive itself needs a password;
    // after a wrong password the question says so first.
    virtual void showPasswordWindowWithInfo(const QString& fileName, bool afterWrongPassword = false);
    // Whether a worker that reported an error or warning waits (on the disk
    // model's paused flag) until the user has dismissed it.
    virtual bool waitsAfterMessages() const { return false; }

    // Policies.
    // The folder under the support folder's ".temp" for scratch files.
    virtual QString scratchFolderName() const { return QStringLiteral("tempApp"); }
    QString scratchFolder() const;
    virtual NameClash nameClashPolicy() const { return NameClash::Ask; }
    // Several items extracted at once go into one folder named after the
    // archive (the plug-in), or side by side (the application).
    virtual bool groupsExtractedItems() const { return false; }
    // A status line as shown: the plug-in puts the archive's name in front.
    virtual QString statusText(const QString& text) const { return text; }
    // Whether the models show "N files in M folders" after their work.
    virtual bool showsEntryCounts() const { return true; }
    // The bytes of the name on disk of an item given to an add request by
    // this path, where the path names it otherwise (the plug-in hands items
    // whose names are not UTF-8 over by second names); empty: the path's.
    virtual QByteArray diskNameOf(const QString& path) const
    {
        Q_UNUSED(path);
        return {};
    }
};

// "name 2.ext" for ("name.ext", 2): the counter goes before the last
// extension only ("data.tar 2.gz"); a name without one gets it at the end.
QString HCNumberedName(const QString& name, int counter);
// The first of path, "path 2", "path 3", ... at which nothing exists (links
// not followed). Only a guess: the move that claims it must not replace.
QString HCFreeNumberedPath(const QString& path);
// Renames `from` to `folder/name`, or to the first numbered name that is
// free, never replacing anything (the check and the move are one step).
// Answers the path it took, or empty with errno set.
QString HCMoveToFreeNumberedName(const QString& from, const QString& folder, const QString& name);
