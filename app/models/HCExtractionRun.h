#pragma once
// One extraction by a disk model, whatever the family. The request has made
// the staging folder; the run checks what every family checks before it
// writes, keeps what it writes inside that folder, and gives every entry of
// the work list one outcome. A family's extractFiles makes a run, tells it
// what became of each entry, and ends it in one of three ways:
// - finish(): what came out stays (the request moves it into place) and one
//   warning after the request names the rest, grouped by reason, by their
//   names in the archive;
// - fail(): an error that no later entry escapes (a full disk, the
//   destination gone): it is told, and nothing of the run is put in place;
// - stop(): the user cancelled; nothing is put in place, nothing is said.

#include "HCSafeDestination.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <array>
#include <ctime>
#include <functional>
#include <map>

class HCDiskModel;
class HCExtractedNodes;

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
    // that is not empty, no stop asked for, the staging folder open. False
    // when the run must not start; the user was told where there is
    // something to tell, and the document is cancelled where nothing may be
    // put in place.
    bool begin(const HCExtractedNodes& files, SpaceCheck spaceCheck = SpaceCheck::Now);
    // The space check for `bytes` to write, before the first of them is:
    // false when they do not fit, the run failed and the user told.
    bool requireFreeSpace(quint64 bytes);

    HCSafeDestination& destination() { return m_destination; }
    const QString& root() const { return m_destination.root(); }
    // Whether the document is closing or cancelling.
    bool shouldStop() const;
    // Whether fail() or stop() ended it.
    bool hasEnded() const { return m_ended; }

    // Takes the entry's path apart below the staging folder. A path that
    // cannot be used gives the entry its outcome, and the answer is false.
    bool place(QStringView path, const QString& name, QList<QByteArray>* parts);
    // The folder of the first `count` parts, made where missing. False when
    // the entry cannot go there: its outcome is noted (a link on the way, a
    // system refusal), or the run failed (see systemError).
    bool folder(const QList<QByteArray>& parts, qsizetype count, const QString& name, int* fd, int* made = nullptr);
    // A symbolic link as the entry, given `times` (accessed, modified) when
    // not null; false as folder() answers, a target that leads out being the
    // entry's outcome.
    bool makeLink(const QList<QByteArray>& parts, const QByteArray& target, const QString& name,
                  const struct timespec* times = nullptr);
    // Makes the entry's item, the last of its parts, with `make`: it writes
    // the item into the folder given, under a name that must be new there
    // when told (made only where nothing has it, EEXIST where something
    // does), and answers 0 or the system's error. Where the run writes
    // straight into the user's folder, a name at its top that someone took
    // meanwhile is written aside instead, and what the run made there is
    // noted. Answers what `make` answered last; -1 where the folder could
    // not be had (the entry's outcome noted, or the run failed).
    int makeItem(const QList<QByteArray>& parts, const QString& name,
                 const std::function<int(int folder, bool mustBeNew)>& make);
    // The item makeItem() made was removed again, its entry having failed.
    void removedItem(const QList<QByteArray>& parts)
    {
        if (parts.size() == 1)
            m_destination.removedAtTop(parts[0]);
    }
    // The path where the run placed the item of a path in the work list:
    // what comes after the item (dates, Mac metadata) goes there.
    QString placedPath(const QString& path) const { return m_destination.placedPath(path); }
    // A work list's value, whose first element is the path, with the placed path.
    QVariantList placedValue(QVariantList value) const;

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
    // Fails the run on a system error while the entry was written, whatever the error.
    void failOn(const QString& name, int error);
    // Errors that end the run: the disk or the quota full, a read-only or
    // failing volume, no memory or descriptors left.
    static bool endsTheRun(int error);

    void fail(const QString& message);
    void stop();
    // Full progress, the held-back status line dropped, and the warning
    // handed to the request, which shows it once the items are in place.
    void finish();

    // The warning of the entries not extracted whole; empty when there are none.
    QString warning() const;
    // A name as a warning shows it: very long ones keep their two ends.
    static QString shownName(const QString& name);
    // Mac metadata from an AppleDouble header onto the item written; never
    // onto a link, which would carry it to its target.
    static bool applyAppleDouble(const QString& path, const QByteArray& data);

private:
    // What the destination's answer means for the entry: true when done,
    // else its outcome is noted (or the run failed).
    bool judge(HCSafeDestination::Result result, const QString& name, int error);
    void end();
    bool destinationGone() const;

    HCDiskModel& m_model;
    HCSafeDestination m_destination;
    bool m_started = false;
    bool m_ended = false;
    qsizetype m_extracted = 0;
    // Per reason, the names with their causes, in the order met.
    std::array<QStringList, size_t(HCEntryOutcome::WithoutMacContents) + 1> m_named;
    QSet<QString> m_namedOnce;
    QStringList m_archiveNotes;
    std::map<qint64, HCEntryOutcome> m_unreached;
};
