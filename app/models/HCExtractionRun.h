#pragma once
// One extraction by a disk model, whatever the family: the one layer every
// item of every family is written through. The request has chosen the
// folder the run writes below (its hidden folder, or the destination itself)
// and holds the destination that makes every item there (VFDestination: one
// path rule, one link rule, one record of what the run made). The run checks
// what every family checks before it writes, makes each item a family hands
// it, sets what comes after (dates, modes, Mac metadata) through the run's
// own items only, and gives every entry of the work list one outcome. A
// family's extractFiles reads its entries, hands each over, and ends the run
// in one of three ways:
// - finish(): what came out stays (the request puts it in place) and one
//   warning after the request names the rest, grouped by reason, by their
//   names in the archive;
// - fail(): an error that no later entry escapes (a full disk, the
//   destination gone): it is told, and nothing of the run is put in place;
// - stop(): the user cancelled; nothing is put in place, nothing is said.

#include "VFDestination.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariantList>

#include <array>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class HCDiskModel;
class HCExtractedNodes;
struct HCExtractedEntry;

// The names of an item's path below the run's folder, as the system gets them.
using HCItemParts = VFDestination::Parts;

// What became of one entry. Every reason but Extracted and WithoutMacContents
// leaves the entry out; WithoutMacContents keeps it without its resource fork
// or Finder information.
enum class HCEntryOutcome {
    Extracted,
    Outside,            // its path or its link's target leads out of the destination
    ThroughLink,        // its path goes through a symbolic link
    TooDeep,            // deeper or longer than the system can open
    ForbiddenName,      // a name the system cannot take
    Damaged,            // the archive is damaged or cut short there
    Locked,             // encrypted, without the right password
    Undecryptable,      // encrypted in a way nothing here decrypts, whatever the password
    MissingVolume,      // it lies in a volume that is not there
    Failed,             // the system refused it; the cause goes with it
    WithoutMacContents,
};

// What a folder entry gets once everything inside it is out: its mode and
// times would be undone, or refuse, by what is written into it.
struct HCFolderLater {
    std::optional<mode_t> mode;
    std::optional<std::array<struct timespec, 2>> times;
    // Finder information (32 bytes) to set, where the archive gives some.
    QByteArray finderInfo;
    // A family's own step for it, with the path that reaches it; false when
    // its Mac contents did not come out, which the warning says with this cause.
    std::function<bool(const QString& path)> metadata;
    QString withoutMetadata;
};

class HCExtractionRun {
public:
    explicit HCExtractionRun(HCDiskModel& model);
    // A run still going ends as stopped.
    ~HCExtractionRun();
    HCExtractionRun(const HCExtractionRun&) = delete;
    HCExtractionRun& operator=(const HCExtractionRun&) = delete;

    // Whether begin() checks the free space, or the family does once it
    // knows what its entries really hold (requireFreeSpace).
    enum class SpaceCheck { Now, Later };
    // The checks before anything is written: enough free space for what the
    // run writes (the entries' sizes less the holes of sparse files), a list
    // that is not empty, no stop asked for, the folder open. False when the
    // run must not start; the user was told where there is something to
    // tell, and the document is cancelled where nothing may be put in place.
    bool begin(const HCExtractedNodes& files, SpaceCheck spaceCheck = SpaceCheck::Now);
    // The space check for `bytes` to write, before the first of them is:
    // false when they do not fit, the run failed and the user told.
    bool requireFreeSpace(quint64 bytes);

    VFDestination& destination() { return *m_destination; }
    const QString& root() const { return m_root; }
    // Whether the document is closing or cancelling.
    bool shouldStop() const;
    // Whether fail() or stop() ended it.
    bool hasEnded() const { return m_ended; }

    // Takes the entry's path on disk apart below the run's folder. A path
    // that cannot be used gives the entry its outcome, and the answer is false.
    bool place(QStringView path, const QString& name, HCItemParts* parts);
    // The same without an outcome: false where the path cannot be used.
    bool placeQuietly(QStringView path, HCItemParts* parts) const;
    // An entry of the work list, placed from the bytes the list keeps where
    // it can; `name` gives it its outcome.
    bool placeEntry(const HCExtractedNodes& files, const HCExtractedEntry& entry, const QString& name, HCItemParts* parts);
    // A folder the archive only implies: made where it can be; what cannot
    // be made of it shows in the entries below it.
    void impliedFolder(QStringView path);

