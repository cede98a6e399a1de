#include "UdifWriter.h"

#include "BlkxTable.h"
#include "ChunkCodec.h"
#include "Crc32.h"
#include "FileUtil.h"
#include "ImageError.h"
#include "PropertyList.h"
#include "UdifImage.h"
#include "UdifTrailer.h"
#include "WorkerPool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <random>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>
#include <zlib.h>

namespace diskimage {

namespace {

constexpr uint64_t kChunkSectors = 2048;  // 1 MiB

ChunkType chunkTypeFor(const std::string& format)
{
    if (format == "UDZO") return ChunkType::Zlib;
    if (format == "UDBZ") return ChunkType::Bzip2;
    if (format == "UDCO") return ChunkType::Adc;
    return ChunkType::Raw;
}

// Peers pick the reader for a table by the type in its name.
std::string tableName(DiskSource& disk)
{
    const bool bareHfs = disk.size() >= 1026 && (disk.readString(1024, 2) == "H+" || disk.readString(1024, 2) == "HX");
    return bareHfs ? "whole disk (Apple_HFS : 0)" : "whole disk (unknown partition : 0)";
}

std::string blkxPlist(const BlkxTable& table, const std::string& name)
{
    PlistDict entry;
    entry.emplace_back("Attributes", "0x0050");
    entry.emplace_back("CFName", name);
    entry.emplace_back("Data", PlistData{table.serialize()});
    entry.emplace_back("ID", "0");
    entry.emplace_back("Name", name);
    PlistDict fork;
    fork.emplace_back("blkx", PlistArray{PlistValue(std::move(entry))});
    PlistDict root;
    root.emplace_back("resource-fork", std::move(fork));
    return writePlist(root);
}

// One chunk on its way through the writer: read, packed (on a worker
// where there are several), then written in order. Its buffers last from
// chunk to chunk.
struct ChunkSlot {
    std::vector<char> plain;
    std::vector<char> packed;
    uint64_t sector = 0;
    uint64_t plainSize = 0;
    bool known = false;  // zeros known without reading
    ChunkType type = ChunkType::Raw;
    std::size_t packedSize = 0;
    uint32_t plainCrc = 0;
    uint32_t writtenCrc = 0;
    std::exception_ptr error;
    std::atomic<bool> done{false};
};

bool allZero(const char* data, std::size_t size)
{
    static const char zeros[4096] = {};
    for (std::size_t at = 0; at < size; at += sizeof zeros)
        if (std::memcmp(data + at, zeros, std::min(sizeof zeros, size - at)) != 0)
            return false;
    return true;
}

uint32_t crcOf(const char* data, std::size_t size)
{
    return uint32_t(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data), uInt(size)));
}

// The chunk's kind and bytes, and the checksums of what it holds and of
// what is written for it.
void pack(ChunkSlot& slot, ChunkType type, bool zeroChunks)
{
    const std::size_t size = std::size_t(slot.plainSize);
    const char* plain = slot.plain.data();
    // The sum of zeros is known without reading them again.
    if (zeroChunks && allZero(plain, size)) {
        slot.plainCrc = crcWithZeros(crcOf(nullptr, 0), size);
        slot.type = ChunkType::Zero;
        slot.packedSize = 0;
        return;
    }
    slot.plainCrc = crcOf(plain, size);
    if (type != ChunkType::Raw) {
        const std::size_t packed = encodeChunkInto(type, plain, size, slot.packed);
        if (packed > 0 && packed < size) {
            slot.type = type;
            slot.packedSize = packed;
            slot.writtenCrc = crcOf(slot.packed.data(), packed);
            return;
        }
    }
    slot.type = ChunkType::Raw;
    slot.packedSize = size;
    slot.writtenCrc = slot.plainCrc;
}

// Takes the next chunk of the disk into the slot; returns the sectors it covers.
uint64_t readChunk(DiskSource& disk, ChunkSlot& slot, uint64_t sector, uint64_t sectors, bool zeroChunks)
{
    const uint64_t start = sector * 512;
    slot.sector = sector;
    slot.error = nullptr;
    // A run of known zeros, however long, is one zero chunk: the table
    // stays as small as the data it describes.
    const uint64_t zeros = zeroChunks ? disk.knownZeroRun(start, disk.size() - start) : 0;
    if (zeros > 0 && (zeros >= kChunkSectors * 512 || start + zeros == disk.size())) {
        const uint64_t count = start + zeros == disk.size() ? sectors - sector : zeros / 512;
        slot.known = true;
        slot.type = ChunkType::Zero;
        slot.plainSize = count * 512;
        slot.packedSize = 0;
        return count;
    }
    const uint64_t count = std::min(kChunkSectors, sectors - sector);
    const std::size_t size = std::size_t(count * 512);
    const std::size_t available = std::size_t(std::min<uint64_t>(size, disk.size() - start));
    slot.known = false;
    slot.plainSize = size;
    if (slot.plain.size() < size)
        slot.plain.resize(size);
    disk.read(start, slot.plain.data(), available);
    std::memset(slot.plain.data() + available, 0, size - available);
    return count;
}

