#pragma once
// Whether a folder holds an item of any of some names, as the system would
// find it when an item of that name is made there.

#include <QString>
#include <QStringList>

#include <dirent.h>

// True when the folder can be read and none of the names is taken there.
// A name that is no single component ("", ".", "..", one with "/" or NUL)
// counts as taken.
bool HCNoneOfNamesIn(const QString& folder, const QStringList& names);

// A listing of an open folder that leaves the caller's descriptor open
// (closedir closes only the listing's own); null when it cannot be read.
DIR* HCOpenFolderListing(int folder);
