#include "UdifImage.h"

#include "ChunkCodec.h"
#include "Crc32.h"
#include "FileUtil.h"
#include "ImageError.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <zlib.h>

namespace diskimage {

namespace {
constexpr uint64_t kMaxPlist = 64ULL << 20;
// No real disk reaches 2^50 bytes; larger claims are hostile.
constexpr uint64_t kMaxSectors = 1ULL << 41;
constexpr uint64_t kDecodedCacheBytes = 32ULL << 20;
// Tables' checksums are checked while decoding what reads have not decoded
// yet costs about what the image stores; a few kilobytes of bzip2 can claim
// gigabytes of zeros, and its chunks carry checks of their own when they
// are read.
constexpr uint64_t kVerifiedPerStoredByte = 16;
constexpr uint64_t kVerifiedAnyway = 64ULL << 20;

UdifTrailer trailerOf(DiskSource& file)
{
    if (file.size() < UdifTrailer::kSize)
        throw ImageError("image not recognized");
    auto t = UdifTrailer::parse(file.readString(file.size() - UdifTrailer::kSize, UdifTrailer::kSize));
    if (!t)
        throw ImageError("image not recognized");
    return *t;
}

uint32_t crcOf(const char* data, std::size_t size, uint32_t crc = uint32_t(crc32(0, nullptr, 0)))
{
    return uint32_t(crc32_z(crc, reinterpret_cast<const Bytef*>(data), size));
}

// "x.002.dmgpart" → "x"; "x.dmg" → "x".
std::string setBaseName(const std::string& name)
{
    const std::string part = ".dmgpart";
    if (name.size() > part.size() + 4 && name.compare(name.size() - part.size(), part.size(), part) == 0)
        return name.substr(0, name.size() - part.size() - 4);
    return stripExtension(name);
}
}  // namespace

std::string segmentFileName(const std::string& firstPath, uint32_t number)
{
    if (number <= 1)
        return firstPath;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03u", number);
    return parentFolder(firstPath) + "/" + setBaseName(lastComponent(firstPath)) + "." + digits + ".dmgpart";
}

bool UdifImage::looksLikeUdif(DiskSource& container)
{
    return container.size() >= UdifTrailer::kSize
        && container.readString(container.size() - UdifTrailer::kSize, 4) == "koly";
}

UdifImage::UdifImage(std::shared_ptr<DiskSource> container, const std::string& path)
{
    const UdifTrailer trailer = trailerOf(*container);
    loadSegments(container, trailer, path);
    loadTables();
}

void UdifImage::loadSegments(const std::shared_ptr<DiskSource>& opened, const UdifTrailer& trailer, const std::string& openedPath)
{
    // Opened through a link, the set lies beside the segment it leads to.
    std::string path = openedPath;
    if (trailer.segmentCount > 1) {
        char resolved[PATH_MAX];
        if (::realpath(openedPath.c_str(), resolved))
            path = resolved;
    }
    if (trailer.segmentCount <= 1) {
        m_segmentPaths.push_back(path);
        m_trailers.push_back(trailer);
        if (trailer.dataForkOffset > opened->size() || trailer.dataForkLength > opened->size() - trailer.dataForkOffset)
            throw ImageError(kTruncatedImage);
        m_pieces.push_back({opened, trailer.dataForkOffset, 0, trailer.dataForkLength});
        m_forkLength = trailer.dataForkLength;
        return;
    }
    if (trailer.segmentCount > 999 || trailer.segmentNumber == 0 || trailer.segmentNumber > trailer.segmentCount)
        throw ImageError("the segment numbers are damaged");
    // Find the first segment: beside the opened one, named like it, with the same set ID.
    std::string first;
    if (trailer.segmentNumber == 1) {
        first = path;
    } else {
        const std::string folder = parentFolder(path);
        const std::string base = setBaseName(lastComponent(path));
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (dirent* e = ::readdir(dir)) {
                const std::string name = e->d_name;
                if (name.compare(0, base.size() + 1, base + ".") != 0 || name.find(".dmgpart") != std::string::npos)
                    continue;
                try {
                    RawFileSource candidate(folder + "/" + name);
                    const UdifTrailer t = trailerOf(candidate);
                    if (t.segmentNumber == 1 && t.segmentId == trailer.segmentId) {
                        first = folder + "/" + name;
                        break;
                    }
                } catch (const ImageError&) {
                }
            }
            ::closedir(dir);
        }
        if (first.empty())
            throw ImageError("the first segment of the set is missing");
    }
    uint64_t running = 0;
    for (uint32_t n = 1; n <= trailer.segmentCount; ++n) {
        const std::string segmentPath = segmentFileName(first, n);
        if (!pathExists(segmentPath))
            throw ImageError("the segment " + lastComponent(segmentPath) + " is missing");
        auto file = std::make_shared<RawFileSource>(segmentPath);
        const UdifTrailer t = trailerOf(*file);
        if (t.segmentId != trailer.segmentId || t.segmentNumber != n || t.segmentCount != trailer.segmentCount)
            throw ImageError(lastComponent(segmentPath) + " does not belong to the set");
        if (t.runningDataForkOffset != running || t.dataForkOffset > file->size() || t.dataForkLength > file->size() - t.dataForkOffset)
            throw ImageError(lastComponent(segmentPath) + " is damaged");
        m_pieces.push_back({file, t.dataForkOffset, running, t.dataForkLength});
        m_segmentPaths.push_back(segmentPath);
        m_trailers.push_back(t);
        running += t.dataForkLength;
    }
    m_forkLength = running;
}

