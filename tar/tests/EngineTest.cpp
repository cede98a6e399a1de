// The handle, header fields, appending and extracting, checked on the bytes themselves.

#include "TarInternal.h"
#include "PlainHeaderReader.h"
#include "TarTestUtil.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace tartest;

namespace {

// Keeps all n bytes, NULs and blanks included, so a header field can be compared in its full
// width. Building a string from the pointer alone would stop at the first NUL, and would run on
// into the next field where there is none.
std::string field(const char* f, std::size_t n) { return std::string(f, n); }

// The progress callback is a bare function that gets only the handle and a byte count, so what it
// records has to live outside the test. Whoever reads this clears it first, since reports pile up
// across operations.
std::vector<int64_t> g_progress;
void recordProgress(_tar*, int64_t done) { g_progress.push_back(done); }

}  // namespace

// One handle goes through a row of failed resets and then a good one, which shows that a refusal
// leaves nothing behind that spoils later use. The order matters: the file is missing for the
// first read, then made empty, so the create that must keep existing files is refused, and the
// last reset reads that same empty file.
TEST(Handle, RefusesBadKindsAndModesAndRecovers)
{
    TempFolder tmp;
    errno = 0;
    EXPECT_EQ(tar_new(tmp.file("a").c_str(), 4), nullptr);
    EXPECT_EQ(errno, EINVAL);
    _tar* t = tar_new(tmp.file("a").c_str(), TAR_FILTER_PLAIN);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(tar_reset(t, 0, 0), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(tar_reset(t, 6, 0), 0);
    EXPECT_EQ(tar_reset(t, TAR_MODE_READ, 0), 0) << "missing file";
    // After a refused reset the handle holds no mode at all, rather than the one that was asked
    // for or an earlier one.
    EXPECT_EQ(t->mode, -1);
    writeFile(tmp.file("a"), "");
    EXPECT_EQ(tar_reset(t, TAR_MODE_CREATE, TAR_OPT_KEEP_EXISTING), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(tar_reset(t, TAR_MODE_READ, 0), 1) << "not poisoned by failed resets";
    EXPECT_EQ(tar_header_read(t), 0);
    EXPECT_EQ(t->read_result, 0) << "an empty file is an empty archive";
    // A longer folder name is cut to 768 characters, not refused: 1000 go in and 768 stay.
    tar_set_tmpdir(t, std::string(1000, 'd').c_str());
    EXPECT_EQ(t->tmpdir.size(), 768u);
    tar_free(t);

    t = tar_new(tmp.file("z").c_str(), TAR_FILTER_LZW);
    // A level of 20 is out of range for this filter and ends up as 16 instead of making the reset
    // fail.
    tar_set_filter_compression(t, 20);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_CREATE, TAR_OPT_LONG_NAMES));
    EXPECT_EQ(tar_get_filter_compression(t), 16);
    tar_free(t);
}

// The mask is set to 077 for the whole process, so it is put back at the end for the tests that
// follow. Under it a plain archive loses its group and other bits and comes out as 0600, while
// each of the three compressed kinds still ends up as 0644. The archives hold nothing but their
// end, so each listing must be empty.
TEST(Handle, NewCompressedArchivesGet0644WhateverTheMask)
{
    TempFolder tmp;
    const mode_t old = ::umask(077);
    for (int kind : {TAR_FILTER_PLAIN, TAR_FILTER_GZIP, TAR_FILTER_BZIP, TAR_FILTER_LZW}) {
        const std::string path = tmp.file(std::string("new") + extension(kind));
        _tar* t = tar_new(path.c_str(), kind);
        ASSERT_TRUE(tar_reset(t, TAR_MODE_CREATE, TAR_OPT_LONG_NAMES));
        EXPECT_TRUE(tar_append_eof(t));
        tar_free(t);
        struct stat st{};
        ::stat(path.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, kind == TAR_FILTER_PLAIN ? 0600u : 0644u) << kind;
        EXPECT_EQ(engineListing(path, kind), std::vector<std::string>{});
    }
    ::umask(old);
}

TEST(Handle, ProgressEveryStepAndCancelFromAnotherThread)
{
    TempFolder tmp;
    // 1024000 bytes are exactly five steps of 204800, so the last report falls on the end of the
    // entry and the expected list has no odd remainder.
    writeFile(tmp.file("data"), sampleBytes(1024000, 1, false));
    ASSERT_TRUE(createArchive(tmp.file("a.tar"), TAR_FILTER_PLAIN, {{tmp.file("data"), "data"}}));
    _tar* t = tar_new(tmp.file("a.tar").c_str(), TAR_FILTER_PLAIN);
    tar_set_callbackfunc(t, recordProgress);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
    ASSERT_TRUE(tar_header_read(t));
    // Whatever was reported while the header was read is dropped here, so that the list below
    // holds the extraction's reports alone.
    g_progress.clear();
    EXPECT_EQ(tar_extract_to_file(t, tmp.file("out").c_str()), 0);
    EXPECT_EQ(g_progress, (std::vector<int64_t>{204800, 409600, 614400, 819200, 1024000}));
    tar_free(t);

    // A big entry extracted on one thread, cancelled from another.
    const std::string big = tmp.file("big");
    writeFile(big, std::string(64 << 20, 'b'));
    ASSERT_TRUE(createArchive(tmp.file("b.tar.gz"), TAR_FILTER_GZIP, {{big, "big"}}, 1));
    t = tar_new(tmp.file("b.tar.gz").c_str(), TAR_FILTER_GZIP);
    // The worker thread stores the count and this thread polls it, hence the atomic.
    std::atomic<int64_t> seen{0};
    // A lambda can become a plain function pointer only if it captures nothing. The local counter
    // is therefore reached through a static pointer, which needs no capture; it must be set before
    // the callback can run.
    static std::atomic<int64_t>* s_seen;
    s_seen = &seen;
    tar_set_callbackfunc(t, [](_tar*, int64_t done) { s_seen->store(done); });
    ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
    ASSERT_TRUE(tar_header_read(t));
    // Starts at a value that is neither of the answers the call gives elsewhere here (-1, 0 and
    // 1), so a worker that never stored its result would be noticed. It is read only after the
    // join, which also makes the plain int safe to share.
    int result = -2;
    std::thread worker([&] { result = tar_extract_to_file(t, tmp.file("bigout").c_str()); });
    // Waiting for two steps makes sure that the extraction is under way when the cancel comes. The
    // entry is 64 MiB, so plenty is left to write at that point.
    while (seen.load() < 2 * TAR_DEFAULT_STEP)
        std::this_thread::yield();
    tar_set_cancel(t, 1);
    worker.join();
    EXPECT_EQ(result, 0);
    struct stat st{};
    ::stat(tmp.file("bigout").c_str(), &st);
    // The cancelled call answered 0, as a finished one does, so only the size of the file tells
    // that it was cut short.
    EXPECT_LT(st.st_size, 64 << 20);
    tar_free(t);
}

