#pragma once
// Writes an edited working copy back into the disk of the image it was
// made from: each edited volume rebuilt as HFS+ within its own partition,
// every other byte of the disk (the partition map, the other partitions,
// the rest of the edited one's) as the image holds it.

#include <optional>
#include <string>
#include <vector>

namespace diskimage {

class SparseImage;

// `editedFolders`: the folders of the working copy's volumes that changed;
// the others are kept byte for byte. Writes the disk raw at `outputPath`,
// zeros as holes. Throws ImageError where the image no longer holds the
// volumes the copy was made from, where a folder is no volume of the copy,
// and where a rebuilt volume is larger than its partition.
void writeInPlace(const SparseImage& working, const std::vector<std::string>& editedFolders,
                  const std::optional<std::string>& password, const std::string& outputPath);

}  // namespace diskimage
