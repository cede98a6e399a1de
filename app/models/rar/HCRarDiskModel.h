#pragma once
// The disk model of RAR and comic-book RAR archives, read only. Every
// engine command is one synchronous run of the RAR engine adapter on the
// calling thread; the adapter reports through callback_func. Listing folds
// the AppleDouble partners ("._NAME" beside the file or under "__MACOSX/")
// into their files and reads the Finder information of all of them in one
// more run; extraction runs once per folder of the selection and once for
// the partners.

#include "HCDiskModel.h"
#include "HCRarExtraction.h"
#include "RarExitCode.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>
#include <utility>

class HCEntryRecord;
class HCExtractionRun;
class VFDestination;

namespace rar {
enum class RarEntryView;
struct RAROptions;
struct RarEntryFailure;
struct SenseHeader;
}

// One engine run: the arguments after the program name, and entry names
// that the engine matches as they are (never as masks), with or without
// everything below them; where the run writes straight into the
// extraction, the destination every item is made through. A run of the
// selection writes only what the listing shows: what a folder holds beyond
// that (partners, paths too deep to extract, entries that another at their
// path keeps out of view) stays out of it.
struct HCRarRun {
    QList<QByteArray> arguments;
    QList<std::pair<QByteArray, bool>> literalNames;
    VFDestination* destination = nullptr;
    bool onlyWhatIsShown = false;
};

class HCRarDiskModel : public HCDiskModel {
    Q_OBJECT
public:
    explicit HCRarDiskModel(HCModelDocument* document);
    ~HCRarDiskModel() override;

    std::unique_ptr<HCListing> attributesOfFilesInArchiveOfType(const QString& typeName) override;
    void extractFiles(const HCExtractedNodes& files) override;
    bool isWarningOnOpen() override;

    // The hook's handlers; callback_func calls them on the thread of the run.
    void newEntryCallback(const rar::SenseHeader* header);
    void entryCommentCallback(const rar::SenseHeader* header);
    int progressCallback(unsigned long long bytes);
    int creatingItemCallback(const char* path);
    int previousVolumeCallback(const char* name);
    // Message 2: which is 1 for an entry (name given), 2 for the archive's headers.
    // The answer goes into the run's options.
    int passwordCallback(unsigned long long which, const char* name, rar::RAROptions* options);
    void entryFailedCallback(const rar::RarEntryFailure* failure);

    void setPasswordDecision(int decision) override;

    // The partner records of the last listing: partner key -> record.
    struct PartnerRecord {
        quint64 packed = 0;
        quint64 size = 0;
        qint64 index = 0;
        QString name;
        bool encrypted = false;
    };

protected:
    // Runs the engine once; tests put a double of the adapter here. Sets
    // *headersEncrypted when the engine found the archive's headers
    // encrypted.
    virtual rar::RarExitCode runEngine(const HCRarRun& run, bool* headersEncrypted);

private:
    QByteArray archivePath() const;
    // Reads the Finder information of every unencrypted partner in one run;
    // a partner that cannot be read leaves its file without a type.
    void readPartnerFinderInfo(HCListing& listing);
    // One extraction into `root`, every expected item given its outcome;
    // false when the run ended early.
    bool extractInto(HCExtractionRun& run, const QString& root, const HCRarExtraction& extraction);
    bool runSelections(HCExtractionRun& run, const QString& root, const HCRarExtraction& extraction,
                       QSet<QString>* notFound);
    // One engine run for the selections of one folder of the archive:
    // straight into `root`, or into a folder of the run's own from which
    // each selection moves to its place. False when the run ended.
    bool runFolder(HCExtractionRun& run, const QString& root, const HCRarExtraction& extraction,
                   const QString& folder, const QList<qsizetype>& members, bool inPlace, QSet<QString>* notFound);
    bool placeSelections(HCExtractionRun& run, const QString& root, const HCRarExtraction& extraction,
                         const QList<qsizetype>& members, const std::string& own, rar::RarExitCode code,
                         QSet<QString>* notFound);
    void applyPartners(HCExtractionRun& run, const QString& root, const HCRarExtraction& extraction);
    // Entries a wrong password kept out: the user is asked again, and they
    // are extracted again with the new password, until they come out or the
    // user leaves them; false when the run ended.
    bool retryLockedEntries(HCExtractionRun& run, const QString& root, const HCRarExtraction& extraction);
    enum class PasswordAnswer { Go, Leave, Stop };
    // Asks for an entry's password and waits (worker thread): Go with the
    // document's password, Leave the encrypted entries out, or Stop.
    PasswordAnswer askEntryPassword(const QString& entry, bool afterWrongPassword);
    // The outcome of each entry the runs reported as failed; false when one
    // of them ended the run.
    bool noteEntryFailures(HCExtractionRun& run, const HCRarExtraction& extraction);

    // Keeps an entry's attributes text on its record.
    void setAttributesText(HCEntryRecord& record, const char* text, bool folder);
    // How the listing shows an entry the selection's runs reach: they write
    // what it shows and nothing else.
    rar::RarEntryView entryView(const std::string& name, bool folder);

    std::unique_ptr<HCListing> m_fileAttributes;
    // The hashes of the keys listed so far, until one comes again: from
    // then on each key is looked up in the listing.
    QSet<size_t> m_listedKeyHashes;
    bool m_lookUpKeys = false;
    // The last attributes text that was not a plain mode, and its text.
    QByteArray m_lastAttributes;
    QString m_lastAttributesText;
    QHash<QString, PartnerRecord> m_resForkAttributes;
    QString m_keyForComment;
    // Each path the archive lists both as a file and as a folder, and
    // whether the one shown, the later, is the folder.
    QHash<QString, bool> m_kindShown;
    // Extraction: what hangs below a selected file's name, and the entries
    // out of view that the runs kept out, with why, named afterwards.
    QSet<QString> m_belowFiles;
    QList<std::pair<QString, QString>> m_keptOutOfView;
    // What the listing found wanting (comments it could not read), for the
    // warning after opening; told once.
    QStringList m_openNotes;
    bool m_openNotesShown = false;
    // The first files named as the archive's top folder, which have no
    // place to go, and how many there are.
    QStringList m_unplaced;
    qsizetype m_unplacedCount = 0;
    // Extraction: the folder in the archive of the running selection, the
    // folder the engine writes into, and the item reported last.
    QString m_pathInArchive;
    QString m_destination;
    QString m_currentExtracted;
    QString m_extractingText;
    // The items a run writing in place reported, relative to its folder:
    // most need no look on disk afterwards.
    QSet<QString> m_madeItems;
    bool m_recordMadeItems = false;
    // Every file entry of the archive became an entry of the tree: no
    // partner, nothing under "__MACOSX", no name without a character of its
    // own, and no other volume of a set that the extraction reads too.
    bool m_everyEntryListed = true;
    // The last selection run wrote the whole archive without a failure.
    bool m_wroteEverything = false;
    // Entries passed over because they begin in an earlier volume.
    QStringList m_skippedNames;
    // The archive's password as the document stores it (UTF-16), once one was given;
    // forgotten after it proved wrong.
    QByteArray m_globalPassword;
    std::atomic<int> m_passwordDecision{1};
    // The user chose to leave this extraction's encrypted entries out.
    bool m_leaveLocked = false;
    // Entries a run reported as not made, with the engine's reason and detail.
    struct NotMade {
        QString name;
        int reason = 0;
        QString detail;
    };
    QList<NotMade> m_notMade;
};
