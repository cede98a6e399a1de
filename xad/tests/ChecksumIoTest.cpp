// CRC tables and calculators, and the xadIO byte and bit reader/writer.

#include "TestClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace xadtest;

namespace {

// The digits are listed one by one so that the array has nine bytes and no terminating zero; the
// XMODEM loop runs over the whole array and relies on that.
const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// An info reading from memory and writing to memory, with the xadIO records it made.
struct MemoryIO {
    // The hook access gets the addresses of both strings' data, so neither string may be resized
    // or reassigned while this object lives. The sizes are cast to uint64_t because variadic
    // arguments are not converted to the width the tags expect.
    explicit MemoryIO(std::string input, uint64_t room = 1 << 20) : in(std::move(input)), out(room, '\0')
    {
        EXPECT_EQ(xadGetHookAccess(testBase(), ai.get(), XTAG_IN_MEMORY, in.data(), XTAG_IN_SIZE,
                                   uint64_t(in.size()), XTAG_OUT_MEMORY, out.data(), XTAG_OUT_SIZE,
                                   uint64_t(out.size()), XTAG_END),
                  0);
    }
    // The xadIO records were made with this info, so they go before its hook access is closed; the
    // strings outlive both because members are destroyed after this body.
    ~MemoryIO()
    {
        for (xadIO* io : made)
            xadFreeObjectA(testBase(), io, nullptr);
        xadFreeHookAccess(testBase(), ai.get(), XTAG_END);
    }
    // A copy would free the same records a second time and leave its info pointing into the other
    // object's strings.
    MemoryIO(const MemoryIO&) = delete;
    MemoryIO& operator=(const MemoryIO&) = delete;

    // The record stays owned by this object, so tests must not free it. They set inSize or outSize
    // themselves before using it.
    xadIO* io(uint32_t flags)
    {
        xadIO* io = xadIOAlloc(flags, ai.get(), testBase());
        made.push_back(io);
        return io;
    }
    // The output string always has its full room, so it is cut to the bytes that reached the
    // output; bytes still waiting in an xadIO buffer are not included.
    std::string written() const { return out.substr(0, ai->outputSize); }

    Info ai;
    std::string in, out;
    std::vector<xadIO*> made;
};

// The filter is a plain function without a context argument, so its totals are globals, and each
// test that reads them resets them first.
uint64_t g_filtered = 0;
int g_filterCalls = 0;
void countingFilter(xadIO*, uint64_t count)
{
    g_filtered += count;
    ++g_filterCalls;
}

}  // namespace

TEST(Checksums, KnownVectorsWithoutInversion)
{
    xadLibraryBase* base = testBase();
    EXPECT_EQ(xadCalcCRC16(base, 0xA001, 0, 9, kCheck), 0xBB3D);
    EXPECT_EQ(xadCalcCRC32(base, 0xEDB88320, 0, 9, kCheck), 0x2DFD2D88u);
    // Another polynomial builds its own table: the reflected CCITT one gives the Kermit check.
    EXPECT_EQ(xadCalcCRC16(base, 0x8408, 0, 9, kCheck), 0x2189);
    // Running values continue over pieces.
    const uint16_t half = xadCalcCRC16(base, 0xA001, 0, 4, kCheck);
    // The result for the first four bytes is passed in as the start value for the other five,
    // which works because no final inversion is applied.
    EXPECT_EQ(xadCalcCRC16(base, 0xA001, half, 5, kCheck + 4), 0xBB3D);
    const uint32_t part = xadCalcCRC32(base, 0xEDB88320, 0, 2, kCheck);
    EXPECT_EQ(xadCalcCRC32(base, 0xEDB88320, part, 7, kCheck + 2), 0x2DFD2D88u);
    // The tables kept in the base belong to 0xA001 and 0xEDB88320, and using 0x8408 above has not
    // replaced them.
    EXPECT_EQ(base->crc16Table[1], 0xC0C1);
    EXPECT_EQ(base->crc32Table[1], 0x77073096u);
}

