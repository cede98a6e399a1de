// The .Z coder against compress and uncompress, and against crafted streams.

#include "Lzw.h"
#include "TarTestUtil.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace tartest;

namespace {

std::string compressWithOurs(const std::string& path, const std::string& data, int bits, std::size_t chunk = 1 << 16)
{
    lzw_context* c = lzwcreat(path.c_str(), 2147483647L, bits);
    EXPECT_NE(c, nullptr);
    if (!c)
        return {};
    for (std::size_t at = 0; at < data.size(); at += chunk) {
        std::size_t n = std::min(chunk, data.size() - at);
        EXPECT_EQ(lzwwrite(c, data.data() + at, n), long(n));
    }
    EXPECT_EQ(lzwclose(c), 0);
    lzwfree(c);
    return readFile(path);
}

// Everything lzwread gives, in calls of the given size; error set on -1.
std::string expandWithOurs(const std::string& path, std::size_t chunk, bool* error = nullptr)
{
    lzw_context* c = lzwopen(path.c_str());
    EXPECT_NE(c, nullptr);
    if (!c)
        return {};
    std::string out;
    std::string buffer(chunk, '\0');
    long n;
    while ((n = lzwread(c, buffer.data(), chunk)) > 0)
        out.append(buffer.data(), std::size_t(n));
    if (error)
        *error = n < 0;
    EXPECT_EQ(lzwread(c, buffer.data(), chunk), n < 0 ? -1 : 0);  // stays ended
    lzwrelease(c);
    return out;
}

// Codes of 9 bits, least-significant bit first; each inner list is one group (a clear code
// ends a group, which the reader then leaves).
std::string packNineBitGroups(unsigned char flags, const std::vector<std::vector<int>>& groups)
{
    std::string out = {'\x1f', '\x9d', char(flags)};
    for (std::size_t g = 0; g < groups.size(); ++g) {
        std::string group(9, '\0');
        int bit = 0;
        for (int code : groups[g]) {
            for (int i = 0; i < 9; ++i, ++bit)
                if (code >> i & 1)
                    group[std::size_t(bit / 8)] = char(group[std::size_t(bit / 8)] | (1 << (bit % 8)));
        }
        if (g + 1 == groups.size())
            group.resize(std::size_t((bit + 7) / 8));
        out += group;
    }
    return out;
}

}  // namespace

TEST(Lzw, ThreeBytesGiveTheKnownStream)
{
    TempFolder tmp;
    EXPECT_EQ(compressWithOurs(tmp.file("abc.Z"), "abc", 16), std::string("\x1f\x9d\x90\x61\xc4\x8c\x01", 7));
    EXPECT_EQ(expandWithOurs(tmp.file("abc.Z"), 1), "abc");
}

TEST(Lzw, SameBytesAsCompressUntilTheTableFills)
{
    if (!haveCommand("compress"))
        GTEST_SKIP() << "no compress";
    TempFolder tmp;
    for (int bits = 9; bits <= 16; ++bits) {
        // Fewer input bytes than free codes, so that the table never fills.
        std::size_t size = std::size_t((1 << bits) - 300);
        for (bool text : {true, false}) {
            std::string data = sampleBytes(size, uint32_t(bits), text);
            writeFile(tmp.file("in"), data);
            CommandResult peer = runCommand({"sh", "-c", "compress -c -b " + std::to_string(bits) + " < in > peer.Z"}, tmp.path());
            ASSERT_TRUE(peer.status == 0 || peer.status == 2) << peer.output;  // 2: no gain
            std::remove(tmp.file("ours.Z").c_str());
            EXPECT_EQ(compressWithOurs(tmp.file("ours.Z"), data, bits, 777), readFile(tmp.file("peer.Z")))
                << bits << " bits, text " << text;
        }
    }
}

