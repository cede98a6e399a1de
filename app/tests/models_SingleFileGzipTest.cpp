// A single .gz file decodes member after member as gzip -dc decodes it:
// every header field, empty and many members, bytes after the last member.
// Damage anywhere (header, data, trailer, a later member) and a file cut
// short at any byte are errors that say why and leave no output; so is a
// cancel.
#include "models_TarSupport.h"

#include "HCSingleFileCoder.h"

#include <optional>
#include <zlib.h>

using namespace halcyon::test;
using namespace halcyon::test::tar;
using Outcome = HCSingleFileCoder::Outcome;
using Damage = HCSingleFileCoder::Result::Damage;

namespace {

std::string deflated(const std::string& data, int level)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string packed(deflateBound(&stream, uLong(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = uInt(packed.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return packed;
}

std::string littleEndian(uint32_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
    return out;
}

uint32_t crcOf(const std::string& bytes)
{
    return uint32_t(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// One gzip member, with the header fields asked for.
struct Member {
    explicit Member(std::string bytes = {}, int packing = 6)
        : data(std::move(bytes))
        , level(packing)
    {
    }
    // Every optional field, FTEXT and FHCRC too.
    Member& everyField(std::string extraField, std::string nameField, std::string commentField)
    {
        extra = std::move(extraField);
        name = std::move(nameField);
        comment = std::move(commentField);
        headerCheck = text = true;
        return *this;
    }

    std::string data;
    int level;
    std::optional<std::string> extra, name, comment;
    bool headerCheck = false;
    bool text = false;
    std::optional<std::string> deflate;  // in place of the data's own

    std::string header() const
    {
        const int flags = (text ? 1 : 0) | (headerCheck ? 2 : 0) | (extra ? 4 : 0) | (name ? 8 : 0) | (comment ? 16 : 0);
        std::string out = std::string("\x1F\x8B\x08", 3) + char(flags) + littleEndian(1700000000, 4) + '\0' + '\3';
        if (extra)
            out += littleEndian(uint32_t(extra->size()), 2) + *extra;
        if (name)
            out += *name + '\0';
        if (comment)
            out += *comment + '\0';
        if (headerCheck)
            out += littleEndian(crcOf(out) & 0xFFFF, 2);
        return out;
    }
    std::string bytes() const
    {
        return header() + (deflate ? *deflate : deflated(data, level)) + littleEndian(crcOf(data), 4)
               + littleEndian(uint32_t(data.size()), 4);
    }
};

std::string withByte(std::string bytes, std::size_t at, unsigned char value)
{
    bytes[at] = char(value);
    return bytes;
}

QStringList filesIn(const std::string& folder)
{
    return QDir(qpath(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

class SingleFileGzipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        out = folder.file("out");
        ASSERT_TRUE(QDir().mkpath(qpath(out)));
    }
    // Decompresses the bytes as x.gz; a failure must leave nothing behind.
    // With `cancelAfter`, cancelled once that many bytes have been written.
    HCSingleFileCoder::Result decompress(const std::string& bytes, std::optional<quint64> cancelAfter = {})
    {
        writeFile(folder.file("x.gz"), bytes);
        HCSingleFileCoder coder(HCSingleFileCoder::kGzip, 0);
        quint64 done = 0;
        if (cancelAfter) {
            coder.setProgress([&](quint64 bytesDone) { done = bytesDone; });
            coder.setCancelTest([&] { return done >= *cancelAfter; });
        }
        auto result = coder.decompress(qpath(folder.file("x.gz")), qpath(out));
        if (result.outcome != Outcome::Done) {
            EXPECT_TRUE(filesIn(out).isEmpty()) << filesIn(out).join(", ").toStdString();
        }
        return result;
    }
    // gzip -dc of the same bytes: its exit status, its output into x.peer.
    int peer()
    {
        return runCommand({"sh", "-c", "gzip -dc x.gz > x.peer 2>/dev/null"}, folder.path()).status;
    }

    TempFolder folder;
    std::string out;
};

TEST_F(SingleFileGzipTest, MembersDecodeAsGzipDoes)
{
    const std::string text = sampleBytes(400000, 3, true);
    const std::string noise = sampleBytes(150000, 4, false);
    const Member everyField =
        Member(text, 9).everyField(sampleBytes(65535, 9, false), "name.txt", std::string(200000, 'c'));
    // Many small members whose boundaries fall anywhere in the reads.
    std::string many;
    std::string manyData;
    for (int i = 0; i < 4000; ++i) {
        Member m(sampleBytes(std::size_t(i % 37), uint32_t(i + 1), i % 2 == 0), i % 10);
        if (i % 3 == 0)
            m.name = std::string(std::size_t(i % 29), 'n');
        if (i % 5 == 0)
            m.extra = std::string(std::size_t(i % 13), 'x');
        m.headerCheck = i % 7 == 0;
        many += m.bytes();
    }
    // Every length around the blocks the data's check is summed in.
    std::string lengths;
    for (std::size_t size = 60; size <= 300; ++size)
        lengths += Member(sampleBytes(size, uint32_t(size), size % 2 == 0)).bytes();
    const std::string empty = Member().bytes();
    const struct {
        const char* name;
        std::string bytes;
        int peerStatus;  // 2: gzip warns of what it ignored
    } cases[] = {
        {"members, an empty one among them", Member(text).bytes() + empty + Member(noise, 0).bytes() + empty, 0},
        {"one empty member", empty, 0},
        {"every header field", everyField.bytes() + Member(noise, 1).bytes(), 0},
        {"many small members", many, 0},
        {"members of every length from 60 to 300 bytes", lengths, 0},
        {"zeros after the last member", Member(text).bytes() + std::string(1000, '\0'), 0},
        {"other bytes after the last member", Member(text).bytes() + "trailing", 2},
        {"bytes after it that are no header at all", Member(text).bytes() + std::string("\x1F\x8C", 2) + noise, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = decompress(c.bytes);
        ASSERT_EQ(result.outcome, Outcome::Done);
        EXPECT_EQ(peer(), c.peerStatus);
        EXPECT_EQ(readFile(out + "/x"), readFile(folder.file("x.peer")));
        ASSERT_TRUE(QFile::remove(qpath(out + "/x")));
    }
    // A lone byte after the last member is passed over too, where gzip
    // calls the file cut short.
    ASSERT_EQ(decompress(Member("a").bytes() + '\x1F').outcome, Outcome::Done);
    EXPECT_EQ(readFile(out + "/x"), "a");
}

TEST_F(SingleFileGzipTest, DamageAnywhereIsAnErrorThatSaysWhy)
{
    const std::string text = sampleBytes(300000, 5, true);
    const Member plain(text);
    const std::string good = plain.bytes();
    const Member checked = Member(text).everyField("ex", "n", "c");
    const std::string checkedBytes = checked.bytes();
    const std::size_t headerCheckAt = checked.header().size() - 2;
    const std::string storedHello = std::string("\x01\x05\x00\xFA\xFF", 5) + "hello";
    auto rawDeflate = [](const std::string& data, const std::string& deflate) {
        Member m(data);
        m.deflate = deflate;
        return m.bytes();
    };
    const struct {
        const char* name;
        std::string bytes;
        Damage damage;
    } cases[] = {
        {"method 7", withByte(good, 2, 7), Damage::Corrupt},
        {"reserved flag 0x20", withByte(good, 3, 0x20), Damage::Corrupt},
        {"reserved flag 0x40", withByte(good, 3, 0x40), Damage::Corrupt},
        {"reserved flag 0x80", withByte(good, 3, 0x80), Damage::Corrupt},
        {"header check", withByte(checkedBytes, headerCheckAt, checkedBytes[headerCheckAt] ^ 1), Damage::Corrupt},
        {"block of the reserved type", rawDeflate("", std::string("\x07", 1)),
         Damage::Corrupt},
        {"stored block lengths", rawDeflate("hello", withByte(storedHello, 3, 0)),
         Damage::Corrupt},
        {"a byte in the data", withByte(good, good.size() / 2, good[good.size() / 2] ^ 0x55), Damage::Corrupt},
        {"CRC", withByte(good, good.size() - 8, good[good.size() - 8] ^ 1), Damage::Corrupt},
        {"length", withByte(good, good.size() - 1, good[good.size() - 1] ^ 1), Damage::Corrupt},
        {"a later member's data", good + withByte(good, good.size() / 2, good[good.size() / 2] ^ 0x55),
         Damage::Corrupt},
        {"a later member's length", good + withByte(good, good.size() - 4, good[good.size() - 4] ^ 1), Damage::Corrupt},
        {"a later member's method", good + withByte(good, 2, 9), Damage::Corrupt},
        {"a magic number alone after the last member", good + "\x1F\x8B", Damage::Cut},
        {"a later member's header cut", good + std::string("\x1F\x8B\x08", 3), Damage::Cut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = decompress(c.bytes);
        EXPECT_EQ(result.outcome, Outcome::ReadError);
        EXPECT_EQ(result.damage, c.damage);
        EXPECT_EQ(peer(), 1);
    }
    // The stored block itself is sound.
    ASSERT_EQ(decompress(rawDeflate("hello", storedHello)).outcome, Outcome::Done);
    EXPECT_EQ(readFile(out + "/x"), "hello");
}

// Reads come in blocks of some power of two: a member that ends just before
// one ends, with the next one's magic number, header or the trailer split
// across the two reads, decodes whole.
TEST_F(SingleFileGzipTest, MembersSplitAcrossReadsDecodeWhole)
{
    const std::string data = sampleBytes(3000, 10, true);
    Member first(data);
    first.comment = "";
    const std::size_t bare = first.bytes().size();
    for (int power = 12; power <= 20; ++power)
        for (const std::size_t before : {1, 3, 6, 12}) {
            SCOPED_TRACE(std::to_string(power) + " " + std::to_string(before));
            first.comment = std::string((std::size_t(1) << power) - before - bare, 'c');
            Member second("second");
            second.extra = "xx";
            const auto result = decompress(first.bytes() + second.bytes() + Member(data).bytes());
            ASSERT_EQ(result.outcome, Outcome::Done);
            EXPECT_EQ(readFile(out + "/x"), data + "second" + data);
            ASSERT_TRUE(QFile::remove(qpath(out + "/x")));
        }
}

// Cut at every byte of two members with every header field: cut short, but
// for the cut between them, which leaves a whole file.
TEST_F(SingleFileGzipTest, EveryCutIsCutShort)
{
    const std::string first =
        Member(sampleBytes(300, 6, true)).everyField(std::string("x\0y", 3), "a name", "a comment").bytes();
    Member named("second");
    named.name = "b";
    const std::string second = named.bytes();
    const std::string both = first + second;
    for (std::size_t size = 2; size < both.size(); ++size) {
        SCOPED_TRACE(size);
        const auto result = decompress(both.substr(0, size));
        if (size == first.size() || size == first.size() + 1) {
            EXPECT_EQ(result.outcome, Outcome::Done);
            ASSERT_TRUE(QFile::remove(qpath(out + "/x")));
            continue;
        }
        EXPECT_EQ(result.outcome, Outcome::ReadError);
        EXPECT_EQ(result.damage, Damage::Cut);
    }
    EXPECT_EQ(decompress(both.substr(0, 1)).outcome, Outcome::NotInFormat);
    EXPECT_EQ(decompress(both.substr(0, 0)).outcome, Outcome::NotInFormat);
    EXPECT_EQ(HCSingleFileCoder::withCause(QStringLiteral("Failed."), decompress(both.substr(0, 30))),
              "Failed.\nThe file is cut short.");
    EXPECT_EQ(HCSingleFileCoder::withCause(QStringLiteral("Failed."), decompress(withByte(both, 2, 0))),
              "Failed.\nIts compressed data is damaged.");
}

TEST_F(SingleFileGzipTest, ACancelStopsTheDecodingAndLeavesNothing)
{
    const std::string data = sampleBytes(4 * HCSingleFileCoder::kBlockSize, 8, true);
    const std::string bytes = Member(data).bytes() + Member(data).bytes();
    // At the start, in the middle of the first member, and between members.
    for (const quint64 after : {quint64(0), quint64(1), quint64(data.size())}) {
        SCOPED_TRACE(after);
        EXPECT_EQ(decompress(bytes, after).outcome, Outcome::Cancelled);
    }
    // A comment of megabytes gives no data to write before it, and the
    // cancel is heard all the same.
    writeFile(folder.file("x.gz"), Member(data).everyField("", "", std::string(3 << 20, 'c')).bytes());
    HCSingleFileCoder coder(HCSingleFileCoder::kGzip, 0);
    int polls = 0;
    coder.setCancelTest([&] { return ++polls > 2; });
    EXPECT_EQ(coder.decompress(qpath(folder.file("x.gz")), qpath(out)).outcome, Outcome::Cancelled);
    EXPECT_TRUE(filesIn(out).isEmpty());
}

TEST_F(SingleFileGzipTest, OnlyWhatDecodesWholeToNothingDecodesToNothing)
{
    const std::string empty = Member().bytes();
    const struct {
        std::string bytes;
        bool nothing;
    } cases[] = {
        {empty, true},
        {empty + Member().everyField("x", "name", "comment").bytes() + "after", true},
        {empty + Member("a").bytes(), false},
        {withByte(empty, empty.size() - 5, 1), false},
        {empty.substr(0, empty.size() - 1), false},
        {"", false},
    };
    for (const auto& c : cases) {
        writeFile(folder.file("e.gz"), c.bytes);
        EXPECT_EQ(HCSingleFileCoder::decodesToNothing(HCSingleFileCoder::kGzip, qpath(folder.file("e.gz"))), c.nothing);
    }
}

}  // namespace
