// Methods 5, 13, 14 and 15 on small streams worked out by hand, and the StuffIt 5 client on
// crafted headers.

#include "TestClient.h"
#include "TestSupport.h"
#include "XadClients.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

using namespace xadtest;

namespace {

void put16(std::string& s, size_t at, uint32_t v)
{
    s[at] = char(v >> 8);
    s[at + 1] = char(v);
}

void put32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + size_t(i)] = char(v >> (24 - 8 * i));
}

uint16_t crc16(const std::string& s)
{
    return xadCalcCRC16(testBase(), 0xA001, 0, s.size(), reinterpret_cast<const uint8_t*>(s.data()));
}

// Bits least significant first, as methods 13 and 14 read them.
class LowBits {
public:
    LowBits& put(uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            bit((value >> i) & 1);
        return *this;
    }
    // A Huffman code, its first bit first.
    LowBits& code(const std::vector<int>& bits)
    {
        for (int b : bits)
            bit(uint32_t(b));
        return *this;
    }
    LowBits& align()
    {
        m_count = (m_count + 7) & ~size_t(7);
        m_bytes.resize(m_count / 8, '\0');
        return *this;
    }
    std::string bytes() const { return m_bytes; }

private:
    void bit(uint32_t b)
    {
        if (m_count % 8 == 0)
            m_bytes += '\0';
        m_bytes.back() = char(uint8_t(m_bytes.back()) | (b << (m_count % 8)));
        ++m_count;
    }
    std::string m_bytes;
    size_t m_count = 0;
};

// A classic archive of one data fork with the given method, unpacked size and CRC.
std::string classicArchive(uint8_t method, const std::string& packed, uint32_t size, uint16_t crc)
{
    std::string h(112, '\0');
    h[1] = char(method);
    h[2] = 4;
    h.replace(3, 4, "fork");
    h.replace(66, 8, "TEXTttxt");
    put32(h, 88, size);
    put32(h, 96, uint32_t(packed.size()));
    put16(h, 102, crc);
    put16(h, 110, crc16(h.substr(0, 110)));
    std::string head(22, '\0');
    head.replace(0, 4, "SIT!");
    put16(head, 4, 1);
    put32(head, 6, uint32_t(22 + 112 + packed.size()));
    head.replace(10, 4, "rLau");
    return head + h + packed;
}

int32_t extractFork(uint8_t method, const std::string& packed, const std::string& expected, std::string& out,
                    uint32_t size = 0)
{
    Info ai;
    const std::string archive =
        classicArchive(method, packed, size ? size : uint32_t(expected.size()), crc16(expected));
    if (int32_t err = listMemory(ai.get(), archive))
        return err;
    return extractToMemory(ai.get(), 1, out, 1 << 20);
}

// Plain code lengths of a method-14 table: width 3, offset 1, 6 standing for length 0.
void method14Table(LowBits& w, uint32_t count, const std::vector<std::pair<uint32_t, uint32_t>>& lengths)
{
    w.put(1, 1).put(1, 2).put(0, 3).put(0, 2);
    for (uint32_t s = 0; s < count; ++s) {
        uint32_t length = 0;
        for (const auto& [symbol, l] : lengths)
            if (symbol == s)
                length = l;
        w.put(length ? length - 1 : 6, 3);
    }
    w.align();
}

}  // namespace

TEST(StuffItMethods, LzahFromTheStartingTree)
{
    // In the starting tree byte 'A' has the code 111001101 and symbol 256 (a match of three)
    // 10001100; the distance byte 0 takes three bits in all and gives distance 0, which reads
    // the window's spaces behind the start.
    std::string out;
    EXPECT_EQ(extractFork(5, std::string("\xE6\x80", 2), "A", out), 0);
    EXPECT_EQ(out, "A");
    EXPECT_EQ(extractFork(5, std::string("\x8C\x00\x00", 3), "   ", out), 0);
    EXPECT_EQ(out, "   ");
    // The packed bytes end before the output is complete.
    EXPECT_EQ(extractFork(5, std::string("\xE6", 1), "AAAA", out), XERR_DECRUNCHING);
}

