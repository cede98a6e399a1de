/*
 * Turns an alias descriptor into a path usable as a QString, plus a folder flag, after checking
 * that the item exists now.
 */
#include "AliasResolution.h"

#include "NativePaths.h"

#include <QFileInfo>

#include <sys/stat.h>

namespace cm {

OSStatus resolveAlias(const AEDesc& alias, QString* path, std::uint16_t* nodeFlags)
{
    const QByteArray stored = aliasNativePath(alias);
    if (stored.isEmpty() || !stored.startsWith('/'))
        return paramErr;
    struct stat info {};
    // stat takes the raw bytes, so the check also works for a name that is not UTF-8; because it
    // follows links, a dangling link counts as gone.
    if (::stat(stored.constData(), &info) != 0)
        return fnfErr;
    // A path that is not UTF-8 resolves to a stand-in that leads to it.
    const QString addressable = NativePaths::isUtf8(stored) ? QFileInfo(QString::fromUtf8(stored)).absoluteFilePath()
                                                            : NativePaths::addressablePath(stored);
    if (addressable.isEmpty())
        return fnfErr;
    if (path)
        *path = addressable;
    if (nodeFlags)
        *nodeFlags = S_ISDIR(info.st_mode) ? kFSNodeIsDirectoryMask : 0;
    return noErr;
}

}  // namespace cm
