#include "HCSingleFileCoder.h"

#include "Lzw.h"
#include "VFDestination.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include <bzlib.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {
// What a gzip reader's error code says of the data: Z_BUF_ERROR is the end
// of the file inside a member.
HCSingleFileCoder::Result::Damage gzipDamage(int code)
{
    if (code == Z_BUF_ERROR)
        return HCSingleFileCoder::Result::Damage::Cut;
    if (code == Z_DATA_ERROR || code == Z_STREAM_ERROR)
        return HCSingleFileCoder::Result::Damage::Corrupt;
    return HCSingleFileCoder::Result::Damage::None;
}

// The size hint that gives the Unix-compress writer its largest table.
constexpr long kLzwSizeHint = 2147483647L;
constexpr int kBzip2Verbosity = 0;
constexpr int kBzip2WorkFactor = 30;
// Tries "name 2" to "name 9999" before it gives up on a folder.
constexpr int kLastFreeNameCounter = 9999;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString lastComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
}

QString extensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.mid(dot + 1) : QString();
}

ssize_t readSome(int fd, char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool writeAll(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        size -= std::size_t(n);
    }
    return true;
}

#if defined(__x86_64__)
#define HC_FOLDING __attribute__((target("pclmul,sse4.1")))

HC_FOLDING inline __m128i loadBlock(const unsigned char* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The lane carried 128 bits (or 512) on by the constants, with the next block.
HC_FOLDING inline __m128i foldLane(__m128i lane, __m128i by, __m128i next)
{
    const __m128i low = _mm_clmulepi64_si128(lane, by, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, by, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// CRC-32 of whole 16-byte blocks (at least 64 bytes) by carry-less
// multiplication: four lanes folded 64 bytes at a time, then into one, then
// reduced (Barrett). `crc` and the result are the register, not inverted.
HC_FOLDING uint32_t foldedCrc32(const unsigned char* bytes, std::size_t size, uint32_t crc)
{
    // The constants of the reflected gzip polynomial: x^(4*128+32), x^(4*128-32) mod P,
    // x^(128+32), x^(128-32) mod P, x^64 mod P, then P and its Barrett quotient.
    const __m128i fourLanes = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i oneLane = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i toSixtyFour = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i polynomial = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    __m128i x1 = _mm_xor_si128(loadBlock(bytes), _mm_cvtsi32_si128(int(crc)));
    __m128i x2 = loadBlock(bytes + 16);
    __m128i x3 = loadBlock(bytes + 32);
    __m128i x4 = loadBlock(bytes + 48);
    bytes += 64;
    size -= 64;
    for (; size >= 64; bytes += 64, size -= 64) {
        x1 = foldLane(x1, fourLanes, loadBlock(bytes));
        x2 = foldLane(x2, fourLanes, loadBlock(bytes + 16));
        x3 = foldLane(x3, fourLanes, loadBlock(bytes + 32));
        x4 = foldLane(x4, fourLanes, loadBlock(bytes + 48));
    }
    x1 = foldLane(x1, oneLane, x2);
    x1 = foldLane(x1, oneLane, x3);
    x1 = foldLane(x1, oneLane, x4);
    for (; size >= 16; bytes += 16, size -= 16)
        x1 = foldLane(x1, oneLane, loadBlock(bytes));
    // 128 bits to 64, then to 32.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x2b = _mm_clmulepi64_si128(x1, oneLane, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
    x2b = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), toSixtyFour, 0x00), x2b);
    x2b = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), polynomial, 0x10);
    x2b = _mm_clmulepi64_si128(_mm_and_si128(x2b, low32), polynomial, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x1, x2b), 1));
}
#undef HC_FOLDING
#endif

// The gzip CRC-32 of the bytes, continuing `crc`: by folding where the
// processor can, which costs a fraction of zlib's table walk over a large
// file; the rest through zlib.
uint32_t gzipCrc32(uint32_t crc, const unsigned char* bytes, std::size_t size)
{
#if defined(__x86_64__)
    static const bool folding = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    if (folding && size >= 64) {
        const std::size_t whole = size & ~std::size_t(15);
        crc = ~foldedCrc32(bytes, whole, ~crc);
        bytes += whole;
        size -= whole;
    }
#endif
    return size > 0 ? uint32_t(crc32_z(crc, bytes, size)) : crc;
}

