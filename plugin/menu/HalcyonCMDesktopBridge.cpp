// The bridge functions that hand work to the desktop: archives to Halcyon
// through its desktop entry, the help page to the default browser.

#include "HalcyonCMBridge.h"

#include "Workspace.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace {

// The bundle is the folder above the one that holds this library (lib/).
QString bundlePath()
{
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&OpenHelp), &info) || !info.dli_fname)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteDir().absoluteFilePath(QStringLiteral(".."));
}

}  // namespace

extern "C" {

int OpenHelp()
{
    const QString page = QDir::cleanPath(bundlePath() + QStringLiteral("/resources/HalcyonCMHelp/HalcyonCMHelp.html"));
    if (QFileInfo(page).isFile())
        Workspace::openFile(page);
    return 0;
}

int OpenWithApp(const QStringList& archives)
{
    const QString application = Workspace::desktopEntryPath(QStringLiteral("halcyon.desktop"));
    if (application.isEmpty())
        return 0;
    for (const QString& archive : archives)
        Workspace::openFile(archive, application);
    return 0;
}

}  // extern "C"
