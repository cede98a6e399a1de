// Damaged and lying archives read as other tools read them: a bad header in the middle is
// passed over to the next good one, a compressed stream hands out everything before its
// damage, a broken pax record keeps its entry, and what follows the end blocks is looked at
// only so far. Every entry left out is named.

#include "TarTestUtil.h"

#include <bzlib.h>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <utility>
#include <zlib.h>

using namespace tartest;

namespace {

std::string entry(const std::string& name, const std::string& data)
{
    return rawHeader(name, '0', octalSize(data.size())) + blockPadded(data);
}

const std::string kEnd(1024, '\0');

// A header as an old (version 7) tar writes it: no magic, and the type NUL.
std::string v7Header(const std::string& name, uint64_t size)
{
    std::string h = rawHeader(name, '\0', octalSize(size));
    std::memset(h.data() + 257, 0, 8);
    return withChecksum(std::move(h));
}

std::string gzipped(const std::string& data)
{
    uLongf size = compressBound(uLong(data.size())) + 64;
    std::string out(size, '\0');
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// blockSize in units of 100 kB, as bzip2's -1 to -9.
std::string bzipped(const std::string& data, int blockSize = 9)
{
    unsigned int size = unsigned(data.size() + data.size() / 100 + 1024);
    std::string out(size, '\0');
    BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()), unsigned(data.size()), blockSize, 0, 30);
    out.resize(size);
    return out;
}

std::string unixCompressed(const TempFolder& tmp, const std::string& data)
{
    writeFile(tmp.file("to-compress"), data);
    const CommandResult made = runCommand({"sh", "-c", "compress -c to-compress > compressed.Z"}, tmp.path());
    EXPECT_EQ(made.status, 0) << made.output;
    return readFile(tmp.file("compressed.Z"));
}

// Entries of text, which the compressors code so that damage breaks the stream.
std::string textEntries(int count)
{
    std::string archive;
    for (int i = 0; i < count; ++i) {
        std::string text;
        for (int word = 0; text.size() < 3000; ++word)
            text += "entry " + std::to_string(i) + " word " + std::to_string(word * 7919 % 1013) + "\n";
        archive += entry("f" + std::to_string(100 + i) + ".txt", text);
    }
    return archive + kEnd;
}

std::vector<std::string> peerNames(const std::string& peer, const std::string& archive)
{
    std::vector<std::string> names;
    const std::string out = runCommand({"sh", "-c", peer + " -tf '" + archive + "' 2>/dev/null"}).output;
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        names.push_back(out.substr(at, end - at));
    return names;
}

std::vector<std::string> gnuTarNames(const std::string& archive) { return peerNames("tar", archive); }

struct Read {
    std::vector<std::string> names;
    bool headerSeen = false;
    int64_t damaged = 0;
    std::vector<std::string> damagedNames;
    int error = 0;
};

Read readAll(const std::string& archive, int kind)
{
    Read read;
    _tar* t = tar_new(archive.c_str(), kind);
    EXPECT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
    errno = 0;
    while (tar_header_read(t))
        read.names.push_back(tar_header_get_pathname(t));
    read.error = t->read_result < 0 ? errno : 0;
    read.headerSeen = t->header_seen;
    read.damaged = t->damaged_entries;
    read.damagedNames = t->damaged_names;
    tar_free(t);
    return read;
}

}  // namespace