// Each setter is checked by the raw bytes it leaves in the header. Numbers go through three forms
// as they grow: octal with blanks in front and a closing blank, octal over the wider field, and
// binary with the top bit of the first byte set.
TEST(Header, FieldsAsWritten)
{
    TempFolder tmp;
    _tar* t = tar_new(tmp.file("h.tar").c_str(), TAR_FILTER_PLAIN);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_CREATE, 0));
    struct stat st{};
    st.st_mode = S_IFREG | 0644;
    st.st_uid = 501;
    st.st_gid = 20;
    st.st_size = 1000;
    tar_header_new(t);
    // The type comes from the stat data, so this goes before the path is set: the path setter
    // needs to know whether the entry is a folder to add its "/".
    tar_header_set_from_stat(t, &st);
    tar_header_set_path(t, "file.txt");
    tar_header_finish(t);
    // 1000 is 1750 in octal, right-aligned in 11 columns with a blank after it and no NUL. The
    // 8-byte fields below have six columns, a blank and a NUL: 501 is 765, and 20 is 24.
    EXPECT_EQ(field(t->header.size, 12), "       1750 ");
    EXPECT_EQ(field(t->header.uid, 8), std::string("   765 \0", 8));
    EXPECT_EQ(field(t->header.gid, 8), std::string("    24 \0", 8));
    EXPECT_EQ(field(t->header.mode, 8), std::string("100644 \0", 8));
    // The literal is split because "\000" in one piece would be read as a single octal escape,
    // giving one NUL instead of a NUL and two zeros.
    EXPECT_EQ(field(t->header.magic, 8), std::string("ustar\0" "00", 8));
    EXPECT_TRUE(tar_header_crc_ok(&t->header));

    // Beyond octal columns: the whole field, then base-256.
    tar_header_set_user(t, 300000);
    tar_header_set_group(t, 5000000);
    // Eleven octal digits end just below 8 GiB, so 10 GiB has to go into the binary form. The
    // group above is past 2097151, the most that seven octal digits hold, and goes the same way.
    tar_header_set_size(t, int64_t(10) << 30);
    tar_header_set_mtime(t, -1);
    // 300000 is 1111740 in octal: seven digits, one more than the usual six columns, so the blank
    // is given up and only the NUL remains.
    EXPECT_EQ(field(t->header.uid, 8), std::string("1111740\0", 8));
    EXPECT_EQ((unsigned char)t->header.gid[0], 0x80);
    EXPECT_EQ((unsigned char)t->header.size[0], 0x80);
    // A negative number has no octal form. It is stored in two's complement, so -1 starts with
    // 0xFF where a positive binary number starts with 0x80.
    EXPECT_EQ((unsigned char)t->header.mtime[0], 0xFF);
    EXPECT_EQ(tar_header_get_gid(t), 5000000);
    EXPECT_EQ(tar_header_get_size(t), int64_t(10) << 30);
    EXPECT_EQ(tar_header_get_mtime(t), -1);

    // Folders get their "/", cut at 99 characters.
    tar_header_new(t);
    st.st_mode = S_IFDIR | 0755;
    tar_header_set_from_stat(t, &st);
    tar_header_set_path(t, "docs");
    EXPECT_EQ(std::string(t->header.name), "docs/");
    EXPECT_EQ(field(t->header.mode, 8), std::string(" 40755 \0", 8));
    // The name field has 100 bytes. With 99 characters and the closing NUL it is full, so the "/"
    // is left off rather than a character of the name.
    tar_header_set_path(t, std::string(99, 'd').c_str());
    EXPECT_EQ(std::string(t->header.name), std::string(99, 'd'));

    // A folder by its type flag alone.
    tar_header_new(t);
    t->header.typeflag = '5';
    // The mode field gets permission bits only, without the file type that this engine's own
    // headers carry. The folder bit in the answer can therefore come only from the type flag.
    std::memcpy(t->header.mode, "644", 3);
    EXPECT_EQ(tar_header_get_mode(t), unsigned(S_IFDIR | 0644));
    tar_free(t);
}

