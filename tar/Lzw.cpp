#include "Lzw.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

int lzerror = 0;

const char* const lzerrlist[11] = {
    "uninitialized zip processing",
    "not enough memory",
    "bad magic header",
    "reserved field or compression method",
    "EOF while processing header",
    "Invalid compressed data",
    "More data to process at close",
    "uncompressed size differs from recorded",
    "bad CRC",
    "write error",
    "generic/internal error",
};

namespace {

constexpr int kInitBits = 9;
constexpr int kMaxBits = 16;
constexpr int kClear = 256;
constexpr int kFirst = 257;
constexpr int kCheckGap = 10000;
constexpr int kLargestHash = 69001;
constexpr std::size_t kIoBuffer = 1 << 16;

const unsigned char lmask[9] = {0xff, 0xfe, 0xfc, 0xf8, 0xf0, 0xe0, 0xc0, 0x80, 0x00};
const unsigned char rmask[9] = {0x00, 0x01, 0x03, 0x07, 0x0f, 0x1f, 0x3f, 0x7f, 0xff};

long maxCodeOf(int bits) { return (1L << bits) - 1; }

}  // namespace

struct lzw_context {
    std::FILE* file = nullptr;
    bool writer = false;
    int maxbits = kMaxBits;
    long maxcode = 0;     // largest code of the current width
    long maxmaxcode = 0;  // 2^maxbits
    int nBits = kInitBits;
    int blockMode = 0x80;
    long freeEnt = 0;
    bool clearFlag = false;
    bool started = false;
    bool failed = false;  // corrupt input seen: the reader stops for good

    // Writer.
    std::vector<int32_t> htab;
    std::vector<uint16_t> codetab;
    long hsize = kLargestHash;
    int hshift = 0;
    long ent = 0;
    int64_t inCount = 1;
    int64_t outCount = 0;
    int64_t checkpoint = kCheckGap;
    int64_t ratio = 0;
    unsigned char outBuf[kMaxBits + 8] = {};
    int outOffset = 0;

    // Reader. Each code's string is its prefix code's string and its suffix byte; its
    // length is kept, so that a string is written from its end straight where it goes.
    std::vector<uint16_t> prefix;
    std::vector<unsigned char> suffix;
    std::vector<uint16_t> length;
    std::vector<unsigned char> pending;  // a string that did not fit the caller's buffer
    std::size_t pendingPos = 0;
    std::size_t pendingEnd = 0;
    long oldcode = -1;
    int finchar = 0;
    unsigned char inBuf[kMaxBits + 8] = {};
    long inOffset = 0;
    long inSize = 0;
    bool atEnd = false;
    // The file's bytes ahead of the code groups, read in large steps.
    std::vector<unsigned char> input;
    std::size_t inputPos = 0;
    std::size_t inputLen = 0;

    std::vector<char> ioBuffer;
};