TEST(Lzw, CompressAndUncompressReadEachOther)
{
    if (!haveCommand("compress"))
        GTEST_SKIP() << "no compress";
    TempFolder tmp;
    // Mixed text and noise fill the table and make both sides clear it.
    std::string data = sampleBytes(1500000, 7, true) + sampleBytes(300000, 8, false) + sampleBytes(700000, 9, true);
    writeFile(tmp.file("in"), data);
    for (int bits = 9; bits <= 16; ++bits) {
        const std::string b = std::to_string(bits);
        std::remove(tmp.file("ours.Z").c_str());
        compressWithOurs(tmp.file("ours.Z"), data, bits);
        CommandResult back = runCommand({"sh", "-c", "uncompress -c < ours.Z > back && cmp -s back in"}, tmp.path());
        EXPECT_EQ(back.status, 0) << bits << " bits: uncompress does not read ours " << back.output;
        ASSERT_NE(runCommand({"sh", "-c", "compress -c -b " + b + " < in > peer.Z"}, tmp.path()).status, 1);
        // compress 4.2.4 cannot read back its own 9-bit output once the table is full.
        if (runCommand({"sh", "-c", "compress -d -c < peer.Z | cmp -s - in"}, tmp.path()).status == 0)
            EXPECT_TRUE(expandWithOurs(tmp.file("peer.Z"), 4096) == data) << bits << " bits: we do not read compress";
        else
            EXPECT_EQ(bits, 9) << "compress does not read its own output";
    }
}

// A string goes straight into the caller's buffer when it fits and waits for the next read
// otherwise: every read size gives what uncompress gives, long strings and clears included.
TEST(Lzw, EveryReadSizeGivesWhatUncompressGives)
{
    if (!haveCommand("compress"))
        GTEST_SKIP() << "no compress";
    TempFolder tmp;
    const std::string data = std::string(300000, 'x') + sampleBytes(400000, 3, true) + sampleBytes(200000, 4, false)
                             + std::string(70000, 'y') + sampleBytes(5000, 5, true);
    writeFile(tmp.file("in"), data);
    // Not 9 bits: compress 4.2.4 cannot read its own such stream once the table is full.
    for (int bits : {10, 12, 16}) {
        const std::string b = std::to_string(bits);
        ASSERT_NE(runCommand({"sh", "-c", "compress -c -b " + b + " < in > peer.Z"}, tmp.path()).status, 1);
        ASSERT_EQ(runCommand({"sh", "-c", "uncompress -c < peer.Z > back"}, tmp.path()).status, 0);
        const std::string expected = readFile(tmp.file("back"));
        ASSERT_GT(expected.size(), 100000u);
        for (std::size_t chunk : {1, 2, 3, 7, 255, 511, 512, 513, 4096, 65535, 65536, 1 << 20})
            EXPECT_TRUE(expandWithOurs(tmp.file("peer.Z"), chunk) == expected) << bits << " bits, reads of " << chunk;
    }
}

TEST(Lzw, LongRunOfOneByte)
{
    if (!haveCommand("compress"))
        GTEST_SKIP() << "no compress";
    TempFolder tmp;
    std::string data(40 << 20, 'x');
    writeFile(tmp.file("in"), data);
    ASSERT_EQ(runCommand({"sh", "-c", "compress -c < in > peer.Z"}, tmp.path()).status, 0);
    EXPECT_TRUE(expandWithOurs(tmp.file("peer.Z"), 1 << 16) == data);
    compressWithOurs(tmp.file("ours.Z"), data, 16);
    EXPECT_EQ(runCommand({"sh", "-c", "uncompress -c < ours.Z | cmp -s - in"}, tmp.path()).status, 0);
}

