#pragma once
// The record of a classic Mac archive's entry: the shared record plus what
// the window shows or an extraction needs of a Mac file, kept in fields of
// its own so that no entry needs the shared record's block of rare values.
// The kind ("'TEXT'", "slnkLocked") is shared by every entry of the same type
// code: one text per kind for the whole process, at most kKindLimit of them
// so that an archive of made-up type codes cannot grow the table without end;
// past that, an entry keeps its own text.
//
// Clones and the drag form read as the shared record does: the drag form is
// written by key, so what comes back is a plain record with the same values.

#include "HCEntryRecord.h"

#include <QByteArray>

#include <optional>

class HCSitEntryRecord final : public HCEntryRecord {
public:
    HCSitEntryRecord();
    ~HCSitEntryRecord() override;
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size);

    static constexpr int kKindLimit = 4096;

    // Seconds since 1970.
    std::optional<qint64> creationTime() const;
    void setCreationTime(qint64 seconds);

    // 0 when none was set.
    quint16 finderFlags() const { return m_finderFlags; }
    void setFinderFlags(quint16 flags);

    // The size of the resource fork whose data fork this entry is; 0 without.
    quint64 resForkSize() const { return m_resForkSize; }
    void setResForkSize(quint64 size);

    // The kind of a Mac file of this four-byte type code ("'TYPE'", or
    // "slnk" for an alias), with "Locked" for an encrypted one.
    void setMacType(const char type[4], bool locked);

    QString fdType() const override;
    qint64 indexOfResFork() const override;
    void setIndexOfResFork(qint64 index) override;

    std::unique_ptr<VFNodeContent> clone() const override;
    QVariant value(const QString& key) const override;
    bool setValue(const QString& key, const QVariant& value) override;

private:
    enum Present : quint8 { PCreated = 1u << 0, PFinderFlags = 1u << 1, PResForkSize = 1u << 2, PForkIndex = 1u << 3 };

    HCSitEntryRecord(const HCSitEntryRecord& other) = default;
    bool isSet(Present p) const { return (m_present & p) != 0; }
    void setPresent(Present p, bool on) { m_present = on ? quint8(m_present | p) : quint8(m_present & ~p); }

    qint64 m_created = 0;
    quint64 m_resForkSize = 0;
    qint64 m_forkIndex = -1;
    // 1 + the kind's place in the shared table; 0 when the shared record
    // answers the kind.
    quint16 m_kind = 0;
    quint16 m_finderFlags = 0;
    quint8 m_present = 0;
};
