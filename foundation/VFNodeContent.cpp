/*
 * Keeps a process-wide table from archive type names to decoders, guarded by one mutex, and
 * supplies the defaults a content type may override. A type has to be registered before decode()
 * meets its name.
 */
#include "VFNodeContent.h"

#include <QHash>
#include <QMutex>

namespace {
QMutex registryMutex;
QHash<QString, VFNodeContent::Decoder>& registry()
{
    static QHash<QString, VFNodeContent::Decoder> decoders;
    return decoders;
}
}  // namespace

VFNodeContent::~VFNodeContent() = default;

QVariant VFNodeContent::value(const QString&) const
{
    return {};
}

bool VFNodeContent::setValue(const QString&, const QVariant&)
{
    return false;
}

QString VFNodeContent::description() const
{
    return QStringLiteral("<%1>").arg(archiveTypeName());
}

// Registering a name again replaces its earlier decoder.
void VFNodeContent::registerArchiveType(const QString& name, Decoder decoder)
{
    QMutexLocker lock(&registryMutex);
    registry().insert(name, std::move(decoder));
}

std::unique_ptr<VFNodeContent> VFNodeContent::decode(const QString& name, QDataStream& in)
{
    // Copied out under the lock and run after it, so a decoder may itself call decode() without
    // deadlock.
    Decoder decoder;
    {
        QMutexLocker lock(&registryMutex);
        decoder = registry().value(name);
    }
    if (!decoder)
        return nullptr;
    auto content = decoder(in);
    // Content read from a stream that failed midway is dropped.
    return in.status() == QDataStream::Ok ? std::move(content) : nullptr;
}
