/*
 * Maps extensions to document types and types back to the extension of a new archive, through two
 * constant tables searched from the top. isArchiveExtension() relies on
 * documentTypeForExtension(), so the first table alone decides what counts as an archive.
 */
#include "ArchiveExtensions.h"

#include <utility>

namespace HCMArchiveExtensions {

namespace {

const std::pair<const char*, const char*> typesByExtension[] = {
    {"zip", "ZIP Archive"},           {"jar", "Java Archive"},
    {"war", "Web Application Archive"}, {"ear", "Enterprise Archive"},
    {"cbz", "Comic Book ZIP Archive"}, {"tar", "TAR Archive"},
    {"tgz", "GZIP Compressed File"},  {"gz", "GZIP Compressed File"},
    {"gzip", "GZIP Compressed File"}, {"tbz2", "BZIP2 Compressed File"},
    {"tbz", "BZIP2 Compressed File"}, {"bz2", "BZIP2 Compressed File"},
    {"bz", "BZIP2 Compressed File"},  {"Z", "UNIX Compressed File"},
    {"sit", "StuffIt Archive"},       {"rar", "RAR Archive"},
    {"cbr", "Comic Book RAR Archive"}, {"dmg", "Disk Image"},
    {"dmgpart", "Disk Image"},        {"cdr", "DVD/CD-R Master Image"},
    {"iso", "ISO Disk Image"},
};

// Not the reverse of the table above: "gz", "gzip" and "tgz" all open as GZIP, but a new one is
// named "tgz". A type left out here, such as "RAR Archive", can be opened but yields no extension
// for a new archive.
const std::pair<const char*, const char*> extensionsByType[] = {
    {"ZIP Archive", "zip"},          {"TAR Archive", "tar"}, {"GZIP Compressed File", "tgz"},
    {"BZIP2 Compressed File", "tbz"}, {"UNIX Compressed File", "Z"}, {"Disk Image", "dmg"},
    {"ISO Disk Image", "iso"},
};

}  // namespace

bool isArchiveExtension(const QString& extension)
{
    return !documentTypeForExtension(extension).isEmpty();
}

QString documentTypeForExtension(const QString& extension)
{
    if (extension.isEmpty())
        return {};
    for (const auto& [ext, type] : typesByExtension)
        if (extension.compare(QLatin1String(ext), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(type);
    return {};
}

QString extensionForDocumentType(const QString& type)
{
    // Type names must match exactly, case included, unlike extensions.
    for (const auto& [name, ext] : extensionsByType)
        if (type == QLatin1String(name))
            return QString::fromLatin1(ext);
    return {};
}

}  // namespace HCMArchiveExtensions
