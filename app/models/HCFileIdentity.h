#pragma once
// What tells a file on disk from another put in its place, or from itself
// changed since: an edit made by what was read of it earlier checks this
// first, so that it never lands on another program's data.

#include <QString>
#include <QtGlobal>

#include <optional>
#include <sys/stat.h>

struct HCFileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 seconds = 0;
    qint64 nanoseconds = 0;

    bool operator==(const HCFileIdentity&) const = default;

    static HCFileIdentity fromStat(const struct stat& st);
    // The file the path leads to, through links; nullopt where it leads to nothing.
    static std::optional<HCFileIdentity> of(const QString& path);
};
