#pragma once
// The payload of a VFNode. Archive trees hold typed entry records: a record
// with one field per key keeps a million-entry tree small, where a generic
// map would not. Code that goes by key (list columns) uses value/setValue.

#include <QDataStream>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class VFNodeContent {
public:
    virtual ~VFNodeContent();

    virtual std::unique_ptr<VFNodeContent> clone() const = 0;

    // An invalid value, or false, for keys the record does not have.
    virtual QVariant value(const QString& key) const;
    virtual bool setValue(const QString& key, const QVariant& value);

    virtual QString description() const;

    // Archiving: a stable name under which a decoder is registered, and the
    // record's fields. A record that changes its fields versions them itself.
    virtual QString archiveTypeName() const = 0;
    virtual void encode(QDataStream& out) const = 0;

    // A decoder answers nullptr, or leaves the stream failed, on bad data.
    using Decoder = std::function<std::unique_ptr<VFNodeContent>(QDataStream& in)>;
    static void registerArchiveType(const QString& name, Decoder decoder);
    // nullptr when no decoder is registered under the name or it fails.
    static std::unique_ptr<VFNodeContent> decode(const QString& name, QDataStream& in);

protected:
    VFNodeContent() = default;
    VFNodeContent(const VFNodeContent&) = default;
    VFNodeContent& operator=(const VFNodeContent&) = default;
};