// The input of a gzip decoding, read in blocks, which remembers the last
// bytes of the block before for a trailer that began there.
class GzipSource {
public:
    explicit GzipSource(int fd) : m_fd(fd), m_block(kBlock) {}
    int error = 0;  // errno of a read that failed

    // A new block once the stream has used the last: false at the end of the
    // file, or on a failure (error set).
    bool refill(z_stream* stream)
    {
        keepTail(stream);
        return read(stream, 0);
    }
    // At least `count` bytes ahead where the file has them: false only on a
    // failure.
    bool ensure(z_stream* stream, std::size_t count)
    {
        while (stream->avail_in < count) {
            const std::size_t have = stream->avail_in;
            keepTail(stream);
            std::memmove(m_block.data(), stream->next_in, have);
            if (!read(stream, have))
                return error == 0;
        }
        return true;
    }
    // The eight bytes the stream used last.
    void lastBytes(const z_stream& stream, unsigned char bytes[8]) const
    {
        const std::size_t used = std::size_t(stream.next_in - m_block.data());
        const std::size_t fromBlock = std::min<std::size_t>(used, 8);
        const std::size_t fromTail = std::min<std::size_t>(8 - fromBlock, m_tailSize);
        std::memset(bytes, 0, 8);
        std::memcpy(bytes + (8 - fromBlock - fromTail), m_tail.data() + (m_tailSize - fromTail), fromTail);
        std::memcpy(bytes + (8 - fromBlock), stream.next_in - fromBlock, fromBlock);
    }

private:
    static constexpr std::size_t kBlock = 131072;

    void keepTail(const z_stream* stream)
    {
        const std::size_t used = stream->next_in ? std::size_t(stream->next_in - m_block.data()) : 0;
        const std::size_t take = std::min<std::size_t>(used, 8);
        const std::size_t keep = std::min<std::size_t>(8 - take, m_tailSize);
        std::memmove(m_tail.data(), m_tail.data() + (m_tailSize - keep), keep);
        std::memcpy(m_tail.data() + keep, m_block.data() + (used - take), take);
        m_tailSize = keep + take;
    }
    // Reads after the `kept` bytes at the block's start.
    bool read(z_stream* stream, std::size_t kept)
    {
        const ssize_t n = readSome(m_fd, reinterpret_cast<char*>(m_block.data()) + kept, m_block.size() - kept);
        if (n < 0)
            error = errno;
        stream->next_in = m_block.data();
        stream->avail_in = uInt(kept + std::size_t(std::max<ssize_t>(n, 0)));
        return n > 0;
    }

    int m_fd;
    std::vector<unsigned char> m_block;
    std::array<unsigned char, 8> m_tail {};
    std::size_t m_tailSize = 0;
};

// The compressors over an output's descriptor, which they take over.
class Compressor {
public:
    virtual ~Compressor() = default;
    virtual bool write(const char* bytes, std::size_t size) = 0;
    // Writes the end of the stream and closes the file: false when any of it
    // failed.
    virtual bool finish() = 0;
    // Closes without caring for the stream; the output is removed after.
    virtual void abandon() = 0;
};

class GzipCompressor : public Compressor {
public:
    bool open(int fd, int level)
    {
        m_file = gzdopen(fd, "wb");
        if (!m_file) {
            ::close(fd);
            return false;
        }
        if (gzsetparams(m_file, level, Z_DEFAULT_STRATEGY) != Z_OK) {
            abandon();
            return false;
        }
        return true;
    }
    bool write(const char* bytes, std::size_t size) override
    {
        return gzwrite(m_file, bytes, unsigned(size)) == int(size);
    }
    bool finish() override
    {
        const int result = gzclose(m_file);
        m_file = nullptr;
        return result == Z_OK;
    }
    void abandon() override
    {
        if (m_file)
            gzclose(m_file);
        m_file = nullptr;
    }

private:
    gzFile m_file = nullptr;
};

