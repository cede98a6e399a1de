#pragma once
// The disk model of the classic Mac archives (StuffIt, PackIt, MacBinary):
// lists them through the classic Mac engine and extracts entries with their
// resource forks, Finder information and dates. Read-only: adding, deleting
// and renaming keep the base's answers. One library base and one archive
// information for the model's life; each operation fills and frees the
// archive information.

#include "HCDiskModel.h"

#include "XadRecords.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class HCSitEntryRecord;

// The element numbers of one extraction-list value.
namespace HCSitItem {
enum : int {
    Path = 0,
    ModifDate,
    CreatDate,
    ResForkIndex,
    Leaf,
    Encrypted,
    Name,
    Size,
    FDType,
    FinderFlags,
    ResForkSize,
    Count
};
}

// What the engine's entry comment says of the Mac file: "TYPE/CREA FFFF".
struct HCSitMacInfo {
    QByteArray type;     // 4 bytes, empty without one
    QByteArray creator;  // 4 bytes, empty without one
    quint16 flags = 0;
};
// Reads only what the comment holds: a comment too short for a field gives
// none of it (flags 0).
HCSitMacInfo HCSitMacInfoFromComment(const char* comment);

class HCSitDiskModel : public HCDiskModel {
    Q_OBJECT
public:
    explicit HCSitDiskModel(HCModelDocument* document);
    ~HCSitDiskModel() override;

    // Whether the engine could be opened; a model without it lists nothing.
    bool isValid() const { return m_xmb && m_archive; }
    // Whether the engine knows the file's content (StuffIt, StuffIt 5,
    // PackIt, MacBinary), whatever the file is called.
    static bool recognizesFile(const QString& path);

    std::unique_ptr<HCListing> attributesOfFilesInArchiveOfType(const QString& typeName) override;
    void extractFiles(const HCExtractedNodes& files) override;
    // Posts the open warning of a damaged archive once.
    bool isWarningOnOpen() override;

    // The engine's progress hook.
    static uint32_t progress_func(Hook* hook, void* object, void* message);

    // A resource fork larger than this is left out with a warning: it is
    // no Mac metadata any more, and it would be held whole in memory.
    static constexpr quint64 kResourceForkLimit = quint64(64) << 20;

private:
    class Extraction;
    friend class Extraction;
    // Damaged: the archive's fork could not be read whole (m_forkError says
    // why); Failed: the item would not take it.
    enum class ForkResult { Done, Stopped, TooLarge, Damaged, Failed };
    // The entry's fork into the item's metadata.
    ForkResult restoreResourceFork(const QString& path, qint64 entry, quint64 size);
    // The fork, Finder information and date of one extracted item.
    // Too large a fork is left out and named in `leftOutForks`; the rest
    // still goes on.
    ForkResult fixResForkAndTimeForFile(const QString& path, const QVariantList& file, qint64 key,
                                        const xadFileInfo* entry, QStringList& leftOutForks);
    bool shouldStop() const;
    uint32_t progressOfEntry(uint64_t written);
    void listFilesInto(HCListing& listing);
    // One listed entry of the engine into the listing.
    HCSitEntryRecord* addRecord(const xadFileInfo* fi);
    // Reads the engine's entries from the archive (for a disk image that
    // holds archives, those archives' entries): 0 or the engine's error.
    // They are held only while a listing or an extraction needs them.
    int32_t readArchiveInfo();
    // Records from the engine's entries as it lists them, each entry freed
    // once read.
    void entryListed(const xadFileInfo* current);
    void readRestOfEntries();
    void readEntry(const xadFileInfo* fi);
    void freeReadEntries(const xadFileInfo* stop);
    static int verdictOn(const xadFileInfo* fi, void* model);
    uint8_t& stateOf(const xadFileInfo* fi);

    xadLibraryBase* m_xmb = nullptr;
    xadArchiveInfo* m_archive = nullptr;
    Hook m_progressHook{};
    // Valid while a listing makes its records.
    HCListing* m_listing = nullptr;
    enum EntryState : uint8_t { Unread, Read, Held };
    // While an open reads the engine's entries.
    struct Reading {
        std::vector<uint8_t> states;  // by entry number
        xadFileInfo* firstUnread = nullptr;
        xadFileInfo* freedUpTo = nullptr;
        std::size_t sweepsSinceTrim = 0;
        uint8_t outside = Held;
        bool whileListing = false;
        bool listed = false;
        bool freeing = true;
    } m_reading;
    // Reused from entry to entry while a listing makes its records.
    QString m_fullName;
    // Bytes of the entries written before the current one.
    quint64 m_entryStart = 0;
    int32_t m_forkError = 0;
    std::atomic<bool> m_extracting{false};
    // Why the listing stopped short, for the open warning.
    QString m_damage;
    bool m_damageShown = false;
};