void UdifImage::loadTables()
{
    const UdifTrailer* withPlist = nullptr;
    std::size_t holder = 0;
    for (std::size_t i = 0; i < m_trailers.size(); ++i)
        if (m_trailers[i].xmlLength) {
            withPlist = &m_trailers[i];
            holder = i;
            break;
        }
    if (!withPlist)
        throw ImageError("the image has no block tables");
    DiskSource& file = *m_pieces[holder].file;
    if (withPlist->xmlOffset > file.size() || withPlist->xmlLength > file.size() - withPlist->xmlOffset)
        throw ImageError("the property list is damaged");
    if (withPlist->xmlLength > kMaxPlist)
        throw ImageError("the property list is larger than the limit of 64 MiB");
    m_plist = parsePlist(file.readString(withPlist->xmlOffset, std::size_t(withPlist->xmlLength)));
    const PlistValue* fork = m_plist.find("resource-fork");
    const PlistValue* blkx = fork ? fork->find("blkx") : nullptr;
    if (!blkx || !blkx->isArray())
        throw ImageError("the image has no block tables");
    for (const PlistValue& entry : blkx->array()) {
        const PlistValue* data = entry.find("Data");
        if (!data || !data->isData())
            throw ImageError("a block table is damaged");
        BlkxTable table = BlkxTable::parse(data->data());
        if (table.firstSector > kMaxSectors || table.sectorCount > kMaxSectors)
            throw ImageError("the image claims an impossible size");
        for (const BlkxChunk& c : table.chunks) {
            const uint64_t start = table.dataOffset + c.compressedOffset;
            if (c.type != ChunkType::Zero && c.type != ChunkType::Ignore
                && (start < c.compressedOffset || start > m_forkLength || c.compressedLength > m_forkLength - start))
                throw ImageError("a chunk lies past the end of the image");
            if (c.type != ChunkType::Zero && c.type != ChunkType::Ignore && c.type != ChunkType::Raw
                && (c.sectorCount * 512 > kMaxChunkBytes || c.compressedLength > kMaxChunkBytes))
                throw ImageError("a chunk is too large");
            m_chunks.push_back({c.type, table.firstSector + c.sector, c.sectorCount, start, c.compressedLength, m_tables.size()});
        }
        m_sectors = std::max(m_sectors, table.firstSector + table.sectorCount);
        m_tables.push_back(std::move(table));
    }
    // Each stored byte belongs to one chunk: chunks that share their data
    // would make a small image decode without end. The first chunk over
    // the bytes keeps them; the others read as damage, so that only the
    // items lying in them are lost.
    std::vector<Chunk*> stored;
    for (Chunk& c : m_chunks)
        if (c.type != ChunkType::Zero && c.type != ChunkType::Ignore && c.length > 0)
            stored.push_back(&c);
    std::stable_sort(stored.begin(), stored.end(), [](const Chunk* a, const Chunk* b) { return a->offset < b->offset; });
    uint64_t claimedTo = 0;
    for (Chunk* c : stored) {
        if (c->offset < claimedTo)
            c->shared = true;
        else
            claimedTo = c->offset + c->length;
    }
    std::sort(m_chunks.begin(), m_chunks.end(), [](const Chunk& a, const Chunk& b) { return a.firstSector < b.firstSector; });
    for (std::size_t i = 1; i < m_chunks.size(); ++i)
        if (m_chunks[i].firstSector < m_chunks[i - 1].firstSector + m_chunks[i - 1].sectorCount)
            throw ImageError("block tables overlap");
    if (m_trailers[0].sectorCount > m_sectors && m_trailers[0].sectorCount <= kMaxSectors)
        m_sectors = m_trailers[0].sectorCount;
    if (m_sectors > kMaxSectors)
        throw ImageError("the image claims an impossible size");
    for (std::size_t i = 0; i < m_chunks.size(); ++i)
        if (m_chunks[i].type != ChunkType::Zero && m_chunks[i].type != ChunkType::Ignore && m_chunks[i].length > 0
            && !m_chunks[i].shared)
            m_storedOrder.push_back(i);
    std::sort(m_storedOrder.begin(), m_storedOrder.end(),
              [this](std::size_t a, std::size_t b) { return m_chunks[a].offset < m_chunks[b].offset; });
    if (carriesChecksums())
        m_sums.resize(m_chunks.size());
}