class Bzip2Compressor : public Compressor {
public:
    bool open(int fd, int blockSize)
    {
        m_file = fdopen(fd, "wb");
        if (!m_file) {
            ::close(fd);
            return false;
        }
        int error = BZ_OK;
        m_stream = BZ2_bzWriteOpen(&error, m_file, blockSize, kBzip2Verbosity, kBzip2WorkFactor);
        if (error != BZ_OK) {
            m_stream = nullptr;
            abandon();
            return false;
        }
        return true;
    }
    bool write(const char* bytes, std::size_t size) override
    {
        int error = BZ_OK;
        BZ2_bzWrite(&error, m_stream, const_cast<char*>(bytes), int(size));
        return error == BZ_OK;
    }
    bool finish() override
    {
        const bool written = closeStream(false);
        bool done = written;
        if (std::fclose(m_file) != 0)
            done = false;
        m_file = nullptr;
        return done;
    }
    void abandon() override
    {
        if (m_stream)
            closeStream(true);
        if (m_file)
            std::fclose(m_file);
        m_file = nullptr;
    }

private:
    // The library keeps its stream when the file has failed (a full disk),
    // so the failure is noted and cleared first and the stream let go.
    bool closeStream(bool abandoning)
    {
        const bool failed = std::ferror(m_file) != 0;
        if (failed)
            std::clearerr(m_file);
        int error = BZ_OK;
        BZ2_bzWriteClose(&error, m_stream, abandoning || failed ? 1 : 0, nullptr, nullptr);
        m_stream = nullptr;
        return !failed && error == BZ_OK;
    }

    std::FILE* m_file = nullptr;
    BZFILE* m_stream = nullptr;
};

class UnixCompressor : public Compressor {
public:
    bool open(int fd, int codeWidth)
    {
        m_coder = lzwfdcreat(fd, kLzwSizeHint, codeWidth);
        if (!m_coder) {
            ::close(fd);
            return false;
        }
        return true;
    }
    bool write(const char* bytes, std::size_t size) override
    {
        return lzwwrite(m_coder, bytes, size) == long(size);
    }
    bool finish() override
    {
        bool done = lzwclose(m_coder) == 0;
        if (lzwfree(m_coder) != 0)
            done = false;
        m_coder = nullptr;
        return done;
    }
    void abandon() override
    {
        lzwfree(m_coder);
        m_coder = nullptr;
    }

private:
    lzw_context* m_coder = nullptr;
};
}  // namespace

// An output file: created exclusively under the first free name in the
// folder, through the one layer every extracted item is made by, and removed
// again unless it was finished.
struct HCSingleFileCoder::Output {
    QString path;
    int fd = -1;
    bool created = false;
    int error = 0;

