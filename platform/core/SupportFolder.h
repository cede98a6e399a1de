#pragma once
// The application's folder of caches and scratch files, $XDG_CACHE_HOME/Halcyon
// (~/.cache/Halcyon), shared by the application and the file-manager plug-in.
// Each keeps its scratch files in a folder of its own under ".temp".
//
// Several processes may use one scratch folder at a time (two starts without
// a session bus, a second user session, files a file manager still copies
// from a drag). So a process claims a folder of its own inside it,
// ".temp/NAME/<pid>-<tag>", held by a lock on ".temp/NAME/<pid>-<tag>.lock"
// for as long as the process lives; a start sweeps only the folders whose
// owner has gone.

#include <QString>

namespace SupportFolder {

QString path();
QString temporaryRoot();                          // path()/.temp
// path()/.temp/NAME; once this process has claimed its own folder there
// (claimTemporaryFolder), that folder.
QString temporaryFolder(const QString& name);

// Creates the support folder and ".temp" where missing; false when either is
// not a folder afterwards. Nothing that already exists is touched.
bool prepare();

// Removes ".temp/NAME" with everything in it (links are removed, never
// followed) and creates it empty. Nothing else in the support folder changes.
bool recreateTemporaryFolder(const QString& name);

// Makes this process's own empty folder in ".temp/NAME" and holds it until
// the process ends; temporaryFolder(NAME) answers it from then on. Claiming
// again answers the same folder. Empty when it cannot be made.
QString claimTemporaryFolder(const QString& name);

// Removes from ".temp/NAME" every folder whose owner has ended, and whatever
// else lies there that no process claims (scratch files of older versions).
// Folders of running processes stay. Answers how many items went.
int sweepAbandonedTemporaryFolders(const QString& name);

}  // namespace SupportFolder