// Eight bytes at a time and byte by byte agree for every length, start and
// running value, against the bit-by-bit definition.
TEST(Checksums, EveryLengthAndAlignmentMatchesTheBitwiseDefinition)
{
    // One routine serves both widths, because these polynomials are reflected: bits leave at the
    // low end and a 16-bit value never grows past 16 bits.
    auto bitwise = [](uint32_t polynomial, uint32_t crc, const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            crc ^= p[i];
            for (int k = 0; k < 8; ++k)
                crc = (crc & 1) ? (crc >> 1) ^ polynomial : crc >> 1;
        }
        return crc;
    };
    std::vector<uint8_t> data(64);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 151 + 7);
    // Eight neighbouring starts reach each offset within an eight-byte word, and the lengths from
    // 0 up cover the heads and tails around the words. Length 0 must return the running value
    // unchanged.
    for (size_t start = 0; start < 8; ++start) {
        for (size_t length = 0; start + length <= data.size(); ++length) {
            const uint8_t* p = data.data() + start;
            SCOPED_TRACE(testing::Message() << "start " << start << ", length " << length);
            EXPECT_EQ(xadCalcCRC16(testBase(), 0xA001, 0x1234, length, p), bitwise(0xA001, 0x1234, p, length));
            EXPECT_EQ(xadCalcCRC32(testBase(), 0xEDB88320, 0x89ABCDEFu, length, p),
                      bitwise(0xEDB88320, 0x89ABCDEFu, p, length));
        }
    }
}

TEST(Checksums, XmodemTable)
{
    EXPECT_EQ(xadCRC_1021_crctable[0], 0x0000);
    EXPECT_EQ(xadCRC_1021_crctable[1], 0x1021);
    EXPECT_EQ(xadCRC_1021_crctable[2], 0x2042);
    EXPECT_EQ(xadCRC_1021_crctable[3], 0x3063);
    EXPECT_EQ(xadCRC_1021_crctable[255], 0x1EF0);
    uint16_t crc = 0;
    // This CRC runs from the high bit down: the top byte of the running value, mixed with the
    // input, picks the entry. With crc 0 the first byte '1' picks entry 0x31. The cast drops what
    // the shift pushes above 16 bits.
    for (uint8_t b : kCheck)
        crc = uint16_t((crc << 8) ^ xadCRC_1021_crctable[(crc >> 8) ^ b]);
    EXPECT_EQ(crc, 0x31C3);  // the XMODEM check value
}

TEST(ClientIO, ReadingPastTheInputCounterFailsAndSticks)
{
    MemoryIO m("abcdef");
    xadIO* io = m.io(XIO_IN_BUFFER);
    io->inSize = 3;
    EXPECT_EQ(io->getFunc(io), 'a');
    EXPECT_EQ(xadIOGetFunc(io), 'b');
    EXPECT_EQ(xadIOGetFunc(io), 'c');
    // The end flag comes with the last allowed byte, and it is not yet an error; only the next
    // read fails.
    EXPECT_TRUE(io->flags & XIO_IN_END);
    EXPECT_EQ(io->error, 0);
    // A failed read returns 0, which is also a valid byte, so callers have to look at io->error to
    // tell them apart.
    EXPECT_EQ(xadIOGetFunc(io), 0);
    EXPECT_EQ(io->error, XERR_DECRUNCHING);
    EXPECT_TRUE(io->flags & XIO_ERROR);
    io->inSize = 2;  // more to read, but the error stays
    EXPECT_EQ(xadIOGetFunc(io), 0);
    EXPECT_EQ(io->error, XERR_DECRUNCHING);
    // The refill took only what the counter allowed.
    EXPECT_EQ(m.ai->inputPosition, 3u);

    xadIO* lenient = m.io(XIO_IN_BUFFER | XIO_IN_NO_END_ERROR);
    lenient->inSize = 1;
    // The second record starts at 'd' because both share the info's input position, and the first
    // refill stopped after three bytes.
    EXPECT_EQ(xadIOGetFunc(lenient), 'd');
    EXPECT_EQ(xadIOGetFunc(lenient), 0);
    EXPECT_EQ(xadIOGetFunc(lenient), 0);
    EXPECT_EQ(lenient->error, 0);
}

TEST(ClientIO, APackedSizePastTheInputEndsInAReadError)
{
    MemoryIO m("xyz");
    xadIO* io = m.io(XIO_IN_BUFFER);
    // The counter promises 1000 bytes where the input has 3. The refill takes what is there, and
    // the filter sees 3, not 1000.
    io->inSize = 1000;
    io->inputFilter = countingFilter;
    g_filtered = 0;
    g_filterCalls = 0;
    EXPECT_EQ(xadIOGetFunc(io), 'x');
    EXPECT_EQ(g_filterCalls, 1);
    EXPECT_EQ(g_filtered, 3u);
    EXPECT_EQ(xadIOGetFunc(io), 'y');
    EXPECT_EQ(xadIOGetFunc(io), 'z');
    EXPECT_EQ(xadIOGetFunc(io), 0);
    // The counter still allows more here, so the failure is reported as a read error and not as
    // XERR_DECRUNCHING, the code for a used-up counter.
    EXPECT_EQ(io->error, XERR_READ_INPUT);

    // Without an info there is nothing to refill from, although the counter allows a byte. This
    // record did not come from MemoryIO, so the test frees it.
    xadIO* orphan = xadIOAlloc(XIO_IN_BUFFER, nullptr, testBase());
    orphan->inSize = 1;
    EXPECT_EQ(xadIOGetFunc(orphan), 0);
    EXPECT_EQ(orphan->error, XERR_DECRUNCHING);
    xadFreeObjectA(testBase(), orphan, nullptr);
}