    // The steps below answer false where the item was not made: its outcome
    // is noted, or the run ended (hasEnded()).
    // A folder entry, made or the run's own already; `later` comes once
    // every entry is out, deepest first.
    bool makeFolder(const HCItemParts& parts, const QString& name, HCFolderLater later = {});
    // A symbolic link, given `times` (accessed, modified) when not null; a
    // target that could lead out is refused.
    bool makeLink(const HCItemParts& parts, const QByteArray& target, const QString& name,
                  const struct timespec* times = nullptr);
    // A hard link to an item this run made, at `target`.
    bool makeHardLink(const HCItemParts& parts, const HCItemParts& target, const QString& name);
    // Makes the entry's item with `make`: it makes the item new (O_EXCL and
    // the like) in the folder given and answers 0 or the system's error
    // (EEXIST where the name is taken). A name that another took meanwhile,
    // at any depth, sends the item aside. Answers what `make` answered last,
    // or -1 where the folder could not be had (the entry's outcome noted, or
    // the run failed). An error of `make` is the caller's to judge. With
    // `withSidecar`, an AppleDouble file "._NAME" that `make` writes beside
    // the item is the run's own too.
    int makeItem(const HCItemParts& parts, const QString& name, const std::function<int(int folder, const char* name)>& make,
                 bool withSidecar = false);
    // The item made goes again, its entry having failed.
    void removeItem(const HCItemParts& parts) { m_destination->removeMade(parts); }
    // Whether the item there is still the run's own.
    bool ownsItem(const HCItemParts& parts);
    // Its modification date (the access date is left as it is).
    bool setDate(const HCItemParts& parts, qint64 seconds);
    bool setTimes(const HCItemParts& parts, const struct timespec times[2]);
    // Mac metadata from an AppleDouble header onto the item; never onto a
    // link, which would carry it to its target.
    bool applyAppleDouble(const HCItemParts& parts, const QByteArray& header);
    // Runs `write` on a path that reaches the item through its folder held
    // open, to set its Mac metadata:
    // an AppleDouble file that it makes beside the item is the run's own.
    // False where the item is not the run's own or `write` failed.
    bool withMetadata(const HCItemParts& parts, const std::function<bool(const QString& path)>& write);
    // Where the run placed the item of a path in the work list: below the
    // folder aside where a name on its way went there.
    QString placedPath(const QString& path) const;

    void extracted() { ++m_extracted; }
    qsizetype extractedCount() const { return m_extracted; }
    // The entry's outcome; an entry is named once, under its first reason.
    void note(const QString& name, HCEntryOutcome outcome, const QString& cause = {});
    // The outcome of an entry the run never reached, known by its key in the
    // work list only; its name is looked up in the tree when the run ends.
    void noteUnreached(qint64 key, HCEntryOutcome outcome);
    // A word on the archive as a whole, given before the names: entries that
    // a damaged listing never reached have no names to give.
    void noteArchive(const QString& paragraph) { m_archiveNotes << paragraph; }
    // A system error while the entry was written: the run fails when no
    // later entry would escape it (answer false), else the entry's outcome
    // follows from it (a name too long, a name refused, any other cause).
    bool systemError(const QString& name, int error);
    // What a step's result means for the entry: true when done, else its
    // outcome is noted (or the run failed).
    bool judge(VFDestination::Result result, const QString& name, int error);
    // Fails the run on a system error while the entry was written, whatever the error.
    void failOn(const QString& name, int error);
    // Errors that end the run: the disk or the quota full, a read-only or
    // failing volume, no memory or descriptors left.
    static bool endsTheRun(int error);

    void fail(const QString& message);
    void stop();
    // The folders' later steps, full progress, the held-back status line
    // dropped, and the warning handed to the request, which shows it once
    // the items are in place.
    void finish();

    // The warning of the entries not extracted whole; empty when there are none.
    QString warning() const;
    // A name as a warning shows it: very long ones keep their two ends.
    static QString shownName(const QString& name);
    // Mac metadata from an AppleDouble header onto the item at a path
    // (withMetadata()); never onto a link.
    static bool applyAppleDoubleAt(const QString& path, const QByteArray& data);

private:
    struct WaitingFolder {
        HCItemParts parts;
        QString name;
        HCFolderLater later;
    };
    void end();
    bool destinationGone() const;
    // What the path rule's answer means for the entry: true where it is inside.
    bool judgePlacement(VFPathRule::Placement placement, const QString& name);
    void finishFolders();

    HCDiskModel& m_model;
    QString m_root;
    std::unique_ptr<VFDestination> m_ownDestination;
    VFDestination* m_destination = nullptr;
    bool m_started = false;
    bool m_ended = false;
    qsizetype m_extracted = 0;
    std::vector<WaitingFolder> m_waitingFolders;
    // Per reason, the names with their causes, in the order met.
    std::array<QStringList, size_t(HCEntryOutcome::WithoutMacContents) + 1> m_named;
    QSet<QString> m_namedOnce;
    QStringList m_archiveNotes;
    std::map<qint64, HCEntryOutcome> m_unreached;
};