// Fills the data fork into `fd` and the table. The chunks go through a
// bounded ring of slots: this thread reads and writes in order while the
// workers, which last for the whole fork, pack; with one processor the
// packing is done here.
uint32_t writeDataFork(DiskSource& disk, int fd, ChunkType type, bool zeroChunks, unsigned threads, BlkxTable& table)
{
    const uint64_t sectors = (disk.size() + 511) / 512;
    table.firstSector = 0;
    table.sectorCount = sectors;
    uint32_t tableCrc = uint32_t(crc32(0, nullptr, 0));
    uint32_t forkCrc = tableCrc;
    uint64_t offset = 0;
    // Enough slots that the workers never wait for the writing; no more,
    // so memory stays a few chunks a worker however large the disk.
    const std::size_t slotCount = threads > 1 ? std::size_t(threads) * 2 + 1 : 1;
    std::vector<ChunkSlot> slots(slotCount);
    // After the slots: gone first, so no worker outlives what it packs.
    std::unique_ptr<WorkerPool> pool = threads > 1 ? std::make_unique<WorkerPool>(threads) : nullptr;
    uint64_t read = 0;
    uint64_t written = 0;
    for (uint64_t sector = 0; sector < sectors || written < read;) {
        if (sector < sectors && read - written < slotCount) {
            ChunkSlot& slot = slots[read++ % slotCount];
            sector += readChunk(disk, slot, sector, sectors, zeroChunks);
            if (slot.known || !pool) {
                if (!slot.known)
                    pack(slot, type, zeroChunks);
                slot.done = true;
                continue;
            }
            pool->post([&slot, type, zeroChunks] {
                try {
                    pack(slot, type, zeroChunks);
                } catch (...) {
                    slot.error = std::current_exception();
                }
                slot.done = true;
            });
            continue;
        }
        ChunkSlot& slot = slots[written++ % slotCount];
        if (pool)
            pool->waitUntil([&slot] { return slot.done.load(); });
        slot.done = false;
        if (slot.error)
            std::rethrow_exception(slot.error);
        BlkxChunk entry;
        entry.type = slot.type;
        entry.sector = slot.sector;
        entry.sectorCount = slot.plainSize / 512;
        entry.compressedOffset = offset;
        tableCrc = slot.known ? crcWithZeros(tableCrc, slot.plainSize)
                              : uint32_t(crc32_combine64(tableCrc, slot.plainCrc, z_off64_t(slot.plainSize)));
        if (slot.type != ChunkType::Zero) {
            const char* bytes = slot.type == ChunkType::Raw ? slot.plain.data() : slot.packed.data();
            entry.compressedLength = slot.packedSize;
            writeAll(fd, bytes, slot.packedSize);
            forkCrc = uint32_t(crc32_combine64(forkCrc, slot.writtenCrc, z_off64_t(slot.packedSize)));
            offset += slot.packedSize;
        }
        table.chunks.push_back(entry);
    }
    table.checksum = tableCrc;
    return forkCrc;
}

// The processors this process may run on: more workers than that only
// take turns on them, each evicting the others' compression state.
unsigned usableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return unsigned(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

std::array<unsigned char, 16> randomId()
{
    std::array<unsigned char, 16> id{};
    std::random_device random;
    for (auto& b : id)
        b = static_cast<unsigned char>(random());
    id[6] = static_cast<unsigned char>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<unsigned char>((id[8] & 0x3F) | 0x80);
    return id;
}

uint32_t masterChecksum(const BlkxTable& table)
{
    std::string be;
    be += char(table.checksum >> 24);
    be += char(table.checksum >> 16);
    be += char(table.checksum >> 8);
    be += char(table.checksum);
    return crcOf(be.data(), be.size());
}

void copyRange(int from, uint64_t offset, uint64_t length, int to, uint32_t* crc)
{
    std::vector<char> buffer(1 << 20);
    while (length > 0) {
        const std::size_t n = std::size_t(std::min<uint64_t>(buffer.size(), length));
        if (!readAt(from, buffer.data(), n, offset))
            throw ImageError("cannot read back the data fork");
        writeAll(to, buffer.data(), n);
        *crc = uint32_t(crc32(*crc, reinterpret_cast<const Bytef*>(buffer.data()), uInt(n)));
        offset += n;
        length -= n;
    }
}

}  // namespace