    Output() = default;
    ~Output() { discard(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // "name", else "stem 2.ext", "stem 3.ext" ... (or "name 2" without an
    // extension) until one can be created.
    bool create(const QString& folder, const QString& name)
    {
        return underFreeName(folder, name, [this](int into, const char* item) {
            fd = ::openat(into, item, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0)
                return errno;
            // Known by the file made, not by what its name finds later.
            m_destination->madeFrom(fd);
            return 0;
        });
    }
    // The same names for an unnamed file that already holds the output (made
    // with the mode a new file gets): it is given the first that is free.
    bool link(int file, const QString& folder, const QString& name)
    {
        const QByteArray from = "/proc/self/fd/" + QByteArray::number(file);
        return underFreeName(folder, name, [this, file, &from](int into, const char* item) {
            if (::linkat(AT_FDCWD, from.constData(), into, item, AT_SYMLINK_FOLLOW) != 0)
                return errno;
            m_destination->madeFrom(file);
            return 0;
        });
    }
    bool underFreeName(const QString& folder, const QString& name, const VFDestination::Make& make)
    {
        // The folder is the user's choice; its items are met as they are and
        // never replaced: a name taken is the next number's turn.
        VFDestination::Options options;
        options.others = VFDestination::Others::Enter;
        m_destination = std::make_unique<VFDestination>(native(folder).toStdString(), options);
        const QDir dir(folder);
        const QString stem = nameLessExtension(name);
        const QString extension = extensionOf(name);
        for (int counter = 1; counter <= kLastFreeNameCounter; ++counter) {
            QString candidate = name;
            if (counter > 1)
                candidate = extension.isEmpty() ? QStringLiteral("%1 %2").arg(stem).arg(counter)
                                                : QStringLiteral("%1 %2.%3").arg(stem).arg(counter).arg(extension);
            path = dir.filePath(candidate);
            const QByteArray item = native(candidate);
            if (VFPathRule::place(std::string_view(item.constData(), size_t(item.size())), &m_parts)
                    != VFPathRule::Placement::Inside
                || m_parts.size() != 1) {
                error = EINVAL;
                return false;
            }
            const VFDestination::Result made = m_destination->makeFile(m_parts, make, &error);
            if (made == VFDestination::Result::Done) {
                created = true;
                return true;
            }
            if (made == VFDestination::Result::Unsafe)
                error = ELOOP;
            if (error != EEXIST)
                return false;
        }
        return false;
    }
    // Hands the descriptor to a compressor, which closes it.
    int release()
    {
        const int handed = fd;
        fd = -1;
        return handed;
    }
    bool write(const char* bytes, std::size_t size)
    {
        if (writeAll(fd, bytes, size))
            return true;
        error = errno;
        return false;
    }
    bool close()
    {
        const int result = ::close(fd);
        fd = -1;
        if (result != 0)
            error = errno;
        return result == 0;
    }
    // The output is complete: it stays.
    void keep() { created = false; }
    // Only the file it made, and only where it still stands.
    void discard()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        if (created && m_destination)
            m_destination->removeMade(m_parts);
        created = false;
    }

private:
    std::unique_ptr<VFDestination> m_destination;
    VFDestination::Parts m_parts;
};

HCSingleFileCoder::HCSingleFileCoder(int kind, int level)
    : m_kind(kind)
    , m_level(level)
    , m_buffer(kBlockSize)
{
}

HCSingleFileCoder::~HCSingleFileCoder() = default;

QString HCSingleFileCoder::extensionForKind(int kind)
{
    switch (kind) {
    case kGzip:
        return QStringLiteral("gz");
    case kBzip2:
        return QStringLiteral("bz2");
    case kUnixCompress:
        return QStringLiteral("Z");
    default:
        return {};
    }
}

quint64 HCSingleFileCoder::bytesToRead(const QStringList& paths)
{
    quint64 total = 0;
    for (const QString& path : paths) {
        struct stat st;
        if (::stat(native(path).constData(), &st) == 0 && S_ISREG(st.st_mode))
            total += quint64(st.st_size);
    }
    return total;
}

int HCSingleFileCoder::gzipLevel(int level)
{
    return std::clamp(level, 0, 9);
}

int HCSingleFileCoder::bzip2BlockSize(int level)
{
    return std::clamp(level, 1, 9);
}

int HCSingleFileCoder::unixCodeWidth(int level)
{
    // Widths below 9 bits are not a .Z stream; the coder stops at 16.
    return std::clamp(level, 1, 8) + 8;
}

QString HCSingleFileCoder::nameLessExtension(const QString& name)
{
    const QString last = lastComponent(name);
    const qsizetype dot = last.lastIndexOf(u'.');
    return dot > 0 ? last.left(dot) : last;
}

bool HCSingleFileCoder::decodesToNothing(int kind, const QString& path)
{
    const QByteArray file = native(path);
    char byte = 0;
    if (kind == kGzip) {
        const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
        unsigned char magic[2] = {0, 0};
        if (fd < 0 || ::pread(fd, magic, 2, 0) != 2 || magic[0] != 0x1F || magic[1] != 0x8B) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        gzFile gz = gzdopen(fd, "rb");
        if (!gz) {
            ::close(fd);
            return false;
        }
        const int n = gzread(gz, &byte, 1);
        return gzclose(gz) == Z_OK && n == 0;
    }
    if (kind == kBzip2) {
        std::FILE* f = std::fopen(file.constData(), "rb");
        if (!f)
            return false;
        int error = BZ_OK;
        BZFILE* stream = BZ2_bzReadOpen(&error, f, kBzip2Verbosity, 0, nullptr, 0);
        int n = -1;
        if (error == BZ_OK) {
            n = BZ2_bzRead(&error, stream, &byte, 1);
            int ignored = BZ_OK;
            BZ2_bzReadClose(&ignored, stream);
        }
        std::fclose(f);
        return error == BZ_STREAM_END && n == 0;
    }
    if (kind == kUnixCompress) {
        lzw_context* reader = lzwopen(file.constData());
        if (!reader)
            return false;
        const long n = lzwread(reader, &byte, 1);
        lzwrelease(reader);
        return n == 0;
    }
    return false;
}

void HCSingleFileCoder::advance(quint64 bytes)
{
    m_bytesDone += bytes;
    if (m_progress)
        m_progress(m_bytesDone);
}

HCSingleFileCoder::Result HCSingleFileCoder::compress(const QString& source, const QString& folder)
{
    Result result;
    if (cancelled()) {
        result.outcome = Outcome::Cancelled;
        return result;
    }
    const QString extension = extensionForKind(m_kind);
    if (extension.isEmpty()) {
        result.outcome = Outcome::Skipped;
        return result;
    }
    const QByteArray from = native(source);
    struct stat st;
    if (::stat(from.constData(), &st) != 0) {
        result.error = errno;
        result.outcome = errno == ENOENT || errno == ENOTDIR ? Outcome::Skipped : Outcome::CannotOpenSource;
        return result;
    }
    // Folders, and pipes or devices that might never end, are not compressed.
    if (!S_ISREG(st.st_mode)) {
        result.outcome = Outcome::Skipped;
        return result;
    }
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        result.error = errno;
        const bool replaced = in >= 0;
        if (in >= 0)
            ::close(in);
        result.outcome = replaced ? Outcome::Skipped : Outcome::CannotOpenSource;
        return result;
    }

