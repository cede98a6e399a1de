#pragma once
// The record of one listed item, valid only while the hook is called.

#include "RarTime.h"

#include <cstdint>
#include <string>

namespace rar {

struct SenseHeader {
    char* name = nullptr;
    RarTime creationTime;
    RarTime modificationTime;
    int64_t packedSize = 0;
    int64_t unpackedSize = 0;
    char* attributes = nullptr;
    char* comment = nullptr;  // comment records only
    bool isDirectory = false;
    bool isEncrypted = false;
    // Comment records: why the comment could not be read (comment null); else null.
    char* commentProblem = nullptr;
    // File entries: the data runs past the end of the volume, and packedSize is
    // what the volume really holds of it.
    bool isCut = false;
    // File entries: the archive is a volume of a set, whose other volumes an
    // extraction may read as well.
    bool inVolumeSet = false;
};

// The attribute text of an entry from its host system, and whether it is a folder.
// Unknown hosts give an empty text and no folder.
std::string RarAttributeText(int hostOS, uint32_t attributes, bool* isDirectory);

// The text of a comment as listings report it: the first 1024 bytes up to a zero,
// empty when it would redefine terminal keys.
std::string RarCommentText(const std::string& data);

}  // namespace rar
