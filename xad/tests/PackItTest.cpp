// The PackIt client: stored "PMag" entries checked against macunpack, and "PMa4" entries
// coded here with the Huffman code of StuffIt method 3.

#include "TestClient.h"
#include "TestSupport.h"
#include "XadClients.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace xadtest;
using halcyon::test::readFile;
using halcyon::test::runCommand;
using halcyon::test::TempFolder;
using halcyon::test::writeFile;

namespace {

// Overwrites two bytes in place, high byte first, and keeps the low 16 bits of v, so 0x0100
// becomes 01 00. The string does not grow: both bytes must already be there.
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

uint16_t crc(const std::string& s) { return xad::crc1021(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// The Huffman code of method 3: a balanced tree over the bytes that occur, then the codes.
std::string huffman(const std::string& in)
{
    // The input must hold at least one byte: tree() halves a range until one symbol is left, and
    // an empty range never gets there.
    std::vector<uint8_t> symbols;
    for (int c = 0; c < 256; ++c)
        if (in.find(char(c)) != std::string::npos)
            symbols.push_back(uint8_t(c));
    std::string bits;
    std::map<uint8_t, std::string> codes;
    struct Walk {
        // prefix is the path walked so far, 0 for left and 1 for right; at a leaf it becomes that
        // symbol's code.
        static void tree(const std::vector<uint8_t>& s, size_t from, size_t to, const std::string& prefix,
                         std::string& bits, std::map<uint8_t, std::string>& codes)
        {
            if (to - from == 1) {
                bits += '1';
                for (int i = 7; i >= 0; --i)
                    bits += char('0' + ((s[from] >> i) & 1));
                codes[s[from]] = prefix;
                return;
            }
            bits += '0';
            // An odd count puts the smaller half on the left: three symbols split into one and
            // two.
            const size_t middle = from + (to - from) / 2;
            tree(s, from, middle, prefix + "0", bits, codes);
            tree(s, middle, to, prefix + "1", bits, codes);
        }
    };
    Walk::tree(symbols, 0, symbols.size(), "", bits, codes);
    for (char c : in)
        bits += codes[uint8_t(c)];
    // Zero bits fill up the last byte. "AB" gives 0, 1 41, 1 42 for the tree and 0, 1 for the
    // codes: 21 bits, padded to 24, which are the bytes 50 68 48.
    bits.resize((bits.size() + 7) / 8 * 8, '0');
    std::string out;
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t b = 0;
        for (size_t k = 0; k < 8; ++k)
            b = uint8_t(b << 1 | (bits[i + k] == '1'));
        out += char(b);
    }
    return out;
}

std::string entry(const std::string& name, const std::string& data, const std::string& resource, bool coded,
                  uint16_t flags = 0)
{
    // Fields are filled by offset, and each replace() puts in as many bytes as it takes out, so
    // later offsets hold. The name has bytes 1 to 63, because the type starts at 64.
    std::string h(94, '\0');
    h[0] = char(name.size());
    h.replace(1, name.size(), name);
    h.replace(64, 8, "TEXTttxt");
    put16(h, 72, flags);
    put32(h, 76, uint32_t(data.size()));
    put32(h, 80, uint32_t(resource.size()));
    put32(h, 84, 3'000'000'000u);
    put32(h, 88, 3'100'000'000u);
    // Covers the 92 bytes before it, so it comes after the other fields. A test that changes a
    // field later must store this CRC again to get past the header check.
    put16(h, 92, crc(h.substr(0, 92)));
    std::string forkCrc(2, '\0');
    put16(forkCrc, 0, crc(data + resource));
    // One CRC covers both forks joined together. In a coded entry only the marker stays plain:
    // header, forks and CRC run through one Huffman stream with one tree.
    const std::string whole = h + data + resource + forkCrc;
    return coded ? "PMa4" + huffman(whole) : "PMag" + whole;
}

std::string text(size_t size, int seed)
{
    // The pick uses bits 16 and up, since the low bits of this kind of generator repeat after a
    // short cycle. A seed fixes the text: seed 1 picks index 0, then 8, and so starts "po".
    std::string s;
    for (uint32_t x = uint32_t(seed); s.size() < size; x = x * 1103515245u + 12345u)
        s += "packed words here "[(x >> 16) % 18];
    return s;
}

std::string extracted(xadArchiveInfo* ai, uint32_t number, int32_t* error = nullptr)
{
    std::string out;
    const int32_t err = extractToMemory(ai, number, out, 1 << 20);
    // With an error pointer the caller judges the result; without one, any error fails the test.
    if (error)
        *error = err;
    else
        EXPECT_EQ(err, 0) << number;
    return out;
}

}  // namespace

TEST(PackIt, StoredAndHuffmanEntriesWithBothForks)
{
    const std::string d1 = text(5000, 1), r1 = text(700, 2), d2 = text(3000, 3), r3 = text(400, 4);
    const std::string archive = entry("both", d1, r1, false, 0x0100) + entry("coded", d2, r1, true) +
                                entry("rsrc only", "", r3, true) + entry("a/b", "tiny", "", false) + "PEnd";
    Info ai;
    ASSERT_EQ(listMemory(ai.get(), archive), 0);
    EXPECT_EQ(ai->client->identifier, 5038u);
    EXPECT_FALSE(ai->flags & XAIF_LIST_ERROR);
    // A fork of length 0 gets no entry, the resource fork follows the data fork, and a slash
    // inside a Mac name becomes a colon so that it does not read as a folder.
    EXPECT_EQ(entryNames(ai.get()), (std::vector<std::string>{"both", "both.rsrc", "coded", "coded.rsrc",
                                                              "rsrc only.rsrc", "a:b"}));
    const xadFileInfo* both = ai->fileInfo;
    const xadFileInfo* bothResource = both->next;
    // Both forks point at the same packed stretch, which begins right behind the 4-byte marker and
    // so takes in the header.
    EXPECT_EQ(both->packedSize, bothResource->packedSize);
    EXPECT_EQ(both->dataPosition, bothResource->dataPosition);
    EXPECT_EQ(both->dataPosition, 4u);
    EXPECT_EQ(both->flags & (XFIF_GROUPED | XFIF_END_OF_GROUP), XFIF_GROUPED);
    EXPECT_EQ(bothResource->flags & (XFIF_GROUPED | XFIF_END_OF_GROUP), XFIF_GROUPED | XFIF_END_OF_GROUP);
    EXPECT_EQ(both->forkPartner, bothResource);
    EXPECT_STREQ(both->comment, "TEXT/ttxt 0100");
    EXPECT_EQ(bothResource->comment, nullptr);
    EXPECT_STREQ(both->entryInfo, "NoComp");
    EXPECT_STREQ(both->next->next->entryInfo, "Huffmann");
    // The fifth entry is "rsrc only.rsrc": with no data fork to hold it, the comment sits on the
    // resource fork.
    EXPECT_STREQ(both->next->next->next->next->comment, "TEXT/ttxt 0000");

    // Compared with == inside EXPECT_TRUE, so a mismatch does not print thousands of bytes.
    EXPECT_TRUE(extracted(ai.get(), 1) == d1);
    EXPECT_TRUE(extracted(ai.get(), 2) == r1);
    EXPECT_TRUE(extracted(ai.get(), 3) == d2);
    EXPECT_TRUE(extracted(ai.get(), 4) == r1);
    EXPECT_TRUE(extracted(ai.get(), 5) == r3);
    EXPECT_EQ(extracted(ai.get(), 6), "tiny");
    xadFreeInfo(testBase(), ai.get());

    // macunpack reads the stored entries to the same forks.
    if (!halcyon::test::haveCommand("macunpack"))
        GTEST_SKIP() << "no macunpack";
    TempFolder tmp;
    writeFile(tmp.file("a.pit"), entry("plain", d1, r1, false) + entry("second", d2, "", false) + "PEnd");
    const auto run = runCommand({"sh", "-c", "timeout 60 macunpack -3 < a.pit"}, tmp.path());
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(readFile(tmp.file("plain.data")) == d1);
    EXPECT_TRUE(readFile(tmp.file("plain.rsrc")) == r1);
    EXPECT_TRUE(readFile(tmp.file("second.data")) == d2);
}

TEST(PackIt, MarkersChecksumsAndEnds)
{
    // One Info serves several archives, so a successful listing is freed before the next one
    // starts.
    Info ai;
    // Recognised, but not a marker this client reads.
    EXPECT_EQ(listMemory(ai.get(), "PMa5" + std::string(200, '\0')), XERR_UNKNOWN_FORMAT);
    // No "PEnd": the listing ends where the input does.
    ASSERT_EQ(listMemory(ai.get(), entry("one", "1", "", false) + "PE"), 0);
    EXPECT_FALSE(ai->flags & XAIF_LIST_ERROR);
    xadFreeInfo(testBase(), ai.get());

    std::string badHeader = entry("bad", "x", "", false);
    // Byte 10 is header offset 6, behind the three letters of the name: only the CRC can tell. The
    // coded entry in front must still be listed.
    badHeader[10] ^= 1;
    ASSERT_EQ(listMemory(ai.get(), entry("good", "g", "", true) + badHeader), 0);
    EXPECT_TRUE(ai->flags & XAIF_LIST_ERROR);
    EXPECT_EQ(ai->lastError, XERR_WRONG_CHECKSUM);
    EXPECT_EQ(entryNames(ai.get()), (std::vector<std::string>{"good"}));
    xadFreeInfo(testBase(), ai.get());

    std::string badFork = entry("fork", "data", "", false);
    // The last byte belongs to the fork CRC, so the listing succeeds and the error shows up at
    // extraction.
    badFork[badFork.size() - 1] ^= 1;
    const std::string badForkArchive = badFork + "PEnd";  // the input must outlive the extraction
    ASSERT_EQ(listMemory(ai.get(), badForkArchive), 0);
    int32_t err = 0;
    extracted(ai.get(), 1, &err);
    EXPECT_EQ(err, XERR_WRONG_CHECKSUM);
    xadFreeInfo(testBase(), ai.get());

    // Lengths past the input, and a long name cut to the field.
    std::string liar = entry("liar", "", "", false);
    put32(liar, 4 + 76, 0xFFFFFFFFu);
    // The CRC is made to match again, so the length itself is what gets rejected, not the
    // checksum.
    put16(liar, 4 + 92, crc(liar.substr(4, 92)));
    EXPECT_EQ(listMemory(ai.get(), liar), XERR_READ_INPUT);
    std::string longName = entry(std::string(63, 'n'), "z", "", false);
    // The length byte claims 200 where the field holds 63; the name must stop before the type that
    // follows it.
    longName[4] = char(200);
    put16(longName, 4 + 92, crc(longName.substr(4, 92)));
    ASSERT_EQ(listMemory(ai.get(), longName), 0);
    EXPECT_EQ(std::string(ai->fileInfo->fileName), std::string(63, 'n'));
}
