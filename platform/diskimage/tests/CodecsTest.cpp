// The pieces the readers are built from: ADC, file-system compression,
// property lists, and the sweep of attachments whose owner is gone.

#include "Adc.h"
#include "Attachments.h"
#include "Bytes.h"
#include "ChunkCodec.h"
#include "Crc32.h"
#include "Decmpfs.h"
#include "DiskImageTestUtil.h"
#include "ImageError.h"
#include "PropertyList.h"
#include "SparseImage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

using namespace diskimage;
using halcyon::test::sampleBytes;

namespace {
// Feeds the decoders, the property list parser, the checksum helper and the volume name filter
// with small inputs built in place, and compares the results with known answers. Most tests pair a
// good round trip with damaged variants of the same data, which must end in ImageError. The
// helpers at the top pack data with zlib, put a compression header before it and collect what the
// decoder hands out. The sweep test differs: it needs a dead process as owner and a run of the
// tool itself.
std::string zlibOf(const std::string& s)
{
    uLongf n = compressBound(uLong(s.size()));
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), uLong(s.size()));
    // compress takes n as the room available and leaves the packed length in it, so the unused
    // tail is cut off here.
    out.resize(n);
    return out;
}

// Gives 16 bytes: the four-letter mark, the type in four bytes and the unpacked size in eight,
// both low byte first. Type 3 becomes 03 00 00 00.
std::string decmpfsHeader(uint32_t type, uint64_t size)
{
    std::string h = "fpmc";
    for (int i = 0; i < 4; ++i)
        h += char(type >> (8 * i));
    for (int i = 0; i < 8; ++i)
        h += char(size >> (8 * i));
    return h;
}

// The decoder hands out its data in pieces; they are joined in the order they arrive.
std::string decode(const std::string& attribute, const std::string& fork)
{
    std::string out;
    decodeDecmpfs(attribute, fork, [&](const char* p, std::size_t n) { out.append(p, n); });
    return out;
}
}  // namespace

TEST(Codecs, AdcRoundTripsAndRefusesDamage)
{
    for (const std::string& input : {std::string(), std::string("a"), std::string(70000, 'z'), sampleBytes(200000, 1, true),
                                     sampleBytes(100000, 2, false)}) {
        const std::string packed = adcCompress(input);
        EXPECT_EQ(adcDecompress(packed, input.size()), input);
    }
    EXPECT_LT(adcCompress(std::string(70000, 'z')).size(), 4000u);
    // The explicit length keeps the leading zero byte, at which a plain C string would end.
    EXPECT_THROW(adcDecompress(std::string("\x00\x05", 2), 10), ImageError);       // refers before the start
    // 0x85 announces six literal bytes but only three follow. The literal is split because a, b
    // and c are hex digits and would be read as part of the escape.
    EXPECT_THROW(adcDecompress(std::string("\x85" "abc", 4), 6), ImageError);      // literal past the input
    EXPECT_THROW(adcDecompress(std::string("\x80" "a", 2), 5), ImageError);        // too short
}

TEST(Codecs, CompressedFilesDecodeInlineAndFromTheFork)
{
    const std::string text = sampleBytes(150000, 7, true);
    EXPECT_EQ(decode(decmpfsHeader(3, 12) + zlibOf("hello world!"), ""), "hello world!");
    // The leading 0xFF marks data stored without compression; the size in the header, 5, does not
    // count it.
    EXPECT_EQ(decode(decmpfsHeader(3, 5) + "\xFF" "plain", ""), "plain");

    // Type 4: a resource fork with its header, the resource length and a block table.
    std::string blocks;
    std::vector<std::pair<uint32_t, uint32_t>> table;
    const uint32_t count = 3;
    // Block offsets count from the block count field, so the first block starts after that field
    // and the table: 4 + 3 * 8 = 28. The 150000 bytes make three blocks, of 65536, 65536 and
    // 18928.
    uint32_t offset = 4 + count * 8;
    for (std::size_t at = 0; at < text.size(); at += 65536) {
        const std::string packed = zlibOf(text.substr(at, 65536));
        table.emplace_back(offset, uint32_t(packed.size()));
        blocks += packed;
        offset += uint32_t(packed.size());
    }
    std::string fork(256, '\0');
    // The fork header and the resource length are written high byte first, the block table low
    // byte first.
    putBe32(reinterpret_cast<unsigned char*>(fork.data()), 256);
    // After the loop, offset is the end of the last block, and so the length of all that follows
    // this field.
    appendBe32(fork, offset);
    auto le = [&](uint32_t v) { for (int i = 0; i < 4; ++i) fork += char(v >> (8 * i)); };
    le(count);
    for (auto [o, n] : table) {
        le(o);
        le(n);
    }
    fork += blocks;
    EXPECT_TRUE(decode(decmpfsHeader(4, text.size()), fork) == text);

    // One byte more is promised than the stream unpacks to.
    EXPECT_THROW(decode(decmpfsHeader(3, 13) + zlibOf("hello world!"), ""), ImageError);
    // 220000 bytes would need four blocks, while the table lists three.
    EXPECT_THROW(decode(decmpfsHeader(4, text.size() + 70000), fork), ImageError);
    // With ten bytes gone, the last block runs past the end of the fork.
    EXPECT_THROW(decode(decmpfsHeader(4, text.size()), fork.substr(0, fork.size() - 10)), ImageError);
    EXPECT_FALSE(isDecodableDecmpfs(8));
}

