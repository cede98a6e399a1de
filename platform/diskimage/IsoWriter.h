#pragma once
// Writes ISO 9660 with Rock Ridge, and Joliet on request, straight from a
// folder: the directories first, then each file's bytes in large reads
// gathered into large writes, which is what makes it faster than the
// peer writers on big files.

#include <functional>
#include <string>

namespace diskimage {

// False, with nothing written, when the folder holds what is left to the
// peer writers: items other than files, folders and links, files of
// 4 GiB or more, names that are not UTF-8, link targets too long for one
// continuation area, more folders than a path table can number.
// The primary descriptor carries `volume` (at most 32 bytes) as it is;
// Joliet its first 16 characters. Throws ImageError naming the item that
// cannot be read or that changed while it was copied, or why the image
// could not be written. `measured`, where given, is called once the folder
// is measured and before any file is read (tests change the folder there).
bool writeIsoImage(const std::string& sourceFolder, const std::string& image, const std::string& volume, bool joliet,
                   const std::function<void()>& measured = {});

}  // namespace diskimage
