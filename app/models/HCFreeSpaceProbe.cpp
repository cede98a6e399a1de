/*
 * Answers from the installed probe when there is one, otherwise from statvfs. The probe is held by
 * a bare atomic pointer and never deleted here, so it must outlive its installation.
 */
#include "HCFreeSpaceProbe.h"

#include <QFile>

#include <atomic>
#include <sys/statvfs.h>

namespace {
std::atomic<HCFreeSpaceProbe*> g_installed{nullptr};
}  // namespace

HCFreeSpaceProbe::~HCFreeSpaceProbe() = default;

std::optional<quint64> HCFreeSpaceProbe::freeBytesOf(const QString& folder)
{
    if (const HCFreeSpaceProbe* probe = g_installed.load())
        return probe->freeBytes(folder);
    struct statvfs volume;
    if (::statvfs(QFile::encodeName(folder).constData(), &volume) != 0)
        return std::nullopt;
    // Counts the blocks open to unprivileged users; both factors are widened first, so the product
    // is computed in 64 bits.
    return quint64(volume.f_bavail) * quint64(volume.f_frsize);
}

void HCFreeSpaceProbe::install(HCFreeSpaceProbe* probe)
{
    g_installed = probe;
}
