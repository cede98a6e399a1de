#pragma once
// The application's folder of caches and scratch files, $XDG_CACHE_HOME/Halcyon
// (~/.cache/Halcyon), shared by the application and the file-manager plug-in.
// Each keeps its scratch files in a folder of its own under ".temp".

#include <QString>

namespace SupportFolder {

QString path();
QString temporaryRoot();                          // path()/.temp
QString temporaryFolder(const QString& name);     // path()/.temp/NAME

// Creates the support folder and ".temp" where missing; false when either is
// not a folder afterwards. Nothing that already exists is touched.
bool prepare();

// Removes ".temp/NAME" with everything in it (links are removed, never
// followed) and creates it empty. Nothing else in the support folder changes.
bool recreateTemporaryFolder(const QString& name);

}  // namespace SupportFolder