TEST(ClientIO, BitReadersInBothOrders)
{
    MemoryIO m(std::string("\xB5\x3C\xFF\x01\x80\x00\x00\x00", 8));
    xadIO* low = m.io(XIO_IN_BUFFER);
    low->inSize = 4;
    EXPECT_EQ(xadIOGetBitsLow(low, 0), 0u);
    EXPECT_EQ(m.ai->inputPosition, 0u);  // nothing read for 0 bits
    EXPECT_EQ(xadIOGetBitsLow(low, 3), 0x5u);   // 0xB5 = 1011 0101: low bits first
    EXPECT_EQ(xadIOGetBitsLow(low, 5), 0x16u);
    // The four bytes form 0x01FF3CB5 with the first byte lowest. After 8 bits are gone, the next
    // 12 are 0xF3C and the last 12 are 0x01F.
    EXPECT_EQ(xadIOGetBitsLow(low, 12), 0xF3Cu);
    EXPECT_EQ(xadIOGetBitsLow(low, 12), 0x01Fu);
    EXPECT_EQ(low->error, 0);

    // Arsenic reads its first 26 bits at once, while the bit buffer is empty.
    xadIO* high = m.io(XIO_IN_BUFFER);
    high->inSize = 4;
    // The first record used exactly four bytes, so this one begins at 0x80. The top 26 bits of
    // 0x80000000 are 0x2000000.
    EXPECT_EQ(xadIOGetBitsHigh(high, 26), 0x2000000u);
    EXPECT_EQ(xadIOGetBitsHigh(high, 6), 0u);

    MemoryIO h(std::string("\xB5\x3C\xFF", 3));
    xadIO* msb = h.io(XIO_IN_BUFFER);
    msb->inSize = 3;
    EXPECT_EQ(xadIOGetBitsHigh(msb, 3), 0x5u);
    // The bits run 1011 0101 0011 1100 and so on. After the first three, the next nine are 1 0101
    // 0011, or 0x153, crossing a byte boundary.
    EXPECT_EQ(xadIOGetBitsHigh(msb, 9), 0x153u);
    EXPECT_EQ(xadIOGetBitsHigh(msb, 12), 0xCFFu);
    EXPECT_EQ(xadIOGetBitsHigh(msb, 1), 0u);  // past the input counter
    EXPECT_EQ(msb->error, XERR_DECRUNCHING);
}

TEST(ClientIO, WritingFlushesThroughTheOutputWithRunningChecksums)
{
    MemoryIO m("", 300000);
    xadIO* io = m.io(XIO_OUT_BUFFER);
    io->outputFilter = countingFilter;
    g_filtered = 0;
    g_filterCalls = 0;
    EXPECT_EQ(xadIOWriteBuf(io), 0);  // an empty buffer: no filter, no write
    EXPECT_EQ(g_filterCalls, 0);

    std::string data;
    // The pattern repeats every 251 bytes, so a lost or misplaced stretch of output would show in
    // the comparison.
    for (int i = 0; i < 250000; ++i)
        data += char(i * 7 % 251);
    io->outSize = data.size();
    for (char c : data)
        xadIOPutFunc(io, uint8_t(c));
    EXPECT_EQ(g_filterCalls, 1);  // one full buffer went out on the way
    // The bytes after the last full buffer stay in memory until the caller flushes them.
    EXPECT_EQ(xadIOWriteBuf(io), 0);
    EXPECT_EQ(g_filterCalls, 2);
    EXPECT_EQ(g_filtered, data.size());
    EXPECT_TRUE(io->flags & XIO_OUT_END);
    EXPECT_EQ(m.written(), data);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    EXPECT_EQ(io->crc16, xadCalcCRC16(testBase(), 0xA001, 0, data.size(), bytes));
    EXPECT_EQ(io->crc32, xadCalcCRC32(testBase(), 0xEDB88320, 0, data.size(), bytes));

    xadIOPutFunc(io, 'x');  // past the output counter
    EXPECT_EQ(io->error, XERR_DECRUNCHING);
    // Once the error is set, a flush returns it and writes nothing more.
    EXPECT_EQ(xadIOWriteBuf(io), XERR_DECRUNCHING);
    EXPECT_EQ(m.written(), data);
}

