/*
 * Answers for an item's creation date and type code from fields of its own and hands the other
 * keys to HCEntryRecord, with its memory drawn from a pool.
 */
#include "HCDmgEntryRecord.h"

#include "HCFileTypeCode.h"
#include "VFNodeAllocator.h"

#include <QDateTime>

HCDmgEntryRecord::HCDmgEntryRecord() = default;
HCDmgEntryRecord::~HCDmgEntryRecord() = default;

void* HCDmgEntryRecord::operator new(std::size_t size)
{
    return VFNodeAllocator::poolFor<HCDmgEntryRecord>().allocate(size);
}

void HCDmgEntryRecord::operator delete(void* block, std::size_t size)
{
    VFNodeAllocator::poolFor<HCDmgEntryRecord>().deallocate(block, size);
}

void HCDmgEntryRecord::setCreationTime(qint64 seconds)
{
    m_created = seconds;
    m_hasCreated = true;
}

QString HCDmgEntryRecord::fdType() const
{
    return m_typeCode ? HCFileTypeForHFSTypeCode(m_typeCode) : HCEntryRecord::fdType();
}

std::unique_ptr<VFNodeContent> HCDmgEntryRecord::clone() const
{
    // The copy constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<VFNodeContent>(new HCDmgEntryRecord(*this));
}

QVariant HCDmgEntryRecord::value(const QString& key) const
{
    if (key == HCFDTypeKey && m_typeCode)
        return fdType();
    if (key == HCCreatDateKey)
        return m_hasCreated ? QVariant(QDateTime::fromSecsSinceEpoch(m_created)) : QVariant();
    return HCEntryRecord::value(key);
}

bool HCDmgEntryRecord::setValue(const QString& key, const QVariant& value)
{
    // A kind set as a value clears the numeric code, since a non-zero code would win in fdType()
    // and hide it.
    if (key == HCFDTypeKey) {
        m_typeCode = 0;
        return HCEntryRecord::setValue(key, value);
    }
    if (key != HCCreatDateKey)
        return HCEntryRecord::setValue(key, value);
    // A value without seconds removes the date and still counts as set; value() then returns an
    // invalid QVariant.
    const std::optional<qint64> seconds = secondsOfValue(value);
    m_created = seconds.value_or(0);
    m_hasCreated = seconds.has_value();
    return true;
}
