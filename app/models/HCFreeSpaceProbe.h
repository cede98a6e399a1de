#pragma once
// The free space of a folder's volume, as the extraction requests ask it
// before they write. Tests install a probe of their own, so that whether an
// extraction fits is decided by their figure, not by the disk of the
// machine they run on.

#include <QString>

#include <optional>

class HCFreeSpaceProbe {
public:
    virtual ~HCFreeSpaceProbe();
    // The bytes the user may still write on the folder's volume; none when
    // the folder cannot be asked.
    virtual std::optional<quint64> freeBytes(const QString& folder) const = 0;

    // The installed probe's answer, else the system's.
    static std::optional<quint64> freeBytesOf(const QString& folder);
    // nullptr puts the system's answer back.
    static void install(HCFreeSpaceProbe* probe);
};