namespace {

// The largest code after growing to a width: at the maximum width every code up to 2^maxbits.
// The start (and a clear) always takes 2^9 - 1, so a 9-bit stream grows to 10 bits once full,
// as the streams that uncompress reads do.
long largestCode(const lzw_context* c, int bits) { return bits == c->maxbits ? c->maxmaxcode : maxCodeOf(bits); }

bool writeBytes(lzw_context* c, const unsigned char* bytes, std::size_t n)
{
    if (n && std::fwrite(bytes, 1, n, c->file) != n) {
        lzerror = 9;
        return false;
    }
    return true;
}

void clearHash(lzw_context* c)
{
    std::fill(c->htab.begin(), c->htab.begin() + c->hsize, -1);
}

// Emits one code into the current group; a whole group goes out when full, and the group
// being filled goes out whole before the width changes.
bool output(lzw_context* c, long code)
{
    int rOff = c->outOffset;
    int bits = c->nBits;
    unsigned char* bp = c->outBuf + (rOff >> 3);
    rOff &= 7;
    *bp = (unsigned char)((*bp & rmask[rOff]) | ((code << rOff) & lmask[rOff]));
    ++bp;
    bits -= 8 - rOff;
    code >>= 8 - rOff;
    if (bits >= 8) {
        *bp++ = (unsigned char)code;
        code >>= 8;
        bits -= 8;
    }
    if (bits)
        *bp = (unsigned char)code;
    c->outOffset += c->nBits;
    if (c->outOffset == (c->nBits << 3)) {
        if (!writeBytes(c, c->outBuf, std::size_t(c->nBits)))
            return false;
        c->outCount += c->nBits;
        c->outOffset = 0;
    }
    if (c->freeEnt > c->maxcode || c->clearFlag) {
        if (c->outOffset > 0) {
            if (!writeBytes(c, c->outBuf, std::size_t(c->nBits)))
                return false;
            c->outCount += c->nBits;
        }
        c->outOffset = 0;
        if (c->clearFlag) {
            c->nBits = kInitBits;
            c->maxcode = maxCodeOf(kInitBits);
            c->clearFlag = false;
        } else {
            ++c->nBits;
            c->maxcode = largestCode(c, c->nBits);
        }
    }
    return true;
}

bool clearBlock(lzw_context* c)
{
    c->checkpoint = c->inCount + kCheckGap;
    int64_t rat;
    if (c->inCount > 0x007fffff) {
        int64_t divisor = c->outCount >> 8;
        rat = divisor == 0 ? 0x7fffffff : c->inCount / divisor;
    } else {
        rat = c->outCount == 0 ? 0x7fffffff : (c->inCount << 8) / c->outCount;
    }
    if (rat > c->ratio) {
        c->ratio = rat;
        return true;
    }
    c->ratio = 0;
    clearHash(c);
    c->freeEnt = kFirst;
    c->clearFlag = true;
    return output(c, kClear);
}

std::FILE* bufferFile(lzw_context* c, std::FILE* f)
{
    if (!f)
        return nullptr;
    c->ioBuffer.resize(kIoBuffer);
    std::setvbuf(f, c->ioBuffer.data(), _IOFBF, kIoBuffer);
    return f;
}

std::FILE* openBuffered(lzw_context* c, const char* path, const char* mode)
{
    return bufferFile(c, std::fopen(path, mode));
}

// Up to n bytes of the file: fewer only where it ends (or fails).
std::size_t readGroup(lzw_context* c, unsigned char* to, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        if (c->inputPos == c->inputLen) {
            c->inputPos = 0;
            c->inputLen = std::fread(c->input.data(), 1, c->input.size(), c->file);
            if (c->inputLen == 0)
                break;
        }
        const std::size_t take = std::min(n - got, c->inputLen - c->inputPos);
        std::memcpy(to + got, c->input.data() + c->inputPos, take);
        c->inputPos += take;
        got += take;
    }
    return got;
}

// The next code, or -1 at the end of the input.
long getcode(lzw_context* c)
{
    if (c->clearFlag || c->inOffset >= c->inSize || c->freeEnt > c->maxcode) {
        if (c->freeEnt > c->maxcode && c->nBits < kMaxBits) {
            ++c->nBits;
            c->maxcode = largestCode(c, c->nBits);
        }
        if (c->clearFlag) {
            c->nBits = kInitBits;
            c->maxcode = maxCodeOf(kInitBits);
            c->clearFlag = false;
        }
        std::size_t got = readGroup(c, c->inBuf, std::size_t(c->nBits));
        if (got == 0)
            return -1;
        c->inOffset = 0;
        c->inSize = long(got << 3) - (c->nBits - 1);
        if (c->inSize <= 0)
            return -1;
    }
    long rOff = c->inOffset;
    int bits = c->nBits;
    const unsigned char* bp = c->inBuf + (rOff >> 3);
    rOff &= 7;
    long code = *bp++ >> rOff;
    bits -= 8 - int(rOff);
    rOff = 8 - rOff;
    if (bits >= 8) {
        code |= long(*bp++) << rOff;
        rOff += 8;
        bits -= 8;
    }
    code |= long(*bp & rmask[bits]) << rOff;
    c->inOffset += c->nBits;
    return code;
}

// After damage the bytes expanded before it are handed out first; the calls after that answer -1.
long handOut(std::size_t done)
{
    return done > 0 ? long(done) : -1;
}

long corrupt(lzw_context* c, std::size_t done = 0)
{
    c->failed = true;
    lzerror = 5;
    return handOut(done);
}

// Starts a fresh string table: after the first code and after every clear code the next
// code must be a single byte, and nothing defined before the clear can be reached.
long restart(lzw_context* c, long code)
{
    if (code < 0 || code > 255)
        return corrupt(c);
    c->oldcode = code;
    c->finchar = int(code);
    c->pending[0] = (unsigned char)code;
    c->pendingPos = 0;
    c->pendingEnd = 1;
    return 0;
}

}  // namespace

