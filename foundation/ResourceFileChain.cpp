/*
 * Keeps one mutex-guarded list of open paths for the whole process, each entry under a positive
 * reference number. Lookups copy the path under the lock and release it before the fork is read
 * and parsed, so slow file access doesn't hold up other callers. Nothing is cached: each lookup
 * parses the file as it is then.
 */
#include "ResourceFileChain.h"

#include "MacMetadata.h"

#include <QList>
#include <QMutex>

#include <utility>

namespace ResourceFileChain {
namespace {
QMutex chainMutex;
QList<std::pair<qint16, QString>> chain;
qint16 lastReference = 0;
}  // namespace

qint16 open(const QString& path)
{
    QMutexLocker lock(&chainMutex);
    auto inUse = [](qint16 r) {
        for (const auto& entry : chain)
            if (entry.first == r)
                return true;
        return false;
    };
    // Numbers wrap from 32767 to 1 and skip those in use: after 32767 comes 1, or 2 while 1 is
    // open.
    do
        lastReference = lastReference >= 0x7FFF ? 1 : qint16(lastReference + 1);
    while (inUse(lastReference) && chain.size() < 0x7FFF);
    chain.append({lastReference, path});
    return lastReference;
}

void close(qint16 reference)
{
    QMutexLocker lock(&chainMutex);
    chain.removeIf([reference](const auto& entry) { return entry.first == reference; });
}

std::shared_ptr<const ResourceMap> mapAtPath(const QString& path)
{
    const auto fork = MacMetadata::readResourceFork(path);
    if (!fork)
        return nullptr;
    auto map = ResourceMap::parse(*fork);
    return map ? std::make_shared<const ResourceMap>(std::move(*map)) : nullptr;
}

std::shared_ptr<const ResourceMap> currentMap()
{
    QString path;
    {
        QMutexLocker lock(&chainMutex);
        if (chain.isEmpty())
            return nullptr;
        path = chain.last().second;
    }
    return mapAtPath(path);
}

std::shared_ptr<const ResourceMap> mapOf(qint16 reference)
{
    QString path;
    {
        QMutexLocker lock(&chainMutex);
        for (const auto& entry : chain)
            if (entry.first == reference)
                path = entry.second;
    }
    return path.isEmpty() ? nullptr : mapAtPath(path);
}

}  // namespace ResourceFileChain