TEST(StuffItMethods, Method14BlocksWithPlainTables)
{
    // One block of six bytes: literals 256 (length 1, code 0), 'A' (2, code 10), 'B' (3, 110);
    // distances 0 (code 0) and 1 (code 10). A B, then a match of 4 at distance 2: ABABAB.
    LowBits w;
    w.put(1, 16).put(0, 32).put(6, 16).put(0, 16);
    method14Table(w, 308, {{256, 1}, {'A', 2}, {'B', 3}});
    method14Table(w, 75, {{0, 1}, {1, 2}});
    w.code({1, 0}).code({1, 1, 0}).code({0}).code({1, 0});
    std::string out;
    EXPECT_EQ(extractFork(14, w.align().bytes(), "ABABAB", out), 0);
    EXPECT_EQ(out, "ABABAB");
    // A code into a branch no code reaches, and lengths past 32 bits, are damage.
    LowBits gap;
    gap.put(1, 16).put(0, 32).put(6, 16).put(0, 16);
    method14Table(gap, 308, {{256, 2}});
    method14Table(gap, 75, {{0, 1}});
    gap.code({1, 1});
    EXPECT_EQ(extractFork(14, gap.align().bytes(), "ABABAB", out), XERR_CORRUPT_INPUT);
    LowBits longCode;
    longCode.put(1, 16).put(0, 32).put(6, 16).put(0, 16);
    longCode.put(0, 1).put(3, 2).put(7, 3).put(0, 2).put(29, 5);  // 29 + 8 bits
    EXPECT_EQ(extractFork(14, longCode.align().bytes() + std::string(64, '\0'), "AB", out), XERR_CORRUPT_INPUT);
}

TEST(StuffItMethods, Method13DynamicTablesWorkedOutByHand)
{
    // Code lengths go through the 37 fixed length codes: v (0-30) is length v + 1, 31 "no code",
    // 35 and 36 repeat the current length 3-10 and 11-74 times.
    const uint32_t codes[37] = {0x5D8, 0x58, 0x40, 0xC0, 0x0, 0x78, 0x2B, 0x14, 0xC, 0x1C, 0x1B, 0xB, 0x10,
                                0x20,  0x38, 0x18, 0xD8, 0xBD8, 0x180, 0x680, 0x380, 0xF80, 0x780, 0x480, 0x80,
                                0x280, 0x3D8, 0xFD8, 0x7D8, 0x9D8, 0x1D8, 0x4, 0x1, 0x2, 0x7, 0x3, 0x8};
    const int lengths[37] = {11, 8, 8, 8, 8, 7, 6, 5, 5, 5, 5, 6, 5, 6, 7, 7, 9, 12, 10,
                             11, 11, 12, 12, 11, 11, 11, 12, 12, 12, 12, 12, 5, 2, 2, 3, 4, 5};
    LowBits w;
    auto v = [&](uint32_t value) { w.put(codes[value], lengths[value]); };
    auto run = [&](uint32_t value, uint32_t extra, int bits) {
        v(value);
        w.put(extra, bits);
    };
    w.put(0x00, 8);  // dynamic, a second literal/length table of its own, 10 distance symbols
    // First table: 'A' length 1 (code 0), 256 length 2 (code 1 0), 320 length 2 (code 1 1).
    v(31); run(36, 53, 6);                                     // 0-64: no code
    v(0);                                                      // 65
    v(31); run(36, 63, 6); run(36, 63, 6); run(36, 30, 6);     // 66-255
    v(1);                                                      // 256
    v(31); run(36, 51, 6);                                     // 257-319
    v(1);                                                      // 320
    // Second table: only 320, length 1 (code 0).
    v(31); run(36, 63, 6); run(36, 63, 6); run(36, 63, 6); run(36, 63, 6); run(36, 12, 6);
    v(0);
    // Distances: only 0, length 1 (code 0).
    v(0);
    v(31); run(35, 5, 3);
    // 'A'; 256: a match of 3 at distance 0 (the byte just written); 320 from the second table.
    w.code({0}).code({1, 0}).code({0}).code({0});
    std::string out;
    const std::string packed = w.align().bytes();
    EXPECT_EQ(extractFork(13, packed, "AAAA", out), 0);
    EXPECT_EQ(out, "AAAA");
    // The stream's end symbol comes before a fork of five bytes is whole.
    EXPECT_EQ(extractFork(13, packed, "AAAA", out, 5), XERR_DECRUNCHING);
}

