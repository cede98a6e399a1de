// The classic StuffIt client with methods 0 to 3, on archives built here and checked
// against macunpack, plus the fixtures' recognition and listing.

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

// Overwrites in place, high byte first; the bytes must already exist, as they do in the fixed-size
// headers built below.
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
    // 0xA001 is the bit-reversed form of polynomial 0x8005, and the start value is 0. Headers and
    // forks use the same sum; a fork's is taken over its unpacked bytes.
    return xadCalcCRC16(testBase(), 0xA001, 0, s.size(), reinterpret_cast<const uint8_t*>(s.data()));
}

// Method 1: 0x90 is written as 90 00, runs of three or more as byte 90 n.
std::string rle(const std::string& in)
{
    std::string out;
    for (size_t i = 0; i < in.size();) {
        const char c = in[i];
        size_t run = 1;
        // The count is stored in one byte, so a run stops at 255: 1000 times 'A' becomes runs of
        // 255, 255, 255 and 235, twelve bytes in all.
        while (i + run < in.size() && in[i + run] == c && run < 255)
            ++run;
        // Tested before the run length, so repeated 0x90 bytes are escaped one at a time: 300 of
        // them take 600 bytes. The explicit length 2 keeps the zero byte, which would otherwise
        // end the literal.
        if (c == char(0x90)) {
            out += std::string("\x90\x00", 2);
            ++i;
        } else if (run >= 3) {
            out += c;
            out += char(0x90);
            // The count includes the byte already written: "AAAA" is 41 90 04. Two equal bytes
            // stay as they are, since the run form takes three.
            out += char(run);
            i += run;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Method 3: a code tree for the bytes that occur, then their codes, most significant bit first.
class BitWriter {
public:
    void bit(int b)
    {
        // New bits enter at the bottom, so the first of eight ends up as the top bit of the byte.
        m_acc = uint8_t(m_acc << 1 | (b & 1));
        if (++m_count == 8)
            flush();
    }
    void bits(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            bit(int(value >> i) & 1);
    }
    std::string done()
    {
        // Zero bits fill the last byte until flush() resets m_count; on a byte boundary nothing is
        // added.
        while (m_count)
            bit(0);
        return m_out;
    }

private:
    void flush()
    {
        m_out += char(m_acc);
        m_acc = 0;
        m_count = 0;
    }
    std::string m_out;
    uint8_t m_acc = 0;
    int m_count = 0;
};

void writeTree(BitWriter& w, const std::vector<uint8_t>& symbols, size_t from, size_t to, const std::string& prefix,
               std::map<uint8_t, std::string>& codes)
{
    // The range must not be empty, or the halving never reaches a single symbol. When one byte
    // value makes up the whole input, its code is empty and just the tree is written: "xxx" gives
    // 1 and 78, padded to BC 00, and the reader knows the count from the fork length.
    if (to - from == 1) {
        w.bit(1);
        w.bits(symbols[from], 8);
        codes[symbols[from]] = prefix.empty() ? "" : prefix;
        return;
    }
    w.bit(0);
    // Rounds down, so with an odd count the right branch gets the extra symbol. The left branch is
    // written first, and a reader has to rebuild it in that order.
    const size_t middle = from + (to - from) / 2;
    writeTree(w, symbols, from, middle, prefix + "0", codes);
    writeTree(w, symbols, middle, to, prefix + "1", codes);
}

std::string huffman(const std::string& in)
{
    std::vector<uint8_t> symbols;
    for (int c = 0; c < 256; ++c)
        if (in.find(char(c)) != std::string::npos)
            symbols.push_back(uint8_t(c));
    BitWriter w;
    std::map<uint8_t, std::string> codes;
    writeTree(w, symbols, 0, symbols.size(), "", codes);
    for (char c : in)
        for (char b : codes[uint8_t(c)])
            w.bit(b == '1');
    return w.done();
}

std::string compressFork(const std::string& data, const TempFolder& tmp)
{
    // The same two file names serve each call, so a result must be read back before the next fork
    // is packed.
    writeFile(tmp.file("lzw.in"), data);
    const auto run = runCommand({"sh", "-c", "compress -b14 -c lzw.in > lzw.Z"}, tmp.path());
    EXPECT_EQ(run.status, 0) << run.output;
    // Drops the three bytes compress puts first, two of magic and one with the width limit; the
    // fork holds just the codes. The 14-bit limit is given on the command line instead.
    return readFile(tmp.file("lzw.Z")).substr(3);
}

std::string packed(uint8_t method, const std::string& data, const TempFolder& tmp)
{
    // The high bits are masked off, so 0x80 still stores the bytes plainly. A method without a
    // packer here, such as 6, also stores them as they are while the header names that method.
    switch (method & 0x0F) {
    case 1: return rle(data);
    case 2: return compressFork(data, tmp);
    case 3: return huffman(data);
    default: return data;
    }
}

// The tests fill this by position, so the order of the members matters: a fourth value is the data
// method, a fifth the resource method.
struct SitFile {
    std::string name;
    std::string data, resource;
    uint8_t dataMethod = 0, resourceMethod = 0;
    std::string typeCreator = "TEXTttxt";
    uint16_t flags = 0;
};

// Collects sealed headers and forks in m_body and puts the archive header in front when bytes() is
// called. The calls chain, and the order of the calls is the order in the archive. The TempFolder
// is held by reference and must outlive the builder.
class SitBuilder {
public:
    explicit SitBuilder(const TempFolder& tmp) : m_tmp(tmp) {}
    SitBuilder& file(const SitFile& f)
    {
        // The resource fork comes first, both in the pairs of header fields and in the body.
        // Lengths at 84 and 88 are unpacked, those at 92 and 96 packed.
        const std::string r = packed(f.resourceMethod, f.resource, m_tmp);
        const std::string d = packed(f.dataMethod, f.data, m_tmp);
        std::string h = entry(f.resourceMethod, f.dataMethod, f.name, f.typeCreator, f.flags);
        put32(h, 84, uint32_t(f.resource.size()));
        put32(h, 88, uint32_t(f.data.size()));
        put32(h, 92, uint32_t(r.size()));
        put32(h, 96, uint32_t(d.size()));
        put16(h, 100, crc16(f.resource));
        put16(h, 102, crc16(f.data));
        // seal() has to come last, since its CRC covers the lengths and fork CRCs stored just
        // above.
        m_body += seal(h) + r + d;
        m_count += m_depth == 0;
        return *this;
    }
    SitBuilder& folder(const std::string& name)
    {
        // A folder is a pair of forkless headers, 32 to open and 33 to close, and what lies
        // between them is its content. Type and creator are left zero.
        m_body += seal(entry(32, 32, name, std::string(8, '\0'), 0));
        m_count += m_depth++ == 0;  // the archive header counts the top level
        return *this;
    }
    SitBuilder& endFolder()
    {
        m_body += seal(entry(33, 33, "", std::string(8, '\0'), 0));
        // Stays at 0 for an end without a folder, so that files added after it still count as top
        // level.
        m_depth -= m_depth > 0;
        return *this;
    }
    SitBuilder& raw(const std::string& bytes)
    {
        // Leaves m_count alone. Entries added this way are missing from the count in the archive
        // header, and the tests still expect them to be listed.
        m_body += bytes;
        return *this;
    }
    std::string bytes(const std::string& signature = "SIT!") const
    {
        // 22 bytes: signature, count at 4, length of the whole archive at 6, and "rLau" at 10.
        // Being const, this can be called again after more entries are added.
        std::string head(22, '\0');
        head.replace(0, 4, signature);
        put16(head, 4, uint32_t(m_count));
        put32(head, 6, uint32_t(22 + m_body.size()));
        head.replace(10, 4, "rLau");
        head[14] = 1;
        return head + m_body;
    }

    static std::string entry(uint8_t resourceMethod, uint8_t dataMethod, const std::string& name,
                             const std::string& typeCreator, uint16_t flags)
    {
        // The fork lengths, the fork CRCs and the header CRC stay zero for the caller to fill. The
        // name has bytes 3 to 65 and typeCreator must be eight bytes long, or the fields behind it
        // shift.
        std::string h(112, '\0');
        h[0] = char(resourceMethod);
        h[1] = char(dataMethod);
        h[2] = char(name.size());
        h.replace(3, name.size(), name);
        h.replace(66, 8, typeCreator);
        put16(h, 74, flags);
        put32(h, 76, 3'000'000'000u);
        put32(h, 80, 3'100'000'000u);
        return h;
    }
    static std::string seal(std::string h)
    {
        // Covers bytes 0 to 109. Any change made after this call breaks the header, which one test
        // below relies on.
        put16(h, 110, crc16(h.substr(0, 110)));
        return h;
    }

private:
    const TempFolder& m_tmp;
    std::string m_body;
    int m_count = 0;
    int m_depth = 0;
};

std::string textOf(size_t size, int seed)
{
    std::string s;
    // The 0x90 word makes the text exercise the escape of method 1 too.
    const char* words[] = {"apple ", "pear ", "plum ", "\x90 ", "cherry\n", "fig "};
    for (uint32_t x = uint32_t(seed); s.size() < size; x = x * 1103515245u + 12345u)
        s += words[(x >> 16) % 6];
    // The last word may run over, so the text is cut to the exact size.
    s.resize(size);
    return s;
}

std::string extracted(xadArchiveInfo* ai, uint32_t entry, int32_t* error = nullptr)
{
    std::string out;
    const int32_t err = extractToMemory(ai, entry, out, 1 << 20);
    if (error)
        *error = err;
    else
        EXPECT_EQ(err, 0) << entry;
    return out;
}

const xadFileInfo* byName(const xadArchiveInfo* ai, const std::string& name)
{
    // Compares the whole path and returns the first match, so a name that occurs twice yields the
    // earlier entry. Null means not found.
    for (const xadFileInfo* fi = ai->fileInfo; fi; fi = fi->next)
        if (name == fi->fileName)
            return fi;
    return nullptr;
}

}  // namespace

TEST(StuffItClassic, Recognition)
{
    auto recog = [](const std::string& signature) {
        // Count and length stay zero, so recognition has to work from the signature and "rLau"
        // alone.
        std::string head(22, '\0');
        head.replace(0, 4, signature);
        head.replace(10, 4, "rLau");
        return SIT_RecogData(22, reinterpret_cast<const uint8_t*>(head.data()), testBase());
    };
    EXPECT_TRUE(recog("SIT!"));
    EXPECT_TRUE(recog("ST46"));
    EXPECT_TRUE(recog("STin"));
    EXPECT_TRUE(recog("STi3"));
    EXPECT_FALSE(recog("STix"));
    EXPECT_FALSE(recog("ST4x"));
    EXPECT_FALSE(recog("SIT?"));
    std::string noLau(22, '\0');
    noLau.replace(0, 4, "SIT!");
    EXPECT_FALSE(SIT_RecogData(22, reinterpret_cast<const uint8_t*>(noLau.data()), testBase()));
}

TEST(StuffItClassic, MethodsZeroToThreeWithFoldersAndBothForks)
{
    TempFolder tmp;
    const std::string text = textOf(70000, 1), other = textOf(5000, 2);
    SitFile stored{"stored.txt", text, "", 0, 0};
    // Covers the cases of method 1 in turn: a run longer than 255, a single byte, escaped 0x90
    // bytes, a long stretch of them, and mixed text.
    SitFile runs{"runs", std::string(1000, 'A') + "B\x90\x90" + std::string(300, '\x90') + text.substr(0, 900), "", 1};
    runs.flags = 0x0100;
    // Each fork has its own method, here 2 for the data and 1 for the resource, so a reader that
    // mixes up the two method bytes fails.
    SitFile lzw{"lzw.txt", text, other, 2, 1};
    SitFile huff{"huff", other, "", 3};
    SitFile slash{"a/b", "slash", "", 0};
    SitFile onlyResource{"res", "", other, 0, 2};
    onlyResource.typeCreator = "APPLaplt";
    const std::string archive = SitBuilder(tmp)
                                    .file(stored)
                                    .folder("Outer")
                                    .file(runs)
                                    .folder("Empty")
                                    .endFolder()
                                    .folder("Inner")
                                    .file(lzw)
                                    .endFolder()
                                    .endFolder()
                                    .file(huff)
                                    .file(slash)
                                    .file(onlyResource)
                                    .bytes();
    Info ai;
    ASSERT_EQ(listMemory(ai.get(), archive), 0);
    EXPECT_EQ(ai->client->identifier, 5033u);
    EXPECT_FALSE(ai->flags & XAIF_LIST_ERROR);
    // Entries come in stored order, so the resource fork precedes its data fork. The empty folder
    // is listed too, and the slash in "a/b" becomes a colon to tell it from a folder separator.
    EXPECT_EQ(entryNames(ai.get()),
              (std::vector<std::string>{"stored.txt", "Outer", "Outer/runs", "Outer/Empty", "Outer/Inner",
                                        "Outer/Inner/lzw.txt.rsrc", "Outer/Inner/lzw.txt", "huff", "a:b", "res.rsrc"}));
    const xadFileInfo* outer = byName(ai.get(), "Outer");
    ASSERT_NE(outer, nullptr);
    EXPECT_TRUE(outer->flags & XFIF_DIRECTORY);
    EXPECT_EQ(std::string(outer->comment), std::string(4, '?') + "/" + std::string(4, '?') + " 0000");
    const xadFileInfo* lzwData = byName(ai.get(), "Outer/Inner/lzw.txt");
    const xadFileInfo* lzwResource = byName(ai.get(), "Outer/Inner/lzw.txt.rsrc");
    ASSERT_TRUE(lzwData && lzwResource);
    EXPECT_EQ(lzwData->forkPartner, lzwResource);
    EXPECT_EQ(lzwResource->forkPartner, lzwData);
    EXPECT_EQ(lzwResource->comment, nullptr);
    EXPECT_STREQ(lzwData->comment, "TEXT/ttxt 0000");
    EXPECT_STREQ(lzwData->entryInfo, "LZC");
    EXPECT_STREQ(lzwResource->entryInfo, "RLE");
    EXPECT_STREQ(byName(ai.get(), "res.rsrc")->comment, "APPL/aplt 0000");
    EXPECT_STREQ(byName(ai.get(), "Outer/runs")->comment, "TEXT/ttxt 0100");
    // 3,100,000,000 seconds, the second date in the header, counted from the Mac epoch of 1904
    // make a little over 98 years.
    EXPECT_EQ(byName(ai.get(), "huff")->modificationDate.year, 2002);

    EXPECT_TRUE(extracted(ai.get(), byName(ai.get(), "stored.txt")->entryNumber) == text);
    EXPECT_TRUE(extracted(ai.get(), byName(ai.get(), "Outer/runs")->entryNumber) == runs.data);
    EXPECT_TRUE(extracted(ai.get(), lzwData->entryNumber) == text);
    EXPECT_TRUE(extracted(ai.get(), lzwResource->entryNumber) == other);
    EXPECT_TRUE(extracted(ai.get(), byName(ai.get(), "huff")->entryNumber) == other);
    EXPECT_EQ(extracted(ai.get(), byName(ai.get(), "a:b")->entryNumber), "slash");
    EXPECT_TRUE(extracted(ai.get(), byName(ai.get(), "res.rsrc")->entryNumber) == other);

    // macunpack reads the same archive to the same forks.
    if (!halcyon::test::haveCommand("macunpack"))
        GTEST_SKIP() << "no macunpack";
    writeFile(tmp.file("built.sit"), archive);
    // A folder of its own keeps the unpacked files apart from the archive and the files left by
    // compress.
    ASSERT_EQ(runCommand({"mkdir", "-p", tmp.file("peer")}).status, 0);
    const auto run = runCommand({"sh", "-c", "timeout 60 macunpack -3 < ../built.sit"}, tmp.file("peer"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(readFile(tmp.file("peer/stored.txt.data")) == text);
    EXPECT_TRUE(readFile(tmp.file("peer/Outer/runs.data")) == runs.data);
    EXPECT_TRUE(readFile(tmp.file("peer/Outer/Inner/lzw.txt.data")) == text);
    EXPECT_TRUE(readFile(tmp.file("peer/Outer/Inner/lzw.txt.rsrc")) == other);
    EXPECT_TRUE(readFile(tmp.file("peer/huff.data")) == other);
    EXPECT_TRUE(readFile(tmp.file("peer/res.rsrc")) == other);
}

TEST(StuffItClassic, FolderTreesBeyondTheLimitsAreCutAndNamed)
{
    TempFolder tmp;
    struct Case {
        const char* what;
        std::string folderName;
        std::size_t levels;
        std::size_t lastWhole;  // the deepest level whose name stays whole
    };
    const std::vector<Case> cases = {
        {"12,000 levels", "d", 12000, 1024},
        {"4,096 bytes", std::string(31, 'n'), 300, 4096 / 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SitBuilder builder(tmp);
        for (std::size_t i = 0; i < c.levels; ++i)
            builder.folder(c.folderName);
        builder.file({"deep.txt", "at the bottom", "", 0, 0});
        for (std::size_t i = 0; i < c.levels; ++i)
            builder.endFolder();
        builder.file({"top.txt", "beside", "", 0, 0});
        const std::string archive = builder.bytes();
        Info ai;
        ASSERT_EQ(listMemory(ai.get(), archive), 0);
        std::size_t level = 0;
        std::size_t longest = 0;
        std::size_t cut = 0;
        for (const xadFileInfo* fi = ai->fileInfo; fi; fi = fi->next) {
            const std::string name = fi->fileName;
            longest = std::max(longest, name.size());
            const bool folder = fi->flags & XFIF_DIRECTORY;
            // The folders nest without siblings, so counting them as they are listed gives the
            // depth. A file sits one level below the last folder.
            level += folder;
            const std::size_t depth = folder ? level : level + 1;
            if (name == "top.txt") {
                EXPECT_FALSE(fi->flags & XFIF_PATH_CUT);
            } else if (depth <= c.lastWhole) {
                EXPECT_FALSE(fi->flags & XFIF_PATH_CUT) << depth;
                // depth names with a separator between them; for the file, the last name is the 8
                // letters of "deep.txt" instead of a folder name.
                EXPECT_EQ(name.size(), depth * (c.folderName.size() + 1) - 1 + (folder ? 0 : 8 - c.folderName.size()));
            } else {
                // Its first folder, "...", its own name: no name grows with the depth.
                ++cut;
                EXPECT_TRUE(fi->flags & XFIF_PATH_CUT) << depth;
                EXPECT_EQ(name, c.folderName + "/\xE2\x80\xA6/" + (folder ? c.folderName : "deep.txt"));
            }
        }
        // The folders past the last whole level, plus the file at the bottom: 12000 - 1024 + 1 =
        // 10977 and 300 - 128 + 1 = 173.
        EXPECT_EQ(cut, c.levels - c.lastWhole + 1);
        EXPECT_LE(longest, std::size_t(4096));
        // The cut folders share one name, but this path is unique, so the lookup finds the right
        // entry and its data is still reachable.
        EXPECT_EQ(extracted(ai.get(), byName(ai.get(), c.folderName + "/\xE2\x80\xA6/deep.txt")->entryNumber),
                  "at the bottom");
    }
}

TEST(StuffItClassic, ForkEdgesAndDamage)
{
    TempFolder tmp;
    // A stored fork whose unpacked length is 0 takes its packed length.
    std::string h = SitBuilder::entry(0, 0, "sizeless", "TEXTttxt", 0);
    // Just the packed length is set; the unpacked one at 88 stays 0, and so do both resource
    // lengths.
    put32(h, 96, 5);
    put16(h, 102, crc16("12345"));
    // A resource-only file whose data fork still has packed bytes: they are passed over.
    std::string skip = SitBuilder::entry(0, 0, "skip", "TEXTttxt", 0);
    // Unlike in the entry above, the resource fork has a length, so the empty data fork gives no
    // entry. Its four packed bytes must still be skipped, or the next header would be read from
    // "DDDD".
    put32(skip, 84, 3);
    put32(skip, 92, 3);
    put32(skip, 96, 4);
    put16(skip, 100, crc16("rrr"));
    SitFile after{"after", "tail", "", 0};
    SitFile fixedHuffman{"fixed", "x", "", 6};
    SitFile secret{"secret", "hidden", "", 0x80};
    const std::string archive = SitBuilder(tmp)
                                    .endFolder()  // at the top level: ignored
                                    .raw(SitBuilder::seal(h) + "12345")
                                    .raw(SitBuilder::seal(skip) + "rrr" + "DDDD")
                                    .file(after)
                                    .file(fixedHuffman)
                                    .file(secret)
                                    .bytes();
    Info ai;
    ASSERT_EQ(listMemory(ai.get(), archive), 0);
    EXPECT_FALSE(ai->flags & XAIF_LIST_ERROR);
    EXPECT_EQ(entryNames(ai.get()),
              (std::vector<std::string>{"sizeless", "skip.rsrc", "after", "fixed", "secret"}));
    EXPECT_EQ(extracted(ai.get(), 1), "12345");
    EXPECT_EQ(extracted(ai.get(), 2), "rrr");
    EXPECT_EQ(extracted(ai.get(), 3), "tail");
    // A method the client cannot decode does not spoil the listing; the error comes when that
    // entry is extracted.
    int32_t err = 0;
    extracted(ai.get(), 4, &err);
    EXPECT_EQ(err, XERR_UNKNOWN_FORMAT);
    // One encrypted entry is enough to mark the whole archive, while the other entries remain
    // readable.
    EXPECT_TRUE(ai->flags & XAIF_ENCRYPTED);
    EXPECT_TRUE(byName(ai.get(), "secret")->flags & XFIF_ENCRYPTED);
    extracted(ai.get(), 5, &err);
    EXPECT_EQ(err, XERR_UNSUPPORTED);
    xadFreeInfo(testBase(), ai.get());

    // A wrong fork CRC, a damaged third header, a header cut short, a fork past the input.
    std::string badCrc = SitBuilder::entry(0, 0, "bad", "TEXTttxt", 0);
    put32(badCrc, 88, 3);
    put32(badCrc, 96, 3);
    // The CRC of "abd" over the bytes "abc": the header is intact, so the entry is listed and
    // fails at extraction.
    put16(badCrc, 102, crc16("abd"));
    std::string broken = SitBuilder::seal(SitBuilder::entry(0, 0, "broken", "TEXTttxt", 0));
    // Changes a letter of the name after sealing, so the header CRC no longer fits. The two
    // entries before it must be kept.
    broken[5] ^= 1;
    const std::string damaged = SitBuilder(tmp).raw(SitBuilder::seal(badCrc) + "abc").file(after).raw(broken).bytes();
    ASSERT_EQ(listMemory(ai.get(), damaged), 0);
    EXPECT_TRUE(ai->flags & XAIF_LIST_ERROR);
    EXPECT_EQ(ai->lastError, XERR_WRONG_CHECKSUM);
    EXPECT_EQ(entryNames(ai.get()), (std::vector<std::string>{"bad", "after"}));
    extracted(ai.get(), 1, &err);
    EXPECT_EQ(err, XERR_WRONG_CHECKSUM);
    xadFreeInfo(testBase(), ai.get());

    const std::string whole = SitBuilder(tmp).file(after).file(after).bytes();
    // The archive has 22 + 2 * 116 = 254 bytes. Cutting 50 leaves 204, which is the first entry
    // and 66 of the 112 bytes of the second header.
    ASSERT_EQ(listMemory(ai.get(), whole.substr(0, whole.size() - 50)), 0);
    EXPECT_EQ(ai->lastError, XERR_CORRUPT_INPUT);
    xadFreeInfo(testBase(), ai.get());
    std::string liar = SitBuilder::entry(0, 0, "liar", "TEXTttxt", 0);
    // The fork starts at 134. Added in 32 bits, 134 + 0xFFFFFFF0 wraps to 118, a position inside
    // the archive, so a bounds check on a wrapped sum would let it through.
    put32(liar, 88, 0xFFFFFFF0u);
    put32(liar, 96, 0xFFFFFFF0u);
    EXPECT_EQ(listMemory(ai.get(), SitBuilder(tmp).raw(SitBuilder::seal(liar) + "xyz").bytes()), XERR_READ_INPUT);
}

TEST(StuffItClassic, DecodersOnHandMadeStreams)
{
    TempFolder tmp;
    // Method 1 from its description: 41 90 04 42 90 00.
    std::string h = SitBuilder::entry(0, 1, "rle", "TEXTttxt", 0);
    // The count 04 includes the 41 before the marker, which gives four of them; 90 00 stands for a
    // plain 90.
    const std::string expected("\x41\x41\x41\x41\x42\x90", 6);
    put32(h, 88, 6);
    put32(h, 96, 6);
    put16(h, 102, crc16(expected));
    // Method 8: 'A' starts the dictionary; then B, 256 (A B), 257 (B, A B); 259 is the next
    // code, which starts again with a byte code: C; 300 lies past the next code and ends it.
    std::string mwCodes;
    {
        uint64_t acc = 0;
        int count = 0;
        const std::vector<std::pair<uint32_t, int>> codes = {{'A', 9}, {'B', 9}, {256, 9}, {257, 9}, {259, 9},
                                                             {'C', 9}, {300, 9}};
        for (const auto& [value, width] : codes) {
            // Codes are packed from the low bit up, the reverse of method 3. Seven codes of 9 bits
            // make 63 bits, so the eighth byte has one zero bit on top.
            acc |= uint64_t(value) << count;
            count += width;
            while (count >= 8) {
                mwCodes += char(acc & 0xFF);
                acc >>= 8;
                count -= 8;
            }
        }
        if (count)
            mwCodes += char(acc);
    }
    // A, B, AB, BAB, then C after the restart. The codes up to 257 add entries 256, 257 and 258,
    // which makes 259 the next free one.
    const std::string mwText = "ABABBABC";
    std::string mw = SitBuilder::entry(0, 8, "mw", "TEXTttxt", 0);
    put32(mw, 88, uint32_t(mwText.size()));
    put32(mw, 96, uint32_t(mwCodes.size()));
    put16(mw, 102, crc16(mwText));
    // The same stream for a fork one byte longer: it ends first, and the fork is cut.
    std::string mwCut = mw;
    // Eight bytes come out where nine are asked for. The expected error is the one for a short
    // stream, not for the checksum.
    put32(mwCut, 88, uint32_t(mwText.size()) + 1);
    // A Huffman tree that never ends is damage, not a loop.
    std::string tree = SitBuilder::entry(0, 3, "tree", "TEXTttxt", 0);
    // A zero bit opens another inner node, so 200 zero bytes would go 1600 levels down without a
    // single leaf.
    put32(tree, 88, 10);
    put32(tree, 96, 200);
    // An LZW code past the dictionary.
    std::string lzw = SitBuilder::entry(0, 2, "lzw", "TEXTttxt", 0);
    // Read from the low bit in 9-bit codes, 41 FE 03 is 0x41 and then 511, which is far past what
    // the dictionary can hold after one byte.
    put32(lzw, 88, 10);
    put32(lzw, 96, 4);
    const std::string archive = SitBuilder(tmp)
                                    .raw(SitBuilder::seal(h) + std::string("\x41\x90\x04\x42\x90\x00", 6))
                                    .raw(SitBuilder::seal(tree) + std::string(200, '\0'))
                                    .raw(SitBuilder::seal(lzw) + std::string("\x41\xFE\x03\x00", 4))
                                    .raw(SitBuilder::seal(mw) + mwCodes)
                                    .raw(SitBuilder::seal(mwCut) + mwCodes)
                                    .bytes();
    Info ai;
    ASSERT_EQ(listMemory(ai.get(), archive), 0);
    EXPECT_EQ(extracted(ai.get(), 1), expected);
    int32_t err = 0;
    extracted(ai.get(), 2, &err);
    EXPECT_EQ(err, XERR_CORRUPT_INPUT);
    extracted(ai.get(), 3, &err);
    EXPECT_EQ(err, XERR_CORRUPT_INPUT);
    EXPECT_EQ(extracted(ai.get(), 4), mwText);
    extracted(ai.get(), 5, &err);
    EXPECT_EQ(err, XERR_DECRUNCHING);
}

namespace {
// One data fork packed by compress -b14 comes out as it went in.
void expectLzwComesBack(const std::string& data)
{
    TempFolder tmp;
    // The archive is a named string because extraction still reads from it after the listing.
    SitFile f{"packed", data, "", 2};
    const std::string archive = SitBuilder(tmp).file(f).bytes();
    Info ai;
    ASSERT_EQ(listMemory(ai.get(), archive), 0);
    std::string out;
    ASSERT_EQ(extractToMemory(ai.get(), 1, out, data.size()), 0);
    EXPECT_TRUE(out == data);
}
}  // namespace

TEST(StuffItClassic, LongLzwStringsFromOneByteRepeated)
{
    // 40 MB of one byte grows strings past 8,000 bytes before the dictionary fills.
    expectLzwComesBack(std::string(40 << 20, 'Q'));
}

TEST(StuffItClassic, LzwAcrossWidthsAndClearsAsCompressWroteIt)
{
    // Text fills the dictionary through every width; the random bytes after
    // it make compress clear it, and the text after them builds it anew.
    std::string data = textOf(1 << 20, 3);
    // Fills up to 1.5 MiB, half a MiB of random bytes. The shift and the cast keep bits 23 to 30,
    // which vary better than the low ones.
    for (uint32_t x = 7; data.size() < (3u << 20) / 2; x = x * 1103515245u + 12345u)
        data += char(x >> 23);
    expectLzwComesBack(data + textOf(1 << 20, 4));
}

TEST(StuffItClassic, TheClassicFixturesList)
{
    const std::string dir = halcyon::test::fixturesDir() + "/stuffit";
    const std::string path = dir + "/testfile.stuffit45_dlx.mac9.sit";
    // Reading the file first makes a missing fixture fail with its path instead of a less telling
    // library error.
    ASSERT_FALSE(readFile(path).empty()) << path;
    Info ai;
    ASSERT_EQ(xadGetInfo(testBase(), ai.get(), XTAG_IN_FILE_NAME, path.c_str(), XTAG_END), 0);
    EXPECT_EQ(ai->client->identifier, 5033u);
    EXPECT_FALSE(ai->flags & XAIF_LIST_ERROR);
    std::vector<std::string> names = entryNames(ai.get());
    EXPECT_GE(names.size(), 6u);
    const std::string password = dir + "/testfile.stuffit45_dlx.mac9.password.sit";
    xadFreeInfo(testBase(), ai.get());
    ASSERT_EQ(xadGetInfo(testBase(), ai.get(), XTAG_IN_FILE_NAME, password.c_str(), XTAG_END), 0);
    EXPECT_TRUE(ai->flags & XAIF_ENCRYPTED);
    for (const xadFileInfo* fi = ai->fileInfo; fi; fi = fi->next) {
        // Folders have no fork to decrypt, so just the files are expected to carry the flag and to
        // refuse extraction. The listing itself works without a password.
        if (fi->flags & XFIF_DIRECTORY)
            continue;
        EXPECT_TRUE(fi->flags & XFIF_ENCRYPTED) << fi->fileName;
        std::string out;
        EXPECT_EQ(extractToMemory(ai.get(), fi->entryNumber, out, 1 << 20), XERR_UNSUPPORTED) << fi->fileName;
    }
}
