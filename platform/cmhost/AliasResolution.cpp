#include "AliasResolution.h"

#include <QFileInfo>

#include <sys/stat.h>

namespace cm {

OSStatus resolveAlias(const AEDesc& alias, QString* path, std::uint16_t* nodeFlags)
{
    const QString stored = aliasPath(alias);
    if (stored.isEmpty() || !stored.startsWith(QLatin1Char('/')))
        return paramErr;
    struct stat info {};
    if (::stat(QFile::encodeName(stored).constData(), &info) != 0)
        return fnfErr;
    if (path)
        *path = QFileInfo(stored).absoluteFilePath();
    if (nodeFlags)
        *nodeFlags = S_ISDIR(info.st_mode) ? kFSNodeIsDirectoryMask : 0;
    return noErr;
}

}  // namespace cm
