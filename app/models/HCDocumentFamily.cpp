/*
 * Maps a document type name to its archive family by looking it up in fixed lists built on the
 * first call; a name found in none of them, an empty one included, gives None.
 */
#include "HCDocumentFamily.h"

#include <QStringList>

HCDocumentFamily HCDocumentFamilyForType(const QString& typeName)
{
    static const QStringList zip{"ZIP Archive", "Java Archive", "Web Application Archive",
                                 "Enterprise Archive", "Comic Book ZIP Archive"};
    // Plain compressed files share the tar family: "GZIP Compressed File" gives Tar just as "TAR
    // Archive" does.
    static const QStringList tar{"TAR Archive", "GZIP Compressed File", "BZIP2 Compressed File",
                                 "UNIX Compressed File"};
    static const QStringList rar{"RAR Archive", "Comic Book RAR Archive"};
    static const QStringList diskImage{"Disk Image", "Disk Image Segment", "DVD/CD-R Master Image",
                                       "ISO Disk Image"};
    if (zip.contains(typeName))
        return HCDocumentFamily::Zip;
    if (tar.contains(typeName))
        return HCDocumentFamily::Tar;
    if (typeName == "StuffIt Archive")
        return HCDocumentFamily::StuffIt;
    if (rar.contains(typeName))
        return HCDocumentFamily::Rar;
    if (diskImage.contains(typeName))
        return HCDocumentFamily::DiskImage;
    return HCDocumentFamily::None;
}