// The archive is built from items that each need a different layout, then checked by absolute
// offsets, so the order of the list given to createArchive fixes every number below. Adding or
// moving an item shifts them all.
TEST(Header, LongNamesAndTargetsAndWhatWeAppend)
{
    TempFolder tmp;
    // 4 + 146 makes 150 characters, too long for the 100-byte name field, so the entry needs a
    // record of its own for the name. The 2000 characters of the link target need one in the same
    // way, filling four blocks.
    const std::string longName = "top/" + std::string(146, 'n');
    const std::string longTarget(2000, 't');
    ::symlink(longTarget.c_str(), tmp.file("link").c_str());
    writeFile(tmp.file("f0"), "");
    writeFile(tmp.file("f512"), std::string(512, 'x'));
    writeFile(tmp.file("f513"), std::string(513, 'y'));
    ::mkfifo(tmp.file("fifo").c_str(), 0644);
    // The socket is bound only to make a socket file on disk. Tar has no entry type for one, and
    // the listing below shows it stored as type 6, a FIFO, with no data.
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", tmp.file("sock").c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string archive = tmp.file("a.tar");
    ASSERT_TRUE(createArchive(archive, TAR_FILTER_PLAIN,
                              {{tmp.file("f0"), longName}, {tmp.file("link"), "link"}, {tmp.file("f512"), "f512"},
                               {tmp.file("f513"), "f513"}, {tmp.file("f513"), "f513"}, {tmp.file("sock"), "sock"}}));
    ::close(sock);
    const std::string bytes = readFile(archive);
    // 'L' record and its block, the entry; 'K', its 4 blocks, the entry; 1 + 1; 1 + 2 twice;
    // a FIFO for the socket; the end.
    EXPECT_EQ(bytes.size(), 512u * (3 + 6 + 2 + 3 + 3 + 1 + 2));
    EXPECT_EQ(bytes[156], 'L');
    // 226 in octal is 150, the length of the name without a closing NUL.
    EXPECT_EQ(std::string(bytes.data() + 124, 12), "        226 ");
    // Block 0 is the 'L' header and block 1 the long name, so the real header starts at byte 1024.
    // Its name field holds the first 100 characters with no NUL after them.
    EXPECT_EQ(std::string(bytes.data() + 1024, 100), longName.substr(0, 100));
    EXPECT_EQ(bytes[1536 + 156], 'K');
    // The 'K' record takes block 3 and its data blocks 4 to 7, so the link's own header is block
    // 8, at byte 4096. Its link name field, at 157, holds this marker and not the start of the
    // target.
    EXPECT_EQ(std::string(bytes.data() + 4096 + 157), "././@LongLink");
    EXPECT_EQ(bytes.substr(bytes.size() - 1024), std::string(1024, '\0'));
    EXPECT_EQ(engineListing(archive, TAR_FILTER_PLAIN),
              (std::vector<std::string>{longName + "|0|644|0|", "link|2|777|0|" + longTarget, "f512|0|644|512|",
                                        "f513|0|644|513|", "f513|0|644|513|", "sock|6|755|0|"}));
    // The link's header is block 8, f512 takes 9 and 10, and the first f513 has its header in 11,
    // so its data is blocks 12 and 13. The one byte that spills into the second block must be
    // followed by zeros, not by leftovers of a buffer.
    std::string f513 = bytes.substr(512 * 12, 1024);
    EXPECT_EQ(f513.substr(512), "y" + std::string(511, '\0'));
}

// Two names of one file give a whole entry and then a link of size 0 to the first name. An inode
// number seen before is not enough for that: the partner files have a single name each, so all
// three must be stored with their 9 bytes of data, even if the file system hands out the same
// inode again.
TEST(Header, HardLinksOnlyForFilesWithOtherNames)
{
    TempFolder tmp;
    writeFile(tmp.file("one"), "one");
    ::link(tmp.file("one").c_str(), tmp.file("two").c_str());
    const std::string archive = tmp.file("a.tar");
    _tar* t = tar_new(archive.c_str(), TAR_FILTER_PLAIN);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_CREATE, TAR_OPT_LONG_NAMES));
    ASSERT_TRUE(tar_append_file(t, tmp.file("one").c_str(), "one"));
    ASSERT_TRUE(tar_append_file(t, tmp.file("two").c_str(), "two"));
    // A temporary file made, stored and removed again and again may get the same inode.
    for (int i = 0; i < 3; ++i) {
        writeFile(tmp.file("partner"), "partner " + std::to_string(i));
        ASSERT_TRUE(tar_append_file(t, tmp.file("partner").c_str(), ("._p" + std::to_string(i)).c_str()));
        ::unlink(tmp.file("partner").c_str());
    }
    ASSERT_TRUE(tar_append_eof(t));
    tar_free(t);
    EXPECT_EQ(engineListing(archive, TAR_FILTER_PLAIN),
              (std::vector<std::string>{"one|0|644|3|", "two|1|644|0|one", "._p0|0|644|9|", "._p1|0|644|9|", "._p2|0|644|9|"}));
}