bool UdifImage::carriesChecksums() const
{
    return std::any_of(m_tables.begin(), m_tables.end(), [](const BlkxTable& t) { return t.checksumType == UdifTrailer::kCrc32; })
        || std::any_of(m_trailers.begin(), m_trailers.end(),
                       [](const UdifTrailer& t) { return t.dataForkChecksumType == UdifTrailer::kCrc32; });
}

bool UdifImage::readsWhole(std::size_t index) const
{
    // Once its sums are known, a raw chunk is read where it lies, as a
    // chunk of an image without checksums is.
    const Chunk& c = m_chunks[index];
    return !m_sums.empty() && c.type == ChunkType::Raw && c.length <= kMaxChunkBytes && c.length >= c.sectorCount * 512
        && !(m_sums[index].storedKnown && m_sums[index].plainKnown);
}

void UdifImage::readFork(uint64_t offset, void* buffer, std::size_t length)
{
    char* out = static_cast<char*>(buffer);
    while (length > 0) {
        auto piece = std::upper_bound(m_pieces.begin(), m_pieces.end(), offset,
                                      [](uint64_t o, const DataForkPiece& p) { return o < p.runningOffset; });
        if (piece == m_pieces.begin())
            throw ImageError(kTruncatedImage);
        --piece;
        const uint64_t within = offset - piece->runningOffset;
        if (within >= piece->length)
            throw ImageError(kTruncatedImage);
        const std::size_t n = std::size_t(std::min<uint64_t>(length, piece->length - within));
        piece->file->read(piece->fileOffset + within, out, n);
        out += n;
        offset += n;
        length -= n;
    }
}

void UdifImage::noteDamage(std::size_t index, const ImageError& e)
{
    if (tellsOfDamagedImage(e.what()))
        m_chunks[index].damaged = true;
}

