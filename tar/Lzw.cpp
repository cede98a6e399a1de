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
// The reader's window: the output of the last kKept bytes stays for codes to be copied from; at
// most kAhead bytes are decoded ahead of what a call asks for; no string is longer than
// kLongest; a short string is copied as kShortCopy bytes at once.
constexpr std::size_t kKept = std::size_t(4) << 20;
constexpr std::size_t kAhead = std::size_t(1) << 20;
constexpr std::size_t kLongest = std::size_t(1) << 16;
constexpr std::size_t kShortCopy = 16;
constexpr std::size_t kWindowSize = std::size_t(12) << 20;
static_assert(kWindowSize >= kKept + kAhead + 2 * (kLongest + kShortCopy));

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

    // Reader. Each code's string is its prefix code's string and its suffix byte, kept in one
    // word (prefix << 8 | suffix). Strings are decoded into a window of the latest output, from
    // which the calls take them: each code also keeps where its string last stood there (in
    // bytes from the start of the output) and its length (where << 16 | length), so that a code
    // whose string still lies in the window is copied from there, and only an older one is
    // spelled out along its chain, from its end.
    std::vector<uint32_t> chain;
    std::vector<uint64_t> place;
    std::vector<unsigned char> window;
    uint64_t windowStart = 0;  // the output's byte at window[0]
    uint64_t decoded = 0;      // bytes of output decoded
    uint64_t handed = 0;       // and handed out
    uint64_t lastStart = 0;    // where the latest string began
    long oldcode = -1;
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

// Keeps room for the longest string after what was decoded: the window grows up to its size,
// then moves up, keeping what was not handed out yet and the last kKept bytes of output. False
// when memory runs out.
bool makeRoom(lzw_context* c)
{
    const std::size_t needed = std::size_t(c->decoded - c->windowStart) + kLongest + kShortCopy;
    if (needed <= c->window.size())
        return true;
    if (c->window.size() < kWindowSize) {
        try {
            c->window.resize(std::min(kWindowSize, std::max(needed, 2 * c->window.size())));
        } catch (const std::bad_alloc&) {
            c->failed = true;
            lzerror = 1;
            return false;
        }
        if (needed <= c->window.size())
            return true;
    }
    uint64_t keep = std::min(c->handed, c->decoded > kKept ? c->decoded - kKept : 0);
    keep = std::max(keep, c->windowStart);
    std::memmove(c->window.data(), c->window.data() + (keep - c->windowStart), std::size_t(c->decoded - keep));
    c->windowStart = keep;
    return true;
}

// Starts a fresh string table: after the first code and after every clear code the next
// code must be a single byte, and nothing defined before the clear can be reached.
bool restart(lzw_context* c, long code)
{
    if (code < 0 || code > 255) {
        corrupt(c);
        return false;
    }
    c->oldcode = code;
    c->lastStart = c->decoded;
    c->window[std::size_t(c->decoded - c->windowStart)] = (unsigned char)code;
    ++c->decoded;
    return true;
}

// The input has no more codes: the end, or a failed read.
void endOfInput(lzw_context* c)
{
    if (std::ferror(c->file)) {
        c->failed = true;
        lzerror = 0;
    } else {
        c->atEnd = true;
    }
}

// Decodes codes until `want` bytes wait to be handed out, the input ends or damage is met.
void decodeAhead(lzw_context* c, std::size_t want)
{
    if (!c->started) {
        c->started = true;
        if (!makeRoom(c))
            return;
        const long first = getcode(c);
        if (first == -1)
            return endOfInput(c);
        if (!restart(c, first))
            return;
    }
    uint32_t* const chain = c->chain.data();
    uint64_t* const place = c->place.data();
    while (c->decoded - c->handed < want) {
        if (!makeRoom(c))
            return;
        long code = getcode(c);
        if (code == -1)
            return endOfInput(c);
        if (code == kClear && c->blockMode) {
            c->clearFlag = true;
            c->freeEnt = kFirst - 1;
            code = getcode(c);
            if (code == -1)
                return endOfInput(c);
            if (!restart(c, code))
                return;
            // The string that the clear code hides takes code 256.
            c->freeEnt = kFirst;
            continue;
        }
        const long freeEnt = c->freeEnt;
        if (code >= 256 && (code > freeEnt || code >= c->maxmaxcode))
            return void(corrupt(c));
        unsigned char* const window = c->window.data();
        unsigned char* const to = window + (c->decoded - c->windowStart);
        const std::size_t latest = std::size_t(c->decoded - c->lastStart);
        std::size_t size = 1;
        if (code < 256) {
            to[0] = (unsigned char)code;
        } else {
            // The code about to be defined: the latest string and its own first byte.
            const bool repeat = code == freeEnt;
            const uint64_t where = repeat ? c->lastStart : place[code] >> 16;
            const std::size_t length = repeat ? latest : std::size_t(place[code] & 0xFFFF);
            size = length + (repeat ? 1 : 0);
            if (where >= c->windowStart) {
                // The string stands complete before `to`; a short one is moved with what
                // follows it, which the next strings overwrite.
                const unsigned char* const from = window + (where - c->windowStart);
                if (length <= kShortCopy)
                    std::memmove(to, from, kShortCopy);
                else
                    std::memcpy(to, from, length);
            } else {
                // Spelled out from its end; a chain longer or shorter than the length kept is
                // damage, never a write outside.
                unsigned char* p = to + length;
                uint32_t link = uint32_t(repeat ? c->oldcode : code);
                while (link >= 256) {
                    if (p == to)
                        return void(corrupt(c));
                    const uint32_t entry = chain[link];
                    *--p = (unsigned char)entry;
                    link = entry >> 8;
                }
                if (p != to + 1)
                    return void(corrupt(c));
                *--p = (unsigned char)link;
            }
            if (repeat)
                to[length] = to[0];
            else
                place[code] = c->decoded << 16 | length;  // where it stands now, the latest
        }
        if (freeEnt < c->maxmaxcode) {
            chain[freeEnt] = uint32_t(c->oldcode) << 8 | to[0];
            place[freeEnt] = c->lastStart << 16 | uint64_t(latest + 1);
            c->freeEnt = freeEnt + 1;
        }
        c->lastStart = c->decoded;
        c->decoded += size;
        c->oldcode = code;
    }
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
        c->chain.assign(codes, 0);
        c->place.assign(codes, 0);
        c->input.resize(kIoBuffer);
    } catch (const std::bad_alloc&) {
        lzerror = 1;
        lzwrelease(c);
        return nullptr;
    }
    for (int code = 255; code >= 0; --code)
        c->chain[std::size_t(code)] = uint32_t(code);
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
    unsigned char* const out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    for (;;) {
        // What was decoded goes out first, damage or not.
        const std::size_t ready = std::size_t(std::min<uint64_t>(count - done, c->decoded - c->handed));
        if (ready > 0) {
            std::memcpy(out + done, c->window.data() + (c->handed - c->windowStart), ready);
            c->handed += ready;
            done += ready;
        }
        if (done == count || c->atEnd || c->failed)
            break;
        decodeAhead(c, std::min(count - done, kAhead));
    }
    return c->failed ? handOut(done) : long(done);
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
