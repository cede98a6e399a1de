#include "HCRarSafeRead.h"

#include "HCSafeDestination.h"

#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool HCRarReadInside(const QString& root, const QString& relativePath, qsizetype limit, QByteArray* data)
{
    HCSafeDestination destination(root);
    QList<QByteArray> parts;
    if (!destination.isOpen()
        || destination.place(root + u'/' + relativePath, &parts) != HCSafeDestination::Placement::Inside)
        return false;
    // Nothing is made here: a missing folder means a missing file.
    QByteArray folderPath = QFile::encodeName(root);
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        struct stat st;
        folderPath += '/' + parts[i];
        if (::lstat(folderPath.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    int folder = -1;
    int made = 0;
    int error = 0;
    if (destination.folder(parts, parts.size() - 1, &folder, &made, &error) != HCSafeDestination::Result::Done)
        return false;
    const int fd = ::openat(folder, parts.last().constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    data->clear();
    char buffer[65536];
    while (ok && data->size() < limit) {
        const ssize_t count = ::read(fd, buffer, size_t(std::min<qsizetype>(qsizetype(sizeof buffer), limit - data->size())));
        if (count < 0)
            ok = false;
        if (count <= 0)
            break;
        data->append(buffer, qsizetype(count));
    }
    ::close(fd);
    return ok;
}
