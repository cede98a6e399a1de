#pragma once
// Reading UDIF images: the trailer, the property list with its block
// tables, the data fork spread over one file or a set of segments, and the
// chunks decoded on demand.

#include "BlkxTable.h"
#include "DiskSource.h"
#include "ImageError.h"
#include "PropertyList.h"
#include "UdifTrailer.h"

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace diskimage {

// One piece of the joined data fork, held by one segment file.
struct DataForkPiece {
    std::shared_ptr<DiskSource> file;
    uint64_t fileOffset = 0;     // where the piece starts in its file
    uint64_t runningOffset = 0;  // where it starts in the joined data fork
    uint64_t length = 0;
};

class UdifImage : public DiskSource {
public:
    // `container` is the file's bytes (after any decryption); `path` finds
    // the other segments of a set.
    UdifImage(std::shared_ptr<DiskSource> container, const std::string& path);

    static bool looksLikeUdif(DiskSource& container);

    uint64_t size() const override { return m_sectors * 512; }
    void read(uint64_t offset, void* buffer, std::size_t length) override;
    uint64_t knownZeroRun(uint64_t offset, uint64_t limit) override;

    // The four-letter name of the format the chunks show.
    std::string formatName() const;
    const std::vector<std::string>& segmentPaths() const { return m_segmentPaths; }
    const PlistValue& plist() const { return m_plist; }
    bool hasLicence() const;
    std::string licenceText() const;
    // Checks the checksums the image carries: the chunks of every table that
    // has one are decoded, others are not, nor those of the tables whose
    // chunks not decoded yet would take the decoding, all tables together,
    // far beyond what the image stores; throws ImageError on a mismatch.
    // `progress` is told the bytes read of those to read.
    void verify(const std::function<void(uint64_t done, uint64_t total)>& progress = {});
    // The same, false on a mismatch. What reads since the image was opened
    // decoded is not read again: each chunk's sums are kept as it is, so a
    // check after reading the image whole leaves nothing unchecked.
    bool checksumsMatch(const std::function<void(uint64_t done, uint64_t total)>& progress = {});
    // The same check around chunks that cannot be read (they do not decode,
    // are cut short or share their bytes): the tables that hold one are not
    // compared, nor, once one is found, the data fork's checksums, which
    // cover its damaged bytes; damage throws nowhere. False on a mismatch of
    // what is compared.
    bool checksumsMatchAroundDamage(const std::function<void(uint64_t done, uint64_t total)>& progress = {});
    // Whether reads or checks since the image was opened found a chunk that
    // cannot be read: what lies in it is lost, and the image's checksums
    // cannot vouch for the rest.
    bool foundDamagedChunks() const;
    // Whether the image carries a checksum that checksumsMatch checks.
    bool carriesChecksums() const;
    // The bytes, as decoded, that a check now would leave unchecked: those
    // of tables left out for the decoding they would take, where no
    // data-fork checksum covers what the image stores for them either.
    uint64_t uncheckedBytes() const;
    // Whether a check now would check every table that carries a checksum.
    bool checksEveryTable() const;
    // Decodes the chunk at the start of the data fork (all of them when it
    // is stored raw); throws ImageError when it does not decode.
    void checkDataForkStart();

private:
    struct Chunk {
        ChunkType type;
        uint64_t firstSector;  // absolute
        uint64_t sectorCount;
        uint64_t offset;  // in the joined data fork
        uint64_t length;
        std::size_t table;
        // Its stored bytes belong to another chunk: it reads as damage.
        bool shared = false;
        // A read of it failed for damage (see tellsOfDamagedImage).
        bool damaged = false;
    };

    // The CRC32s of a chunk's stored and decoded bytes, once it was read.
    struct ChunkSums {
        uint32_t stored = 0;
        uint32_t plain = 0;
        bool storedKnown = false;
        bool plainKnown = false;
    };

    void loadSegments(const std::shared_ptr<DiskSource>& first, const UdifTrailer& trailer, const std::string& path);
    void loadTables();
    void readFork(uint64_t offset, void* buffer, std::size_t length);
    const std::string& decoded(std::size_t chunkIndex);
    const std::string& decodeAndKeep(std::size_t chunkIndex);
    // Marks the chunk as damaged where `e` tells of damage.
    void noteDamage(std::size_t chunkIndex, const ImageError& e);
    bool compareSums(bool aroundDamage, const std::function<void(uint64_t done, uint64_t total)>& progress);
    // Raw chunks go through the cache where their sums are kept, until they are.
    bool readsWhole(std::size_t index) const;
    // Reads the stored bytes of a chunk not read yet, and decodes them
    // where `decode` says, for their sums; returns the bytes read.
    uint64_t sumChunk(std::size_t index, bool decode);
    // The tables a check now checks: those that carry a checksum, all their
    // chunks readable, as far as the chunks not decoded yet stay within
    // one allowance for the image.
    std::vector<bool> tablesToCheck() const;
    // Whether the data-fork checksums cover the chunk's stored bytes.
    bool forkSumsCover(const Chunk& c) const;
    // The CRC32 of a range of the data fork, from the chunks' kept sums
    // where a chunk lies whole in the range, else from its bytes.
    uint32_t forkCrc(uint64_t offset, uint64_t length, const std::function<void(uint64_t)>& read);

    std::vector<DataForkPiece> m_pieces;
    std::vector<std::string> m_segmentPaths;
    std::vector<UdifTrailer> m_trailers;
    PlistValue m_plist;
    std::vector<BlkxTable> m_tables;
    std::vector<Chunk> m_chunks;  // sorted by first sector
    uint64_t m_sectors = 0;
    uint64_t m_forkLength = 0;
    // Recently decoded chunks, most recent first, within a fixed budget: a
    // verification and the unpacking after it decode each chunk once.
    struct DecodedChunk {
        std::size_t index;
        std::string data;
    };
    std::list<DecodedChunk> m_cache;
    uint64_t m_cachedBytes = 0;
    // Kept only for an image that carries checksums.
    std::vector<ChunkSums> m_sums;
    // The chunks that keep their stored bytes, by where those lie.
    std::vector<std::size_t> m_storedOrder;
};

// The names of a segment set: BASE.dmg (or the first file's own name), then
// BASE.002.dmgpart and so on.
std::string segmentFileName(const std::string& firstPath, uint32_t number);

}  // namespace diskimage
