#pragma once
// One item of an attached volume or of the user's disk, as the disk-image
// models see it: its entry record, and its copy, with data fork, resource
// fork, Finder information, permissions and dates, into another folder.
// Links are copied as links; folders get their attributes only after their
// contents are in (finishFolders), so a read-only folder can still be filled.

#include "HCEntryRecord.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>

// Where an item is: on the user's disk, created at its birth, or unpacked
// from an image, whose birth is the unpacking: created when the image's
// catalog says, and with no date where it says nothing.
enum class HCDmgItemPlace { UserDisk, Volume };

// The record of the item at the path; its names are left to the caller.
// nullptr when the item cannot be read.
std::unique_ptr<HCEntryRecord> HCDmgRecordForItem(const QString& path, HCDmgItemPlace place,
                                                  std::optional<qint64> catalogCreated = std::nullopt);

// What a record is made of, wherever the item is read from.
struct HCDmgItemFacts {
    QStringView name;
    mode_t mode = 0;  // with the type bits
    qint64 modified = 0;
    std::optional<qint64> created;  // none where the volume records none
    quint64 size = 0;  // data fork and resource fork
    QByteArray finderInfo;  // 32 bytes, or empty
};
std::unique_ptr<HCEntryRecord> HCDmgRecordFor(const HCDmgItemFacts& facts);

// A writable image's volume is written back as HFS+, which tells names
// apart neither by case nor by composed and decomposed forms. The item of
// the folder that the volume would take for one of this name (never one of
// exactly this name, nor `except`), or empty when none.
QString HCDmgVolumeNameTwin(const QString& folder, const QString& name, const QString& except = {});

class HCDmgItemCopier {
public:
    enum class Outcome { Done, Failed, Cancelled };
    // Told every chunk's bytes; answers false to stop the copy.
    using Progress = std::function<bool(quint64)>;
    // When adding, a file whose Finder information cannot be set reads
    // "cannot be retrieved", as the add step has always said.
    HCDmgItemCopier(Progress progress, bool adding);

    Outcome copy(const QString& source, const QString& destination);
    // The folder pass: Finder information, permissions and dates of every
    // folder made, parents first.
    Outcome finishFolders();

    // Why the last copy failed, and the source it names (empty for a read or
    // write that the system refused).
    QString failureReason() const { return m_reason; }
    QString failedItem() const { return m_item; }
    // What the copies made, in order: the folders made for ancestors too.
    const QStringList& madePaths() const { return m_made; }

    static constexpr qint64 kChunkSize = 204800;

private:
    Outcome fail(const QString& reason, const QString& item);
    bool makeAncestors(const QString& destination);
    Outcome copyFile(const QString& source, const QString& destination, const struct stat& st);
    Outcome copyMetadata(const QString& source, const QString& destination, bool isFolder);
    static void applyAttributes(const QString& destination, const struct stat& st);
    // Adding only: fails naming the item the volume holds under the same name.
    bool clashesOnVolume(const QString& destination, const QString& source);
    void noteOnVolume(const QString& destination);

    Progress m_progress;
    bool m_adding;
    QStringList m_madeAncestors;
    struct Folder {
        QString source;
        QString destination;
        struct stat st;
    };
    QList<Folder> m_folders;
    QStringList m_made;
    // Per volume folder: its items' names as the volume compares them.
    QHash<QString, QHash<QString, QString>> m_volumeNames;
    QString m_reason;
    QString m_item;
};
