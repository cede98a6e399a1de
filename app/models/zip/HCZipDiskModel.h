#pragma once
// The disk model of the ZIP family. It owns one engine object for the
// document's life and opens and closes it within each operation. Listing
// folds every AppleDouble partner ("._NAME" beside its file or under
// "__MACOSX/") into the entry it belongs to.

#include "HCDiskModel.h"
#include "HCFileIdentity.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

class CZipArchive;
class CZipException;
class VFWorkFolder;

// What an edit removes: nodes (deleting, adding) or entry indexes (renaming).
using HCZipDeletedItem = std::variant<VFNodePtr, qint64>;

class HCZipDiskModel : public HCDiskModel {
    Q_OBJECT
public:
    explicit HCZipDiskModel(HCModelDocument* document);
    ~HCZipDiskModel() override;

    CZipArchive* archive() const { return m_archive.get(); }
    // 0 for an archive in one file; for a split one, the size of its first
    // volume (the archive's name with the extension "z01").
    quint64 volumeSize() const { return m_volumeSize; }
    bool isSegmentedArchive() const { return m_volumeSize != 0; }

    bool areFilesAppendable() const override;
    bool areFilesDeletable() const override;
    bool areFilesRenamable() const override;

    std::unique_ptr<HCListing> attributesOfFilesInArchiveOfType(const QString& typeName) override;
    // Once: names the entries the listing found unreadable (their data
    // overlaps, or a method Halcyon cannot decompress) and a Zip64 end
    // record read around.
    bool isWarningOnOpen() override;
    // Worker thread: re-reads every entry's index into the existing nodes
    // after a rewrite.
    void reindexNodes() override;

    // Extraction and passwords.
    void extractFiles(const HCExtractedNodes& files) override;
    // The data of an AppleDouble partner, checked whole. Throws CZipException.
    QByteArray readPartnerData(qint64 partner);
    // After a wrong password the question says so first.
    void askPasswordForFile(const QString& entryName, bool afterWrongPassword = false);
    void setPasswordDecision(int decision) override;
    int passwordDecision() const { return m_passwordDecision; }

    // Creating and adding.
    bool createNewArchive(const QString& path) override;
    void archiveFiles(const QStringList& fileNames, const QList<HCNewNode>& nodes,
                      const QList<VFNodePtr>& overwrittenNodes) override;

    // Deleting, renaming and undoing a failed edit. An edit never touches
    // the archive until it is complete: the engine writes a private copy
    // beside the archive, a split archive is written anew as volumes in a
    // hidden folder beside it; undoing drops them.
    void deleteFilesForNodes(const QList<VFNodePtr>& nodes) override;
    void renameFiles(const HCRenamedFiles& files) override;
    // Opens the archive for an edit that leaves out the listed entries and
    // their partners. Throws CZipException.
    virtual void openAndPreserveArchiveWithDeletedNodes(const QList<HCZipDeletedItem>& items);
    // The edited archive replaces the original. Throws CZipException; the
    // original then stays as it was.
    virtual void commitEdit();
    // Drops an edit that is not committed. Never throws.
    void rebuildArchive();
    // Drops the edit after a failure: a stop leaves the document cancelling,
    // anything else is reported with the message.
    void dropFailedEdit(int cause, const QString& message);
    // "Cannot open archive ... for modifying" with what the cause means.
    QString cannotModifyText(int cause, int systemError = 0) const;
    QString cannotModifyText(const CZipException& e) const;
    // The edit was made but could not replace the archive, with why.
    QString cannotSaveText(const CZipException& e) const;
    // Puts the new volumes of a split archive in place of the old ones, all
    // or none. Throws CZipException on a failed move; the old set then
    // stands as it was.
    void moveVolumesAfterProcessing();
    // The rename that moves volumes (::rename); tests make it fail.
    using RenameFunction = int (*)(const char*, const char*);
    static RenameFunction& renameFunction();
    bool lastEditCommitted() const override { return m_editCommitted; }
    // The hidden folder an edit writes a split archive anew in (the plug-in:
    // every new archive); empty when there is none.
    QString tempFolder() const;
    VFWorkFolder* workFolder() const { return m_workFolder.get(); }
    void setWorkFolder(std::shared_ptr<VFWorkFolder> folder);
    // The volumes the engine wrote into the work folder so far are the
    // edit's own: only they go with it.
    void adoptWrittenVolumes();
    // The volume size of a new archive: the number times the unit of the
    // settings' menu (26950 KB, 26952 GB, any other MB).
    static quint64 volumeSizeFor(qint64 number, int unitTag);
    // What an add takes from the document's file parameters.
    struct AddParameters;

protected:
    void setVolumeSize(quint64 size) { m_volumeSize = size; }
    void setEditCommitted(bool committed) { m_editCommitted = committed; }
    // Opens the archive read-only, split volumes included; to walk, its
    // directory is left to be read one header at a time where it can be.
    void openForReading(bool toWalk = false);
    // The message of an entry that could not be archived, with its cause's
    // code and what it means; the plug-in's job view gives the name without quotes.
    QString archivingError(const QString& name, const CZipException& e) const;

private:
    // Opens the archive to be listed, noting the file and its volumes.
    void openForListing();
    // One new member of an add, with its Mac partner when it has one.
    void addNewItem(const HCNewNode& newNode, const QString& path, const AddParameters& parameters);
    // Writes the item's partner, if its Mac data makes one; its packed size
    // (0 for none).
    quint64 addPartner(const HCNewNode& newNode, const QString& path, int level);

    std::unique_ptr<CZipArchive> m_archive;
    std::atomic<int> m_passwordDecision{0};
    quint64 m_volumeSize = 0;
    // The first volume of a split archive, when the listing found it missing.
    QByteArray m_missingFirstVolume;
    std::shared_ptr<VFWorkFolder> m_workFolder;
    qint64 m_adoptedVolumes = 0;
    std::atomic<bool> m_editCommitted{false};
    QString m_openWarning;
    bool m_openWarningShown = false;

    // What the last delete or rename did to the order of the entries: the
    // left-out ones (sorted) and those put back at the end (in their order),
    // so the nodes follow without the archive being read again.
    struct IndexShift {
        bool valid = false;
        std::vector<qint64> removed;
        std::vector<qint64> appended;
        qint64 removedFiles = 0;
        qint64 removedFolders = 0;
        // Other entries of a name left out, gone with it.
        qint64 sameNameFiles = 0;
        qint64 sameNameFolders = 0;
    };
    IndexShift m_indexShift;
    // The entry's index after the edit; -1 for one that is gone.
    qint64 shiftedIndex(qint64 index) const;
    void applyIndexShift();

    // The archive file whose entries the nodes' indexes count: noted before
    // it is listed and after each edit of ours. An edit of an archive that
    // another program changed or replaced since then would take out or
    // rename other entries than the ones chosen; it is refused.
    std::optional<HCFileIdentity> m_listedFile;
    void noteListedFile();
    // Throws CZipException when the archive is no longer the one listed.
    void checkListedFile() const;
};
