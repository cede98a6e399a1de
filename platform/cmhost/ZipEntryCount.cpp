#include "ZipEntryCount.h"

#include <QFile>

#include <cstring>

namespace cm {

namespace {

quint64 little(const char* at, int bytes)
{
    quint64 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | quint8(at[i]);
    return value;
}

}  // namespace

qint64 zipEntryCount(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const qint64 size = file.size();
    const qint64 tail = std::min<qint64>(size, 65535 + 22);
    if (tail < 22 || !file.seek(size - tail))
        return -1;
    const QByteArray data = file.read(tail);
    for (qint64 at = data.size() - 22; at >= 0; --at) {
        const char* record = data.constData() + at;
        if (std::memcmp(record, "PK\x05\x06", 4) != 0)
            continue;
        const quint64 entries = little(record + 10, 2);
        if (entries != 0xFFFF)
            return qint64(entries);
        // Zip64: the locator sits just before the end record.
        if (at < 20 || std::memcmp(record - 20, "PK\x06\x07", 4) != 0)
            return -1;
        const quint64 offset = little(record - 20 + 8, 8);
        if (offset > quint64(size) - 56 || !file.seek(qint64(offset)))
            return -1;
        const QByteArray end64 = file.read(56);
        if (end64.size() != 56 || std::memcmp(end64.constData(), "PK\x06\x06", 4) != 0)
            return -1;
        const quint64 total = little(end64.constData() + 32, 8);
        return total > quint64(1) << 40 ? (qint64(1) << 40) : qint64(total);
    }
    return -1;
}

}  // namespace cm
