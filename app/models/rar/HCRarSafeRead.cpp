/*
 * Fetches one file's bytes from below a folder: the name is split into parts, VFDestination opens
 * the parent, and the last part is opened relative to that descriptor rather than by its full
 * path.
 */
#include "HCRarSafeRead.h"

#include "HCNativeNames.h"
#include "VFDestination.h"
#include "VFPathRule.h"

#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool HCRarReadInside(const QString& root, const QString& relativePath, qsizetype limit, QByteArray* data)
{
    // Nothing is made here, and folders are entered as found, never through a link.
    VFDestination::Options options;
    options.others = VFDestination::Others::Enter;
    VFDestination destination(QFile::encodeName(root).toStdString(), options);
    VFDestination::Parts parts;
    const QByteArray native = HCEncodeNativeName(relativePath);
    if (!destination.isOpen()
        || VFPathRule::place(std::string_view(native.constData(), size_t(native.size())), &parts)
               != VFPathRule::Placement::Inside)
        return false;
    int folder = -1;
    int error = 0;
    if (destination.folder(parts, parts.size() - 1, &folder, &error, false) != VFDestination::Result::Done)
        return false;
    // O_NOFOLLOW covers the last part: the open fails if it is a symbolic link.
    const int fd = ::openat(folder, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd == -1)
        return false;
    // O_RDONLY opens folders too, so the type is checked on the open descriptor.
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    data->clear();
    char buffer[65536];
    // A longer file is cut at the limit and still counts as read: with 100000, reads ask for at
    // most 65536, then 34464.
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
