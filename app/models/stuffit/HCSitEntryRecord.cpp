/*
 * Holds a Mac entry's extra values in plain fields and gives them out by typed accessor or by key.
 * A type code becomes a 33-bit key, the key becomes a 16-bit number from one process-wide table,
 * and reading turns the number back into text. Number 0 means HCEntryRecord holds the kind; keys
 * not handled here go there too. For the other fields a presence bit tells a stored zero from no
 * value.
 */
#include "HCSitEntryRecord.h"

#include "VFNodeAllocator.h"

#include <QHash>
#include <QMutex>

#include <array>
#include <cstring>

namespace {

// HCSitTreeModel spells this key out again when it lists entries, so the two must change together.
const QString kResForkSizeNumberLiteral = QStringLiteral("ResForkSizeNumber");

// The kinds met so far, for the whole process. A text, once in, never moves
// or changes: records on any thread read theirs without a lock, as each got
// its number after the text was written.
class KindTable {
public:
    static KindTable& shared()
    {
        // Left alive at exit: records may still go then.
        static KindTable* const table = new KindTable;
        return *table;
    }

    // 1 + the kind's place; 0 when the table is full.
    quint16 numberOf(quint64 key, const QString& (*text)(quint64, QString&))
    {
        // Held over both lookup and insertion, so two threads meeting a new key cannot give it two
        // numbers.
        QMutexLocker lock(&m_mutex);
        if (const auto found = m_numbers.constFind(key); found != m_numbers.cend())
            return found.value();
        if (m_count == HCSitEntryRecord::kKindLimit)
            return 0;
        // The slot is filled before its number exists: the first kind goes to slot 0 and is known
        // as 1.
        text(key, m_texts[std::size_t(m_count)]);
        const quint16 number = quint16(++m_count);
        m_numbers.insert(key, number);
        return number;
    }

    // The number must not be 0: the unsigned subtraction would wrap far past the array. Callers
    // test m_kind first.
    const QString& text(quint16 number) const { return m_texts[number - 1u]; }

private:
    QMutex m_mutex;
    QHash<quint64, quint16> m_numbers;
    std::array<QString, HCSitEntryRecord::kKindLimit> m_texts;
    int m_count = 0;
};

constexpr quint64 kLockedBit = quint64(1) << 32;

// Packs the code with its first byte highest: TEXT gives 0x54455854, and 0x154455854 when locked,
// so both forms get numbers of their own. The quint8 cast keeps bytes above 0x7F from
// sign-extending over the earlier ones.
quint64 kindKey(const char type[4], bool locked)
{
    quint32 code = 0;
    for (int i = 0; i < 4; ++i)
        code = code << 8 | quint8(type[i]);
    return code | (locked ? kLockedBit : 0);
}

// Undoes kindKey: 0x154455854 reads 'TEXT'Locked, quotes included. The result is `out` itself, so
// it lives only as long as the caller's string.
const QString& kindText(quint64 key, QString& out)
{
    const char type[4] = {char(key >> 24), char(key >> 16), char(key >> 8), char(key)};
    const QLatin1StringView code(type, 4);
    out = code == QLatin1StringView("slnk") ? QString(code) : u'\'' + code + u'\'';
    if (key & kLockedBit)
        out += QLatin1StringView("Locked");
    return out;
}

}  // namespace

HCSitEntryRecord::HCSitEntryRecord() = default;
HCSitEntryRecord::~HCSitEntryRecord() = default;

void* HCSitEntryRecord::operator new(std::size_t size)
{
    return VFNodeAllocator::poolFor<HCSitEntryRecord>().allocate(size);
}

void HCSitEntryRecord::operator delete(void* block, std::size_t size)
{
    VFNodeAllocator::poolFor<HCSitEntryRecord>().deallocate(block, size);
}

// Zero is a real date, the start of 1970, so the bit decides and not the value.
std::optional<qint64> HCSitEntryRecord::creationTime() const
{
    return isSet(PCreated) ? std::optional<qint64>(m_created) : std::nullopt;
}

