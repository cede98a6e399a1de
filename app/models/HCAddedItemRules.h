#pragma once

#include <QString>

// What adding files to an archive passes over.

// The Finder's own files of a folder (".DS_Store", ".localized", "Icon\r"),
// left out unless Mac data is kept.
bool HCIsFinderFile(const QString& name);

// "._NAME" beside NAME carries NAME's metadata on disks without extended
// attributes; it travels as NAME's partner, never as an entry of its own.
bool HCIsSidecarOfSibling(const QString& path, const QString& name);