TEST(StuffItMethods, Method13HeadersAndTheEndOfInput)
{
    std::string out;
    // A header nibble of 6 or more is damage.
    EXPECT_EQ(extractFork(13, std::string("\x60\x00", 2), "A", out), XERR_CORRUPT_INPUT);
    // Fixed set 1: its tables decode; a stream of zero bits never ends, so the end of the
    // packed bytes stops it instead of decoding zeros up to the entry's size.
    EXPECT_EQ(extractFork(13, std::string("\x18", 1), "", out, 1u << 30), XERR_DECRUNCHING);
    EXPECT_LT(out.size(), 4096u);
}

namespace {

// Packed method-15 bytes from the exact coder in Python (xad/tests/oracles/arsenic_coder.py).
std::string arsenicStream(const std::string& mode, const std::string& argument)
{
    const char* source = std::getenv("HALCYON_SOURCE_DIR");
    const std::string script = std::string(source ? source : ".") + "/xad/tests/oracles/arsenic_coder.py";
    const auto result = halcyon::test::runCommand({"python3", script, mode, argument});
    std::string bytes;
    for (size_t i = 0; i + 1 < result.output.size() && std::isxdigit(uint8_t(result.output[i])); i += 2)
        bytes += char(std::stoi(result.output.substr(i, 2), nullptr, 16));
    return bytes;
}

}  // namespace

TEST(StuffItMethods, ArsenicWithoutBlocksChecksTheCrcOfNothing)
{
    // The binary model codes "A", "s", the block-size nibble, an end flag of 1 and the CRC-32.
    // The CRC of nothing, inverted, is 0.
    auto stream = [&](uint32_t crc) {
        std::string bits;
        auto number = [&](uint32_t value, int count) {
            for (int i = 0; i < count; ++i)
                bits += char('0' + ((value >> i) & 1));
        };
        number('A', 8);
        number('s', 8);
        number(0, 4);
        bits += '1';
        number(crc, 32);
        return arsenicStream("bits", bits);
    };
    const std::string empty = stream(0);
    ASSERT_GT(empty.size(), 8u);
    std::string out;
    // The right CRC passes its check, but nothing is no fork of one byte.
    EXPECT_EQ(extractFork(15, empty, "", out, 1), XERR_DECRUNCHING);
    EXPECT_EQ(extractFork(15, stream(1), "", out, 1), XERR_WRONG_CHECKSUM);
}

TEST(StuffItMethods, StreamsThatEndBeforeTheForkSizeFail)
{
    // Methods that end on their own (end of the codes, an end symbol, a block count, an end
    // flag with its own CRC) write all the stream holds; with the CRC of those bytes in the
    // header, a fork larger than that is still cut, not whole.
    struct Case {
        uint8_t method;
        std::string packed;
        std::string decoded;
    };
    const Case cases[] = {
        {2, std::string("\x41\x00", 2), "A"},  // one 9-bit code, then the end of the input
        {14, std::string(2, '\0'), ""},        // no blocks
    };
    for (const Case& c : cases) {
        std::string out;
        if (!c.decoded.empty()) {
            EXPECT_EQ(extractFork(c.method, c.packed, c.decoded, out), 0) << int(c.method);
            EXPECT_EQ(out, c.decoded) << int(c.method);
        }
        const auto size = uint32_t(c.decoded.size() + 1);
        EXPECT_EQ(extractFork(c.method, c.packed, c.decoded, out, size), XERR_DECRUNCHING) << int(c.method);
        EXPECT_EQ(extractFork(c.method, c.packed, c.decoded, out, 1u << 30), XERR_DECRUNCHING) << int(c.method);
    }
}

