#include "SupportFolder.h"

#include <QStandardPaths>

#include <filesystem>

namespace fs = std::filesystem;

namespace SupportFolder {
namespace {
bool ensureFolder(const QString& folder)
{
    std::error_code ec;
    const fs::path p = folder.toStdString();
    if (!fs::exists(fs::symlink_status(p, ec)))
        fs::create_directory(p, ec);
    return fs::is_directory(p, ec);
}
}  // namespace

QString path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/Halcyon";
}

QString temporaryRoot()
{
    return path() + "/.temp";
}

QString temporaryFolder(const QString& name)
{
    return temporaryRoot() + "/" + name;
}

bool prepare()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    std::error_code ec;
    fs::create_directories(cache.toStdString(), ec);
    return ensureFolder(path()) && ensureFolder(temporaryRoot());
}

bool recreateTemporaryFolder(const QString& name)
{
    if (name.isEmpty() || name.contains('/') || name == "." || name == "..")
        return false;
    const fs::path folder = temporaryFolder(name).toStdString();
    std::error_code ec;
    // remove_all deletes a symbolic link itself, not what it points to.
    fs::remove_all(folder, ec);
    if (ec)
        return false;
    return fs::create_directory(folder, ec) && !ec;
}

}  // namespace SupportFolder