    Output out;
    if (!out.create(folder, lastComponent(source) + u'.' + extension)) {
        ::close(in);
        result.output = out.path;
        result.error = out.error;
        result.outcome = Outcome::CannotCreateOutput;
        return result;
    }
    result.output = out.path;
    std::unique_ptr<Compressor> compressor;
    bool opened = false;
    if (m_kind == kGzip) {
        auto gzip = std::make_unique<GzipCompressor>();
        opened = gzip->open(out.release(), gzipLevel(m_level));
        compressor = std::move(gzip);
    } else if (m_kind == kBzip2) {
        auto bzip2 = std::make_unique<Bzip2Compressor>();
        opened = bzip2->open(out.release(), bzip2BlockSize(m_level));
        compressor = std::move(bzip2);
    } else {
        auto lzw = std::make_unique<UnixCompressor>();
        opened = lzw->open(out.release(), unixCodeWidth(m_level));
        compressor = std::move(lzw);
    }
    if (!opened) {
        result.error = errno;
        ::close(in);
        result.outcome = Outcome::CannotCreateOutput;
        return result;
    }

    auto fail = [&](Outcome outcome, int error) {
        compressor->abandon();
        ::close(in);
        result.error = error;
        result.outcome = outcome;
        return result;
    };
    for (;;) {
        const ssize_t n = readSome(in, m_buffer.data(), m_buffer.size());
        if (n < 0)
            return fail(Outcome::ReadError, errno);
        if (n == 0)
            break;
        if (!compressor->write(m_buffer.data(), std::size_t(n)))
            return fail(Outcome::WriteError, errno);
        advance(quint64(n));
        if (cancelled())
            return fail(Outcome::Cancelled, 0);
    }
    ::close(in);
    if (!compressor->finish()) {
        result.error = errno;
        result.outcome = Outcome::WriteError;
        return result;
    }
    out.keep();
    result.outputs << out.path;
    return result;
}

HCSingleFileCoder::Result HCSingleFileCoder::decompress(const QString& source, const QString& folder)
{
    if (cancelled()) {
        Result result;
        result.outcome = Outcome::Cancelled;
        return result;
    }
    switch (m_kind) {
    case kGzip:
        return decompressGzip(source, folder);
    case kBzip2:
        return decompressBzip2(source, folder);
    case kUnixCompress:
        return decompressUnix(source, folder);
    default: {
        Result result;
        result.outcome = Outcome::CannotOpenSource;
        return result;
    }
    }
}