namespace {
// A writer with its tables and no file yet.
lzw_context* newWriter(long sizeHint, int bits)
{
    lzw_context* c = new (std::nothrow) lzw_context;
    if (!c) {
        lzerror = 1;
        return nullptr;
    }
    try {
        c->writer = true;
        c->maxbits = bits > kMaxBits ? kMaxBits : (bits < kInitBits ? kInitBits : bits);
        c->maxmaxcode = 1L << c->maxbits;
        if (sizeHint < 4096)
            c->hsize = 5003;
        else if (sizeHint < 8192)
            c->hsize = 9001;
        else if (sizeHint < 16384)
            c->hsize = 18013;
        else if (sizeHint < 32768)
            c->hsize = 35023;
        else if (sizeHint < 47000)
            c->hsize = 50021;
        else
            c->hsize = kLargestHash;
        int shift = 0;
        for (long fcode = c->hsize; fcode < 65536; fcode *= 2)
            ++shift;
        c->hshift = 8 - shift;
        c->htab.assign(kLargestHash, -1);
        c->codetab.assign(kLargestHash, 0);
    } catch (const std::bad_alloc&) {
        delete c;
        lzerror = 1;
        return nullptr;
    }
    c->nBits = kInitBits;
    c->maxcode = maxCodeOf(kInitBits);
    c->freeEnt = kFirst;
    return c;
}
}  // namespace

lzw_context* lzwcreat(const char* path, long sizeHint, int bits)
{
    lzw_context* c = newWriter(sizeHint, bits);
    if (!c)
        return nullptr;
    c->file = openBuffered(c, path, "ab");
    if (!c->file) {
        delete c;
        return nullptr;
    }
    return c;
}

lzw_context* lzwfdcreat(int fd, long sizeHint, int bits)
{
    lzw_context* c = newWriter(sizeHint, bits);
    if (!c)
        return nullptr;
    c->file = bufferFile(c, fdopen(fd, "ab"));
    if (!c->file) {
        delete c;
        return nullptr;
    }
    return c;
}

long lzwwrite(lzw_context* c, const void* bytes, std::size_t count)
{
    if (!c || !c->writer || !c->file) {
        lzerror = 0;
        return -1;
    }
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    const unsigned char* end = p + count;
    if (p == end)
        return 0;
    if (!c->started) {
        const unsigned char header[3] = {0x1F, 0x9D, (unsigned char)(c->blockMode | c->maxbits)};
        if (!writeBytes(c, header, 3))
            return -1;
        c->outCount = 3;
        c->ent = *p++;
        c->started = true;
    }
    const long hsize = c->hsize;
    int32_t* htab = c->htab.data();
    uint16_t* codetab = c->codetab.data();
    long ent = c->ent;
    while (p != end) {
        const int ch = *p++;
        ++c->inCount;
        const int32_t fcode = int32_t((long(ch) << c->maxbits) + ent);
        long i = (long(ch) << c->hshift) ^ ent;
        if (i >= hsize)  // only with a small hash for wide codes
            i %= hsize;
        if (htab[i] == fcode) {
            ent = codetab[i];
            continue;
        }
        if (htab[i] >= 0) {
            long disp = i == 0 ? 1 : hsize - i;
            bool found = false;
            do {
                if ((i -= disp) < 0)
                    i += hsize;
                if (htab[i] == fcode) {
                    ent = codetab[i];
                    found = true;
                    break;
                }
            } while (htab[i] >= 0);
            if (found)
                continue;
        }
        if (!output(c, ent))
            return -1;
        ent = ch;
        if (c->freeEnt < c->maxmaxcode) {
            codetab[i] = uint16_t(c->freeEnt++);
            htab[i] = fcode;
        } else if (c->inCount >= c->checkpoint && c->blockMode) {
            if (!clearBlock(c))
                return -1;
        }
    }
    c->ent = ent;
    return long(count);
}

int lzwclose(lzw_context* c)
{
    if (!c || !c->writer || !c->file) {
        lzerror = 0;
        return -1;
    }
    if (!c->started) {
        // Nothing was written: an empty stream is the header alone.
        const unsigned char header[3] = {0x1F, 0x9D, (unsigned char)(c->blockMode | c->maxbits)};
        c->started = true;
        c->outCount = 3;
        if (!writeBytes(c, header, 3))
            return -1;
        return std::fflush(c->file) == 0 ? 0 : (lzerror = 9, -1);
    }
    if (!output(c, c->ent))
        return -1;
    if (c->outOffset > 0) {
        std::size_t n = std::size_t((c->outOffset + 7) / 8);
        if (!writeBytes(c, c->outBuf, n))
            return -1;
        c->outCount += long(n);
        c->outOffset = 0;
    }
    if (std::fflush(c->file) != 0) {
        lzerror = 9;
        return -1;
    }
    return 0;
}

int lzwfree(lzw_context* c)
{
    if (!c)
        return 0;
    int result = 0;
    if (c->file && std::fclose(c->file) != 0) {
        lzerror = 9;
        result = -1;
    }
    delete c;
    return result;
}

