/*
 * Collects entry records in arrival order and sorts out repeated keys as late as it can. Insertion
 * drops null records, refuses names beyond the path limits and otherwise appends; the first
 * look-up, size or key list builds the index, which folds repeats together, and from then on each
 * insertion keeps it up to date. Taking the records skips that folding if nothing was looked up
 * before. Refused and hidden entries are tallied on the side, with a few names kept for the
 * warnings.
 */
#include "HCListing.h"

#include "VFPathRule.h"

#include <QCoreApplication>
#include <QStringList>

#include <type_traits>
#include <utility>

namespace {
QString fullNameOf(const QString& key)
{
    return QLatin1Char('/') + key;
}

// Caps the names a warning spells out; the counts themselves go on past it.
constexpr qsizetype kNamesShown = 5;
constexpr qsizetype kNameShown = 120;

// A long name keeps its start and its end, which tell most about it.
QString cutForDisplay(const QString& name)
{
    if (name.size() <= kNameShown)
        return name;
    // 80 units from the start, an ellipsis and 40 from the end: a cut name has 121 units.
    return name.left(kNameShown * 2 / 3) + QChar(0x2026) + name.right(kNameShown / 3);
}

// A warning of how many entries and the first of their names; empty for none.
QString describe(const QString& text, qsizetype count, const QStringList& names)
{
    if (count == 0)
        return {};
    // The names go in last, so a "%1" inside one of them is not taken for a placeholder.
    QString said = text.arg(count).arg(names.join(QStringLiteral(", ")));
    if (count > names.size())
        said += QStringLiteral(", ") + QChar(0x2026);
    return said;
}
}  // namespace

void HCListing::reserve(qsizetype count)
{
    m_records.reserve(size_t(count));
}

void HCListing::insert(const QString& key, std::unique_ptr<HCEntryRecord> record)
{
    if (!record)
        return;
    record->setFullName(fullNameOf(key));
    insertRecord(std::move(record));
}

void HCListing::insertRecord(std::unique_ptr<HCEntryRecord> record)
{
    if (!record)
        return;
    // Runs before the index is touched, so a refused record neither replaces an earlier one nor
    // takes a slot.
    if (!fitsLimits(record->fullNameView())) {
        refuse(record->fullName().mid(1));
        return;
    }
    // Without an index, the first look-up sorts out a repeated key.
    if (m_indexed) {
        const QString fullName = record->fullName();
        auto found = m_index.constFind(fullName);
        if (found != m_index.constEnd()) {
            // The new record moves into the old slot: the order stays that of first insertion and
            // the index needs no change.
            replace(m_records[size_t(*found)], std::move(record));
            return;
        }
        m_index.insert(fullName, qsizetype(m_records.size()));
    }
    m_records.push_back(std::move(record));
}

// Compacts the records in place while it hashes them. With the keys a, b, a, c the third record
// replaces slot 0, c moves from slot 3 to slot 2, and three records remain. It is const because
// look-ups call it, hence the mutable members.
void HCListing::index() const
{
    if (m_indexed)
        return;
    m_index.clear();
    m_index.reserve(qsizetype(m_records.size()));
    size_t kept = 0;
    for (size_t i = 0; i < m_records.size(); ++i) {
        auto found = m_index.constFind(m_records[i]->fullName());
        if (found != m_index.constEnd()) {
            replace(m_records[size_t(*found)], std::move(m_records[i]));
            continue;
        }
        m_index.insert(m_records[i]->fullName(), qsizetype(kept));
        if (kept != i)
            m_records[kept] = std::move(m_records[i]);
        ++kept;
    }
    // Cuts off the tail, whose pointers have been moved out; a null left there would break the
    // users of the list, which dereference each record.
    m_records.resize(kept);
    m_indexed = true;
}

void HCListing::replace(std::unique_ptr<HCEntryRecord>& earlier, std::unique_ptr<HCEntryRecord> later) const
{
    // The kinds must be compared before the assignment below, which destroys the earlier record. A
    // repeat of the same kind replaces it without being counted.
    if (earlier->isLeaf() != later->isLeaf())
        countHidden(earlier->fullName().mid(1));
    earlier = std::move(later);
}

// The listing keeps ownership: the pointer dies when a record with the same key is inserted later,
// and passes to the new owner with takeRecords().
HCEntryRecord* HCListing::record(const QString& key) const
{
    index();
    auto found = m_index.constFind(fullNameOf(key));
    return found == m_index.constEnd() ? nullptr : m_records[size_t(*found)].get();
}

