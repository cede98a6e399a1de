#pragma once
// The disk model of the four disk-image types. The image is never read
// here: the disk-image command attaches it (unpacks its volume into a
// private folder), and the document's whole life works on that volume.
// Read-only opens attach the image itself; read-write opens attach a
// working copy in the scratch folder, and closing writes a changed copy
// back as an image of the same format, segments and encryption.
// Extraction and edits are plain file work on the volume.

#include "HCDiskModel.h"
#include "HCFileIdentity.h"
#include "HCDmgToolRunner.h"
#include "ListingProgress.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class HCExtractionRun;
class VFWorkFolder;
namespace diskimage {
class VolumeCatalog;
struct DiskLayout;
struct ImageInfo;
struct OpenedImage;
}

class HCDmgDiskModel : public HCDiskModel {
    Q_OBJECT
public:
    explicit HCDmgDiskModel(HCModelDocument* document);
    ~HCDmgDiskModel() override;

    bool isSegmentedArchive() const { return m_volumeSize != 0; }
    quint64 volumeSize() const { return m_volumeSize; }
    QString format() const { return m_format; }
    QStringList isoFileSystems() const { return m_isoFileSystems; }
    bool isEncrypted() const { return m_encrypted; }
    bool isReadOnly() const { return m_readOnly; }
    bool isChanged() const { return m_changed; }
    // Listed from the image's own catalog: each entry's index is its place there.
    bool listsFromCatalog() const { return m_catalog != nullptr; }
    // The folder the listing shows: the volume's, or, for an image of
    // several volumes, the one that holds a folder for each.
    QString mountPoint() const { return m_mountPoint; }
    bool showsSeveralVolumes() const { return m_severalVolumes; }
    QString devEntry() const { return m_devEntry; }
    QString shadowFile() const { return m_shadowFile; }

    bool areFilesAppendable() const override;
    bool areFilesDeletable() const override;
    bool areFilesRenamable() const override;

    std::unique_ptr<HCListing> attributesOfFilesInArchiveOfType(const QString& typeName) override;
    bool isWarningOnOpen() override;
    bool createNewArchive(const QString& path) override;
    void close() override;

    void extractFiles(const HCExtractedNodes& files) override;
    void archiveFiles(const QStringList& fileNames, const QList<HCNewNode>& nodes,
                      const QList<VFNodePtr>& overwrittenNodes) override;
    void deleteFilesForNodes(const QList<VFNodePtr>& nodes) override;
    void renameFiles(const HCRenamedFiles& files) override;
    bool lastEditCommitted() const override { return m_lastEditCommitted; }
    bool finishesArchiveInClose() const override;

    // Every path below the folder, each folder before its contents; links
    // are listed, never entered; "._NAME" beside NAME is NAME's metadata.
    static void getAllFileNamesFromRoot(const QString& root, QStringList& paths);
    static QString segmentName(const QString& imagePath, int number);
    // A segment size in bytes from the accessory's number and unit tag.
    static quint64 volumeSizeFor(qint64 count, int unitTag);
    // The file systems of a CD/DVD image as they are written: the asked ones
    // that can go into one image together.
    static QStringList writableFileSystems(QStringList asked);
    void updateProgressBar() { refreshProgress(); }