TEST(StuffItMethods, ArsenicBlocksEndInTheFinalRunLength)
{
    // Each case: the inverted block (hex) and what the final run-length step makes of it.
    const std::pair<const char*, std::string> cases[] = {
        {"6161616100", "aaaa"},           // four equal bytes and a count of 0: just the four
        {"616161610262", "aaaaaab"},      // a count of 2 repeats the byte twice more
        {"7a7962617a", "zybaz"},          // move-to-front indexes of several groups
    };
    for (const auto& [block, expected] : cases) {
        const std::string packed = arsenicStream("block", block);
        ASSERT_GT(packed.size(), 8u) << block;
        std::string out;
        EXPECT_EQ(extractFork(15, packed, expected, out), 0) << block;
        EXPECT_EQ(out, expected) << block;
    }
}

TEST(StuffItMethods, ArsenicChecksItsSignature)
{
    // Zero bits decode as the lowest symbols: no "As" signature.
    std::string out;
    EXPECT_EQ(extractFork(15, std::string(32, '\0'), "abc", out), XERR_CORRUPT_INPUT);
    EXPECT_EQ(out, "");
    // Input that ends while the coder still narrows its range: a read error, no division by 0.
    EXPECT_EQ(extractFork(15, std::string("\x5C\x00\x3A", 3), "abc", out), XERR_DECRUNCHING);
}