TEST(Damage, AHeaderThatFailsItsChecksIsPassedOverToTheNextGoodOne)
{
    TempFolder tmp;
    std::string archive;
    for (int i = 1; i <= 7; ++i) {
        std::string e = entry("file" + std::to_string(i) + ".txt", std::string(700, char('a' + i)));
        if (i == 4)
            e[0] = 'F';  // the checksum no longer fits
        archive += e;
    }
    writeFile(tmp.file("bad.tar"), archive + kEnd);
    const Read read = readAll(tmp.file("bad.tar"), TAR_FILTER_PLAIN);
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(read.names, gnuTarNames(tmp.file("bad.tar")));
    EXPECT_EQ(read.names.size(), 6u);
    EXPECT_EQ(read.damaged, 1);
    EXPECT_EQ(read.damagedNames, std::vector<std::string>{"File4.txt"});
    const std::string dest = tmp.file("dest");
    EXPECT_TRUE(extractAll(tmp.file("bad.tar"), TAR_FILTER_PLAIN, dest).empty());
    EXPECT_EQ(readFile(dest + "/file7.txt"), std::string(700, 'h'));

    // Damage in the first header too: the search starts there, as GNU tar's does.
    archive[0] = 'X';
    writeFile(tmp.file("first.tar"), archive + kEnd);
    keepAsSeed("bad-first-header.tar", archive + kEnd);
    const Read first = readAll(tmp.file("first.tar"), TAR_FILTER_PLAIN);
    EXPECT_EQ(first.error, 0);
    EXPECT_EQ(first.names, gnuTarNames(tmp.file("first.tar")));
    EXPECT_EQ(first.names.size(), 5u);
    EXPECT_EQ(first.damagedNames, (std::vector<std::string>{"Xile1.txt", "File4.txt"}));

    // A rewrite never commits a copy that would leave the damaged entry out.
    _tar* t = tar_new(tmp.file("bad.tar").c_str(), TAR_FILTER_PLAIN);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_DELETE, TAR_OPT_LONG_NAMES));
    const char* name = "file1.txt";
    EXPECT_EQ(tar_delete_files(t, &name, 1), 0);
    tar_set_cancel(t, 1);
    tar_free(t);
    archive[0] = 'f';
    EXPECT_EQ(readFile(tmp.file("bad.tar")), archive + kEnd);
}

