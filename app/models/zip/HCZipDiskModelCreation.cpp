// Creating ZIP archives and adding items to them.
#include "HCZipDiskModel.h"

// Empty until ZIP creation is built: creates nothing and says so.
bool HCZipDiskModel::createNewArchive(const QString&)
{
    return false;
}

// Empty until ZIP adding is built: adds nothing.
void HCZipDiskModel::archiveFiles(const QStringList&, const QList<HCNewNode>&, const QList<VFNodePtr>&) {}