bool UdifImage::foundDamagedChunks() const
{
    return std::any_of(m_chunks.begin(), m_chunks.end(), [](const Chunk& c) { return c.damaged; });
}

const std::string& UdifImage::decoded(std::size_t index)
{
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it)
        if (it->index == index) {
            m_cache.splice(m_cache.begin(), m_cache, it);
            return m_cache.front().data;
        }
    try {
        return decodeAndKeep(index);
    } catch (const ImageError& e) {
        noteDamage(index, e);
        throw;
    }
}

const std::string& UdifImage::decodeAndKeep(std::size_t index)
{
    const Chunk& c = m_chunks[index];
    if (!isBuiltInChunkType(c.type))
        throw ImageError("the image uses a chunk type that cannot be read here");
    std::string packed(std::size_t(c.length), '\0');
    readFork(c.offset, packed.data(), packed.size());
    const std::size_t size = std::size_t(c.sectorCount * 512);
    // Each chunk's sums are taken once, the first time it is decoded.
    const bool sum = !m_sums.empty() && !c.shared && !(m_sums[index].storedKnown && m_sums[index].plainKnown);
    if (c.type == ChunkType::Raw) {
        // Its sectors are the start of its bytes: one pass sums both, and
        // the bytes read are kept as they are.
        if (packed.size() < size)
            throw ImageError(kTruncatedRawChunk);
        if (sum) {
            const uint32_t plain = crcOf(packed.data(), size);
            m_sums[index] = {crcOf(packed.data() + size, packed.size() - size, plain), plain, true, true};
        }
        packed.resize(size);
        m_cache.push_front({index, std::move(packed)});
    } else {
        m_cache.push_front({index, decodeChunk(c.type, packed, size)});
        if (sum)
            m_sums[index] = {crcOf(packed.data(), packed.size()), crcOf(m_cache.front().data.data(), m_cache.front().data.size()),
                             true, true};
    }
    m_cachedBytes += m_cache.front().data.size();
    while (m_cachedBytes > kDecodedCacheBytes && m_cache.size() > 1) {
        m_cachedBytes -= m_cache.back().data.size();
        m_cache.pop_back();
    }
    return m_cache.front().data;
}

void UdifImage::read(uint64_t offset, void* buffer, std::size_t length)
{
    if (offset > size() || length > size() - offset)
        throw ImageError(kTruncatedImage);
    char* out = static_cast<char*>(buffer);
    while (length > 0) {
        const uint64_t sector = offset / 512;
        auto it = std::upper_bound(m_chunks.begin(), m_chunks.end(), sector,
                                   [](uint64_t s, const Chunk& c) { return s < c.firstSector; });
        std::size_t n = 0;
        if (it == m_chunks.begin() || sector >= (it - 1)->firstSector + (it - 1)->sectorCount) {
            // Sectors no table covers read as zeros.
            const uint64_t next = it == m_chunks.end() ? size() : it->firstSector * 512;
            n = std::size_t(std::min<uint64_t>(length, next - offset));
            std::memset(out, 0, n);
        } else {
            const std::size_t index = std::size_t(it - 1 - m_chunks.begin());
            const Chunk& c = m_chunks[index];
            const uint64_t within = offset - c.firstSector * 512;
            n = std::size_t(std::min<uint64_t>(length, c.sectorCount * 512 - within));
            if (c.type == ChunkType::Zero || c.type == ChunkType::Ignore) {
                std::memset(out, 0, n);
            } else {
                try {
                    if (c.shared)
                        throw ImageError(kSharedChunk);
                    if (c.type == ChunkType::Raw && !readsWhole(index)) {
                        if (within + n > c.length)
                            throw ImageError(kTruncatedRawChunk);
                        readFork(c.offset + within, out, n);
                    } else {
                        std::memcpy(out, decoded(index).data() + within, n);
                    }
                } catch (const ImageError& e) {
                    noteDamage(index, e);
                    throw;
                }
            }
        }
        out += n;
        offset += n;
        length -= n;
    }
}