qsizetype HCListing::size() const
{
    index();
    return qsizetype(m_records.size());
}

QStringList HCListing::keys() const
{
    index();
    QStringList keys;
    keys.reserve(qsizetype(m_records.size()));
    for (const auto& record : m_records)
        keys << record->fullName().mid(1);
    return keys;
}

std::vector<std::unique_ptr<HCEntryRecord>> HCListing::takeRecords()
{
    // The index holds positions in the vector, so it has to go with the records. The refused and
    // hidden tallies stay, so their warnings can still be made afterwards.
    m_index.clear();
    m_indexed = false;
    return std::exchange(m_records, {});
}

bool HCListing::fitsLimits(QAnyStringView fullName)
{
    // Every unit is at least one byte on disk: longer names need not be measured.
    if (fullName.size() > qsizetype(VFPathRule::kMaxPathBytes) + 1)
        return false;
    // A unit is at most three bytes on disk and every second unit at most
    // starts a level: most names fit unmeasured.
    if (fullName.size() <= qsizetype(VFPathRule::kMaxPathBytes) / 3)
        return true;
    return fullName.visit([](auto text) {
        // UTF-8 is converted first, since the loop below counts UTF-16 units; the second call then
        // arrives with a UTF-16 view.
        if constexpr (std::is_same_v<decltype(text), QUtf8StringView>)
            return fitsLimits(QString(text.toString()));
        qsizetype bytes = 0;
        qsizetype levels = 0;
        bool inName = false;
        // The leading "/" belongs to the full name and not to the key, so it adds no byte.
        const qsizetype start = !text.isEmpty() && text.front() == QLatin1Char('/') ? 1 : 0;
        for (qsizetype i = start; i < text.size(); ++i) {
            const char16_t u = char16_t(QChar(text[i]).unicode());
            // The UTF-8 length of each unit. Each half of a surrogate pair counts 2, which gives
            // the pair its 4 bytes. "/a/é" comes to 1 + 1 + 2 = 4 bytes and 2 levels; a doubled or
            // trailing "/" adds a byte but no level.
            bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : (u & 0xF800) == 0xD800 ? 2 : 3;
            if (u == u'/')
                inName = false;
            else if (!inName)
                inName = true, ++levels;
        }
        return VFPathRule::fits(size_t(bytes), size_t(levels));
    });
}

void HCListing::refuse(const QString& key)
{
    ++m_refusedCount;
    if (m_refusedNames.size() < kNamesShown)
        m_refusedNames << cutForDisplay(key);
}

QString HCListing::refusedDescription() const
{
    return describe(QCoreApplication::translate("HCListing",
                                                "Entries deeper than 1,024 folders or with paths longer than 4,096 "
                                                "bytes are not shown and cannot be extracted (%1): %2"),
                    m_refusedCount, m_refusedNames);
}

void HCListing::hide(const QString& key)
{
    countHidden(key);
}

// Const because replace() calls it while a const look-up builds the index.
void HCListing::countHidden(const QString& key) const
{
    ++m_hiddenCount;
    if (m_hiddenNames.size() < kNamesShown)
        m_hiddenNames << cutForDisplay(key);
}

QString HCListing::hiddenDescription() const
{
    return describe(QCoreApplication::translate("HCListing",
                                                "Entries that share their path with an entry of the other kind, a "
                                                "file with a folder, are not shown (%1): %2"),
                    m_hiddenCount, m_hiddenNames);
}

QString HCListing::unplacedDescription(const QString& fileName, const QStringList& firstNames, qsizetype count)
{
    if (count == 0)
        return {};
    QStringList shown;
    for (const QString& name : firstNames)
        shown << u'"' + cutForDisplay(name) + u'"';
    QString names = shown.join(QStringLiteral(", "));
    // The count covers all such entries, the list just the first: 25 entries with 20 names end in
    // "and 5 more".
    if (count > firstNames.size())
        names += QCoreApplication::translate("HCListing", " and %1 more").arg(count - firstNames.size());
    // Both texts are filled in by one call, so a "%2" in the archive's name stays as it is.
    return QCoreApplication::translate("HCListing",
                                       "Entries of the archive \"%1\" that are named as its top folder but are no "
                                       "folder are not shown: %2.")
        .arg(fileName, names);
}