HCSingleFileCoder::Result HCSingleFileCoder::decompressGzip(const QString& source, const QString& folder)
{
    Result result;
    int in = ::open(native(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        result.error = errno;
        result.outcome = Outcome::CannotOpenSource;
        return result;
    }
    // Data of any other kind is not passed through: only data that starts as
    // gzip does is decompressed.
    unsigned char magic[2] = {0, 0};
    if (::pread(in, magic, 2, 0) != 2 || magic[0] != 0x1F || magic[1] != 0x8B) {
        ::close(in);
        result.outcome = Outcome::NotInFormat;
        return result;
    }
    if (m_decodedCopy >= 0) {
        ::close(in);
        in = -1;
    }
    Output out;
    auto fail = [&](Outcome outcome, int error) {
        if (in >= 0)
            ::close(in);
        result.error = error;
        result.outcome = outcome;
        return result;
    };
    // The decoded copy itself becomes the output where the folder is on its
    // volume; elsewhere it is copied.
    struct stat decoded {};
    if (in < 0 && ::fstat(m_decodedCopy, &decoded) == 0 && out.link(m_decodedCopy, folder, nameLessExtension(source))) {
        advance(quint64(decoded.st_size));
        out.keep();
        result.output = out.path;
        result.outputs << out.path;
        return result;
    }
    if (!out.create(folder, nameLessExtension(source))) {
        result.output = out.path;
        return fail(Outcome::CannotCreateOutput, out.error);
    }
    result.output = out.path;
    const auto [outcome, error] = in < 0 ? copyDecoded(out) : decodeGzip(in, out, &result.damage);
    if (outcome != Outcome::Done)
        return fail(outcome, error);
    if (in >= 0)
        ::close(in);
    in = -1;
    if (!out.close()) {
        result.error = out.error;
        result.outcome = Outcome::WriteError;
        return result;
    }
    out.keep();
    result.outputs << out.path;
    return result;
}

std::pair<HCSingleFileCoder::Outcome, int> HCSingleFileCoder::decodeGzip(int in, Output& out, Result::Damage* damage)
{
    GzipSource source(in);
    z_stream stream {};
    // gzip members only; the headers are zlib's to read and check.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return {Outcome::ReadError, ENOMEM};
    const std::unique_ptr<z_stream, int (*)(z_stream*)> ending(&stream, inflateEnd);
    auto damaged = [damage](int code) {
        *damage = gzipDamage(code);
        return std::pair<Outcome, int>{Outcome::ReadError, 0};
    };
    auto* const buffer = reinterpret_cast<unsigned char*>(m_buffer.data());
    for (;;) {  // each member
        gz_header header {};
        inflateGetHeader(&stream, &header);
        inflateValidate(&stream, 1);
        uint32_t crc = 0;
        uint32_t length = 0;
        for (;;) {
            if (stream.avail_in == 0) {
                // Also between the blocks of a header that gives no data for long.
                if (cancelled())
                    return {Outcome::Cancelled, 0};
                if (!source.refill(&stream))
                    return source.error ? std::pair<Outcome, int>{Outcome::ReadError, source.error} : damaged(Z_BUF_ERROR);
            }
            // The header, with its own check, before any data: then the data's
            // check is this coder's, by the faster sum.
            const bool inHeader = header.done != 1;
            stream.next_out = buffer;
            stream.avail_out = inHeader ? 0 : uInt(m_buffer.size());
            const int code = inflate(&stream, Z_NO_FLUSH);
            if (inHeader && header.done == 1)
                inflateValidate(&stream, 0);
            const std::size_t made = inHeader ? 0 : m_buffer.size() - stream.avail_out;
            if (made > 0) {
                crc = gzipCrc32(crc, buffer, made);
                length += uint32_t(made);
                if (!out.write(m_buffer.data(), made))
                    return {Outcome::WriteError, out.error};
                advance(quint64(made));
                if (cancelled())
                    return {Outcome::Cancelled, 0};
            }
            if (code == Z_STREAM_END)
                break;
            if (code == Z_NEED_DICT || (code != Z_OK && code != Z_BUF_ERROR))
                return damaged(code == Z_NEED_DICT ? Z_DATA_ERROR : code);
            if (code == Z_BUF_ERROR && stream.avail_in > 0 && (inHeader ? header.done == 1 : made == 0))
                return damaged(Z_DATA_ERROR);
        }
        // The trailer: the data's CRC-32 and length, as the last eight bytes read.
        unsigned char trailer[8];
        source.lastBytes(stream, trailer);
        auto word = [&trailer](int at) {
            return uint32_t(trailer[at]) | uint32_t(trailer[at + 1]) << 8 | uint32_t(trailer[at + 2]) << 16
                   | uint32_t(trailer[at + 3]) << 24;
        };
        if (word(0) != crc || word(4) != length)
            return damaged(Z_DATA_ERROR);
        // Another member follows where the next bytes begin one; whatever else
        // follows is left alone, as gzip's reader leaves it.
        if (!source.ensure(&stream, 2))
            return {Outcome::ReadError, source.error};
        if (stream.avail_in < 2 || stream.next_in[0] != 0x1F || stream.next_in[1] != 0x8B)
            return {Outcome::Done, 0};
        inflateReset(&stream);
    }
}

std::pair<HCSingleFileCoder::Outcome, int> HCSingleFileCoder::copyDecoded(Output& out)
{
    // In the kernel where it can, in the coder's blocks where it cannot.
    constexpr std::size_t kStep = std::size_t(8) << 20;
    off_t from = 0;
    bool inKernel = true;
    for (;;) {
        if (cancelled())
            return {Outcome::Cancelled, 0};
        ssize_t moved = 0;
        if (inKernel) {
            moved = ::copy_file_range(m_decodedCopy, &from, out.fd, nullptr, kStep, 0);
            if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                inKernel = false;
                continue;
            }
            if (moved < 0 && errno != EINTR)
                return {errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? Outcome::WriteError : Outcome::ReadError,
                        errno};
        } else {
            moved = ::pread(m_decodedCopy, m_buffer.data(), m_buffer.size(), from);
            if (moved < 0 && errno != EINTR)
                return {Outcome::ReadError, errno};
            if (moved > 0 && !out.write(m_buffer.data(), std::size_t(moved)))
                return {Outcome::WriteError, out.error};
            from += std::max<ssize_t>(moved, 0);
        }
        if (moved == 0)
            return {Outcome::Done, 0};
        if (moved > 0)
            advance(quint64(moved));
    }
}