// Writing pieces at once does what a call per byte does: across buffer
// flushes, at the end of the output, and through a client's own put function.
TEST(ClientIO, PiecesWriteAsTheirBytesDo)
{
    std::string data;
    for (int i = 0; i < 450000; ++i)
        data += char(i * 13 % 253);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    // The cases are an exact fit, a counter 1000 bytes short with and without an error, and a run
    // that writes nothing.
    const struct {
        uint32_t flags;
        uint64_t outSize;
    } cases[] = {{XIO_OUT_BUFFER, data.size()},
                 {XIO_OUT_BUFFER, data.size() - 1000},
                 {XIO_OUT_BUFFER | XIO_OUT_NO_END_ERROR, data.size() - 1000},
                 {XIO_OUT_BUFFER | XIO_NO_WRITE, data.size()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << ", room " << c.outSize);
        MemoryIO one("", data.size()), many("", data.size());
        xadIO* perByte = one.io(c.flags);
        xadIO* pieces = many.io(c.flags);
        perByte->outSize = pieces->outSize = c.outSize;
        for (char b : data)
            xadIOPutFunc(perByte, uint8_t(b));
        // The pieces grow as 1, 4, 13, 40, 121 and wrap below 70002, so they meet the buffer ends
        // at uneven places. The position advances by the old step before the new one is worked
        // out, and min trims the last piece.
        for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 70001 + 1)
            xadIOPutBytes(pieces, bytes + at, std::min(step, data.size() - at));
        EXPECT_EQ(xadIOWriteBuf(pieces), xadIOWriteBuf(perByte));
        EXPECT_EQ(pieces->error, perByte->error);
        EXPECT_EQ(pieces->flags, perByte->flags);
        EXPECT_EQ(pieces->outSize, perByte->outSize);
        EXPECT_EQ(pieces->crc16, perByte->crc16);
        EXPECT_EQ(pieces->crc32, perByte->crc32);
        EXPECT_EQ(many.written(), one.written());
    }

    MemoryIO m("", 16);
    xadIO* io = m.io(XIO_OUT_BUFFER);
    // It is static because a lambda must capture nothing to become a plain function pointer. It is
    // cleared first since it survives a repeated run.
    static std::string seen;
    seen.clear();
    io->putFunc = [](xadIO*, uint8_t byte) {
        seen += char(byte);
        return byte;
    };
    xadIOPutBytes(io, bytes, 5);
    EXPECT_EQ(seen, data.substr(0, 5));
}

TEST(ClientIO, NoWriteRunsTheFilterOnlyAndLenientOutputDropsTheSurplus)
{
    MemoryIO m("", 100);
    xadIO* io = m.io(XIO_OUT_BUFFER | XIO_NO_WRITE | XIO_OUT_NO_END_ERROR | XIO_NO_CRC16);
    io->outputFilter = countingFilter;
    g_filtered = 0;
    g_filterCalls = 0;
    io->outSize = 2;
    xadIOPutFunc(io, 'a');
    xadIOPutFunc(io, 'b');
    xadIOPutFunc(io, 'c');
    EXPECT_EQ(io->error, 0);
    EXPECT_EQ(xadIOWriteBuf(io), 0);
    EXPECT_EQ(g_filterCalls, 1);
    EXPECT_EQ(g_filtered, 2u);
    EXPECT_EQ(m.ai->outputSize, 0u);
    EXPECT_EQ(io->crc16, 0);
    // The 32-bit sum stays 0 although only the 16-bit one was switched off, because a no-write
    // flush runs the filter and nothing else.
    EXPECT_EQ(io->crc32, 0u);

    // A flush that fails at the output keeps its error.
    MemoryIO tight("", 1);
    xadIO* small = tight.io(XIO_OUT_BUFFER);
    // The counter allows two bytes but the output has room for one, so the puts succeed and only
    // the flush can fail.
    small->outSize = 2;
    xadIOPutFunc(small, 'a');
    xadIOPutFunc(small, 'b');
    EXPECT_EQ(xadIOWriteBuf(small), XERR_WRITE_OUTPUT);
    EXPECT_EQ(small->error, XERR_WRITE_OUTPUT);
}