uint64_t UdifImage::knownZeroRun(uint64_t offset, uint64_t limit)
{
    if (offset >= size())
        return 0;
    limit = std::min(limit, size() - offset);
    uint64_t run = 0;
    auto it = std::upper_bound(m_chunks.begin(), m_chunks.end(), offset / 512,
                               [](uint64_t s, const Chunk& c) { return s < c.firstSector; });
    if (it != m_chunks.begin() && offset / 512 < (it - 1)->firstSector + (it - 1)->sectorCount)
        --it;
    // Gaps between chunks and zero chunks read as zeros.
    while (run < limit) {
        const uint64_t at = offset + run;
        if (it == m_chunks.end())
            return limit;
        const uint64_t start = it->firstSector * 512;
        const uint64_t end = (it->firstSector + it->sectorCount) * 512;
        if (at < start) {
            run = std::min(limit, start - offset);
            continue;
        }
        if (it->type != ChunkType::Zero && it->type != ChunkType::Ignore)
            break;
        run = std::min(limit, end - offset);
        ++it;
    }
    return run;
}

std::string UdifImage::formatName() const
{
    bool zeros = false;
    for (const Chunk& c : m_chunks) {
        switch (c.type) {
        case ChunkType::Zlib: return "UDZO";
        case ChunkType::Bzip2: return "UDBZ";
        case ChunkType::Adc: return "UDCO";
        case ChunkType::Lzfse: return "ULFO";
        case ChunkType::Lzma: return "ULMO";
        case ChunkType::Zero:
        case ChunkType::Ignore: zeros = true; break;
        default: break;
        }
    }
    return zeros ? "UDRO" : "UDRW";
}

bool UdifImage::hasLicence() const
{
    const PlistValue* fork = m_plist.find("resource-fork");
    return fork && fork->find("LPic");
}

std::string UdifImage::licenceText() const
{
    const PlistValue* fork = m_plist.find("resource-fork");
    const PlistValue* text = fork ? fork->find("TEXT") : nullptr;
    if (!text || !text->isArray() || text->array().empty())
        return {};
    const PlistValue* data = text->array().front().find("Data");
    return data && data->isData() ? data->data() : std::string();
}

void UdifImage::checkDataForkStart()
{
    std::size_t first = SIZE_MAX;
    for (std::size_t i = 0; i < m_chunks.size(); ++i)
        if (m_chunks[i].length && (first == SIZE_MAX || m_chunks[i].offset < m_chunks[first].offset))
            first = i;
    if (first == SIZE_MAX)
        return;
    if (m_chunks[first].type == ChunkType::Raw)
        verify();
    else
        decoded(first);
}

void UdifImage::verify(const std::function<void(uint64_t done, uint64_t total)>& progress)
{
    if (!checksumsMatch(progress))
        throw ImageError("checksum mismatch");
}

uint64_t UdifImage::sumChunk(std::size_t index, bool decode)
{
    const Chunk& c = m_chunks[index];
    ChunkSums& sums = m_sums[index];
    if (sums.storedKnown && (sums.plainKnown || !decode))
        return 0;
    if (c.type != ChunkType::Raw || readsWhole(index)) {
        if (decode) {
            decoded(index);
            return c.length;
        }
        std::string packed(std::size_t(c.length), '\0');
        readFork(c.offset, packed.data(), packed.size());
        sums.stored = crcOf(packed.data(), packed.size());
        sums.storedKnown = true;
        return c.length;
    }
    // A raw chunk too large to hold whole: its sectors are the start of its bytes.
    const uint64_t plainLength = c.sectorCount * 512;
    if (decode && c.length < plainLength)
        throw ImageError(kTruncatedRawChunk);
    std::vector<char> piece(1 << 20);
    uint32_t stored = crcOf(nullptr, 0);
    uint32_t plain = stored;
    for (uint64_t done = 0; done < c.length;) {
        const std::size_t n = std::size_t(std::min<uint64_t>(piece.size(), c.length - done));
        readFork(c.offset + done, piece.data(), n);
        stored = crcOf(piece.data(), n, stored);
        if (done < plainLength)
            plain = crcOf(piece.data(), std::size_t(std::min<uint64_t>(n, plainLength - done)), plain);
        done += n;
    }
    sums = {stored, plain, true, c.length >= plainLength};
    return c.length;
}