lzw_context* lzwopen(const char* path)
{
    lzw_context* c = new (std::nothrow) lzw_context;
    if (!c) {
        lzerror = 1;
        return nullptr;
    }
    c->file = openBuffered(c, path, "rb");
    if (!c->file) {
        delete c;
        return nullptr;
    }
    unsigned char header[3];
    if (std::fread(header, 1, 3, c->file) != 3 || header[0] != 0x1F || header[1] != 0x9D
        || (header[2] & 0x1F) > kMaxBits) {
        lzerror = std::ferror(c->file) ? 0 : 2;
        lzwrelease(c);
        errno = EINVAL;
        return nullptr;
    }
    c->blockMode = header[2] & 0x80;
    c->maxbits = header[2] & 0x1F;
    c->maxmaxcode = 1L << c->maxbits;
    try {
        std::size_t codes = std::size_t(std::max(c->maxmaxcode, 256L) + 1);
        c->prefix.assign(codes, 0);
        c->suffix.assign(codes, 0);
        c->length.assign(codes, 1);
        c->pending.assign(codes + 1, 0);
        c->input.resize(kIoBuffer);
    } catch (const std::bad_alloc&) {
        lzerror = 1;
        lzwrelease(c);
        return nullptr;
    }
    for (int code = 255; code >= 0; --code)
        c->suffix[std::size_t(code)] = (unsigned char)code;
    c->nBits = kInitBits;
    c->maxcode = maxCodeOf(kInitBits);
    c->freeEnt = c->blockMode ? kFirst : 256;
    return c;
}

long lzwread(lzw_context* c, void* buffer, std::size_t count)
{
    if (!c || c->writer || !c->file) {
        lzerror = 0;
        return -1;
    }
    if (c->failed)
        return -1;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    if (!c->started) {
        c->started = true;
        long first = getcode(c);
        if (first == -1) {
            c->atEnd = true;
            return 0;
        }
        if (restart(c, first) < 0)
            return -1;
    }
    for (;;) {
        if (c->pendingPos < c->pendingEnd) {
            const std::size_t n = std::min(count - done, c->pendingEnd - c->pendingPos);
            std::memcpy(out + done, c->pending.data() + c->pendingPos, n);
            c->pendingPos += n;
            done += n;
        }
        if (done == count || c->atEnd)
            break;
        long code = getcode(c);
        if (code == -1) {
            c->atEnd = true;
            break;
        }
        if (code == kClear && c->blockMode) {
            for (int i = 255; i >= 0; --i)
                c->prefix[std::size_t(i)] = 0;
            c->clearFlag = true;
            c->freeEnt = kFirst - 1;
            code = getcode(c);
            if (code == -1) {
                c->atEnd = true;
                break;
            }
            if (restart(c, code) < 0)
                return handOut(done);
            // The string that the clear code hides takes code 256.
            c->freeEnt = kFirst;
            continue;
        }
        const long incode = code;
        if (code >= 256 && (code > c->freeEnt || code >= c->maxmaxcode))
            return corrupt(c, done);
        // The code about to be defined: the previous string and its own first byte.
        const bool repeat = code == c->freeEnt;
        if (repeat)
            code = c->oldcode;
        const std::size_t size = std::size_t(c->length[std::size_t(code)]) + (repeat ? 1 : 0);
        if (size > c->pending.size())
            return corrupt(c, done);
        unsigned char* const start = size <= count - done ? out + done : c->pending.data();
        unsigned char* p = start + size;
        if (repeat)
            *--p = (unsigned char)c->finchar;
        // A chain longer or shorter than the length kept is damage, never a write outside.
        while (code >= 256) {
            if (p == start)
                return corrupt(c, done);
            *--p = c->suffix[std::size_t(code)];
            code = c->prefix[std::size_t(code)];
        }
        if (p != start + 1)
            return corrupt(c, done);
        *--p = (unsigned char)code;
        c->finchar = code;
        if (start == c->pending.data()) {
            c->pendingPos = 0;
            c->pendingEnd = size;
        } else {
            done += size;
        }
        if (c->freeEnt < c->maxmaxcode) {
            const std::size_t fresh = std::size_t(c->freeEnt);
            c->prefix[fresh] = uint16_t(c->oldcode);
            c->suffix[fresh] = (unsigned char)c->finchar;
            c->length[fresh] = uint16_t(c->length[std::size_t(c->oldcode)] + 1);
            ++c->freeEnt;
        }
        c->oldcode = incode;
    }
    if (std::ferror(c->file)) {
        c->failed = true;
        lzerror = 0;
        return handOut(done);
    }
    return long(done);
}

int lzwrelease(lzw_context* c)
{
    if (!c)
        return 0;
    if (c->file)
        std::fclose(c->file);
    delete c;
    return 0;
}

int64_t lzwtell(const lzw_context* c)
{
    if (!c || !c->file)
        return -1;
    // A reader's bytes read ahead are not yet come to.
    return int64_t(std::ftell(c->file)) - int64_t(c->inputLen - c->inputPos);
}
