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
    // Without an index, the first look-up sorts out a repeated key.
    if (m_indexed) {
        const QString fullName = record->fullName();
        auto found = m_index.constFind(fullName);
        if (found != m_index.constEnd()) {
            m_records[size_t(*found)] = std::move(record);
            return;
        }
        m_index.insert(fullName, qsizetype(m_records.size()));
    }
    m_records.push_back(std::move(record));
}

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
            m_records[size_t(*found)] = std::move(m_records[i]);
            continue;
        }
        m_index.insert(m_records[i]->fullName(), qsizetype(kept));
        if (kept != i)
            m_records[kept] = std::move(m_records[i]);
        ++kept;
    }
    m_records.resize(kept);
    m_indexed = true;
}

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
    m_index.clear();
    m_indexed = false;
    return std::exchange(m_records, {});
}
