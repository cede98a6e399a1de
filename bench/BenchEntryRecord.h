#pragma once
// An archive entry record as the models keep one per node: names, sizes,
// dates, flags, kind and index, with keyed access for list columns.

#include "VFNodeContent.h"

class BenchEntryRecord : public VFNodeContent {
public:
    QString name;
    QString fullName;
    QString kind;     // shared among entries of a kind
    QString comment;  // mostly null
    qint64 index = -1;
    qint64 indexOfResFork = -1;
    qint64 size = 0;
    qint64 packed = 0;
    qint64 resForkSize = 0;
    qint64 resForkPacked = 0;
    qint64 modified = 0;  // seconds since 1970
    qint64 created = 0;
    quint32 attributes = 0;
    quint32 invisibleCount = 0;
    quint16 finderFlags = 0;
    bool leaf = true;
    bool invisible = false;
    bool encrypted = false;

    std::unique_ptr<VFNodeContent> clone() const override;
    QVariant value(const QString& key) const override;
    QString archiveTypeName() const override;
    void encode(QDataStream& out) const override;
    static void registerDecoder();
};