uint32_t UdifImage::forkCrc(uint64_t offset, uint64_t length, const std::function<void(uint64_t)>& read)
{
    std::vector<char> piece;
    uint32_t crc = crcOf(nullptr, 0);
    auto readGap = [&](uint64_t from, uint64_t to) {
        piece.resize(1 << 20);
        for (uint64_t at = from; at < to;) {
            const std::size_t n = std::size_t(std::min<uint64_t>(piece.size(), to - at));
            readFork(at, piece.data(), n);
            crc = crcOf(piece.data(), n, crc);
            at += n;
            read(n);
        }
    };
    const uint64_t end = offset + length;
    uint64_t at = offset;
    auto first = std::lower_bound(m_storedOrder.begin(), m_storedOrder.end(), offset,
                                  [this](std::size_t i, uint64_t o) { return m_chunks[i].offset < o; });
    for (auto it = first; it != m_storedOrder.end() && m_chunks[*it].offset < end; ++it) {
        const Chunk& c = m_chunks[*it];
        if (c.length > end - c.offset || !m_sums[*it].storedKnown)
            continue;
        readGap(at, c.offset);
        crc = uint32_t(crc32_combine64(crc, m_sums[*it].stored, z_off64_t(c.length)));
        at = c.offset + c.length;
    }
    readGap(at, end);
    return crc;
}

bool UdifImage::forkSumsCover(const Chunk& c) const
{
    auto piece = std::upper_bound(m_pieces.begin(), m_pieces.end(), c.offset,
                                  [](uint64_t o, const DataForkPiece& p) { return o < p.runningOffset; });
    if (piece != m_pieces.begin())
        --piece;
    for (; piece != m_pieces.end() && piece->runningOffset < c.offset + c.length; ++piece)
        if (m_trailers[std::size_t(piece - m_pieces.begin())].dataForkChecksumType != UdifTrailer::kCrc32)
            return false;
    return true;
}

std::vector<bool> UdifImage::tablesToCheck() const
{
    std::vector<bool> checked(m_tables.size());
    if (m_sums.empty())
        return checked;
    for (std::size_t t = 0; t < m_tables.size(); ++t)
        checked[t] = m_tables[t].checksumType == UdifTrailer::kCrc32;
    // A table with a chunk that cannot be read has no sum to compare: its
    // other chunks are read as they are asked for.
    std::vector<uint64_t> toDecode(m_tables.size(), 0);
    uint64_t storedBytes = 0;
    for (std::size_t i = 0; i < m_chunks.size(); ++i) {
        const Chunk& c = m_chunks[i];
        if (c.shared)
            checked[c.table] = false;
        if (c.type == ChunkType::Zero || c.type == ChunkType::Ignore)
            continue;
        storedBytes += c.shared ? 0 : c.length;
        if (!m_sums[i].plainKnown)
            toDecode[c.table] += c.sectorCount * 512;
    }
    // One allowance for the whole image, not one a table: many small tables
    // of zeros would each decode their share anew. What reads decoded
    // already costs nothing more.
    uint64_t allowance = kVerifiedAnyway + storedBytes * kVerifiedPerStoredByte;
    for (std::size_t t = 0; t < m_tables.size(); ++t) {
        checked[t] = checked[t] && toDecode[t] <= allowance;
        if (checked[t])
            allowance -= toDecode[t];
    }
    return checked;
}

