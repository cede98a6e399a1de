#pragma once
// The record of a disk image's item: the shared record plus its creation
// date and Finder type code in fields of its own, so that no item needs the
// shared record's block of rare values. Its permissions are the shared
// record's number. Clones and the drag form read as the shared record does.

#include "HCEntryRecord.h"

class HCDmgEntryRecord final : public HCEntryRecord {
public:
    HCDmgEntryRecord();
    ~HCDmgEntryRecord() override;
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size);

    // Seconds since 1970.
    void setCreationTime(qint64 seconds);
    // The Finder's type code; 0 for none, and the kind is then the name's.
    void setTypeCode(quint32 code) { m_typeCode = code; }

    QString fdType() const override;
    std::unique_ptr<VFNodeContent> clone() const override;
    QVariant value(const QString& key) const override;
    bool setValue(const QString& key, const QVariant& value) override;

private:
    HCDmgEntryRecord(const HCDmgEntryRecord& other) = default;

    qint64 m_created = 0;
    quint32 m_typeCode = 0;
    bool m_hasCreated = false;
};
