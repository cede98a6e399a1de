#pragma once
// Generators of small hostile images, shared by the tests and the
// benchmark: each writes a few kilobytes that claim far more. Volumes start
// as an HFS+ volume from xorriso and are patched in their catalog; UDIF
// containers are written by our own writer, so long runs of zeros cost
// one chunk. Failures throw std::runtime_error.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace hostile {

// A bare HFS+ volume of the folder's contents, and where its catalog lies.
struct HfsVolume {
    std::string bytes;
    uint32_t blockSize = 0;
    uint32_t totalBlocks = 0;
};
HfsVolume makeHfsVolume(const std::string& sourceFolder, const std::string& scratchFolder);

// The catalog record (key and data) of the item `name` in the folder with
// the given id (2: the volume's root); throws when it is not there once.
struct Record {
    std::size_t keyAt = 0;   // offset of the key in the volume
    std::size_t dataAt = 0;  // offset of the record's data
};
Record findRecord(const HfsVolume& volume, uint32_t parentId, const std::string& asciiName);
uint32_t idOf(const HfsVolume& volume, const Record& record);
// Points the data fork at one extent of `blocks` blocks from `startBlock`.
void setDataFork(HfsVolume& volume, const Record& record, uint64_t logicalSize, uint32_t startBlock, uint32_t blocks);
uint32_t firstDataBlock(const HfsVolume& volume, const Record& record);
// Makes a file's record a hard link, as the system stores one: a file of
// type "hlnk" naming the private folder's "iNode<number>".
void makeHardLink(HfsVolume& volume, const Record& record, uint32_t inode);
// Makes the catalog's last leaf link forward to its first: a chain that loops.
void loopCatalogAtItsLastLeaf(HfsVolume& volume);
// Makes the catalog's last leaf, or its first, link forward to its first.
void loopCatalogLeaf(HfsVolume& volume, bool last);
// Replaces every UTF-16 occurrence of an ASCII name by other UTF-16 units.
void replaceName(HfsVolume& volume, const std::string& asciiName, const std::u16string& replacement);
// Makes the volume claim `totalBlocks` blocks; the new blocks are free.
void growVolume(HfsVolume& volume, uint32_t totalBlocks);

// A disk of `bytes` followed by zeros up to `totalSize`, as a UDIF image in
// `format` (UDZO, UDBZ, ...); returns the image's size in bytes.
uint64_t writeUdifWithZeros(const std::string& path, const std::string& bytes, uint64_t totalSize,
                            const std::string& format = "UDZO");

// A UDIF image of `count` chunks of `sectorsEach` sectors that all point at
// one stored stream of zeros (zlib or bzip2).
void writeSharedChunkImage(const std::string& path, bool bzip2, uint32_t count, uint64_t sectorsEach);

// A UDIF image of the volume (raw) followed by `count` bzip2 chunks of
// 64 MiB of zeros, each stored apart, under one table claiming `checksum`;
// or, with `tableEach`, each chunk under a table of its own claiming the
// true sum of its zeros, the last one `checksum`, the volume's table none.
// Without `forkChecksum` the data fork carries no checksum.
void writeVolumeThenZeroChunks(const std::string& path, const std::string& volume, uint32_t count, uint32_t checksum,
                               bool tableEach = false, bool forkChecksum = true);

// How writeUdifInChunks writes a disk.
struct ChunkedUdif {
    uint64_t chunkBytes = 32 << 10;
    // The chunk holding this place of the disk then has bytes of its stored
    // stream changed, as a copy damaged on its way: it cannot be decoded.
    std::optional<uint64_t> damagedAt;
    // The table's checksum taken over these bytes instead of the disk's:
    // bytes changed under the checksums, which decode all the same.
    std::optional<std::string> checksummedDisk;
    bool forkChecksum = true;
};
// The disk as a UDIF image in zlib chunks (zero chunks where all is zero),
// with a table checksum and a data-fork checksum, as other writers make them.
void writeUdifInChunks(const std::string& path, const std::string& disk, const ChunkedUdif& shape = {});

// The same, one table, with the first byte of `marker` in the volume
// changed under the checksum of the volume as it was and no data-fork
// checksum: a change that no check reaches without decoding the zeros.
void writeChangedVolumeThenZeroChunks(const std::string& path, const std::string& volume, const std::string& marker,
                                      uint32_t count);

// A DOS partition map whose one partition, from 1 MiB on, claims
// `claimedBytes` around `volume`; the disk is as long as the claim.
std::string mbrAround(const std::string& volume, uint64_t claimedBytes, uint64_t* diskSize);

// A new folder holding a chain of `levels` folders named "d", made through
// open folders so that no path grows with the depth.
void makeDeepTree(const std::string& folder, int levels);

// The bytes of a peer-made ISO 9660 image of the folder (Rock Ridge on).
std::string makeIso(const std::string& sourceFolder, const std::string& scratchFolder);

}  // namespace hostile
