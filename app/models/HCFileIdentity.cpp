/*
 * Reduces a stat result to the five values by which two snapshots of a file are compared.
 */
#include "HCFileIdentity.h"

#include <QFile>

HCFileIdentity HCFileIdentity::fromStat(const struct stat& st)
{
    return {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size), qint64(st.st_mtim.tv_sec),
            qint64(st.st_mtim.tv_nsec)};
}

std::optional<HCFileIdentity> HCFileIdentity::of(const QString& path)
{
    struct stat st;
    // Any stat failure, not only a missing file, gives nullopt.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return fromStat(st);
}