TEST(Codecs, PropertyListsReadBackAndHostileOnesAreRefused)
{
    PlistDict d = {{"name", "a <b> & c"}, {"flag", true}, {"n", int64_t(-5)}, {"bytes", PlistData{std::string("\0\1\2", 3)}},
                   {"list", PlistArray{PlistValue("x"), PlistValue(PlistDict{})}}};
    const PlistValue back = parsePlist(writePlist(d));
    EXPECT_EQ(back.find("name")->string(), "a <b> & c");
    EXPECT_TRUE(back.find("flag")->boolean());
    EXPECT_EQ(back.find("n")->integer(), -5);
    EXPECT_EQ(back.find("bytes")->data(), std::string("\0\1\2", 3));
    EXPECT_EQ(back.find("list")->array().size(), 2u);
    // Character 233 comes back as the two UTF-8 bytes C3 A9, and hexadecimal 41 as the letter A.
    EXPECT_EQ(parsePlist("<plist><string>&#233;&#x41;</string></plist>").string(), "\xC3\xA9" "A");

    // A parser that recursed without a limit could run out of stack on this nesting before it had
    // a chance to throw.
    std::string deep = "<plist>";
    for (int i = 0; i < 10000; ++i)
        deep += "<array>";
    EXPECT_THROW(parsePlist(deep), ImageError);
    for (const char* bad : {"", "<plist><dict><key>a</key></dict></plist>", "<plist><string>x</plist>", "<plist><data>!!</data></plist>",
                            "<plist><integer>12x</integer></plist>", "<plist><string>&bogus;</string></plist>"})
        EXPECT_THROW(parsePlist(bad), ImageError) << bad;
}

TEST(Codecs, AttachmentsOfAVanishedOwnerAreSwept)
{
    ditest::Cache cache;
    const pid_t child = ::fork();
    // _exit skips the exit handlers the child inherited from the test program.
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // The child has been reaped by now, so its id no longer names a process, not even a zombie.
    const std::string orphan = Attachments::create(child);
    const std::string mine = Attachments::create(::getpid());
    ASSERT_TRUE(Attachments::isAttachment(orphan));
    // The detach itself has nothing to act on; the command is run for the sweep it brings with it.
    ditest::hdiutil({"detach", "/nonexistent"});
    struct stat st {};
    EXPECT_NE(::lstat(orphan.c_str(), &st), 0) << "the orphan is swept by the next run";
    EXPECT_EQ(::lstat(mine.c_str(), &st), 0);
    EXPECT_FALSE(Attachments::isAttachment(cache.path()));
    // The path starts with a real attachment but climbs back out of it, so a check of the
    // beginning alone would accept it.
    EXPECT_FALSE(Attachments::isAttachment(mine + "/.."));
}

TEST(Codecs, ZeroRunsAreChecksummedWithoutFeedingThem)
{
    for (uint64_t length : {uint64_t(0), uint64_t(5), uint64_t(1) << 20, (uint64_t(3) << 20) + 7}) {
        const std::string zeros(std::size_t(length), '\0');
        // Starting from the sum of "abc" checks that zeros can continue a running checksum; for
        // length 0 the seed must come back unchanged.
        const uint32_t seed = uint32_t(crc32(0, reinterpret_cast<const Bytef*>("abc"), 3));
        EXPECT_EQ(crcWithZeros(seed, length), uint32_t(crc32(seed, reinterpret_cast<const Bytef*>(zeros.data()), uInt(zeros.size()))))
            << length;
    }
}

TEST(Codecs, ChunksCutShortAreDamageNotAHang)
{
    const std::string plain = sampleBytes(1 << 20, 11, true);
    for (ChunkType type : {ChunkType::Zlib, ChunkType::Bzip2, ChunkType::Adc}) {
        const std::string packed = encodeChunk(type, plain);
        EXPECT_EQ(decodeChunk(type, packed, plain.size()), plain);
        EXPECT_THROW(decodeChunk(type, packed.substr(0, packed.size() / 2), plain.size()), ImageError);
        // Intact data that unpacks to 512 bytes fewer than asked for is refused as well, not
        // returned short.
        EXPECT_THROW(decodeChunk(type, packed, plain.size() + 512), ImageError);
    }
}

TEST(Codecs, VolumeNamesBecomeOneSafeFolderName)
{
    // A slash would split the name into two folders, so it becomes a colon, and a zero byte is
    // dropped. Names that are empty or point to the folder itself or its parent fall back to
    // untitled, as do the two listed dot names.
    const std::pair<std::string, std::string> cases[] = {
        {"Photos", "Photos"}, {"a/b", "a:b"}, {"", "untitled"}, {".", "untitled"}, {"..", "untitled"},
        {".owner", "untitled"}, {".halcyon-image", "untitled"}, {std::string("x\0y", 3), "xy"},
    };
    for (const auto& [name, folder] : cases)
        EXPECT_EQ(safeVolumeName(name), folder) << name;
}
