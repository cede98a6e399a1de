#include "ChunkCodec.h"

#include "Adc.h"
#include "ImageError.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

namespace diskimage {

namespace {
std::string inflateChunk(const std::string& packed, std::size_t size)
{
    std::string out(size, '\0');
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw ImageError("out of memory");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = uInt(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(size);
    const int rc = inflate(&z, Z_FINISH);
    const std::size_t produced = size - z.avail_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END || produced != size)
        throw ImageError(kDamagedZlibChunk);
    return out;
}

std::string bunzipChunk(const std::string& packed, std::size_t size)
{
    std::string out(size, '\0');
    bz_stream b{};
    if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK)
        throw ImageError("out of memory");
    b.next_in = const_cast<char*>(packed.data());
    b.avail_in = unsigned(packed.size());
    b.next_out = out.data();
    b.avail_out = unsigned(size);
    int rc = BZ_OK;
    // A stream cut short stops making progress: that is damage, not a reason to wait.
    while (rc == BZ_OK && b.avail_out > 0) {
        const unsigned inBefore = b.avail_in;
        const unsigned outBefore = b.avail_out;
        rc = BZ2_bzDecompress(&b);
        if (rc == BZ_OK && b.avail_in == inBefore && b.avail_out == outBefore)
            break;
    }
    const std::size_t produced = size - b.avail_out;
    BZ2_bzDecompressEnd(&b);
    if ((rc != BZ_STREAM_END && rc != BZ_OK) || produced != size)
        throw ImageError(kDamagedBzip2Chunk);
    return out;
}

// One compressor a thread, reset per chunk: a fresh one a chunk costs
// page faults and cache misses on every megabyte.
struct Deflater {
    z_stream stream{};
    bool ready = false;
    ~Deflater()
    {
        if (ready)
            deflateEnd(&stream);
    }
};

std::size_t deflateChunk(const char* plain, std::size_t size, std::vector<char>& out)
{
    thread_local Deflater d;
    if (!d.ready) {
        if (deflateInit(&d.stream, 6) != Z_OK)
            return 0;
        d.ready = true;
    } else if (deflateReset(&d.stream) != Z_OK) {
        return 0;
    }
    // The caller's buffer lasts from chunk to chunk: it grows once.
    out.resize(std::max<std::size_t>(out.size(), deflateBound(&d.stream, uLong(size))));
    d.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain));
    d.stream.avail_in = uInt(size);
    d.stream.next_out = reinterpret_cast<Bytef*>(out.data());
    d.stream.avail_out = uInt(out.size());
    if (deflate(&d.stream, Z_FINISH) != Z_STREAM_END)
        return 0;
    return out.size() - d.stream.avail_out;
}

std::string bzipChunk(const std::string& plain)
{
    unsigned length = unsigned(plain.size() + plain.size() / 100 + 600);
    std::string out(length, '\0');
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(plain.data()), unsigned(plain.size()), 9, 0, 0) != BZ_OK)
        return {};
    out.resize(length);
    return out;
}
}  // namespace

bool isBuiltInChunkType(ChunkType type)
{
    switch (type) {
    case ChunkType::Zero:
    case ChunkType::Ignore:
    case ChunkType::Raw:
    case ChunkType::Adc:
    case ChunkType::Zlib:
    case ChunkType::Bzip2:
        return true;
    default:
        return false;
    }
}

std::string decodeChunk(ChunkType type, const std::string& packed, std::size_t size)
{
    switch (type) {
    case ChunkType::Zero:
    case ChunkType::Ignore:
        return std::string(size, '\0');
    case ChunkType::Raw:
        if (packed.size() < size)
            throw ImageError(kTruncatedRawChunk);
        return packed.substr(0, size);
    case ChunkType::Adc:
        return adcDecompress(packed, size);
    case ChunkType::Zlib:
        return inflateChunk(packed, size);
    case ChunkType::Bzip2:
        return bunzipChunk(packed, size);
    default:
        throw ImageError("unsupported chunk type");
    }
}

std::size_t encodeChunkInto(ChunkType type, const char* plain, std::size_t size, std::vector<char>& out)
{
    if (type == ChunkType::Zlib)
        return deflateChunk(plain, size, out);
    // The rarer kinds keep their encoders of whole strings.
    const std::string packed = encodeChunk(type, std::string(plain, size));
    out.resize(std::max(out.size(), packed.size()));
    std::copy(packed.begin(), packed.end(), out.begin());
    return packed.size();
}

std::string encodeChunk(ChunkType type, const std::string& plain)
{
    switch (type) {
    case ChunkType::Zlib: {
        std::vector<char> out;
        const std::size_t size = deflateChunk(plain.data(), plain.size(), out);
        return std::string(out.data(), size);
    }
    case ChunkType::Bzip2:
        return bzipChunk(plain);
    case ChunkType::Adc:
        return adcCompress(plain);
    default:
        return plain;
    }
}

}  // namespace diskimage
