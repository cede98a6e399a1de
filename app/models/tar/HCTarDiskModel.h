#pragma once
// The disk model of the tar family (plain, gzip, bzip2 and Unix compress).
// Every operation makes its own engine handle and ends it; none stays open
// between operations. Listing folds every AppleDouble partner ("._NAME"
// beside its file or under "__MACOSX/") into the entry it belongs to. Edits
// go through the engine's private copy beside the archive, which replaces
// the archive only when it is complete.
#include "HCDiskModel.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringView>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

class HCEntryRecord;
class HCExtractionRun;
class HCSingleFileProgress;
struct HCDiskItem;
struct _tar;
struct tar_entry_place;

class HCTarDiskModel : public HCDiskModel {
    Q_OBJECT
public:
    // Items and archives larger than this are written on a second thread,
    // so that a cancel is seen while the engine works.
    static constexpr quint64 kLargeItem = 1048576;
    // No partner larger than this is read: a resource fork stays far below.
    static constexpr qint64 kPartnerLimit = qint64(64) << 20;
    static constexpr quint64 kAppleDoubleOverhead = 82;

    explicit HCTarDiskModel(HCModelDocument* document);
    ~HCTarDiskModel() override;

    // The process-wide map from engine handles to the models that drive
    // them; callbackfunc finds its model there.
    static QHash<const _tar*, HCTarDiskModel*>& activeHandles();
    static QMutex& activeHandlesLock();

    int kind() const { return m_kind; }
    void setKind(const QString& typeName) override;
    static int kindForType(const QString& typeName);

    bool areFilesAppendable() const override { return true; }
    bool areFilesDeletable() const override { return true; }
    bool createNewArchive(const QString& path) override;

    std::unique_ptr<HCListing> attributesOfFilesInArchiveOfType(const QString& typeName) override;
    // Posts the open warning of a damaged archive once.
    bool isWarningOnOpen() override;

    void extractFiles(const HCExtractedNodes& files) override;
    QString shownNameOf(const QByteArray& native) const override;
    // Names that are not UTF-8 are written under their own bytes.
    bool writesItemsUnderShownNames() const override { return m_nativeNames.isEmpty(); }
    void archiveFiles(const QStringList& fileNames, const QList<HCNewNode>& nodes,
                      const QList<VFNodePtr>& overwrittenNodes) override;
    void deleteFilesForNodes(const QList<VFNodePtr>& nodes) override;
    bool lastEditCommitted() const override { return m_editCommitted; }
    void abandonArchiving() override;

    // An add to an archive with no entries, Mac contents not kept, has
    // nothing to ask about: each item is written as the walk meets it
    // (request worker). begin answers false when the request must take the
    // usual way; archiveFiles then finishes what the walk wrote.
    bool beginAddWhileWalking();
    bool isAddingWhileWalking() const { return m_walkAdd != nullptr; }
    // The walk ends once this is false: a failure (reported by
    // archiveFiles) or a cancel. requestBytes: the request's size so far.
    bool appendWalkedItem(const HCDiskItem& item, const QByteArray& storedName, HCEntryRecord& record,
                          quint64 requestBytes);
    bool isAddWhileWalkingStopped() const { return m_walkAdd && m_walkAdd->failed; }

    static QString stringForMode(unsigned int mode);

    // The folder of the engine's scratch files (partners on their way): the
    // application's, and the one of this model's document.
    static QString temporaryFolder();
    QString scratchFolder() const;

    // Asked when a compressed file holds no tar archive: true decompresses.
    // Tests replace it.
    using DecompressQuestion = std::function<bool(const QString& fileName)>;
    static DecompressQuestion& decompressQuestion();

    // The plain stream of a compressed archive as its listing decoded it,
    // kept while the archive stays as it was and the stream is not too
    // large: reading it again needs no decoding. The path and filter kind
    // to read the archive's entries from: that copy, or the archive.
    static constexpr qint64 kPlainCopyLimit = qint64(256) << 20;
    QByteArray readablePath(int* kind) const;
    // A name component on its way to disk (in UTF-8): the archive's own bytes where they are not
    // UTF-8, else the name itself.
    QByteArray nativeName(const QByteArray& name) const;