uint64_t UdifImage::uncheckedBytes() const
{
    if (m_sums.empty())
        return 0;
    const std::vector<bool> checked = tablesToCheck();
    uint64_t unchecked = 0;
    for (const Chunk& c : m_chunks)
        if (m_tables[c.table].checksumType == UdifTrailer::kCrc32 && !checked[c.table] && c.type != ChunkType::Zero
            && c.type != ChunkType::Ignore && !c.shared && c.length > 0 && !forkSumsCover(c))
            unchecked += c.sectorCount * 512;
    return unchecked;
}

bool UdifImage::checksEveryTable() const
{
    const std::vector<bool> checked = tablesToCheck();
    for (std::size_t t = 0; t < m_tables.size(); ++t)
        if (m_tables[t].checksumType == UdifTrailer::kCrc32 && !checked[t])
            return false;
    return true;
}

bool UdifImage::checksumsMatch(const std::function<void(uint64_t done, uint64_t total)>& progress)
{
    return compareSums(false, progress);
}

bool UdifImage::checksumsMatchAroundDamage(const std::function<void(uint64_t done, uint64_t total)>& progress)
{
    return compareSums(true, progress);
}

bool UdifImage::compareSums(bool aroundDamage, const std::function<void(uint64_t done, uint64_t total)>& progress)
{
    if (m_sums.empty())
        return true;
    std::vector<bool> checked = tablesToCheck();
    const bool forkSums = std::any_of(m_trailers.begin(), m_trailers.end(),
                                      [](const UdifTrailer& t) { return t.dataForkChecksumType == UdifTrailer::kCrc32; });
    // Each chunk not read yet is read once, for the sums of both kinds.
    uint64_t toRead = 0;
    for (std::size_t i : m_storedOrder)
        if (!m_sums[i].storedKnown || (checked[m_chunks[i].table] && !m_sums[i].plainKnown))
            toRead += m_chunks[i].length;
    uint64_t done = 0;
    auto tell = [&](uint64_t n) {
        done += n;
        if (progress)
            progress(std::min(done, toRead), toRead);
    };
    // Around damage, a chunk that cannot be read costs its table's check.
    auto sum = [&](std::size_t i, bool decode) {
        try {
            tell(sumChunk(i, decode));
        } catch (const ImageError& e) {
            noteDamage(i, e);
            if (!aroundDamage || !m_chunks[i].damaged)
                throw;
        }
    };
    for (std::size_t i : m_storedOrder)
        if (checked[m_chunks[i].table] || forkSums)
            sum(i, checked[m_chunks[i].table]);
    // Chunks in table order, each table's sectors in order.
    std::vector<uint32_t> crcs(m_tables.size(), crcOf(nullptr, 0));
    for (std::size_t t = 0; t < m_tables.size(); ++t) {
        if (!checked[t])
            continue;
        for (std::size_t i = 0; i < m_chunks.size() && checked[t]; ++i) {
            const Chunk& c = m_chunks[i];
            if (c.table != t)
                continue;
            const uint64_t plainLength = c.sectorCount * 512;
            if (c.type == ChunkType::Zero || c.type == ChunkType::Ignore) {
                crcs[t] = crcWithZeros(crcs[t], plainLength);
                continue;
            }
            // One that stores nothing decodes as it can: a damaged one throws.
            sum(i, true);
            checked[t] = !c.damaged;
            crcs[t] = uint32_t(crc32_combine64(crcs[t], m_sums[i].plain, z_off64_t(plainLength)));
        }
        if (checked[t] && m_tables[t].checksum != crcs[t])
            return false;
    }
    // The data fork's sums cover the damaged chunks' stored bytes too: they
    // cannot hold once one is found.
    if (aroundDamage && foundDamagedChunks())
        return true;
    for (std::size_t p = 0; p < m_pieces.size(); ++p)
        if (m_trailers[p].dataForkChecksumType == UdifTrailer::kCrc32
            && forkCrc(m_pieces[p].runningOffset, m_pieces[p].length, tell) != m_trailers[p].dataForkChecksum)
            return false;
    return true;
}

}  // namespace diskimage
