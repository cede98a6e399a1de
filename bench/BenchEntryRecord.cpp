/*
 * Copies an entry record, answers keyed lookups and carries the record through a QDataStream.
 * encode and the lambda in registerDecoder are two halves of one format, the lambda reading the
 * fields back in the order encode wrote them.
 */
#include "BenchEntryRecord.h"

std::unique_ptr<VFNodeContent> BenchEntryRecord::clone() const
{
    return std::make_unique<BenchEntryRecord>(*this);
}

QVariant BenchEntryRecord::value(const QString& key) const
{
    if (key == u"HCName")
        return name;
    if (key == u"HCFullName")
        return fullName;
    if (key == u"HCSizeNumber")
        return size;
    return {};
}

QString BenchEntryRecord::archiveTypeName() const
{
    return QStringLiteral("BenchEntryRecord");
}

void BenchEntryRecord::encode(QDataStream& out) const
{
    // The stream carries no field names, so a change to the order or to a field's width has to be
    // made in registerDecoder too, or the fields after it are read from the wrong bytes.
    out << name << fullName << kind << comment << index << indexOfResFork << size << packed << resForkSize
        << resForkPacked << modified << created << attributes << invisibleCount << finderFlags << leaf << invisible
        << encrypted;
}

void BenchEntryRecord::registerDecoder()
{
    VFNodeContent::registerArchiveType(QStringLiteral("BenchEntryRecord"), [](QDataStream& in) {
        auto r = std::make_unique<BenchEntryRecord>();
        in >> r->name >> r->fullName >> r->kind >> r->comment >> r->index >> r->indexOfResFork >> r->size
            >> r->packed >> r->resForkSize >> r->resForkPacked >> r->modified >> r->created >> r->attributes
            >> r->invisibleCount >> r->finderFlags >> r->leaf >> r->invisible >> r->encrypted;
        return r;
    });
}