void HCSitEntryRecord::setCreationTime(qint64 seconds)
{
    m_created = seconds;
    setPresent(PCreated, true);
}

void HCSitEntryRecord::setFinderFlags(quint16 flags)
{
    m_finderFlags = flags;
    setPresent(PFinderFlags, true);
}

void HCSitEntryRecord::setResForkSize(quint64 size)
{
    m_resForkSize = size;
    setPresent(PResForkSize, true);
}

void HCSitEntryRecord::setMacType(const char type[4], bool locked)
{
    // The same code as the entry before is the common case: no lock for it.
    thread_local quint64 lastKey = ~quint64(0);
    thread_local quint16 lastNumber = 0;
    const quint64 key = kindKey(type, locked);
    // A key never has all bits set, so a thread's first call goes to the table. A remembered 0 is
    // not reused either: with the table full, each call asks again.
    if (key != lastKey || !lastNumber) {
        lastNumber = KindTable::shared().numberOf(key, kindText);
        lastKey = key;
    }
    // With a shared text the shared record's kind is never read.
    m_kind = lastNumber;
    if (!m_kind) {
        QString own;
        setFDType(kindText(key, own));
    }
}

QString HCSitEntryRecord::fdType() const
{
    return m_kind ? KindTable::shared().text(m_kind) : HCEntryRecord::fdType();
}

qint64 HCSitEntryRecord::indexOfResFork() const
{
    return isSet(PForkIndex) ? m_forkIndex : -1;
}

void HCSitEntryRecord::setIndexOfResFork(qint64 index)
{
    m_forkIndex = index;
    setPresent(PForkIndex, true);
}

std::unique_ptr<VFNodeContent> HCSitEntryRecord::clone() const
{
    // The copy constructor is private, out of reach of std::make_unique; this `new` also takes its
    // block from the pool.
    return std::unique_ptr<VFNodeContent>(new HCSitEntryRecord(*this));
}

QVariant HCSitEntryRecord::value(const QString& key) const
{
    if (key == HCFDTypeKey)
        return m_kind ? QVariant(fdType()) : HCEntryRecord::value(key);
    if (key == HCCreatDateKey)
        return isSet(PCreated) ? QVariant(QDateTime::fromSecsSinceEpoch(m_created)) : QVariant();
    if (key == HCFinderFlagsKey)
        return isSet(PFinderFlags) ? QVariant::fromValue(m_finderFlags) : QVariant();
    if (key == kResForkSizeNumberLiteral)
        return isSet(PResForkSize) ? QVariant::fromValue(m_resForkSize) : QVariant();
    if (key == HCIndexOfResForkKey)
        return isSet(PForkIndex) ? QVariant::fromValue(qlonglong(m_forkIndex)) : QVariant();
    return HCEntryRecord::value(key);
}

bool HCSitEntryRecord::setValue(const QString& key, const QVariant& value)
{
    const bool set = value.isValid();
    if (key == HCFDTypeKey) {
        // Cleared first, or the table's text would go on hiding the value stored in the shared
        // record.
        m_kind = 0;
        return HCEntryRecord::setValue(key, value);
    }
    if (key == HCCreatDateKey) {
        m_created = secondsOfValue(value).value_or(0);
        setPresent(PCreated, set);
    } else if (key == HCFinderFlagsKey) {
        // An invalid value converts to 0, which finderFlags() needs, as it returns the field
        // without looking at the bit.
        m_finderFlags = quint16(value.toUInt());
        setPresent(PFinderFlags, set);
    } else if (key == kResForkSizeNumberLiteral) {
        m_resForkSize = value.toULongLong();
        setPresent(PResForkSize, set);
    } else if (key == HCIndexOfResForkKey) {
        m_forkIndex = set ? value.toLongLong() : -1;
        setPresent(PForkIndex, set);
    } else {
        return HCEntryRecord::setValue(key, value);
    }
    return true;
}