    // Engine progress, from whichever thread is inside the engine; a cancel
    // or close of the document reaches the engine here.
    void engineProgress(_tar* handle, qint64 bytesDone);

    // Single files. Main thread: shows the panel and compresses each file
    // into the folder on a thread of its own (`compress`).
    void compressFiles(const QStringList& files, const QString& destination) override;
    void compress(const QStringList& paths, const QString& folder);
    // Main thread, while the document opens a compressed file that holds no
    // archive: asks for a folder once the opening is over, then shows the
    // panel and decompresses on a thread of its own. Either job closes the
    // panel and the document when it ends.
    void decompressFile() override;
    // `decoded`: a descriptor of the file's decoded data, or -1.
    void decompressFileToDestination(const QString& folder, int decoded);
    // What the opening decoded from this gzip file (still the file it was),
    // handed over with its descriptor, or -1: its decompression makes the
    // output of it, so the document reads the file itself from then on.
    int takeDecodedGzipCopy();
    // Main thread: the panel's text and bar.
    void updateCompressText(const QString& text);
    void updateDecompressPanelText(const QString& text);
    void updateCompressProgressBar(double percent);
    // The panel's Cancel: sets the document's cancelling flag.
    void cancelAction(QObject* sender);
    HCSingleFileProgress* decompressPanel() const;

    // The destination of a decompression, asked for the file's name: a
    // folder, or empty when the user cancels. Tests replace it.
    using DestinationQuestion = std::function<QString(const QString& fileName)>;
    static DestinationQuestion& decompressDestinationQuestion();
    // The alerts of single files (title, text), shown while the job waits.
    // Tests replace it.
    using SingleFileAlert = std::function<void(const QString& title, const QString& text)>;
    static SingleFileAlert& singleFileAlert();
    // The plug-in's single-file jobs: each file compressed beside itself
    // under a free name; the document's file decompressed into the folder,
    // each later bzip2 stream into a file of its own.
    void compressFilesBesideThemselves(const QStringList& paths);
    void decompressTo(const QString& folder) override;
    // How often a listing tells the document how far it has come in the
    // file: 0.1 s. Tests set 0 for every entry.
    static std::chrono::milliseconds& listingProgressInterval();

protected:
    // The listing of an open handle; nullptr on a failure that ends it.
    std::unique_ptr<HCListing> attributesOfFilesInTar(_tar* handle);

private:
    class Extraction;
    friend class Extraction;
    // Opening: an empty file lists as an empty archive.
    std::unique_ptr<HCListing> listEmptyFile(const struct stat& st);
    // The unnamed file that keeps the plain stream of a compressed archive as the listing
    // decodes it, handed to the engine; -1 when none is kept.
    int openPlainCopy(_tar* handle, const QByteArray& native, const struct stat& st);
    // What reading the archive found besides its entries, once they are listed.
    struct ListingRead {
        bool damaged = false;
        qint64 skipped = 0;
        std::vector<std::string> skippedNames;
        bool headerSeen = false;
        bool leadSkipped = false;
        int64_t leadBytes = 0;
        bool zerosToTheEnd = true;
        bool streamCut = false;
        int64_t checked = 0;  // how far the plain stream is proven whole
    };
    // Also looks past the end of a listed archive.
    ListingRead readBesideEntries(_tar* handle, bool listed);
    // Whether the listing opens the document, with the warning it needs, or (nullptr) it does not.
    std::unique_ptr<HCListing> judgeListing(std::unique_ptr<HCListing> listing, const ListingRead& read,
                                            const QString& fileName, const QString& path, const QString& suspects);
    void noteListingDamage(const ListingRead& read, const QString& fileName, const QString& leadText,
                           const QString& suspects);
    // Listing, entry by entry: a partner folds into its item's record, now or when it comes; any
    // other entry gets a record (answered, nullptr for the root folder).
    struct ListingState;
    void listPartner(_tar* handle, QByteArrayView stored, const QString& path, qint64 index, ListingState& state);
    HCEntryRecord* listRecord(_tar* handle, QByteArrayView stored, const QString& path, QStringView component,
                              qint64 index, ListingState& state);
    void listOrphanPartners(ListingState& state);
    // Runs one engine call: on a second thread when `large`, watching the
    // document's flags every 0.3 s; a cancel stops the engine and waits for
    // it. Answers the call's result, or nullopt when a cancel stopped it,
    // here or from the engine's progress.
    std::optional<int> runEngineCall(_tar* handle, bool large, const std::function<int()>& call);
    // Puts a handle in activeHandles for the life of a scope, unless it is
    // there already.
    class ActiveHandle {
    public:
        ActiveHandle(_tar* handle, HCTarDiskModel* model);
        ~ActiveHandle();
        ActiveHandle(const ActiveHandle&) = delete;
        ActiveHandle& operator=(const ActiveHandle&) = delete;