HCSingleFileCoder::Result HCSingleFileCoder::decompressBzip2(const QString& source, const QString& folder)
{
    Result result;
    const int in = ::open(native(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        result.error = errno;
        result.outcome = Outcome::CannotOpenSource;
        return result;
    }
    char magic[3] = {0, 0, 0};
    if (::pread(in, magic, 3, 0) != 3 || magic[0] != 'B' || magic[1] != 'Z' || magic[2] != 'h') {
        ::close(in);
        result.outcome = Outcome::CannotOpenSource;
        return result;
    }
    std::FILE* file = fdopen(in, "rb");
    if (!file) {
        result.error = errno;
        ::close(in);
        result.outcome = Outcome::CannotOpenSource;
        return result;
    }

    const QString firstName = nameLessExtension(source);
    Output out;
    BZFILE* stream = nullptr;
    auto fail = [&](Outcome outcome, int error) {
        int ignored = BZ_OK;
        if (stream)
            BZ2_bzReadClose(&ignored, stream);
        std::fclose(file);
        out.discard();
        result.error = error;
        result.outcome = outcome;
        return result;
    };
    // The output of a stream, made when the stream gives its first bytes or
    // ends, so that bytes after the last stream make no file.
    auto ensureOutput = [&](int streamNumber) {
        if (out.fd >= 0)
            return true;
        QString name = firstName;
        if (streamNumber > 0) {
            const QString extension = extensionOf(firstName);
            name = nameLessExtension(firstName) + QString::number(streamNumber)
                   + (extension.isEmpty() ? QString() : u'.' + extension);
        }
        const bool made = out.create(folder, name);
        result.output = out.path;
        return made;
    };
    auto finishOutput = [&] {
        if (!out.close())
            return false;
        out.keep();
        result.outputs << out.path;
        return true;
    };

    std::vector<char> carried;
    for (int streamNumber = 0;; ++streamNumber) {
        int error = BZ_OK;
        stream = BZ2_bzReadOpen(&error, file, kBzip2Verbosity, 0, carried.empty() ? nullptr : carried.data(),
                                int(carried.size()));
        if (error != BZ_OK) {
            stream = nullptr;
            return fail(Outcome::ReadError, 0);
        }
        const int outputNumber = m_separateStreams ? streamNumber : 0;
        if (m_separateStreams && streamNumber > 0 && out.fd >= 0 && !finishOutput())
            return fail(Outcome::WriteError, out.error);
        for (bool first = true;; first = false) {
            if (cancelled())
                return fail(Outcome::Cancelled, 0);
            const int n = BZ2_bzRead(&error, stream, m_buffer.data(), int(m_buffer.size()));
            // Bytes after the last stream that are no stream: ignored, as
            // bzip2 itself ignores them.
            if (error == BZ_DATA_ERROR_MAGIC && first && streamNumber > 0) {
                BZ2_bzReadClose(&error, stream);
                stream = nullptr;
                if (out.fd >= 0 && !finishOutput())
                    return fail(Outcome::WriteError, out.error);
                std::fclose(file);
                return result;
            }
            if (error != BZ_OK && error != BZ_STREAM_END) {
                if (error == BZ_UNEXPECTED_EOF)
                    result.damage = Result::Damage::Cut;
                else if (error == BZ_DATA_ERROR || error == BZ_DATA_ERROR_MAGIC)
                    result.damage = Result::Damage::Corrupt;
                return fail(Outcome::ReadError, error == BZ_IO_ERROR ? errno : 0);
            }
            if (!ensureOutput(outputNumber))
                return fail(Outcome::CannotCreateOutput, out.error);
            if (n > 0) {
                if (!out.write(m_buffer.data(), std::size_t(n)))
                    return fail(Outcome::WriteError, out.error);
                advance(quint64(n));
            }
            if (error == BZ_STREAM_END)
                break;
        }
        void* unused = nullptr;
        int unusedCount = 0;
        BZ2_bzReadGetUnused(&error, stream, &unused, &unusedCount);
        if (error != BZ_OK)
            return fail(Outcome::ReadError, 0);
        carried.assign(static_cast<char*>(unused), static_cast<char*>(unused) + unusedCount);
        BZ2_bzReadClose(&error, stream);
        stream = nullptr;
        if (carried.empty()) {
            // A stream may end exactly where the reader's input did: look
            // at the file before taking it for the end.
            const int next = std::fgetc(file);
            if (next == EOF) {
                if (std::ferror(file))
                    return fail(Outcome::ReadError, errno);
                break;
            }
            std::ungetc(next, file);
        }
    }
    std::fclose(file);
    if (!finishOutput())
        return fail(Outcome::WriteError, out.error);
    return result;
}

HCSingleFileCoder::Result HCSingleFileCoder::decompressUnix(const QString& source, const QString& folder)
{
    Result result;
    lzw_context* reader = lzwopen(native(source).constData());
    if (!reader) {
        result.error = errno;
        result.outcome = Outcome::CannotOpenSource;
        return result;
    }
    Output out;
    auto fail = [&](Outcome outcome, int error) {
        lzwrelease(reader);
        result.error = error;
        result.outcome = outcome;
        return result;
    };
    if (!out.create(folder, nameLessExtension(source))) {
        result.output = out.path;
        return fail(Outcome::CannotCreateOutput, out.error);
    }
    result.output = out.path;
    for (;;) {
        if (cancelled())
            return fail(Outcome::Cancelled, 0);
        const long n = lzwread(reader, m_buffer.data(), m_buffer.size());
        if (n < 0) {
            const int error = errno;
            if (lzerror == 5)
                result.damage = Result::Damage::Corrupt;
            return fail(Outcome::ReadError, lzerror == 5 ? 0 : error);
        }
        if (n == 0)
            break;
        if (!out.write(m_buffer.data(), std::size_t(n)))
            return fail(Outcome::WriteError, out.error);
        advance(quint64(n));
    }
    lzwrelease(reader);
    if (!out.close()) {
        result.error = out.error;
        result.outcome = Outcome::WriteError;
        return result;
    }
    out.keep();
    result.outputs << out.path;
    return result;
}

QString HCSingleFileCoder::withCause(const QString& message, int error)
{
    return error ? message + u'\n' + QString::fromLocal8Bit(std::strerror(error)) + u'.' : message;
}

QString HCSingleFileCoder::withCause(const QString& message, const Result& result)
{
    switch (result.damage) {
    case Result::Damage::Cut:
        return message + u'\n' + QCoreApplication::translate("HCSingleFileCoder", "The file is cut short.");
    case Result::Damage::Corrupt:
        return message + u'\n' + QCoreApplication::translate("HCSingleFileCoder", "Its compressed data is damaged.");
    case Result::Damage::None:
        break;
    }
    return withCause(message, result.error);
}