bool isUdifFormat(const std::string& format)
{
    return format == "UDZO" || format == "UDBZ" || format == "UDCO" || format == "UDRO" || format == "UDRW";
}

void writeRaw(DiskSource& disk, const std::string& outputPath, const std::function<void()>& beforeCommit)
{
    // The copy leaves zeros as holes, but whoever moves it on needs the whole size.
    requireSpace(parentFolder(absolutePath(outputPath)), disk.size());
    ReplacingFile out(outputPath);
    disk.copyTo(out.fd());
    if (beforeCommit)
        beforeCommit();
    out.commit();
}

std::vector<std::string> writeUdif(DiskSource& disk, const std::string& outputPath, const UdifWriteOptions& options)
{
    if (!isUdifFormat(options.format))
        throw ImageError("invalid format " + options.format);
    unsigned threads = options.threads ? options.threads : std::min(8u, usableProcessors());
    const ChunkType type = chunkTypeFor(options.format);
    const bool zeroChunks = options.format != "UDRW";
    if (!zeroChunks)
        requireSpace(parentFolder(absolutePath(outputPath)), disk.size());

    BlkxTable table;
    UdifTrailer trailer;
    trailer.sectorCount = (disk.size() + 511) / 512;
    trailer.segmentId = randomId();

    if (options.segmentSize == 0) {
        ReplacingFile out(outputPath);
        trailer.dataForkChecksum = writeDataFork(disk, out.fd(), type, zeroChunks, threads, table);
        trailer.dataForkLength = table.chunks.empty() ? 0 : uint64_t(::lseek(out.fd(), 0, SEEK_CUR));
        const std::string plist = blkxPlist(table, tableName(disk));
        writeAll(out.fd(), plist.data(), plist.size());
        trailer.xmlOffset = trailer.dataForkLength;
        trailer.xmlLength = plist.size();
        trailer.masterChecksum = masterChecksum(table);
        const std::string koly = trailer.serialize();
        writeAll(out.fd(), koly.data(), koly.size());
        if (options.beforeCommit)
            options.beforeCommit();
        out.commit();
        return {outputPath};
    }

    // Segments: the data fork goes to a scratch file first, since the first
    // segment carries the property list ahead of its trailer.
    ReplacingFile scratch(outputPath + ".fork");
    writeDataFork(disk, scratch.fd(), type, zeroChunks, threads, table);
    const uint64_t forkLength = uint64_t(::lseek(scratch.fd(), 0, SEEK_CUR));
    const std::string plist = blkxPlist(table, tableName(disk));
    if (options.segmentSize <= plist.size() + 2 * UdifTrailer::kSize)
        throw ImageError("the segment size is too small");
    const uint64_t firstPiece = options.segmentSize - plist.size() - UdifTrailer::kSize;
    const uint64_t otherPiece = options.segmentSize - UdifTrailer::kSize;
    uint32_t count = 1;
    if (forkLength > firstPiece)
        count += uint32_t((forkLength - firstPiece + otherPiece - 1) / otherPiece);
    if (count > 999)
        throw ImageError("the segment size is too small");
    trailer.segmentCount = count;
    trailer.masterChecksum = masterChecksum(table);

    std::vector<std::unique_ptr<ReplacingFile>> files;
    std::vector<std::string> paths;
    uint64_t running = 0;
    for (uint32_t n = 1; n <= count; ++n) {
        const std::string path = segmentFileName(outputPath, n);
        files.push_back(std::make_unique<ReplacingFile>(path));
        paths.push_back(path);
        const int fd = files.back()->fd();
        const uint64_t piece = std::min(forkLength - running, n == 1 ? firstPiece : otherPiece);
        UdifTrailer t = trailer;
        t.segmentNumber = n;
        t.runningDataForkOffset = running;
        t.dataForkLength = piece;
        t.dataForkChecksum = uint32_t(crc32(0, nullptr, 0));
        copyRange(scratch.fd(), running, piece, fd, &t.dataForkChecksum);
        running += piece;
        if (n == 1) {
            writeAll(fd, plist.data(), plist.size());
            t.xmlOffset = piece;
            t.xmlLength = plist.size();
        }
        const std::string koly = t.serialize();
        writeAll(fd, koly.data(), koly.size());
    }
    // Only now is the number of segments, and so each name, known.
    if (!options.replaceSegments)
        for (const std::string& path : paths)
            if (pathExists(path))
                throw ImageError("File exists");
    if (options.beforeCommit)
        options.beforeCommit();
    for (auto& f : files)
        f->commit();
    return paths;
}

}  // namespace diskimage