TEST(Damage, ACompressedStreamHandsOutEverythingBeforeItsDamage)
{
    TempFolder tmp;
    // Some 400 kB: several bzip2 blocks of 100 kB, so that damage can come after whole ones.
    constexpr int kEntries = 120;
    const std::string plain = textEntries(kEntries);
    const std::string gz = gzipped(plain);
    const std::string bz = bzipped(plain, 1);
    const std::string z = unixCompressed(tmp, plain);
    auto flipped = [](std::string bytes, double at) {
        bytes[std::size_t(double(bytes.size()) * at)] ^= char(0xFF);
        return bytes;
    };
    std::string badCrc = gz;
    badCrc[badCrc.size() - 8] ^= 0x5A;
    struct Case {
        const char* what;
        int kind;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"gzip: a wrong checksum at the end", TAR_FILTER_GZIP, badCrc},
        {"gzip: damage in the middle", TAR_FILTER_GZIP, flipped(gz, 0.45)},
        {"gzip: cut in the middle", TAR_FILTER_GZIP, gz.substr(0, gz.size() / 2)},
        {"bzip2: damage in a later block", TAR_FILTER_BZIP, flipped(bz, 0.7)},
        {"bzip2: cut in a later block", TAR_FILTER_BZIP, bz.substr(0, bz.size() * 6 / 10)},
        {".Z: cut in the middle", TAR_FILTER_LZW, z.substr(0, z.size() / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = tmp.file(std::string("a") + extension(c.kind));
        writeFile(archive, c.bytes);
        const Read read = readAll(archive, c.kind);
        // Every entry the peers list is listed, and some came before the damage.
        for (const char* peer : {"tar", "bsdtar"}) {
            const std::vector<std::string> theirs = peerNames(peer, archive);
            EXPECT_GE(theirs.size(), 10u) << peer;
            ASSERT_GE(read.names.size(), theirs.size()) << peer;
            EXPECT_EQ(std::vector<std::string>(read.names.begin(), read.names.begin() + long(theirs.size())), theirs)
                << peer;
        }
        // The entries before the damage come out whole.
        const std::vector<std::string> theirs = gnuTarNames(archive);
        const std::string dest = tmp.file("dest");
        runCommand({"rm", "-rf", dest});
        extractAll(archive, c.kind, dest);
        for (std::size_t i = 0; i + 1 < theirs.size(); ++i) {
            const std::size_t at = plain.find(theirs[i]);
            const std::size_t size = std::strtoull(plain.substr(at + 124, 12).c_str(), nullptr, 8);
            EXPECT_EQ(readFile(dest + "/" + theirs[i]), plain.substr(at + 512, size)) << theirs[i];
        }
        // The listing meets the damage, or reading on past the end blocks does.
        _tar* t = tar_new(archive.c_str(), c.kind);
        ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
        while (tar_header_read(t)) {
        }
        errno = 0;
        if (t->read_result == 0) {
            EXPECT_EQ(tar_read_to_end(t, int64_t(1) << 20), 0);
        }
        EXPECT_NE(t->read_result == 0 ? errno : read.error, 0);
        tar_free(t);
        // Only damage at the very end leaves every entry.
        EXPECT_EQ(read.names.size() == std::size_t(kEntries), c.bytes == badCrc);
    }
}

TEST(Damage, APaxRecordWhoseLengthLiesKeepsItsEntry)
{
    TempFolder tmp;
    const std::string records = paxRecord("mtime", "1234567890") + "30 path=ok-long-name.txt\n";
    const std::string archive = rawHeader("PaxHeaders/ok.txt", 'x', octalSize(records.size())) + blockPadded(records)
        + entry("ok.txt", "fine\n") + entry("next.txt", "next\n") + kEnd;
    writeFile(tmp.file("pax.tar"), archive);
    const Read read = readAll(tmp.file("pax.tar"), TAR_FILTER_PLAIN);
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(read.names, gnuTarNames(tmp.file("pax.tar")));
    EXPECT_EQ(read.names, (std::vector<std::string>{"ok.txt", "next.txt"}));
    _tar* t = tar_new(tmp.file("pax.tar").c_str(), TAR_FILTER_PLAIN);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
    ASSERT_TRUE(tar_header_read(t));
    EXPECT_EQ(tar_header_get_mtime(t), 1234567890);  // the good record before the broken one counts
    tar_free(t);
}

// Sizes that no archive could hold: a header giving one is damaged and passed over, a pax size
// giving one is passed over for the header's own; neither is counted in blocks past 64 bits.
TEST(Damage, ASizeNoArchiveCouldHoldIsNeverCountedInBlocks)
{
    TempFolder tmp;
    auto base256 = [](uint64_t value) {
        std::string field(12, '\0');
        for (int i = 11; i > 0; --i, value >>= 8)
            field[std::size_t(i)] = char(value & 0xFF);
        field[0] = char(0x80);
        return field;
    };
    for (uint64_t size : {uint64_t(INT64_MAX), (uint64_t(1) << 62) + 1}) {
        SCOPED_TRACE(size);
        const std::string archive = rawHeader("huge.bin", '0', base256(size)) + blockPadded("abc") + entry("after.txt", "after") + kEnd;
        writeFile(tmp.file("huge.tar"), archive);
        keepAsSeed("huge-size-" + std::to_string(size) + ".tar", archive);
        const Read read = readAll(tmp.file("huge.tar"), TAR_FILTER_PLAIN);
        EXPECT_EQ(read.error, 0);
        EXPECT_EQ(read.names, std::vector<std::string>{"after.txt"});
        EXPECT_EQ(read.damagedNames, std::vector<std::string>{"huge.bin"});
    }
    for (const char* size : {"99999999999999999999", "9223372036854775000", "4611686018427387905", "-5"}) {
        SCOPED_TRACE(size);
        const std::string records = paxRecord("size", size);
        const std::string archive = rawHeader("PaxHeaders/a.txt", 'x', octalSize(records.size())) + blockPadded(records)
            + entry("a.txt", "abcde") + entry("after.txt", "after") + kEnd;
        writeFile(tmp.file("pax.tar"), archive);
        EXPECT_EQ(engineListing(tmp.file("pax.tar"), TAR_FILTER_PLAIN), (std::vector<std::string>{"a.txt|0|644|5|", "after.txt|0|644|5|"}));
        const std::string dest = tmp.file("dest");
        EXPECT_EQ(extractAll(tmp.file("pax.tar"), TAR_FILTER_PLAIN, dest), std::vector<std::string>{});
        EXPECT_EQ(readFile(dest + "/a.txt"), "abcde");
    }
}

TEST(Damage, WhatFollowsTheEndBlocksIsLookedAtOnlySoFar)
{
    TempFolder tmp;
    // ok.txt, the end blocks, then a gigabyte of zeros in bzip2 streams of 64 MiB each.
    const std::string zeros = bzipped(std::string(std::size_t(64) << 20, '\0'));
    std::string tail;
    for (int i = 0; i < 16; ++i)
        tail += zeros;
    const std::string archive = tmp.file("tail.tar.bz2");
    writeFile(archive, bzipped(entry("ok.txt", "hello\n") + kEnd) + tail);
    _tar* t = tar_new(archive.c_str(), TAR_FILTER_BZIP);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
    ASSERT_TRUE(tar_header_read(t));
    EXPECT_STREQ(tar_header_get_pathname(t), "ok.txt");
    EXPECT_FALSE(tar_header_read(t));
    EXPECT_EQ(t->read_result, 0);
    bool reachedEnd = true;
    const int64_t before = tar_stream_position(t);
    EXPECT_EQ(tar_read_to_end(t, int64_t(1) << 20, &reachedEnd), 1);
    EXPECT_FALSE(reachedEnd);
    EXPECT_EQ(tar_stream_position(t) - before, int64_t(1) << 20);
    tar_free(t);
}

TEST(Damage, OddEntriesAndOverlongRecordsReadAsThePeersReadThem)
{
    TempFolder tmp;
    const std::string inner = v7Header("inside.txt", 6) + blockPadded("hello\n");
    const std::string overlong(std::size_t(3) << 19, 'n');  // 1.5 MiB
    const std::string bigRecord = paxRecord("comment", overlong);
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> names;
        std::vector<std::string> damaged;
        const char* peer;  // the peer whose listing ours matches, if any
    };
    const std::vector<Case> cases = {
        // bsdtar reads the block after a folder as the next header; GNU tar extracts it too.
        {"a v7 folder with a size, a header after it", v7Header("dir/", inner.size()) + inner + entry("after.txt", "a\n") + kEnd,
         {"dir/", "inside.txt", "after.txt"}, {}, "bsdtar"},
        {"a v7 folder with a size, data after it", v7Header("dir/", 1024) + std::string(1024, '\x01') + entry("after.txt", "a\n") + kEnd,
         {"dir/", "after.txt"}, {""}, nullptr},
        {"a folder of type 5 with a size", rawHeader("dir/", '5', octalSize(inner.size())) + inner + entry("after.txt", "a\n") + kEnd,
         {"dir/", "inside.txt", "after.txt"}, {}, "bsdtar"},
        // A Solaris access list adds to its entry; a volume label is no entry.
        {"a Solaris access list", rawHeader("after.txt", 'A', octalSize(20)) + blockPadded("user::rw-,group::r--")
             + entry("after.txt", "a\n") + kEnd, {"after.txt"}, {}, "bsdtar"},
        {"a GNU volume label", rawHeader("label", 'V', octalSize(0)) + entry("after.txt", "a\n") + kEnd, {"after.txt"}, {}, "bsdtar"},
        {"a GNU long name over 1 MiB", rawHeader("././@LongLink", 'L', octalSize(overlong.size())) + blockPadded(overlong)
             + entry("nnnn", "long\n") + entry("after.txt", "a\n") + kEnd, {"after.txt"}, {"nnnn"}, nullptr},
        {"a pax record over 1 MiB", rawHeader("PaxHeaders/big", 'x', octalSize(bigRecord.size()))
             + blockPadded(bigRecord) + entry("big.txt", "big\n") + entry("after.txt", "a\n") + kEnd,
         {"after.txt"}, {"big.txt"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(tmp.file("odd.tar"), c.bytes);
        keepAsSeed(std::string("odd-") + std::to_string(&c - cases.data()) + ".tar", c.bytes);
        const Read read = readAll(tmp.file("odd.tar"), TAR_FILTER_PLAIN);
        EXPECT_EQ(read.error, 0);
        EXPECT_EQ(read.names, c.names);
        EXPECT_EQ(read.damagedNames, c.damaged);
        if (c.peer) {
            EXPECT_EQ(read.names, peerNames(c.peer, tmp.file("odd.tar")));
        }
        // What every peer extracts after the odd entry comes out whole.
        const std::string dest = tmp.file("dest");
        runCommand({"rm", "-rf", dest});
        extractAll(tmp.file("odd.tar"), TAR_FILTER_PLAIN, dest);
        EXPECT_EQ(readFile(dest + "/after.txt"), "a\n");
    }
    // Nothing but data that is no header: no tar archive at all.
    writeFile(tmp.file("none.tar"), std::string(20 * 512, '\x01'));
    const Read none = readAll(tmp.file("none.tar"), TAR_FILTER_PLAIN);
    EXPECT_TRUE(none.names.empty());
    EXPECT_FALSE(none.headerSeen);
}

TEST(Damage, AStreamsCheckTellsHowMuchOfWhatWasHandedOutIsProvenWhole)
{
    TempFolder tmp;
    const std::string first = entry("one.txt", std::string(3000, 'o'));
    const std::string second = textEntries(10);
    // Two gzip members; the second's checksum is wrong.
    std::string tail = gzipped(second);
    tail[tail.size() - 8] ^= 0x5A;
    const std::string archive = tmp.file("two.tar.gz");
    writeFile(archive, gzipped(first) + tail);
    _tar* t = tar_new(archive.c_str(), TAR_FILTER_GZIP);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
    int entries = 0;
    while (tar_header_read(t))
        ++entries;
    EXPECT_EQ(entries, 11);
    errno = 0;
    EXPECT_EQ(tar_read_to_end(t, int64_t(1) << 20), 0);
    EXPECT_NE(errno, EINVAL);
    // Every byte of the second member was handed out, none of it proven.
    EXPECT_EQ(tar_checked_position(t), int64_t(first.size()));
    tar_free(t);

    // A stream cut short is not damaged: what came out of it is what the whole would give.
    const std::string whole = gzipped(first) + gzipped(second);
    writeFile(archive, whole.substr(0, whole.size() - 3));
    t = tar_new(archive.c_str(), TAR_FILTER_GZIP);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
    while (tar_header_read(t)) {
    }
    EXPECT_EQ(tar_read_to_end(t, int64_t(1) << 20), 0);
    EXPECT_EQ(tar_checked_position(t), int64_t(first.size() + second.size()));
    tar_free(t);

    // A sound stream is proven to its end.
    writeFile(archive, gzipped(first + kEnd));
    t = tar_new(archive.c_str(), TAR_FILTER_GZIP);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
    while (tar_header_read(t)) {
    }
    EXPECT_EQ(tar_read_to_end(t, int64_t(1) << 20), 1);
    EXPECT_EQ(tar_checked_position(t), int64_t(first.size() + kEnd.size()));
    tar_free(t);
}

namespace {

// A raw disk image: a boot record, then blocks of a file system's own data with a tar archive of
// two files `at` bytes in, where the file system happens to hold one.
std::string diskImage(std::size_t at, std::size_t size)
{
    std::string image = sampleBytes(size, 7, false);
    const std::string boot = "\xEB\x3C\x90MSWIN4.1";
    image.replace(0, boot.size(), boot);
    image[510] = '\x55';
    image[511] = '\xAA';
    const std::string inner = entry("a.txt", "alpha\n") + entry("b.txt", "beta\n") + kEnd;
    image.replace(at, inner.size(), inner);
    return image;
}

}  // namespace

// Data that does not begin with a header is searched for one only so far: a disk image holding
// a tar archive in its file system is no tar archive, as bsdtar refuses it and GNU tar says
// ("This does not look like a tar archive", exit 2). Within the search a damaged first header is
// passed over, and how much was passed over is told.
TEST(Damage, DataThatDoesNotBeginAsATarArchiveIsSearchedOnlySoFar)
{
    TempFolder tmp;
    const std::string near = diskImage(64 << 10, 256 << 10);
    const std::string far = diskImage(std::size_t(3) << 19, std::size_t(4) << 20);
    writeFile(tmp.file("near.img"), near);
    keepAsSeed("image-with-tar-inside.img", near);
    // For the extraction target, whose first byte picks the filter and the reading: gzip, and
    // plain with no search past the first block.
    keepAsSeed("x-gzip-image-with-tar-inside", '\x01' + gzipped(near));
    keepAsSeed("x-no-search-image-with-tar-inside", '\x04' + near);
    const CommandResult gnu = runCommand({"tar", "-tf", tmp.file("near.img")});
    EXPECT_EQ(gnu.status, 2);
    EXPECT_NE(gnu.output.find("This does not look like a tar archive"), std::string::npos) << gnu.output;
    EXPECT_NE(runCommand({"bsdtar", "-tf", tmp.file("near.img")}).status, 0);
    struct Case {
        const char* what;
        const std::string& image;
        int kind;
        int64_t limit;  // -1: the default
        std::vector<std::string> names;
        int64_t skipped;
    };
    const std::vector<Case> cases = {
        {"a header within the search", near, TAR_FILTER_PLAIN, -1, {"a.txt", "b.txt"}, 64 << 10},
        {"no search", near, TAR_FILTER_PLAIN, 0, {}, 512},
        {"a header past the search", far, TAR_FILTER_PLAIN, -1, {}, (int64_t(1) << 20) + 512},
        {"gzip, a header past the search", far, TAR_FILTER_GZIP, -1, {}, (int64_t(1) << 20) + 512},
        {"bzip2, no search", far, TAR_FILTER_BZIP, 0, {}, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tmp.file("image");
        writeFile(path, c.kind == TAR_FILTER_GZIP ? gzipped(c.image) : c.kind == TAR_FILTER_BZIP ? bzipped(c.image) : c.image);
        _tar* t = tar_new(path.c_str(), c.kind);
        ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
        if (c.limit >= 0)
            tar_set_lead_search(t, c.limit);
        std::vector<std::string> names;
        errno = 0;
        while (tar_header_read(t))
            names.push_back(tar_header_get_pathname(t));
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(t->lead_start, 0);
        EXPECT_EQ(t->lead_skipped, c.skipped);
        EXPECT_EQ(t->header_seen, !c.names.empty());
        if (c.names.empty()) {
            EXPECT_EQ(t->read_result, -1);
            EXPECT_EQ(errno, EINVAL);
            // The stream was decoded no further than the search went.
            EXPECT_LT(tar_stream_position(t), c.skipped + (int64_t(1) << 20));
        }
        tar_free(t);
    }
}

// Every entry of a stretch passed over in search of the next good header is named, not only the
// first: two damaged entries in a row are two names, where GNU tar lists the same good entries.
TEST(Damage, EveryEntryOfAStretchPassedOverIsNamed)
{
    TempFolder tmp;
    auto damaged = [](const std::string& name, const std::string& data) {
        std::string e = entry(name, data);
        e[0] = char(std::toupper(static_cast<unsigned char>(e[0])));  // the checksum no longer fits
        return e;
    };
    const std::string archive = entry("one.txt", "one\n") + damaged("two.txt", std::string(700, 't'))
                                + damaged("three.txt", std::string(1500, 'h')) + entry("four.txt", "four\n") + kEnd;
    writeFile(tmp.file("stretch.tar"), archive);
    keepAsSeed("stretch-of-two-damaged.tar", archive);
    const Read read = readAll(tmp.file("stretch.tar"), TAR_FILTER_PLAIN);
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(read.names, gnuTarNames(tmp.file("stretch.tar")));
    EXPECT_EQ(read.names, (std::vector<std::string>{"one.txt", "four.txt"}));
    EXPECT_EQ(read.damagedNames, (std::vector<std::string>{"Two.txt", "Three.txt"}));
    EXPECT_EQ(read.damaged, 2);
}
