#include "HCListing.h"

#include <QStringList>

#include <utility>

namespace {
QString fullNameOf(const QString& key)
{
    return QLatin1Char('/') + key;
}
}  // namespace

void HCListing::reserve(qsizetype count)
{
    m_records.reserve(size_t(count));
    m_index.reserve(count);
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
    const QString fullName = record->fullName();
    auto found = m_index.constFind(fullName);
    if (found != m_index.constEnd()) {
        m_records[size_t(*found)] = std::move(record);
        return;
    }
    m_index.insert(fullName, qsizetype(m_records.size()));
    m_records.push_back(std::move(record));
}

HCEntryRecord* HCListing::record(const QString& key) const
{
    auto found = m_index.constFind(fullNameOf(key));
    return found == m_index.constEnd() ? nullptr : m_records[size_t(*found)].get();
}

QStringList HCListing::keys() const
{
    QStringList keys;
    keys.reserve(qsizetype(m_records.size()));
    for (const auto& record : m_records)
        keys << record->fullName().mid(1);
    return keys;
}

std::vector<std::unique_ptr<HCEntryRecord>> HCListing::takeRecords()
{
    m_index.clear();
    return std::exchange(m_records, {});
}