    private:
        _tar* m_handle;
        bool m_inserted = false;
    };
    // Appends the new items, each with its AppleDouble partner when Mac data
    // is kept, numbering them from `index` on.
    struct AppendFailure {
        bool cancelled = false;
        QString failedPath;  // the item that could not be added
        bool partner = false;  // its partner, not its data, failed
        int error = 0;
    };
    // Gives a folder's record the name the engine stored for the entry the handle just wrote
    // (without its "/" when only that fits the header); that name.
    static QByteArrayView keepStoredName(_tar* handle, HCEntryRecord& record);
    AppendFailure appendNewItems(_tar* handle, const QStringList& fileNames, const QList<HCNewNode>& nodes,
                                 bool preserveMac, qint64& index, qint64& fileCount, qint64& folderCount);
    // Writes the items into a new archive in a hidden folder beside the
    // document's file, then moves it beside under a free name.
    void archiveFilesIntoNewArchive(const QStringList& fileNames, const QList<HCNewNode>& nodes);
    int singleFilePreferenceLevel() const;
    void showSingleFileProgress(quint64 done);
    // The entries a committed edit left out, as the engine names them: the
    // entries kept move down over them in the tree, and the counts follow,
    // without the archive being read again. Answers how many were left out.
    qint64 followDroppedEntries(_tar* handle);
    void forgetPlainCopy();
    // A stored path as the tree shows it, in `out`'s own room. A name component that is not
    // UTF-8 is given a text of its own that no other component of the archive has, and its
    // bytes are kept for the extraction (m_nativeNames).
    void assignStoredPath(QString& out, QByteArrayView stored);
    // After a compressed stream failed its check: reads the archive again up to the damage and
    // sets m_suspectFrom; the names of the entries whose data lies past `checked` (the plain
    // bytes the check proved), as the warning gives them, or empty when none has data there.
    QString findSuspectEntries(const QByteArray& archive, int64_t checked);
    // Opens a handle for a rewrite with the settings every edit shares.
    _tar* openForEdit(int mode, int level, bool* failedReset);
    // Tells the engine which entries hard links name, from the listing.
    void handLinkTargets(_tar* handle) const;
    // The level of the kind from the preferences; -1 leaves the engine's.
    int preferredLevel() const;
    // Ends an edit without touching the archive.
    void discardEdit(_tar* handle);
    // The entries that leaving out some nodes drops (each node's entry and its partner's),
    // by name and, where the listing knows them, by place.
    struct PlannedDrop {
        std::vector<QByteArray> names;
        std::vector<const char*> pointers;
        std::vector<tar_entry_place> places;
        qint64 placesEnd = 0;  // where the end blocks begin
        bool byPlace = false;  // the places are known and the engine took them
    };
    void planDrop(const QList<VFNodePtr>& nodes, PlannedDrop& plan) const;
    // Starts the rewrite and leaves the planned entries out: by place when it can, so that no
    // kept header is read again, else by name. The engine's result.
    static int runDrop(_tar* handle, PlannedDrop& plan);
    // Where the entries an add wrote begin, in bytes from where the first began, with a hash
    // of each stored name; where they end, and where the archive's file ends after them.
    struct AppendedPlaces {
        std::vector<int64_t> starts;
        std::vector<quint32> nameHashes;
        int64_t end = 0;
        int64_t fileEnd = 0;
    };
    // After a committed edit: the places move as the copy moved the entries, and those of the
    // entries added after them (up to `entries` in all) are taken from `appended` when the add
    // noted them, else read from the new archive's tail; they are forgotten when the copy was
    // made by name.
    void followPlaces(const PlannedDrop& plan, qint64 entries, const AppendedPlaces* appended = nullptr);
    // A request's last progress: all done, "bytes of bytes".
    void showProgressComplete(quint64 bytes);
    void forgetPlaces();
    static quint32 storedNameHash(QByteArrayView stored);
    // An add written as the walk meets the items: the engine's copy, held
    // registered for progress, and what was written into it.
    struct WalkAdd {
        _tar* handle = nullptr;
        std::optional<ActiveHandle> active;
        PlannedDrop plan;  // nothing to drop; the places of what is appended follow it
        int64_t writtenAtStart = 0;  // by the handle, when the first entry began
        AppendedPlaces appended;
        QByteArray archive;
        bool wasEmpty = false;
        qint64 index = 0;
        qint64 files = 0;
        qint64 folders = 0;
        qint64 lastStatus = -1;
        bool failed = false;
        int error = 0;
        QString failedPath;
    };
    void finishAddWhileWalking();
    void undoAddWhileWalking();
    std::unique_ptr<WalkAdd> m_walkAdd;

