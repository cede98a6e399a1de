#pragma once
// Builds an image from a folder: ISO 9660 with Rock Ridge always, Joliet
// on request, written here where the folder holds only files, folders and
// links, else through genisoimage where it can write the folder, else
// through xorriso, which also writes HFS+; or UDF (with Rock Ridge and
// Joliet) through genisoimage after checking its limits.

#include <string>

namespace diskimage {

struct HybridOptions {
    bool joliet = false;
    bool udf = false;
    bool hfs = false;
    // The volume's name; empty: the source folder's.
    std::string volumeName;
};

// The volume is named as the options say, else after the source folder. Throws ImageError naming
// the first item UDF cannot hold, or the tool's failure.
void makeHybrid(const std::string& sourceFolder, const std::string& outputPath, const HybridOptions& options);

}  // namespace diskimage