    // How closing shows its alert (title, text); tests look instead.
    using AlertFunction = std::function<void(const QString&, const QString&)>;
    static AlertFunction& alertFunction();
    // The alert closing shows when no function is set: its texts are shown
    // as they are, since they name files.
    static void showAlert(const QString& title, const QString& text);

protected:
    // The stored choice of how to open an image (30012 read-only, 30001
    // ask); asking without preferences.
    virtual int openModePreference() const;

private:
    class CatalogExtraction;
    friend class CatalogExtraction;
    class VolumeExtraction;
    friend class VolumeExtraction;
    std::unique_ptr<HCListing> openFailed(const QString& reason);
    // Opening, step by step: the probe, with the password question where it
    // needs one; the image's format, segments and file systems (the path of
    // its first file); how to open it; then a read-only listing or one of a
    // working copy. Each failed step sets the reason.
    bool probeImage(diskimage::OpenedImage& opened, diskimage::ImageInfo& info, QString* reason);
    QString takeDescription(const diskimage::ImageInfo& info);
    void chooseOpenMode();
    std::unique_ptr<HCListing> openReadOnly(diskimage::OpenedImage&& opened, const diskimage::DiskLayout& layout,
                                            const QString& imagePath, const HCDmgToolRunner::CancelFunction& openCancelled,
                                            const HCDmgToolRunner::ProgressFunction& openProgress);
    std::unique_ptr<HCListing> openWorkingCopy(const QString& imagePath, const HCDmgToolRunner::CancelFunction& openCancelled,
                                               const HCDmgToolRunner::ProgressFunction& openProgress);
    // The warning on opening where the image's checksums leave bytes of it
    // unchecked: at most so many read-only, so many in the working copy.
    void noteUncheckedBytes(quint64 bytes, bool inWorkingCopy);
    void detachAndForget();
    // An image that holds more than the volume it shows (other volumes, an
    // EFI partition) is written back in place; where that cannot be done it
    // opens read-only, and `reason` says why where a change was wanted.
    void takeWriteBackPlan(const diskimage::DiskLayout& layout, QString* reason);
    // The folder of the volume that holds the entry (full name), where
    // edits to it are noted; empty for the top of several volumes, which
    // no edit may touch.
    QString volumeFolderOf(const QString& fullName) const;
    // The refusal of an edit of a volume's own folder, or of the top that
    // holds the volumes; empty where the edit stays inside volumes.
    QString refusalOfVolumeEdit(const QStringList& fullNames, bool adding) const;
    void noteEdited(const QStringList& fullNames);
    QString makeWorkingPath();
    // What the model or the command makes in the working folder is adopted
    // by its record right after, and every removal there goes through it:
    // anything another put there comes out beside the folder. The path's
    // place below the folder (native bytes), empty where it is not below.
    std::string inWorkingFolder(const QString& path) const;
    void adoptInWorkingFolder(const QString& path, bool withContents);
    void removeFromWorkingFolder(const QString& path);
    // Taken back, or kept whole for the user where it holds edits that
    // were not written back.
    void releaseWorkingFolder(bool keep);
    // What attaching a working copy tells of the image it was made from:
    // the bytes its checksums were not checked over, whether parts of it
    // cannot be read, whether those kept its checksums from vouching for
    // the copy, and whether every item left out was lost with them.
    struct WorkingCopyNotes {
        quint64 uncheckedBytes = 0;
        bool damaged = false;
        bool checksumsFail = false;
        bool skippedUnreadable = false;
    };
    // `notes`, where given, is told what the working copy could not take.
    bool attachWorkingImage(const QString& workingPath, WorkingCopyNotes* notes = nullptr);
    // Whether the working copy can be written back, and the words of the
    // opening warning on what it holds.
    void judgeWorkingCopy(const WorkingCopyNotes& notes);
    // Attaches the image read-only; without contents (a browse), its files
    // may be holes of their sizes, until attachContents() before a copy.
    bool attachImage(const QString& imagePath, bool withContents, QString* reason,
                     const HCDmgToolRunner::CancelFunction& cancelled = {},
                     const HCDmgToolRunner::ProgressFunction& progress = {});
    bool attachContents(QString* reason);
    bool readMountInformation(const QVariant& attachOutput, bool byContentHint);
    // Several mount points: the one folder that holds them all.
    bool takeMountPoints(const QStringList& mountPoints);
    // The creation dates the image's catalog gives the volume's items, by
    // their paths below the volume.
    QHash<QString, qint64> catalogCreationDates() const;
    std::unique_ptr<HCListing> walkVolume();
    // The record, its full name set, with its running number and counted.
    void addToListing(HCListing& listing, std::unique_ptr<HCEntryRecord> record);
    // A read-only image whose volume our own reader reads: listed and
    // extracted straight from the image, nothing attached. False with an
    // empty reason when no reader of ours reads it or the user cancelled.
    bool openCatalog(diskimage::OpenedImage&& image, const diskimage::DiskLayout& layout,
                     const diskimage::ListingProgress& progress, QString* reason);
    // Null when `progress` answers false: the opening was cancelled, and
    // the catalog is let go.
    std::unique_ptr<HCListing> listCatalog(const diskimage::ListingProgress& progress = {});
    void extractFromCatalog(HCExtractionRun& run, const HCExtractedNodes& files);
    // The files an extraction wrote from the image's contents: should its
    // checksums fail, these may be damaged. The first few are named.
    struct ReadFromImage {
        QStringList names;
        qsizetype count = 0;
        void note(const QString& name);
    };
    // After an extraction from the catalog: the image's checksums, checked
    // once; where they fail, `files` are named. False when it was cancelled.
    bool checkImage(HCExtractionRun& run, const ReadFromImage& files);
    // The warning of an image whose checksums fail, naming `files`.
    void noteChecksumsFail(HCExtractionRun& run, ReadFromImage files);
    // The warning of the items the volume's reader left out.
    void noteSkippedItems(QStringList skipped);
    // Closing: the rebuilt files of a changed image, in the hidden folder.
    bool rebuildImage(const QString& hidden, int* count, QString* reason);
    // The image's disk with its edited volumes rebuilt in their partitions.
    bool rebuildInPlace(const QString& hidden, int* count, QString* reason);
    // The rebuilt disk `hybrid` into the image's format at `output`.
    bool convertRebuilt(const HCDmgRunResult& built, const QString& hybrid, const QString& output, int* count,
                        QString* reason);
    bool moveVolumesAfterProcessing(int count, const QString& hidden, QString* reason);
    // The file the image's name leads to, through any links: closing
    // rewrites it there and leaves the links as they are.
    QString imageTarget() const;
    // Notes what the image is as the window opens it for writing.
    void stampImage(const QString& imagePath);
    // True when the image is no longer the one the window read: closing
    // would put the working copy over another program's data.
    bool imageChangedSinceOpening() const;
    // The rebuilt files take the mode and owner the image had.
    void giveImageAttributes(const QString& hidden) const;
    // The plug-in's: the files of a new image under the first free numbered
    // name beside the items, none of them ever replacing anything.
    bool moveVolumesToFreeNames(const QString& hidden, QString* reason);
    void showCloseError(const QString& reason);
    std::function<void(const QString&)> statusLine();

