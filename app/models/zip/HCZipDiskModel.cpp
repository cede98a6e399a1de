#include "HCZipDiskModel.h"

#include "HCFileTypeCode.h"
#include "HCListing.h"
#include "HCModelDocument.h"
#include "HCModelNotifications.h"
#include "HCZipErrorText.h"
#include "HCZipMemberNames.h"
#include "HCZipText.h"
#include "NotificationCenter.h"
#include "ZipArchive.h"
#include "ZipCompressor.h"
#include "ZipException.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>
#include <vector>

namespace {
constexpr int kOwnFailure = 200;
constexpr ZIP_SIZE_TYPE kSplitVolumes = 10;
constexpr unsigned long kTestBufferSize = 65536;
constexpr unsigned long kReadBufferSize = 131072;
// The Finder information sits right after a partner's entry table; no more
// of a partner than this is kept to find it, however large its fork.
constexpr qsizetype kPartnerPrefix = 1 << 20;
constexpr quint64 kAppleDoubleOverhead = 82;

// The last volume ("NAME.zip") of the split archive that a volume named
// "NAME.z01", "NAME.z02"... belongs to: the directory is there, and the
// archive opens from it. Empty for another name; `beside` tells whether it
// stands beside the volume.
QString lastVolumeOf(const QString& path, bool* beside)
{
    *beside = false;
    const QFileInfo volume(path);
    const QString suffix = volume.suffix();
    if (suffix.size() < 3 || suffix[0].toLower() != u'z'
        || !std::all_of(suffix.begin() + 1, suffix.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return {};
    for (const char* extension : {".zip", ".ZIP"}) {
        const QString last = volume.completeBaseName() + QLatin1String(extension);
        if (QFileInfo(volume.path() + u'/' + last).isFile()) {
            *beside = true;
            return last;
        }
    }
    return volume.completeBaseName() + (suffix[0] == u'Z' ? QStringLiteral(".ZIP") : QStringLiteral(".zip"));
}

// Why a volume of a split archive opened alone does not open: which file
// to open instead, or which one is missing.
QString volumeFailureReason(const QString& path)
{
    bool beside = false;
    const QString last = lastVolumeOf(path, &beside);
    if (last.isEmpty())
        return {};
    return beside ? HCZipDiskModel::tr("it is a volume of a split archive: open its last volume, \"%1\"").arg(last)
                  : HCZipDiskModel::tr("it is a volume of a split archive whose last volume, \"%1\", is missing")
                        .arg(last);
}

// Converting DOS times costs a time-zone lookup each; entries of one archive
// share few distinct times.
class DosTimeCache {
public:
    static quint32 keyOf(const CZipFileHeader& header)
    {
        return (quint32(header.m_uModDate) << 16) | header.m_uModTime;
    }
    time_t timeOf(quint32 key)
    {
        Slot& slot = m_slots[(key ^ (key >> 11)) % kSlots];
        if (!slot.valid || slot.key != key) {
            CZipFileHeader header;
            header.m_uModDate = quint16(key >> 16);
            header.m_uModTime = quint16(key);
            slot = {key, header.GetTime(), true};
        }
        return slot.time;
    }

private:
    struct Slot {
        quint32 key = 0;
        time_t time = 0;
        bool valid = false;
    };
    static constexpr size_t kSlots = 251;
    Slot m_slots[kSlots];
};

// The last component of an entry name, a trailing "/" ignored.
template <typename View> View lastComponent(View name)
{
    while (name.size() > 1 && name.endsWith('/'))
        name.chop(1);
    if (name.size() == 1 && name.front() == '/')
        return name;
    return name.sliced(name.lastIndexOf('/') + 1);
}

// The listing notes entries in blocks of this size: below the size the heap
// maps on its own, so that what the notes free while records are made is
// reused for the records' names instead of new pages.
constexpr size_t kNoteBlockBytes = 64 * 1024;

// Names noted while listing, kept end to end in blocks and read back once,
// in the same order; each block is freed as soon as it is read.
class ByteArena {
public:
    void add(QByteArrayView bytes)
    {
        const size_t length = size_t(bytes.size());
        if (m_blocks.empty() || m_used + length > m_blocks.back().size) {
            const size_t size = std::max(kNoteBlockBytes, length);
            m_blocks.push_back({std::make_unique_for_overwrite<char[]>(size), size});
            m_used = 0;
        }
        std::memcpy(m_blocks.back().bytes.get() + m_used, bytes.data(), length);
        m_used += length;
    }
    // The next name, `length` bytes long, as add() placed it.
    QByteArrayView take(size_t length)
    {
        if (m_readOffset + length > m_blocks[m_readBlock].size) {
            m_blocks[m_readBlock].bytes.reset();
            ++m_readBlock;
            m_readOffset = 0;
        }
        const char* bytes = m_blocks[m_readBlock].bytes.get() + m_readOffset;
        m_readOffset += length;
        return QByteArrayView(bytes, qsizetype(length));
    }

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
    };
    std::vector<Block> m_blocks;
    size_t m_used = 0;
    size_t m_readBlock = 0;
    size_t m_readOffset = 0;
};

// What the listing keeps of an ordinary entry until the engine is closed:
// 24 bytes, since the engine's whole directory is alive beside it. The name
// is the next one in the arena, the time the DOS one, converted later. The
// index is the next one that is not skipped (see NotedEntries); comments,
// which few entries have, are kept apart.
struct NotedEntry {
    quint64 packed;
    quint64 size;
    quint32 dosTime;
    quint32 nameLength : 29;
    quint32 directory : 1;
    quint32 encrypted : 1;
    quint32 unreadable : 1;  // nothing of its data can be extracted
};

// Noted entries in blocks, read back once in order; each block is freed as
// soon as it is read, so that the records made from them take its place.
class NotedEntries {
public:
    void push_back(const NotedEntry& entry)
    {
        if (m_blocks.empty() || m_last == kBlockEntries) {
            m_blocks.push_back(std::make_unique_for_overwrite<NotedEntry[]>(kBlockEntries));
            m_last = 0;
        }
        m_blocks.back()[m_last++] = entry;
        ++m_count;
    }
    size_t size() const { return m_count; }
    // Calls `use` with each entry in order, freeing the blocks behind it.
    template <typename Use> void consume(Use use)
    {
        size_t left = m_count;
        for (auto& block : m_blocks) {
            const size_t inBlock = std::min(left, kBlockEntries);
            for (size_t i = 0; i < inBlock; ++i)
                use(block[i]);
            left -= inBlock;
            block.reset();
        }
        m_blocks.clear();
        m_count = 0;
    }

private:
    static constexpr size_t kBlockEntries = kNoteBlockBytes / sizeof(NotedEntry);
    std::vector<std::unique_ptr<NotedEntry[]>> m_blocks;
    size_t m_last = 0;
    size_t m_count = 0;
};

// "/" and the decoded key in one exact-size string: a prepended or appended
// "/" would reallocate every name of the listing once more.
// "/" and the key, in `out`'s own room: an ASCII name (nearly every one)
// costs no allocation from one record to the next.
void putFullName(QString& out, QByteArrayView key)
{
    for (char c : key)
        if (static_cast<unsigned char>(c) >= 0x80) {
            out = u'/' + HCZipDecodeText(key);
            return;
        }
    out.resize(0);
    out.append(u'/').append(QLatin1StringView(key.data(), key.size()));
}

std::unique_ptr<HCEntryRecord> makeRecord(const NotedEntry& entry, qint64 index, QByteArrayView name, qint64 time,
                                          const QString& comment)
{
    // The record keeps a copy of its own.
    thread_local QString fullName;
    putFullName(fullName, name);
    auto record = std::make_unique<HCEntryRecord>();
    record->setFullName(fullName);
    record->setLeaf(!entry.directory);
    record->setModificationTime(time);
    record->setEncrypted(entry.encrypted);
    record->setComment(comment);
    record->setPackedNumber(entry.packed);
    record->setSizeNumber(entry.size);
    record->setIndex(index);
    record->setIndexOfResFork(-1);
    record->setInvisibleCount(0);
    // Shown with the size it claims; an extraction writes none of it.
    if (entry.unreadable)
        record->setStoredLimit(0);
    if (entry.directory) {
        record->setFolderType();
        record->setResForkPackedNumber(0);
    } else {
        record->setExtensionType(entry.encrypted);
    }
    record->setInvisible(HCNameIsInvisible(record->nameView()));
    return record;
}

// An AppleDouble member, read before it is known which entry it belongs to.
struct Partner {
    QString key;
    qint64 index = -1;
    quint64 packed = 0;
    quint64 size = 0;
    bool invisible = false;
    QString type;
};

// The partner's file: the name's folder (below "__MACOSX/") and its name
// without "._".
QString partnerKey(const QString& name)
{
    QString path = name;
    if (path.startsWith(QLatin1String("__MACOSX/")))
        path.remove(0, 9);
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString file = path.mid(slash + 1).mid(2);
    if (slash < 0)
        return file;
    const QString folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
    return folder.endsWith(u'/') ? folder + file : folder + u'/' + file;
}

// Reads the partner's Finder information: its type and its invisible flag.
void readPartnerFinderInfo(CZipArchive& archive, ZIP_INDEX_TYPE index, Partner& partner)
{
    if (!archive.TestFile(index, kTestBufferSize) || !archive.OpenFile(index))
        CZipException::Throw(kOwnFailure);
    QByteArray data;
    std::vector<char> buffer(kReadBufferSize);
    bool complete = true;
    for (;;) {
        const unsigned long count = archive.ReadFile(buffer.data(), kReadBufferSize);
        if (count == 0)
            break;
        data.append(buffer.data(), qsizetype(count));
        if (data.size() >= kPartnerPrefix) {
            complete = false;
            break;
        }
    }
    // Cut short: the test above has checked the whole entry already.
    archive.CloseFile(nullptr, !complete);
    HCFinderFacts facts;
    if (!HCFinderFactsOfAppleDouble(data, &facts))
        return;
    partner.type = facts.type;
    partner.invisible = facts.invisible;
}

// A partner whose Finder information cannot be read gives none: the entry
// is listed all the same, and its extraction names what it goes without.
void readPartnerFinderInfoIfAny(CZipArchive& archive, ZIP_INDEX_TYPE index, Partner& partner)
{
    try {
        readPartnerFinderInfo(archive, index, partner);
    } catch (const CZipException& e) {
        archive.CloseFile(nullptr, true);
        if (e.IsSystemError() || (e.m_iCause > 0 && e.m_iCause < CZipException::genericError)
            || e.m_iCause == CZipException::memError)
            throw;
    }
}

// What the open warning says of the entries a lenient read or the missing
// decompressors leave unreadable, and of files that have no place to go: a
// few names each, and how many more.
class UnreadableEntries {
public:
    void noteMethod(QByteArrayView name, int method)
    {
        if (m_methods.size() < kNamesShown)
            m_methods << HCZipDecodeText(name) + QStringLiteral(" (") + HCZipMethodName(method) + u')';
        ++m_methodCount;
    }
    void noteRefused(QByteArrayView name)
    {
        if (m_refused.size() < kNamesShown)
            m_refused << HCZipDecodeText(name);
        ++m_refusedCount;
    }
    void noteDamagedRecord(QByteArrayView name)
    {
        if (m_damaged.size() < kNamesShown)
            m_damaged << HCZipDecodeText(name);
        ++m_damagedCount;
    }
    void noteUnplaced(QByteArrayView name)
    {
        if (m_unplaced.size() < HCListing::kUnplacedNamesShown)
            m_unplaced << HCZipDecodeText(name);
        ++m_unplacedCount;
    }
    void clear() { *this = UnreadableEntries(); }
    QString description(const CZipCentralDir::Info& info, const QString& fileName) const
    {
        QStringList parts;
        if (info.m_bEnd64Unread)
            parts << QCoreApplication::translate("HCZipDiskModel",
                                                 "The archive is damaged: its Zip64 end record cannot be read, and its "
                                                 "items were read through its ordinary end record.");
        if (info.m_bEnd64Damaged)
            parts << QCoreApplication::translate("HCZipDiskModel",
                                                 "The archive is damaged: its Zip64 end record is partly wrong, and its "
                                                 "items were read from the directory it points to.");
        if (info.m_bSizeMisstated)
            parts << QCoreApplication::translate("HCZipDiskModel",
                                                 "The archive is damaged: its end record gives its directory a wrong "
                                                 "size, and its items were read from where the directory starts.");
        if (info.m_bCommentCut)
            parts << QCoreApplication::translate("HCZipDiskModel",
                                                 "The archive is damaged: its comment is cut short by the end of the "
                                                 "file.");
        if (m_damagedCount)
            parts << QCoreApplication::translate("HCZipDiskModel",
                                                 "The archive is damaged: the records of these items in its directory "
                                                 "cannot be read whole, and they cannot be extracted: %1")
                         .arg(listed(m_damaged, m_damagedCount));
        if (m_refusedCount)
            parts << QCoreApplication::translate("HCZipDiskModel",
                                                 "The archive is damaged: the data of these items overlaps that of other "
                                                 "items or of the archive's directory, and they cannot be extracted: %1")
                         .arg(listed(m_refused, m_refusedCount));
        if (m_methodCount)
            parts << QCoreApplication::translate("HCZipDiskModel",
                                                 "These items are compressed with a method that Halcyon cannot "
                                                 "decompress, and cannot be extracted: %1")
                         .arg(listed(m_methods, m_methodCount));
        if (m_unplacedCount)
            parts << HCListing::unplacedDescription(fileName, m_unplaced, m_unplacedCount);
        return parts.join(QStringLiteral("\n\n"));
    }

private:
    static constexpr qsizetype kNamesShown = 20;
    static QString listed(const QStringList& names, qsizetype count)
    {
        QString text = names.join(QStringLiteral(", "));
        if (count > names.size())
            text += QCoreApplication::translate("HCZipDiskModel", " and %1 more").arg(count - names.size());
        return text;
    }
    QStringList m_methods;
    QStringList m_refused;
    QStringList m_damaged;
    QStringList m_unplaced;
    qsizetype m_methodCount = 0;
    qsizetype m_refusedCount = 0;
    qsizetype m_damagedCount = 0;
    qsizetype m_unplacedCount = 0;
};

void foldPartner(HCEntryRecord& record, const Partner& partner)
{
    record.setPackedNumber(record.packedNumber() + partner.packed);
    // A partner shorter than its own header adds no fork, and takes nothing.
    record.setSizeNumber(record.sizeNumber() + (partner.size > kAppleDoubleOverhead ? partner.size - kAppleDoubleOverhead : 0));
    if (!record.isLeaf())
        record.setResForkPackedNumber(partner.packed);
    if (partner.invisible)
        record.setInvisible(true);
    if (!partner.type.isEmpty() && record.isLeaf())
        record.setFDType(record.isEncrypted() ? partner.type + QStringLiteral("Locked") : partner.type);
    record.setIndexOfResFork(partner.index);
}

// What the listing gathers of the entries and the records it makes of them.
// Where the directory lies in order of its data, the engine gives one header
// at a time and each record is made at once. Otherwise, while the engine
// holds its whole directory, each entry is only noted compactly; the records
// are made once the engine has let go of it. Either way the peak stays small
// on archives of millions of entries.
class ListingCollector {
public:
    explicit ListingCollector(CZipArchive& archive)
        : m_archive(archive)
    {
    }

    // Walks a directory the engine gives one header at a time; false, with
    // nothing kept, when it is not one to walk.
    bool walk()
    {
        m_walked = true;
        // The count is bounded by the directory's size, which the file holds.
        m_listing->reserve(qsizetype(m_archive.GetCount(false)));
        ZIP_INDEX_TYPE index = 0;
        const auto outcome = m_archive.WalkEntries([&] {
            see(*m_archive.GetFileInfo(0), index++, 0);
            return true;
        });
        if (outcome == CZipCentralDir::WalkOutcome::complete)
            return true;
        // What it gave counts for nothing.
        m_walked = false;
        m_listing = std::make_unique<HCListing>();
        m_partners.clear();
        m_skipped.clear();
        m_unreadable.clear();
        m_files = m_folders = 0;
        return false;
    }

    // Every header of a directory the engine holds whole, unless walked.
    void readAll()
    {
        const ZIP_INDEX_TYPE count = m_archive.GetCount(false);
        for (ZIP_INDEX_TYPE i = 0; !m_walked && i < count; ++i) {
            const CZipFileHeader* header = m_archive.GetFileInfo(i);
            if (!header)
                CZipException::Throw(kOwnFailure);
            see(*header, i, i);
        }
    }

    QString warning(const CZipCentralDir::Info& info, const QString& fileName) const
    {
        return m_unreadable.description(info, fileName);
    }
    qint64 files() const { return m_files; }
    qint64 folders() const { return m_folders; }

    // The records, once the engine is closed, each with the partners of its
    // key folded in.
    std::unique_ptr<HCListing> takeListing()
    {
        for (const Partner& partner : m_partners)
            m_groups[u'/' + partner.key].partners.push_back(&partner);
        if (m_walked) {
            // The records are made; those with partners take them in order.
            if (!m_groups.isEmpty()) {
                std::vector<std::unique_ptr<HCEntryRecord>> made = m_listing->takeRecords();
                m_listing->reserve(qsizetype(made.size()));
                for (std::unique_ptr<HCEntryRecord>& record : made)
                    place(std::move(record));
            }
        } else {
            makeNotedRecords();
        }
        for (PartnerGroup& group : m_groups)
            meetPartnersBefore(group, std::numeric_limits<qint64>::max());
        return std::move(m_listing);
    }

private:
    // One header: a partner, an entry left out, or an entry noted (or, in a
    // walk, made into its record). `at` is where the engine reads it.
    void see(const CZipFileHeader& header, ZIP_INDEX_TYPE index, ZIP_INDEX_TYPE at)
    {
        // The name's bytes where the engine keeps them as they are (no copy
        // per entry), else the engine's converted name.
        CZipString rawName;
        const QByteArrayView name = HCZipEntryNameBytes(header, rawName);
        // "/", "." and "_" read the same in every encoding a name may have.
        const bool encrypted = header.m_uEncryptionMethod != encNone;
        const bool methodKnown = CZipCompressor::IsCompressionSupported(header.m_uMethod);
        if (lastComponent(name).startsWith("._")) {
            Partner partner;
            partner.key = partnerKey(HCZipDecodeText(name));
            partner.index = qint64(index);
            partner.packed = header.GetDataSize(false, true);
            partner.size = header.m_uUncomprSize;
            // Never decrypted here: listing asks for no password.
            if (!encrypted && methodKnown && !header.m_bRefused)
                readPartnerFinderInfoIfAny(m_archive, at, partner);
            m_partners.push_back(std::move(partner));
            m_skipped.push_back(index);
            return;
        }
        if (name.startsWith("__MACOSX")) {
            m_skipped.push_back(index);
            return;
        }
        NotedEntry entry;
        const bool directory = header.IsDirectory();
        entry.directory = directory;
        entry.encrypted = encrypted && !directory;
        entry.unreadable = !directory && (header.m_bRefused || !methodKnown);
        if (entry.unreadable) {
            if (header.m_bRecordDamaged)
                m_unreadable.noteDamagedRecord(name);
            else if (header.m_bRefused)
                m_unreadable.noteRefused(name);
            else
                m_unreadable.noteMethod(name, header.m_uMethod);
        }
        entry.dosTime = DosTimeCache::keyOf(header);
        entry.packed = header.GetDataSize(false, true);
        entry.size = header.m_uUncomprSize;
        const QByteArrayView key = HCZipEntryKey(name, m_keyBuffer);
        if (key.isEmpty() && !directory)
            m_unreadable.noteUnplaced(name);
        ++(directory ? m_folders : m_files);
        const CZipString comment = header.GetComment();
        const QString commentText =
            comment.empty() ? QString() : HCZipDecodeText(QByteArrayView(comment.data(), qsizetype(comment.size())));
        if (m_walked) {
            m_listing->insertRecord(makeRecord(entry, qint64(index), key, qint64(m_times.timeOf(entry.dosTime)),
                                               comment.empty() ? m_noComment : commentText));
            return;
        }
        m_names.add(key);
        entry.nameLength = quint32(key.size());
        if (!comment.empty())
            m_comments.emplace_back(m_noted.size(), commentText);
        m_noted.push_back(entry);
    }

    // The records of the noted entries, with the indexes of the entries left
    // out passed over.
    void makeNotedRecords()
    {
        m_listing->reserve(qsizetype(m_noted.size()));
        size_t where = 0;
        auto comment = m_comments.cbegin();
        ZIP_INDEX_TYPE nextIndex = 0;
        auto skip = m_skipped.cbegin();
        m_noted.consume([&](const NotedEntry& entry) {
            while (skip != m_skipped.cend() && *skip == nextIndex) {
                ++skip;
                ++nextIndex;
            }
            const bool commented = comment != m_comments.cend() && comment->first == where;
            place(makeRecord(entry, qint64(nextIndex++), m_names.take(entry.nameLength),
                             qint64(m_times.timeOf(entry.dosTime)), commented ? comment->second : m_noComment));
            if (commented)
                ++comment;
            ++where;
        });
    }

    // Partners fold in the order the directory holds them, among the entries
    // of their own key: the last one before the first such entry waits for
    // it, each later one folds at once into the entry of its key listed last.
    // Only partners are looked up by name: a listing without them hashes
    // nothing here.
    struct PartnerGroup {
        std::vector<const Partner*> partners;
        size_t next = 0;
        HCEntryRecord* current = nullptr;
        const Partner* waiting = nullptr;
    };
    static void meetPartnersBefore(PartnerGroup& group, qint64 index)
    {
        while (group.next < group.partners.size() && group.partners[group.next]->index < index) {
            const Partner* partner = group.partners[group.next++];
            if (group.current)
                foldPartner(*group.current, *partner);
            else
                group.waiting = partner;
        }
    }
    void place(std::unique_ptr<HCEntryRecord> record)
    {
        if (!m_groups.isEmpty()) {
            auto found = m_groups.find(record->fullName());
            if (found != m_groups.end()) {
                meetPartnersBefore(*found, record->index());
                if (found->waiting)
                    foldPartner(*record, *std::exchange(found->waiting, nullptr));
                found->current = record.get();
            }
        }
        m_listing->insertRecord(std::move(record));
    }

    CZipArchive& m_archive;
    std::unique_ptr<HCListing> m_listing = std::make_unique<HCListing>();
    UnreadableEntries m_unreadable;
    qint64 m_files = 0;
    qint64 m_folders = 0;
    bool m_walked = false;
    NotedEntries m_noted;
    ByteArena m_names;
    // Comments by the place of their entry among the noted ones, and the
    // indexes of the entries not noted.
    std::vector<std::pair<size_t, QString>> m_comments;
    std::vector<ZIP_INDEX_TYPE> m_skipped;
    DosTimeCache m_times;
    std::vector<Partner> m_partners;
    QHash<QString, PartnerGroup> m_groups;
    QByteArray m_keyBuffer;
    const QString m_noComment = QString("");
};

void closeQuietly(CZipArchive& archive, int mode)
{
    try {
        if (!archive.IsClosed())
            archive.Close(mode, false);
    } catch (...) {
        try {
            archive.Close(CZipArchive::afAfterException, false);
        } catch (...) {
        }
    }
}
}  // namespace

HCZipDiskModel::HCZipDiskModel(HCModelDocument* document)
    : HCDiskModel(document)
    , m_archive(std::make_unique<CZipArchive>())
{
    m_archive->SetExhaustiveRead(true);
    // Reading keeps the entries that can be read; edits open strictly.
    m_archive->SetLenientRead(true);
}

HCZipDiskModel::~HCZipDiskModel()
{
    closeQuietly(*m_archive, CZipArchive::afAfterException);
}

bool HCZipDiskModel::areFilesAppendable() const
{
    return true;
}

bool HCZipDiskModel::areFilesDeletable() const
{
    return true;
}

bool HCZipDiskModel::areFilesRenamable() const
{
    return !isSegmentedArchive() && m_missingFirstVolume.isEmpty();
}

void HCZipDiskModel::openForReading(bool toWalk)
{
    const QByteArray path = QFile::encodeName(document() ? document()->fileName() : QString());
    m_archive->Open(path.constData(), toWalk ? CZipArchive::zipOpenToWalk : CZipArchive::zipOpenReadOnly, kSplitVolumes);
}

void HCZipDiskModel::openForListing()
{
    // Before the open: a file replaced in between is then refused at the
    // next edit, never taken for the one listed.
    noteListedFile();
    openForReading(true);
    if (m_archive->m_storage.IsSegmented() != 0) {
        const QFileInfo archiveFile(document()->fileName());
        const QFileInfo firstVolume(archiveFile.path() + u'/' + archiveFile.completeBaseName() + ".z01");
        setVolumeSize(firstVolume.exists() ? quint64(firstVolume.size()) : 0);
        m_missingFirstVolume = firstVolume.exists() ? QByteArray() : QFile::encodeName(firstVolume.filePath());
    } else {
        setVolumeSize(0);
        m_missingFirstVolume.clear();
    }
}

std::unique_ptr<HCListing> HCZipDiskModel::attributesOfFilesInArchiveOfType(const QString&)
{
    setNumberOfFiles(0);
    setNumberOfFolders(0);
    setOpenFailureReason(QString());
    m_openWarning.clear();
    m_openWarningShown = false;
    ListingCollector collector(*m_archive);
    try {
        openForListing();
        if (m_archive->IsDirectoryStreamed() && !collector.walk()) {
            // Not a directory to walk: it is read whole.
            m_archive->Close(CZipArchive::afNoException, false);
            openForReading();
        }
        setNumberOfEntries(qint64(m_archive->GetCount(false)));
        collector.readAll();
        CZipCentralDir::Info info;
        m_archive->GetCentralDirInfo(info);
        m_openWarning = collector.warning(info, document() ? QFileInfo(document()->fileName()).fileName() : QString());
        m_archive->Close(CZipArchive::afNoException, false);
    } catch (const CZipException& e) {
        closeQuietly(*m_archive, e.m_iCause == kOwnFailure ? CZipArchive::afNoException : CZipArchive::afAfterException);
        const QString volume = e.m_iCause == CZipException::cdirNotFound && document()
                                   ? volumeFailureReason(document()->fileName())
                                   : QString();
        setOpenFailureReason(volume.isEmpty() ? HCZipOpenFailureDescription(e) : volume);
        return nullptr;
    } catch (...) {
        closeQuietly(*m_archive, CZipArchive::afAfterException);
        setOpenFailureReason(tr("the archive could not be read"));
        return nullptr;
    }
    std::unique_ptr<HCListing> listing = collector.takeListing();
    setNumberOfFiles(collector.files());
    setNumberOfFolders(collector.folders());
    if (!document() || document()->showsEntryCounts())
        setStatusInfo(countLine(collector.files(), collector.folders()));
    return listing;
}

bool HCZipDiskModel::isWarningOnOpen()
{
    if (m_openWarning.isEmpty() || m_openWarningShown)
        return false;
    m_openWarningShown = true;
    NotificationCenter::defaultCenter().post(HCDiskModelOpenWarningNotification, this,
                                             {{QStringLiteral("description"), m_openWarning}});
    return true;
}

qint64 HCZipDiskModel::shiftedIndex(qint64 index) const
{
    const std::vector<qint64>& removed = m_indexShift.removed;
    const auto at = std::lower_bound(removed.begin(), removed.end(), index);
    if (at == removed.end() || *at != index)
        return index - qint64(at - removed.begin());
    const auto back = std::find(m_indexShift.appended.begin(), m_indexShift.appended.end(), index);
    if (back == m_indexShift.appended.end())
        return -1;
    return numberOfEntries() - qint64(removed.size()) + qint64(back - m_indexShift.appended.begin());
}

// The entries kept stay in their order and move down over the ones left
// out; entries put back under a new name follow them.
void HCZipDiskModel::applyIndexShift()
{
    std::vector<VFNode*> pending{treeModel()->root()};
    while (!pending.empty()) {
        VFNode* node = pending.back();
        pending.pop_back();
        if (HCEntryRecord* record = HCRecord(node)) {
            if (record->index() >= 0)
                record->setIndex(shiftedIndex(record->index()));
            if (record->indexOfResFork() >= 0)
                record->setIndexOfResFork(shiftedIndex(record->indexOfResFork()));
        }
        for (int i = 0; i < node->numberOfChildren(); ++i)
            pending.push_back(node->childAtIndex(i));
    }
    const qint64 appended = qint64(m_indexShift.appended.size());
    setNumberOfEntries(numberOfEntries() - qint64(m_indexShift.removed.size()) + appended);
    // Renaming puts back what it took out: the counts change only by deleting.
    if (appended == 0) {
        setNumberOfFiles(numberOfFiles() - m_indexShift.removedFiles);
        setNumberOfFolders(numberOfFolders() - m_indexShift.removedFolders);
    }
    setNumberOfFiles(numberOfFiles() - m_indexShift.sameNameFiles);
    setNumberOfFolders(numberOfFolders() - m_indexShift.sameNameFolders);
}

void HCZipDiskModel::reindexNodes()
{
    HCTreeModel* tree = treeModel();
    if (!tree)
        return;
    if (m_editCommitted && m_indexShift.valid && tree->root()) {
        applyIndexShift();
        m_indexShift = {};
        return;
    }
    HCNodeMap& nodes = tree->nodes();
    qint64 files = 0;
    qint64 folders = 0;
    auto nodeFor = [&nodes](const QString& key) { return nodes.value(u'/' + key).get(); };
    try {
        openForReading();
        const ZIP_INDEX_TYPE count = m_archive->GetCount(false);
        setNumberOfEntries(qint64(count));
        for (ZIP_INDEX_TYPE i = 0; i < count; ++i) {
            CZipFileHeader* header = m_archive->GetFileInfo(i);
            if (!header)
                CZipException::Throw(kOwnFailure);
            CZipString holder;
            const QByteArrayView rawName = HCZipEntryNameBytes(*header, holder);
            const QString name = HCZipDecodeText(rawName);
            if (lastComponent(QStringView(name)).startsWith(QLatin1String("._"))) {
                if (VFNode* node = nodeFor(partnerKey(name)))
                    HCRecord(node)->setIndexOfResFork(qint64(i));
                continue;
            }
            if (name.startsWith(QLatin1String("__MACOSX")))
                continue;
            if (header->IsDirectory())
                ++folders;
            else
                ++files;
            QByteArray keyBuffer;
            if (VFNode* node = nodeFor(HCZipDecodeText(HCZipEntryKey(rawName, keyBuffer))))
                HCRecord(node)->setIndex(qint64(i));
        }
        m_archive->Close(CZipArchive::afNoException, false);
    } catch (...) {
        // The nodes keep the indexes they had, those already reached excepted.
        closeQuietly(*m_archive, CZipArchive::afNoException);
    }
    setNumberOfFiles(files);
    setNumberOfFolders(folders);
}
