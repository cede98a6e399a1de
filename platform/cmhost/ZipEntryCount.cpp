#include "ZipEntryCount.h"

#include <QFile>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cm {

namespace {

quint64 little(const char* at, int bytes)
{
    quint64 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | quint8(at[i]);
    return value;
}

// Central directory headers from `start`, counted while they follow one
// another within `size` bytes, up to one more than `atMost`.
qint64 countHeaders(QFile& file, qint64 start, qint64 size, qint64 atMost)
{
    if (start < 0 || size <= 0 || !file.seek(start))
        return 0;
    // Only as much as the counted headers can need is read.
    const qint64 needed = std::min<qint64>(size, (atMost + 1) * (46 + 3 * 65535));
    const QByteArray directory = file.read(std::min<qint64>(needed, qint64(64) << 20));
    qint64 count = 0;
    qint64 at = 0;
    while (count <= atMost && at + 46 <= directory.size()) {
        const char* header = directory.constData() + at;
        if (std::memcmp(header, "PK\x01\x02", 4) != 0)
            break;
        at += 46 + qint64(little(header + 28, 2)) + qint64(little(header + 30, 2)) + qint64(little(header + 32, 2));
        ++count;
    }
    return count;
}

}  // namespace

qint64 zipEntryCount(const QString& path, qint64 atMost)
{
    // Opened without waiting: a pipe of an archive's name would hold the
    // menu for good. Only a file has end records.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0)
        return -1;
    QFile file;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return -1;
    }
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
        // The directory ends where the end records begin, whatever its
        // stated offset (a stub before the archive shifts that).
        qint64 directoryEnd = size - tail + at;
        const bool zip64 = at >= 20 && std::memcmp(record - 20, "PK\x06\x07", 4) == 0;
        if (zip64)
            directoryEnd -= 20 + 56;
        if (entries != 0xFFFF) {
            if (atMost < 0 || qint64(entries) > atMost)
                return qint64(entries);
            const qint64 directorySize = qint64(little(record + 12, 4));
            return std::max(qint64(entries), countHeaders(file, directoryEnd - directorySize, directorySize, atMost));
        }
        // Zip64: the locator sits just before the end record.
        if (!zip64)
            return -1;
        const quint64 offset = little(record - 20 + 8, 8);
        if (offset > quint64(size) - 56 || !file.seek(qint64(offset)))
            return -1;
        const QByteArray end64 = file.read(56);
        if (end64.size() != 56 || std::memcmp(end64.constData(), "PK\x06\x06", 4) != 0)
            return -1;
        const quint64 total = little(end64.constData() + 32, 8);
        const qint64 declared = total > quint64(1) << 40 ? (qint64(1) << 40) : qint64(total);
        if (atMost < 0 || declared > atMost)
            return declared;
        const quint64 directorySize = little(end64.constData() + 40, 8);
        if (directorySize > quint64(directoryEnd))
            return declared;
        return std::max(declared, countHeaders(file, directoryEnd - qint64(directorySize), qint64(directorySize), atMost));
    }
    return -1;
}

}  // namespace cm
