#include "UdifWriter.h"

#include "BlkxTable.h"
#include "ChunkCodec.h"
#include "Crc32.h"
#include "FileUtil.h"
#include "ImageError.h"
#include "PropertyList.h"
#include "UdifImage.h"
#include "UdifTrailer.h"

#include <algorithm>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace diskimage {

namespace {

constexpr uint64_t kChunkSectors = 2048;  // 1 MiB

struct PackedChunk {
    ChunkType type = ChunkType::Raw;
    bool known = false;  // a zero chunk known without reading
    uint64_t plainSize = 0;
    std::string plain;
    std::string packed;
};

ChunkType chunkTypeFor(const std::string& format)
{
    if (format == "UDZO") return ChunkType::Zlib;
    if (format == "UDBZ") return ChunkType::Bzip2;
    if (format == "UDCO") return ChunkType::Adc;
    return ChunkType::Raw;
}

bool allZero(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c == 0; });
}

void pack(PackedChunk& chunk, ChunkType type, bool zeroChunks)
{
    if (chunk.known)
        return;
    if (zeroChunks && allZero(chunk.plain)) {
        chunk.type = ChunkType::Zero;
        return;
    }
    if (type != ChunkType::Raw) {
        chunk.packed = encodeChunk(type, chunk.plain);
        if (!chunk.packed.empty() && chunk.packed.size() < chunk.plain.size()) {
            chunk.type = type;
            return;
        }
    }
    chunk.type = ChunkType::Raw;
    chunk.packed = chunk.plain;
}

uint32_t crcOf(uint32_t crc, const std::string& s)
{
    return uint32_t(crc32(crc, reinterpret_cast<const Bytef*>(s.data()), uInt(s.size())));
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

// Workers only for chunks that were read: long zero runs spawn nothing.
void packInParallel(std::vector<PackedChunk>& chunks, ChunkType type, bool zeroChunks, unsigned threads)
{
    std::vector<PackedChunk*> work;
    for (PackedChunk& c : chunks)
        if (!c.known)
            work.push_back(&c);
    if (work.size() <= 1) {
        for (PackedChunk* c : work)
            pack(*c, type, zeroChunks);
        return;
    }
    const unsigned count = std::min<unsigned>(threads, unsigned(work.size()));
    std::vector<std::thread> workers;
    std::vector<std::exception_ptr> errors(count);
    for (unsigned w = 0; w < count; ++w)
        workers.emplace_back([&, w] {
            try {
                for (std::size_t i = w; i < work.size(); i += count)
                    pack(*work[i], type, zeroChunks);
            } catch (...) {
                errors[w] = std::current_exception();
            }
        });
    for (std::thread& t : workers)
        t.join();
    for (const auto& e : errors)
        if (e)
            std::rethrow_exception(e);
}

// Fills the data fork into `fd` and the table, chunk batches compressed in parallel.
uint32_t writeDataFork(DiskSource& disk, int fd, ChunkType type, bool zeroChunks, unsigned threads, BlkxTable& table)
{
    const uint64_t sectors = (disk.size() + 511) / 512;
    table.firstSector = 0;
    table.sectorCount = sectors;
    uint32_t tableCrc = uint32_t(crc32(0, nullptr, 0));
    uint32_t forkCrc = tableCrc;
    uint64_t offset = 0;
    const std::size_t batch = std::size_t(threads) * 2;
    for (uint64_t sector = 0; sector < sectors;) {
        std::vector<PackedChunk> chunks;
        std::vector<uint64_t> firsts;
        for (std::size_t i = 0; i < batch && sector < sectors; ++i) {
            PackedChunk c;
            const uint64_t start = sector * 512;
            // A run of known zeros, however long, is one zero chunk: the
            // table stays as small as the data it describes.
            const uint64_t zeros = zeroChunks ? disk.knownZeroRun(start, disk.size() - start) : 0;
            uint64_t count = 0;
            if (zeros > 0 && (zeros >= kChunkSectors * 512 || start + zeros == disk.size())) {
                count = start + zeros == disk.size() ? sectors - sector : zeros / 512;
                c.type = ChunkType::Zero;
                c.known = true;
                c.plainSize = count * 512;
            } else {
                count = std::min(kChunkSectors, sectors - sector);
                const uint64_t available = std::min<uint64_t>(count * 512, disk.size() - start);
                c.plain = disk.readString(start, std::size_t(available));
                c.plain.resize(std::size_t(count * 512), '\0');
                c.plainSize = count * 512;
            }
            chunks.push_back(std::move(c));
            firsts.push_back(sector);
            sector += count;
        }
        packInParallel(chunks, type, zeroChunks, threads);
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            PackedChunk& c = chunks[i];
            BlkxChunk entry;
            entry.type = c.type;
            entry.sector = firsts[i];
            entry.sectorCount = c.plainSize / 512;
            entry.compressedOffset = offset;
            tableCrc = c.known ? crcWithZeros(tableCrc, c.plainSize) : crcOf(tableCrc, c.plain);
            if (c.type != ChunkType::Zero) {
                entry.compressedLength = c.packed.size();
                writeAll(fd, c.packed.data(), c.packed.size());
                forkCrc = crcOf(forkCrc, c.packed);
                offset += c.packed.size();
            }
            table.chunks.push_back(entry);
        }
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
    return crcOf(uint32_t(crc32(0, nullptr, 0)), be);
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

void writeRaw(DiskSource& disk, const std::string& outputPath)
{
    // The copy leaves zeros as holes, but whoever moves it on needs the whole size.
    requireSpace(parentFolder(absolutePath(outputPath)), disk.size());
    ReplacingFile out(outputPath);
    disk.copyTo(out.fd());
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
    for (auto& f : files)
        f->commit();
    return paths;
}

}  // namespace diskimage