// Small archives are put together from one good entry and changed copies of it, then read with
// different options. A case gives the number of entries handed out, the error the reading ends
// with (0 for a clean end) and the number of damaged entries, which is 0 unless stated.
TEST(Header, ZeroBlocksChecksumsAndOptions)
{
    TempFolder tmp;
    writeFile(tmp.file("f"), "data");
    ASSERT_TRUE(createArchive(tmp.file("one.tar"), TAR_FILTER_PLAIN, {{tmp.file("f"), "f"}}));
    // One header block and one data block, without the end blocks, so that copies can be joined in
    // any order.
    const std::string entry = readFile(tmp.file("one.tar")).substr(0, 1024);
    const std::string zero(512, '\0');
    struct Case {
        const char* what;
        std::string bytes;
        int options;
        std::size_t entries;
        int error;
        int64_t damaged = 0;
    };
    std::string badSum = entry;
    // The checksum field starts at byte 148. Changing one of its digits leaves the rest of the
    // header good, so the checksum alone decides.
    badSum[148 + 5] = char(badSum[148 + 5] + 1);
    // A header whose name alone is empty names nothing: a damaged entry (with its data block),
    // not a zero block, so two of them end nothing. A block that fails its checks is a damaged
    // entry too, the first one as well: the blocks after it are searched.
    auto withName = [&](const std::string& name) {
        std::string e = entry;
        tar_header* h = reinterpret_cast<tar_header*>(e.data());
        std::memset(h->name, 0, sizeof h->name);
        std::memcpy(h->name, name.data(), name.size());
        // The sum is taken after the name was changed, so the header passes its checksum and the
        // name alone is what is wrong with it. Six digits and the NUL fit the 8-byte field.
        std::snprintf(h->chksum, sizeof h->chksum, "%06o", tar_header_crc_calc(h));
        return e;
    };
    // The length has to be given, as the literal would otherwise end at its leading NUL and this
    // case would be the same as the one below.
    const std::string nulLed = withName(std::string("\0rest", 5));
    const std::string unnamed = withName("");
    // Number fields left empty, or holding something else.
    auto withNumbers = [&](char fill) {
        std::string e = entry;
        tar_header* h = reinterpret_cast<tar_header*>(e.data());
        std::memset(h->mode, fill, sizeof h->mode);
        std::memset(h->uid, fill, sizeof h->uid);
        std::memset(h->gid, fill, sizeof h->gid);
        std::memset(h->mtime, fill, sizeof h->mtime);
        // Recomputed for the same reason as above: only the number fields may decide whether the
        // header is taken.
        std::snprintf(h->chksum, sizeof h->chksum, "%06o", tar_header_crc_calc(h));
        return e;
    };
    const std::vector<Case> cases = {
        {"one zero block is skipped", zero + entry + zero + zero, 0, 1, 0},
        {"NUL-led names are damaged entries", nulLed + unnamed + entry + zero + zero, 0, 1, 0, 2},
        {"among the others", entry + nulLed + entry + zero + zero, 0, 2, 0, 1},
        {"two end the archive", entry + zero + zero + entry, 0, 1, 0},
        {"unless told to go on", entry + zero + zero + entry, TAR_OPT_IGNORE_ZERO_BLOCKS, 2, 0},
        {"a checksum off by one", badSum + zero + zero, 0, 0, 0, 1},
        {"empty numbers are 0", withNumbers('\0') + zero + zero, 0, 1, 0},
        {"letters are no numbers", withNumbers('x') + zero + zero, 0, 0, 0, 1},
        {"unless checksums are skipped", badSum + zero + zero, TAR_OPT_SKIP_CHECKSUM, 1, 0},
        {"GNU magic is no POSIX version", entry + zero + zero, TAR_OPT_CHECK_VERSION, 0, 0, 1},
        {"but it is ustar", entry + zero + zero, TAR_OPT_REQUIRE_USTAR, 1, 0},
        {"a short block", entry + zero.substr(0, 100), 0, 1, EINVAL},
    };
    for (const Case& c : cases) {
        writeFile(tmp.file("c.tar"), c.bytes);
        _tar* t = tar_new(tmp.file("c.tar").c_str(), TAR_FILTER_PLAIN);
        ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, c.options));
        std::size_t entries = 0;
        errno = 0;
        while (tar_header_read(t))
            ++entries;
        EXPECT_EQ(entries, c.entries) << c.what;
        // errno means something only if the reading ended in an error; after a clean end it may
        // hold anything, so 0 is compared instead.
        EXPECT_EQ(t->read_result < 0 ? errno : 0, c.error) << c.what;
        EXPECT_EQ(t->damaged_entries, c.damaged) << c.what;
        tar_free(t);
    }
}