    quint64 m_volumeSize = 0;
    // The files of the set as opened: a rewrite into fewer removes only
    // those, never a file that merely takes a next segment's name.
    int m_segmentCount = 1;
    QString m_format;
    QStringList m_isoFileSystems;
    bool m_encrypted = false;
    QByteArray m_password;
    QString m_shadowFile;
    // The work folder in the scratch folder that holds the working image;
    // taken back at closing.
    std::shared_ptr<VFWorkFolder> m_workingFolder;
    QString m_devEntry;
    QString m_mountPoint;
    bool m_severalVolumes = false;
    // Written back in place (see takeWriteBackPlan), each edited volume's
    // folder named to the command.
    bool m_writesInPlace = false;
    QStringList m_editedVolumes;
    QString m_attachedPath;
    bool m_contentsAttached = true;
    // The attached volume was unpacked from an image whose checksums fail.
    bool m_attachedChecksumsFail = false;
    bool m_readOnly = false;
    bool m_changed = false;
    // Made by createNewArchive: no original image lends its keys or name.
    bool m_newImage = false;
    bool m_lastEditCommitted = false;
    QString m_openWarning;
    // What the image opened for writing was: where its name leads and the
    // file found there.
    struct ImageStamp {
        QString target;
        HCFileIdentity identity;
        quint32 mode = 0;
        quint32 owner = 0;
        quint32 group = 0;
    };
    std::optional<ImageStamp> m_imageStamp;
    std::unique_ptr<diskimage::VolumeCatalog> m_catalog;
};