    void makeSingleFilePanel(bool determinate);
    void alertFromJob(const QString& title, const QString& text);
    // The last step of a single-file job, from its thread: the panel and the
    // document close on the main thread.
    void endSingleFileJob();
    void closeSingleFileDocument();
    bool isSingleFileJobCancelled() const;
    int singleFileLevel() const;

    int m_kind = 0;
    // The panel of the running single-file job, valid while its object lives.
    HCSingleFileProgress* m_decompressPanel = nullptr;
    QPointer<QObject> m_decompressPanelObject;
    std::thread m_job;
    std::atomic<bool> m_jobRunning{false};
    std::atomic<bool> m_abandonJob{false};
    int m_singleFileLevel = 0;
    QString m_damage;            // what was read damaged; the archive cannot be changed then
    bool m_joinedAfterEnd = false;  // another archive follows the end: no change may drop it
    QString m_afterEndRefusal;   // why a change was refused for other data after the end
    QStringList m_openNotes;     // what else the warning after opening says
    QStringList m_unplaced;      // the first entries named as the root folder that are no folder
    qsizetype m_unplacedCount = 0;  // and how many there are
    bool m_damageShown = false;
    // The first entry (by index) whose data a failed check of the compressed stream leaves in
    // doubt: it and every later entry with data may hold damaged bytes. -1 when none.
    qint64 m_suspectFrom = -1;
    // The texts given to name components that are not UTF-8, as UTF-8, with their bytes; the
    // UTF-8 components that such a text could coincide with; and whether one did, after its
    // text was given (the listing is then made again, knowing them all).
    QHash<QByteArray, QByteArray> m_nativeNames;
    QSet<QString> m_plainLookalikes;
    bool m_namesClash = false;
    std::atomic<bool> m_editCommitted{false};
    // The paths that hard-link entries of the archive name: an edit hands
    // them to the engine, which then reads the archive once.
    std::set<std::string> m_linkTargets;
    bool m_linkTargetsKnown = false;  // the set covers every entry of the archive
    int m_plainCopy = -1;
    bool m_plainCopyHoldsStream = false;  // all the stream decodes to, not only the archive
    struct stat m_plainCopyOf {};  // the archive as it was when copied
    // Where each entry of a plain archive begins, in blocks, by index, and where its end blocks
    // begin, for the archive as it stood (m_placesOf) when listed or last edited here. Known
    // only when the entries lie back to back. A hash of each entry's stored name beside it
    // tells whether a dropped name is stored more than once (then every copy goes, by name).
    std::vector<quint32> m_entryStarts;
    std::vector<quint32> m_entryNameHashes;
    qint64 m_entriesEnd = 0;
    bool m_placesKnown = false;
    struct stat m_placesOf {};
};

// The engine's progress callback.
void callbackfunc(_tar* handle, int64_t bytesDone);