// The field reader is checked in three ways: against a table of edge cases, against a simple
// byte-wise reader on a million random fields, and, for the checksum, against plain sums over
// whole blocks. The simple readers act as the reference, so a change of the rules has to be made
// in both.
TEST(Header, NumberFieldsAndTheChecksum)
{
    struct Case {
        std::string field;
        bool ok;
        int64_t value;
    };
    const std::string max63 = "0777777777777777777777";  // 2^63 - 1 in 22 columns
    // Blanks may lead, and the digits end at the first byte that is no octal digit: "12 4xxxx" is
    // 012. At least one digit is needed, so "0000008" is 0 while a blank field is refused. With
    // the top bit of the first byte set the rest is binary: a 2 followed by seven zero bytes is 2
    // * 256^7, or 2^57. A width of 28 or more columns is fine as long as the value fits 63 bits.
    const std::vector<Case> cases = {
        {std::string("0000644\0", 8), true, 0644},
        {std::string("000644 \0", 8), true, 0644},
        {std::string("   644 \0", 8), true, 0644},
        {"77777777", true, 077777777},
        {std::string("00000001750\0", 12), true, 01750},
        {"777777777777", true, 0777777777777},
        {std::string("1234\0", 5), true, 01234},
        {std::string("12 4xxxx", 8), true, 012},  // digits end at the first non-digit
        {std::string("0000008\0", 8), true, 0},
        {std::string("       \0", 8), false, 0},
        {std::string("\0\0\0\0\0\0\0\0", 8), false, 0},
        {std::string("x0000644", 8), false, 0},
        {std::string("-0000644", 8), false, 0},
        {std::string("\x80\0\0\0\0\0\x12\x34", 8), true, 0x1234},
        {std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), true, -1},
        {std::string("\x80\0\0\0\x02\0\0\0\0\0\0\0", 12), true, int64_t(1) << 57},
        {std::string("\x80\x80\0\0\0\0\0\0\0\0\0\0", 12), false, 0},  // past 63 bits
        {max63, true, INT64_MAX},
        {"1000000000000000000000", false, 0},  // 2^63
        {"0000000000000000000000000001", true, 1},
        {"00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000001", true, 1},
    };
    for (const Case& c : cases) {
        // The value is looked at only when the field was accepted; the odd start value would show
        // up if the call said yes without storing anything.
        int64_t value = -7;
        const bool ok = tar_field_number(c.field.data(), c.field.size(), &value);
        EXPECT_EQ(ok, c.ok) << c.field;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.field;
        }
    }

    // Random fields of every width, mostly made of digits, blanks and NULs,
    // read as the byte-wise reader reads them.
    std::mt19937_64 random(44);
    // The octal digits stand in twice, which makes them the most frequent, and 8, 9 and x come in
    // as bytes that end a number. The literal is split after "\0" so that the digits behind it do
    // not become part of the escape. Its own closing NUL is left out when a byte is picked.
    const char alphabet[] = "01234567 \0" "01234567" "89x";
    unsigned char field[40];
    for (int round = 0; round < 1000000; ++round) {
        const std::size_t length = 1 + random() % sizeof field;
        for (std::size_t i = 0; i < length; ++i)
            field[i] = static_cast<unsigned char>(random() % 8 == 0 ? random() : alphabet[random() % (sizeof alphabet - 1)]);
        // About one field in sixteen gets the top bit in its first byte, which sends it down the
        // binary path that digits and blanks would seldom reach.
        if (random() % 16 == 0)
            field[0] = static_cast<unsigned char>(0x80 | random());
        int64_t expected = 0;
        int64_t value = 0;
        const bool expectedOk = plainFieldNumber(field, length, &expected);
        // Stops at the first field that differs, which is printed, rather than going on through
        // the remaining rounds.
        ASSERT_EQ(tar_field_number(reinterpret_cast<const char*>(field), length, &value), expectedOk)
            << std::string(reinterpret_cast<const char*>(field), length);
        if (expectedOk) {
            ASSERT_EQ(value, expected) << std::string(reinterpret_cast<const char*>(field), length);
        }
    }

    // The checksum counts bytes as unsigned, whatever the checksum field holds;
    // a sum taken with signed bytes, as old writers took it, is accepted too, and
    // no other.
    unsigned char block[512];
    // Every third block is all 0xFF, where the two sums lie furthest apart. With the checksum
    // field counted as eight blanks, the unsigned sum is 504 * 255 + 256 = 128776, which still
    // fits six octal digits, and the signed one is -504 + 256 = -248.
    for (int round = 0; round < 2000; ++round) {
        for (unsigned char& b : block)
            b = static_cast<unsigned char>(round % 3 == 0 ? 0xFF : random());
        tar_header* h = reinterpret_cast<tar_header*>(block);
        const unsigned sum = plainChecksum(block);
        ASSERT_EQ(tar_header_crc_calc(h), sum);
        std::snprintf(h->chksum, sizeof h->chksum, "%06o", sum);
        EXPECT_TRUE(tar_header_crc_ok(h));
        const int signedSum = plainSignedChecksum(block);
        // The mask keeps a negative sum to six octal digits. -248 becomes 261896, more than any
        // block can add up to, so such a header must be refused; a signed sum of 0 or more is
        // accepted.
        std::snprintf(h->chksum, sizeof h->chksum, "%06o", unsigned(signedSum) & 0777777);
        EXPECT_EQ(tar_header_crc_ok(h), signedSum >= 0);
        // The signed and unsigned sums differ by a multiple of 256, so one more than the signed
        // sum cannot be the unsigned one by chance.
        std::snprintf(h->chksum, sizeof h->chksum, "%06o", unsigned(signedSum + 1) & 0777777);
        EXPECT_FALSE(tar_header_crc_ok(h));
    }
}

TEST(Extract, ParentsLinksAndExistingItems)
{
    TempFolder tmp;
    const std::string src = tmp.file("src");
    ::mkdir(src.c_str(), 0755);
    writeFile(src + "/c.txt", "c");
    ::symlink("c.txt", (src + "/s").c_str());
    ::mkfifo((src + "/p").c_str(), 0600);
    writeFile(src + "/h", "h");
    ::link((src + "/h").c_str(), (src + "/h2").c_str());
    const std::string archive = tmp.file("a.tar");
    ASSERT_TRUE(createArchive(archive, TAR_FILTER_PLAIN,
                              {{src + "/c.txt", "a/b/c.txt"}, {src + "/c.txt", "a/d.txt"}, {src + "/s", "s"},
                               {src + "/p", "p"}, {src + "/h", "h"}, {src + "/h2", "h2"}}));
    const std::string dest = tmp.file("dest");
    ::mkdir(dest.c_str(), 0755);
    // These two files stand where a link and a FIFO are to go, and they fare differently: the link
    // takes the place of the file, while the FIFO is refused and the file stays.
    writeFile(dest + "/s", "a file where the link goes");
    writeFile(dest + "/p", "a file where the FIFO goes");
    _tar* t = tar_new(archive.c_str(), TAR_FILTER_PLAIN);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
    tar_set_destination(t, dest.c_str());
    std::vector<int> results;
    while (tar_header_read(t))
        results.push_back(tar_extract_to_file(t, (dest + "/" + tar_header_get_pathname(t)).c_str()));
    // 1 means that parent folders had to be made. "a/b/c.txt" makes them, "a/d.txt" finds "a"
    // already there and gives 0, and the -1 is the FIFO whose name is taken.
    EXPECT_EQ(results, (std::vector<int>{1, 0, 0, -1, 0, 0}));
    tar_free(t);
    // readlink writes no closing NUL, so the zeroed buffer supplies it.
    char target[64] = {};
    EXPECT_EQ(::readlink((dest + "/s").c_str(), target, sizeof target), 5);
    EXPECT_STREQ(target, "c.txt");
    EXPECT_EQ(readFile(dest + "/p"), "a file where the FIFO goes");

    // A hard link goes to where this handle put its file, also in another folder.
    t = tar_new(archive.c_str(), TAR_FILTER_PLAIN);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
    const std::string other = tmp.file("other");
    // No "h" lies directly in this destination, so the link can succeed only through the path at
    // which this handle extracted the file.
    tar_set_destination(t, tmp.path().c_str());
    while (tar_header_read(t)) {
        const std::string name = tar_header_get_pathname(t);
        if (name == "h") {
            EXPECT_EQ(tar_extract_to_file(t, (other + "/first/h").c_str()), 1);
        } else if (name == "h2") {
            EXPECT_EQ(tar_extract_to_file(t, (other + "/second/h2").c_str()), 1);
        }
    }
    tar_free(t);
    struct stat a{}, b{};
    ::stat((other + "/first/h").c_str(), &a);
    ::stat((other + "/second/h2").c_str(), &b);
    // The same inode shows a real hard link, not a second copy with equal contents.
    EXPECT_EQ(a.st_ino, b.st_ino);
}