namespace {

std::string sit5Signature()
{
    std::string s = "StuffIt (c)1997-2002 Aladdin Systems, Inc., http://www.aladdinsys.com/StuffIt/\r\n";
    return s;
}

struct Sit5Entry {
    std::string name = {};
    bool folder = false;
    uint32_t parent = 0;
    std::string data = {};
    std::string resource = {};
    uint8_t version = 1;
    uint8_t encryptionBytes = 0;
    uint32_t nameLengthField = 0;  // 0: the name's length
    uint32_t secondBlockField = 0; // 0: where the second block really starts
    bool skipped = false;          // a folder header to pass over
};

// One header and its stored forks; answers the header's offset through at.
std::string sit5Entry(const Sit5Entry& e)
{
    if (e.skipped) {
        std::string h(48, '\0');
        put32(h, 0, 0xA5A5A5A5);
        h[9] = 0x40;
        put32(h, 34, 0xFFFFFFFF);
        return h;
    }
    const uint32_t nameAt = 48 + (e.folder ? 0 : e.encryptionBytes);
    const uint32_t second = nameAt + uint32_t(e.name.size());
    const uint32_t s = e.version == 1 ? 36 : 32;
    std::string h(second + s, '\0');
    put32(h, 0, 0xA5A5A5A5);
    h[4] = char(e.version);
    put16(h, 6, e.secondBlockField ? e.secondBlockField : second);
    h[9] = e.folder ? 0x40 : 0;
    put32(h, 10, 3'000'000'000u);
    put32(h, 14, 3'100'000'000u);
    put32(h, 26, e.parent);
    put16(h, 30, e.nameLengthField ? e.nameLengthField : uint32_t(e.name.size()));
    if (!e.folder) {
        put32(h, 34, uint32_t(e.data.size()));
        put32(h, 38, uint32_t(e.data.size()));
        put16(h, 42, crc16(e.data));
        h[47] = char(e.encryptionBytes);
    }
    h.replace(nameAt, e.name.size(), e.name);
    h.replace(second + 4, 8, "TEXTttxt");
    put16(h, second + 12, 0x0100);
    if (!e.resource.empty()) {
        h[second + 1] = 1;
        std::string r(14, '\0');
        put32(r, 0, uint32_t(e.resource.size()));
        put32(r, 4, uint32_t(e.resource.size()));
        put16(r, 8, crc16(e.resource));
        r[13] = 3;  // three further bytes before the packed data
        h += r + "xyz";
    }
    return h + e.resource + e.data;
}

std::string sit5Archive(const std::vector<Sit5Entry>& entries, uint32_t firstOffset = 120)
{
    std::string a = sit5Signature();
    a.resize(firstOffset, '\0');
    put32(a, 94, firstOffset);
    for (const Sit5Entry& e : entries)
        a += sit5Entry(e);
    return a;
}

}  // namespace

TEST(StuffIt5, FoldersForksAndHeaderVersions)
{
    // The folder's header is at 120; "late" names a parent whose header comes after it.
    std::vector<Sit5Entry> entries(5);
    entries[0] = {"dir", true};
    entries[1] = {"a", false, 120, "data of a", "rsrc of a"};
    entries[2].skipped = true;
    entries[3] = {"late", false, 4000, "late data", "", 2, 3};
    entries[4] = {"only/rsrc", false, 0, "", "just a resource", 7};
    const std::string archive = sit5Archive(entries);
    Info ai;
    ASSERT_EQ(listMemory(ai.get(), archive), 0);
    EXPECT_EQ(ai->client->identifier, 5034u);
    EXPECT_FALSE(ai->flags & XAIF_LIST_ERROR);
    EXPECT_EQ(entryNames(ai.get()),
              (std::vector<std::string>{"dir", "dir/a.rsrc", "dir/a", "late", "only:rsrc.rsrc"}));
    const std::vector<std::string> forks = {"", "rsrc of a", "data of a", "late data", "just a resource"};
    for (const xadFileInfo* fi = ai->fileInfo; fi; fi = fi->next) {
        if (fi->flags & XFIF_DIRECTORY)
            continue;
        std::string out;
        EXPECT_EQ(extractToMemory(ai.get(), fi->entryNumber, out, 1 << 20), 0) << fi->fileName;
        EXPECT_EQ(out, forks[fi->entryNumber - 1]) << fi->fileName;
    }
    const xadFileInfo* a = ai->fileInfo->next;
    EXPECT_EQ(a->forkPartner, a->next);
    EXPECT_STREQ(a->comment, nullptr);
    EXPECT_STREQ(a->next->comment, "TEXT/ttxt 0100");
}

TEST(StuffIt5, CraftedHeadersEndInErrorCodes)
{
    struct Case {
        const char* what;
        Sit5Entry entry;
        uint32_t firstOffset;  // as the archive header says
        int32_t error;
    };
    Sit5Entry tooLong{"x"};
    tooLong.secondBlockField = 2000;
    Sit5Entry namePastHeader{"name"};
    namePastHeader.nameLengthField = 300;
    Sit5Entry secondInsideFirst{"y"};
    secondInsideFirst.secondBlockField = 20;
    const Case cases[] = {
        {"header past the 2,048-byte room", tooLong, 120, XERR_UNKNOWN_FORMAT},
        {"name past the second block", namePastHeader, 120, XERR_UNKNOWN_FORMAT},
        {"second block inside the first", secondInsideFirst, 120, XERR_UNKNOWN_FORMAT},
        {"first entry inside the archive header", Sit5Entry{"z"}, 60, XERR_CORRUPT_INPUT},
    };
    for (const Case& c : cases) {
        Info ai;
        std::string archive = sit5Archive({c.entry});
        put32(archive, 94, c.firstOffset);
        EXPECT_EQ(listMemory(ai.get(), archive), c.error) << c.what;
    }
    // Packed lengths past the input.
    std::string cut = sit5Archive({Sit5Entry{"cut", false, 0, "0123456789"}});
    cut.resize(cut.size() - 4);
    Info ai;
    EXPECT_EQ(listMemory(ai.get(), cut), XERR_READ_INPUT);
}

TEST(StuffIt5, SelfExtractorsAreFoundByTheirSignature)
{
    const std::string archive = sit5Archive({Sit5Entry{"inside", false, 0, "packed inside"}});
    for (const size_t at : {size_t(0x1A000), size_t(61440), size_t(9000)}) {
        std::string exe = "MZ" + std::string(at - 2, 'x') + archive;
        Info ai;
        ASSERT_EQ(listMemory(ai.get(), exe), 0) << at;
        EXPECT_EQ(ai->client->identifier, 5035u);
        ASSERT_NE(ai->fileInfo, nullptr);
        EXPECT_EQ(ai->fileInfo->dataPosition, at + archive.size() - 13);
        std::string out;
        EXPECT_EQ(extractToMemory(ai.get(), 1, out, 1 << 20), 0);
        EXPECT_EQ(out, "packed inside");
    }
    Info ai;
    EXPECT_EQ(listMemory(ai.get(), "MZ" + std::string(200000, 'x')), XERR_UNKNOWN_FILETYPE);
}
