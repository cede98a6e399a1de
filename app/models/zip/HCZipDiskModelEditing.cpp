// Deleting and renaming ZIP entries, and rebuilding an archive after a
// failed edit.
#include "HCZipDiskModel.h"

// Empty until ZIP deleting is built: deletes nothing.
void HCZipDiskModel::deleteFilesForNodes(const QList<VFNodePtr>&) {}

// Empty until ZIP renaming is built: renames nothing.
void HCZipDiskModel::renameFiles(const HCRenamedFiles&) {}

// Empty until ZIP editing is built.
void HCZipDiskModel::openAndPreserveArchiveWithDeletedNodes(const QList<HCZipDeletedItem>&, CZipMemFile&) {}

// Empty until ZIP editing is built.
void HCZipDiskModel::rebuildArchiveWithMemFile(CZipMemFile&, quint64) {}

// Empty until ZIP editing is built.
void HCZipDiskModel::moveVolumesAfterProcessing() {}