// A string is copied from where it last stood in the recent output; one that last stood further
// back than the reader keeps ("ab", defined at the start, then 13 MiB of one byte, which never
// fills the table and so never clears it) is spelled out along its chain, as uncompress reads it.
TEST(Lzw, AStringLastSeenFarBackIsReadAsUncompressReadsIt)
{
    if (!haveCommand("compress"))
        GTEST_SKIP() << "no compress";
    TempFolder tmp;
    const std::string data = "abcab" + std::string(std::size_t(13) << 20, 'x') + "abcab\n";
    writeFile(tmp.file("in"), data);
    ASSERT_EQ(runCommand({"sh", "-c", "compress -c < in > peer.Z"}, tmp.path()).status, 0);
    compressWithOurs(tmp.file("ours.Z"), data, 16);
    for (const char* name : {"peer.Z", "ours.Z"})
        for (const std::size_t chunk : {std::size_t(4097), std::size_t(1) << 20})
            EXPECT_TRUE(expandWithOurs(tmp.file(name), chunk) == data) << name << ", reads of " << chunk;
}

TEST(Lzw, CraftedStreams)
{
    TempFolder tmp;
    struct Case {
        const char* what;
        std::string bytes;
        std::string expanded;
        bool error;
    };
    const std::vector<Case> cases = {
        {"no block mode: 256 is an ordinary code", packNineBitGroups(0x10, {{97, 98, 256}}), "abab", false},
        {"a code beyond the next free one", packNineBitGroups(0x90, {{97, 300}}), "a", true},
        {"a clear, then a code defined only before it",
         packNineBitGroups(0x90, {{97, 98, 257, 256}, {258}}), "abab", true},
        {"a clear, then a stale code as the first one", packNineBitGroups(0x90, {{97, 98, 256}, {257, 97}}), "ab", true},
        {"a clear and a fresh start", packNineBitGroups(0x90, {{97, 98, 256}, {99, 100, 257}}), "abcdcd", false},
        {"first code is no byte", packNineBitGroups(0x90, {{260}}), "", true},
        {"header only", std::string("\x1f\x9d\x90", 3), "", false},
    };
    for (const Case& c : cases) {
        writeFile(tmp.file("c.Z"), c.bytes);
        // Read in one call or byte by byte, what came before damage is handed out first.
        for (std::size_t chunk : {std::size_t(1), std::size_t(4096)}) {
            bool error = false;
            std::string out = expandWithOurs(tmp.file("c.Z"), chunk, &error);
            EXPECT_EQ(error, c.error) << c.what << ", chunk " << chunk;
            EXPECT_EQ(out, c.expanded) << c.what << ", chunk " << chunk;
        }
    }
    writeFile(tmp.file("wide.Z"), std::string("\x1f\x9d\x91", 3) + std::string(10, '\0'));
    EXPECT_EQ(lzwopen(tmp.file("wide.Z").c_str()), nullptr) << "17 bits";
    writeFile(tmp.file("plain"), "not compressed");
    EXPECT_EQ(lzwopen(tmp.file("plain").c_str()), nullptr);
}

TEST(Lzw, WriterAppendsToExistingBytes)
{
    TempFolder tmp;
    writeFile(tmp.file("x"), "head");
    compressWithOurs(tmp.file("x"), "abc", 16);
    EXPECT_EQ(readFile(tmp.file("x")), std::string("head\x1f\x9d\x90\x61\xc4\x8c\x01", 11));
}

TEST(Lzw, WriterOnADescriptorWritesTheSameStreamAndReportsAFullDevice)
{
    TempFolder tmp;
    const int fd = ::open(tmp.file("abc.Z").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    lzw_context* c = lzwfdcreat(fd, 2147483647L, 16);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(lzwwrite(c, "abc", 3), 3);
    EXPECT_EQ(lzwclose(c), 0);
    EXPECT_EQ(lzwfree(c), 0);
    EXPECT_EQ(readFile(tmp.file("abc.Z")), std::string("\x1f\x9d\x90\x61\xc4\x8c\x01", 7));

    // /dev/full takes nothing: the flush at the close fails.
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    c = lzwfdcreat(full, 2147483647L, 16);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(lzwwrite(c, "abc", 3), 3);  // still in the buffer
    EXPECT_EQ(lzwclose(c), -1);
    lzwfree(c);
}