// By name into a folder the caller holds open: one component only, and a hard link finds its
// file by the path it was given, in whatever folder that lies.
TEST(Extract, ByNameIntoAnOpenFolder)
{
    TempFolder tmp;
    const std::string src = tmp.file("src");
    ::mkdir(src.c_str(), 0755);
    writeFile(src + "/f.txt", "text");
    writeFile(src + "/h", "linked");
    ::link((src + "/h").c_str(), (src + "/h2").c_str());
    ::mkdir((src + "/d").c_str(), 0750);
    const std::string archive = tmp.file("a.tar");
    ASSERT_TRUE(createArchive(archive, TAR_FILTER_PLAIN,
                              {{src + "/f.txt", "f.txt"}, {src + "/h", "h"}, {src + "/h2", "h2"}, {src + "/d", "d"}}));
    const std::string dest = tmp.file("dest");
    ::mkdir(dest.c_str(), 0755);
    ::mkdir((dest + "/one").c_str(), 0755);
    ::mkdir((dest + "/two").c_str(), 0755);
    const int one = ::open((dest + "/one").c_str(), O_RDONLY | O_DIRECTORY);
    const int two = ::open((dest + "/two").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(one, 0);
    ASSERT_GE(two, 0);

    for (bool knownTargets : {true, false}) {
        SCOPED_TRACE(knownTargets ? "link targets known" : "link targets unknown");
        // Both rounds write into the same two folders; the tag keeps their names apart, so the
        // second round never meets a file of the first.
        const std::string tag = knownTargets ? "-k" : "-u";
        _tar* t = tar_new(archive.c_str(), TAR_FILTER_PLAIN);
        ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
        tar_set_destination(t, dest.c_str());
        const char* targets[] = {"h"};
        if (knownTargets)
            tar_set_link_targets(t, targets, 1);
        ASSERT_EQ(tar_header_read(t), 1);  // f.txt: the refused names first, then its own
        // A name that would lead out of the folder, or is more than one component, gives EPERM. A
        // name or a folder that is no usable argument gives EINVAL. A refusal must not use up the
        // entry: the same f.txt is extracted right after these with all its text.
        const struct {
            int folder;
            const char* name;
            int error;
        } refused[] = {{one, "..", EPERM}, {one, ".", EPERM}, {one, "x/../../y", EPERM}, {one, "/abs", EPERM},
                       {one, "", EINVAL},  {one, nullptr, EINVAL}, {-1, "g.txt", EINVAL}};
        for (const auto& r : refused) {
            errno = 0;
            EXPECT_EQ(tar_extract_at(t, r.folder, r.name, nullptr), -1) << (r.name ? r.name : "null");
            EXPECT_EQ(errno, r.error) << (r.name ? r.name : "null");
        }
        EXPECT_EQ(tar_extract_at(t, one, ("g" + tag).c_str(), nullptr), 0);
        ASSERT_EQ(tar_header_read(t), 1);  // h, in one folder
        // The last argument does not decide where the file goes; the open folder and the name do.
        // It is the path remembered for the links that follow, and it lets h2 reach this file from
        // the other folder.
        EXPECT_EQ(tar_extract_at(t, one, ("first" + tag).c_str(), (dest + "/one/first" + tag).c_str()), 0);
        ASSERT_EQ(tar_header_read(t), 1);  // h2, a hard link to h, in the other
        EXPECT_EQ(tar_extract_at(t, two, ("second" + tag).c_str(), (dest + "/two/second" + tag).c_str()), 0);
        ASSERT_EQ(tar_header_read(t), 1);  // d
        EXPECT_EQ(tar_extract_at(t, two, ("d" + tag).c_str(), nullptr), 0);
        tar_free(t);
        EXPECT_EQ(readFile(dest + "/one/g" + tag), "text");
        struct stat a {}, b {}, d {};
        ASSERT_EQ(::stat((dest + "/one/first" + tag).c_str(), &a), 0);
        ASSERT_EQ(::stat((dest + "/two/second" + tag).c_str(), &b), 0);
        EXPECT_EQ(a.st_ino, b.st_ino);
        ASSERT_EQ(::stat((dest + "/two/d" + tag).c_str(), &d), 0);
        EXPECT_TRUE(S_ISDIR(d.st_mode));
        EXPECT_EQ(d.st_mode & 0777, 0750u);
    }

    // Without a path given, or with no link targets in the archive, nothing is kept for a link.
    for (bool noTargets : {false, true}) {
        const std::string tag = noTargets ? "-n" : "-p";
        _tar* t = tar_new(archive.c_str(), TAR_FILTER_PLAIN);
        ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
        tar_set_destination(t, dest.c_str());
        // A list of no targets is not the same as giving no list. Without a list the links in the
        // loop above still work; with an empty one the handle is told that nothing will be linked
        // to, so even the path given below is not kept.
        const char* none[] = {nullptr};
        if (noTargets)
            tar_set_link_targets(t, none, 0);
        ASSERT_EQ(tar_header_read(t), 1);
        ASSERT_EQ(tar_header_read(t), 1);
        const std::string first = dest + "/one/again" + tag;
        EXPECT_EQ(tar_extract_at(t, one, ("again" + tag).c_str(), noTargets ? first.c_str() : nullptr), 0);
        ASSERT_EQ(tar_header_read(t), 1);
        errno = 0;
        EXPECT_EQ(tar_extract_at(t, two, ("again2" + tag).c_str(), (dest + "/two/again2" + tag).c_str()), -1);
        // The file was extracted under another name and its path was not kept, and no "h" lies in
        // the destination, so the link finds nothing.
        EXPECT_EQ(errno, ENOENT);
        tar_free(t);
    }
    ::close(one);
    ::close(two);
}

// A name that must be new is made only where nothing has it: a file, folder, link or pipe of
// that name is left exactly as it is (never replaced, entered or followed) and the call answers
// EEXIST; where the name is free the item is made as always.
TEST(Extract, ANewNameLeavesWhatStandsThere)
{
    TempFolder tmp;
    const std::string src = tmp.file("src");
    ::mkdir(src.c_str(), 0755);
    writeFile(src + "/f", "archive's");
    // Larger than the 64 KiB given to tar_set_write_behind below, so both the small and the large
    // way of writing a file have to respect the taken name.
    writeFile(src + "/big", std::string(300000, 'b'));
    ::mkdir((src + "/d").c_str(), 0755);
    ASSERT_EQ(::symlink("f", (src + "/l").c_str()), 0);
    ASSERT_EQ(::mkfifo((src + "/p").c_str(), 0644), 0);
    const std::string archive = tmp.file("a.tar");
    ASSERT_TRUE(createArchive(archive, TAR_FILTER_PLAIN,
                              {{src + "/f", "f"}, {src + "/big", "big"}, {src + "/d", "d"}, {src + "/l", "l"},
                               {src + "/p", "p"}}));
    writeFile(tmp.file("outside"), "outside");
    const std::string taken = tmp.file("taken");
    ::mkdir(taken.c_str(), 0755);
    writeFile(taken + "/f", "mine");
    ::symlink("../outside", (taken + "/big").c_str());
    ::mkdir((taken + "/d").c_str(), 0700);
    writeFile(taken + "/d/own", "own");
    writeFile(taken + "/l", "mine too");
    ::symlink("../outside", (taken + "/p").c_str());
    const std::vector<std::string> before = treeListing(taken);
    const std::string free = tmp.file("free");
    ::mkdir(free.c_str(), 0755);

    for (const std::string& dest : {taken, free}) {
        SCOPED_TRACE(dest);
        const int folder = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY);
        _tar* t = tar_new(archive.c_str(), TAR_FILTER_PLAIN);
        ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
        tar_set_write_behind(t, 64 * 1024);
        while (tar_header_read(t)) {
            std::string name = tar_header_get_pathname(t);
            // A folder's name comes out of the archive with its "/", but tar_extract_at takes a
            // single bare component.
            if (name.back() == '/')
                name.pop_back();
            errno = 0;
            const int result = tar_extract_at(t, folder, name.c_str(), nullptr, TAR_AT_NEW_NAME);
            if (dest == taken) {
                EXPECT_EQ(result, -1) << name;
                EXPECT_EQ(errno, EEXIST) << name;
            } else {
                EXPECT_EQ(result, 0) << name << ": " << std::strerror(errno);
            }
        }
        // Files may still be in the works until this returns, so it comes before the handle is
        // freed and before anything is read back. It answers 0 for the taken folder too, as each
        // refusal was already the answer of its own call.
        EXPECT_EQ(tar_write_behind_wait(t, nullptr), 0);
        tar_free(t);
        ::close(folder);
    }
    EXPECT_EQ(treeListing(taken), before);
    EXPECT_EQ(readFile(taken + "/f"), "mine");
    // Two of the taken names are links to this file; its text would have changed had either been
    // followed.
    EXPECT_EQ(readFile(tmp.file("outside")), "outside");
    EXPECT_EQ(readFile(free + "/f"), "archive's");
    EXPECT_EQ(readFile(free + "/big"), std::string(300000, 'b'));
    char target[16] = {};
    EXPECT_EQ(::readlink((free + "/l").c_str(), target, sizeof target - 1), 1);
    EXPECT_STREQ(target, "f");
    struct stat st {};
    ASSERT_EQ(::lstat((free + "/p").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(Extract, PathsBeyondOldLimits)
{
    TempFolder tmp;
    writeFile(tmp.file("f"), "deep");
    // 30 folders of 60 letters and a "/" each, plus "file", make 1834 characters. The whole path
    // is long, but no single component comes near the 255 bytes a file system commonly allows.
    std::string deep;
    for (int i = 0; i < 30; ++i)
        deep += std::string(60, char('a' + i % 26)) + "/";
    deep += "file";
    ASSERT_GT(deep.size(), 1800u);
    ASSERT_TRUE(createArchive(tmp.file("a.tar"), TAR_FILTER_PLAIN, {{tmp.file("f"), deep}}));
    EXPECT_EQ(engineListing(tmp.file("a.tar"), TAR_FILTER_PLAIN), std::vector<std::string>{deep + "|0|644|4|"});
    EXPECT_EQ(extractAll(tmp.file("a.tar"), TAR_FILTER_PLAIN, tmp.file("dest")), std::vector<std::string>{});
    EXPECT_EQ(readFile(tmp.file("dest/" + deep)), "deep");
    // Here one component alone has 300 characters. It can be stored in an archive but not made on
    // disk, so creating succeeds and extracting reports the entry with the system's error.
    ASSERT_TRUE(createArchive(tmp.file("b.tar"), TAR_FILTER_PLAIN, {{tmp.file("f"), std::string(300, 'n')}}));
    EXPECT_EQ(extractAll(tmp.file("b.tar"), TAR_FILTER_PLAIN, tmp.file("dest")),
              std::vector<std::string>{std::string(300, 'n') + ": File name too long"});
}

TEST(Extract, StoredPathsStayBeneathTheDestination)
{
    TempFolder tmp;
    // Python writes this archive because the names must go in exactly as given, with a leading "/"
    // and with "..". The text is passed on as it stands, so its indentation is part of the
    // program.
    const std::string script = R"(
import io, sys, tarfile
t = tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT)
for name in ['/abs/one.txt', 'rel/two.txt', '../three.txt']:
    i = tarfile.TarInfo(name); i.size = 3
    t.addfile(i, io.BytesIO(b'abc'))
t.close()
)";
    const std::string archive = tmp.file("a.tar");
    ASSERT_EQ(python(script, {archive}).status, 0);
    const std::string dest = tmp.file("dest");
    _tar* t = tar_new(archive.c_str(), TAR_FILTER_PLAIN);
    ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
    tar_set_destination(t, dest.c_str());
    std::vector<int> results;
    while (tar_header_read(t))
        results.push_back(tar_extract_to_file(t, nullptr));
    tar_free(t);
    // With no path given, the stored one is used beneath the destination. "/abs/one.txt" loses its
    // leading "/" and lands in dest/abs, and "../three.txt" is refused instead of being moved
    // inside. The first two give 1 because their folders had to be made.
    EXPECT_EQ(results, (std::vector<int>{1, 1, -1}));
    EXPECT_EQ(readFile(dest + "/abs/one.txt"), "abc");
    EXPECT_EQ(readFile(dest + "/rel/two.txt"), "abc");
    EXPECT_EQ(::access(tmp.file("three.txt").c_str(), F_OK), -1);
}

// Small files finished on the handle's own thread come out as GNU tar makes them (data,
// permissions, times); one that cannot be finished is named, and the wait answers its error.
TEST(Extract, SmallFilesFinishedBehind)
{
    TempFolder tmp;
    const std::string src = tmp.file("src");
    ::mkdir(src.c_str(), 0755);
    // The sizes lie on both sides of the 64 KiB limit set below, so the first four can be finished
    // on the thread and large.bin is written within the call. The file with mode 0444 checks that
    // its permissions do not get in the way of filling it.
    const struct {
        const char* name;
        std::size_t size;
        mode_t mode;
    } files[] = {{"text.txt", 20000, 0644}, {"empty", 0, 0600}, {"read-only", 700, 0444},
                 {"tool", 3000, 0755}, {"large.bin", 300000, 0640}};
    std::vector<std::string> names;
    for (const auto& f : files) {
        writeFile(src + "/" + f.name, sampleBytes(f.size, uint32_t(f.size), false));
        ::chmod((src + "/" + f.name).c_str(), f.mode);
        names.push_back(f.name);
    }
    const std::string archive = tmp.file("a.tar");
    // "-C" makes the stored names bare, which tar_extract_at needs, as it takes one component
    // only. The order of the names is the order of extraction, and that decides which failure is
    // the first one below.
    std::vector<std::string> create{"tar", "--format=gnu", "-cf", archive, "-C", src};
    create.insert(create.end(), names.begin(), names.end());
    CommandResult made = runCommand(create);
    ASSERT_EQ(made.status, 0) << made.output;
    const int flags = TAR_AT_OWN_GROUP | TAR_AT_PLAIN_MODES;
    // Every regular entry into the open folder; the wait's answer and the failed file's name.
    auto extractInto = [&](const std::string& dest, std::string* failed) {
        ::mkdir(dest.c_str(), 0755);
        const int folder = ::open(dest.c_str(), O_RDONLY | O_DIRECTORY);
        _tar* t = tar_new(archive.c_str(), TAR_FILTER_PLAIN);
        EXPECT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
        tar_set_write_behind(t, 64 * 1024);
        while (tar_header_read(t)) {
            const std::string name = tar_header_get_pathname(t);
            const int result = tar_extract_at(t, folder, name.c_str(), nullptr, flags);
            // Only the large file is written before the call returns, and fails there.
            EXPECT_TRUE(result == 0 || (failed && name == "large.bin")) << name << ": " << std::strerror(errno);
        }
        // A call that answered 0 for a small file has only accepted it; whether it was written is
        // known from here on. The answer is an errno value, or 0 if everything was finished.
        const int error = tar_write_behind_wait(t, failed);
        tar_free(t);
        ::close(folder);
        return error;
    };
    const std::string ours = tmp.file("ours");
    EXPECT_EQ(extractInto(ours, nullptr), 0);
    const std::string theirs = tmp.file("theirs");
    ::mkdir(theirs.c_str(), 0755);
    ASSERT_EQ(runCommand({"tar", "-xf", archive, "-C", theirs}).status, 0);
    EXPECT_EQ(treeListing(ours), treeListing(theirs));
    // GNU tar finds no difference of contents, mode or time.
    CommandResult compared = runCommand({"tar", "-df", archive, "-C", ours});
    EXPECT_EQ(compared.status, 0) << compared.output;

    // Files larger than the process may write fail on the thread: the first is named.
    ::signal(SIGXFSZ, SIG_IGN);
    // Going over the limit raises SIGXFSZ, which would end the process by default. With the signal
    // ignored the write fails with EFBIG instead, an error the engine can report.
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit small = before;
    // Only the soft limit is lowered, so the process may raise it again afterwards without special
    // rights. It holds for the whole process and every file it writes, so it covers the extraction
    // alone and is lifted before the results are checked.
    small.rlim_cur = 100;
    std::string failed;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int error = extractInto(tmp.file("limited"), &failed);
    ::setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_EQ(error, EFBIG);
    // With 100 bytes allowed, the 20000 of text.txt fail first. "read-only" and "tool" are too
    // large as well, but must not replace the name already kept; "empty" writes nothing, and
    // large.bin fails in its own call.
    EXPECT_EQ(failed, "text.txt");
}
