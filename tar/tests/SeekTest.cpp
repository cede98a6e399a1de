// Walking an archive: a plain file is walked by seeking past the data of every entry, whatever
// form its size takes, and a compressed one decodes past it to the same entries.

#include "TarTestUtil.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tartest;

namespace {

// How a header states the size of its data: as octal digits in the size field, as a binary number
// in that field, or in a pax record placed before a header whose own field says zero.
enum class SizeForm { Octal, Base256, Pax };

// Writes the size big-endian into the last eight of the 12 bytes. The 0x80 in the first byte marks
// the binary form, and with 0x40 clear the number is positive. 16 MiB, 0x1000000, puts 01 at index
// 8 and zeros after it.
std::string base256Field(uint64_t size)
{
    std::string field(12, '\0');
    field[0] = char(0x80);
    for (int i = 11; i >= 4; --i, size >>= 8)
        field[std::size_t(i)] = char(size & 0xFF);
    return field;
}

// One entry's header (and pax record) in the form asked; its data is left to the caller.
std::string entryHeader(const std::string& name, uint64_t size, SizeForm form)
{
    switch (form) {
    case SizeForm::Octal: return rawHeader(name, '0', octalSize(size));
    case SizeForm::Base256: return rawHeader(name, '0', base256Field(size));
    case SizeForm::Pax: {
        // The entry's own header claims size 0, so only a reader that applies the record knows how
        // far away the next header lies.
        const std::string record = paxRecord("size", std::to_string(size));
        return rawHeader("PaxHeaders/" + name, 'x', octalSize(record.size())) + blockPadded(record)
               + rawHeader(name, '0', octalSize(0));
    }
    }
    return {};
}

// Entries of 16 MiB each (holes in a sparse file), then a small one whose data must be found.
struct BigEntries {
    static constexpr uint64_t kBig = uint64_t(16) << 20;
    std::string path;
    int64_t cutAt = 0;  // inside the second entry's data
    explicit BigEntries(const std::string& file)
        : path(file)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The offset of the next write. put moves it past the bytes written, while adding to it
        // without a write leaves a hole where an entry's data would be.
        off_t at = 0;
        auto put = [&](const std::string& bytes) {
            EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), ssize_t(bytes.size()));
            at += off_t(bytes.size());
        };
        put(entryHeader("octal.bin", kBig, SizeForm::Octal));
        at += off_t(kBig);
        put(entryHeader("base256.bin", kBig, SizeForm::Base256));
        // The second entry's data starts at 1024 + 16,777,216 = 16,778,240, so the cut falls at
        // 16,782,336, well after its complete header.
        cutAt = int64_t(at) + 4096;
        at += off_t(kBig);
        put(entryHeader("pax.bin", kBig + 5, SizeForm::Pax));
        // The five bytes over 16 MiB take up a whole block, so the next header is 512 bytes
        // further on, not 5.
        at += off_t(kBig + 512);
        put(entryHeader("after.txt", 5, SizeForm::Octal) + blockPadded("after"));
        // Two zero blocks end the archive.
        put(std::string(1024, '\0'));
        ::close(fd);
    }
};

}  // namespace

TEST(Seek, AWalkReadsHeadersNotDataWhateverFormTheSizesTake)
{
    TempFolder tmp;
    BigEntries archive(tmp.file("big.tar"));
    const std::vector<std::string> expected = {"octal.bin|0|644|16777216|", "base256.bin|0|644|16777216|",
                                               "pax.bin|0|644|16777221|", "after.txt|0|644|5|"};
    enum Skip { WholeFile, InSteps, ByNextHeader };
    for (Skip skip : {WholeFile, InSteps, ByNextHeader}) {
        SCOPED_TRACE(skip == WholeFile ? "skipped by the caller" : skip == InSteps ? "skipped in steps, as a listing does"
                                                                                   : "skipped by the next header read");
        // A baseline for this pass alone, so that the reads of earlier passes and checks don't
        // count against the limit below.
        const uint64_t before = halcyon::test::ioCounters().read;
        _tar* t = tar_new(archive.path.c_str(), TAR_FILTER_PLAIN);
        ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
        tar_set_destination(t, tmp.path().c_str());
        std::vector<std::string> names;
        while (tar_header_read(t)) {
            // Name and size come from the engine; type and mode are fixed text, so that the same
            // expected lines serve engineListing too.
            names.push_back(std::string(tar_header_get_pathname(t)) + "|0|644|" + std::to_string(tar_header_get_size(t)) + "|");
            if (names.back().rfind("after.txt", 0) == 0) {
                EXPECT_NE(tar_extract_to_file(t, nullptr), -1);
            } else if (skip == WholeFile) {
                EXPECT_TRUE(tar_skip_regular_file(t));
            } else if (skip == InSteps) {
                // The pax entry's size is no multiple of 4096, so its last step asks for more than
                // is left and must still succeed.
                while (t->data_left > 0)
                    ASSERT_TRUE(tar_skip_data(t, 4096));
            }
        }
        EXPECT_EQ(t->read_result, 0);
        tar_free(t);
        EXPECT_EQ(names, expected);
        // The three big entries hold over 48 MiB between them, so reading even one of them through
        // would break the 2 MiB limit.
        EXPECT_LT(halcyon::test::ioCounters().read - before, uint64_t(2) << 20) << "the data of the entries was read";
        // The file is removed after this check, so the next pass can't succeed on a leftover.
        EXPECT_EQ(readFile(tmp.file("after.txt")), "after");
        ::unlink(tmp.file("after.txt").c_str());
    }
    EXPECT_EQ(engineListing(archive.path, TAR_FILTER_PLAIN), expected);
    CommandResult peer = runCommand({"tar", "-tf", archive.path});
    EXPECT_EQ(peer.output, "octal.bin\nbase256.bin\npax.bin\nafter.txt\n");

    // The same stream compressed is decoded past, to the same entries and data.
    CommandResult zipped = runCommand({"sh", "-c", "gzip -1 -c '" + archive.path + "' > '" + archive.path + ".gz'"});
    ASSERT_EQ(zipped.status, 0) << zipped.output;
    EXPECT_EQ(engineListing(archive.path + ".gz", TAR_FILTER_GZIP), expected);
    EXPECT_EQ(extractAll(archive.path + ".gz", TAR_FILTER_GZIP, tmp.file("out")), std::vector<std::string>{});
    EXPECT_EQ(readFile(tmp.file("out/after.txt")), "after");
}

TEST(Seek, AnEntryCutShortIsDamageNotTheEnd)
{
    TempFolder tmp;
    BigEntries archive(tmp.file("cut.tar"));
    // A seek beyond the end of a file succeeds, so a walk that seeks can't learn of this cut from
    // the seek's result alone.
    ASSERT_EQ(::truncate(archive.path.c_str(), archive.cutAt), 0);
    for (bool skipEach : {true, false}) {
        _tar* t = tar_new(archive.path.c_str(), TAR_FILTER_PLAIN);
        ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
        int entries = 0;
        while (tar_header_read(t)) {
            ++entries;
            // In the first pass the explicit skip of the second entry must fail. In the other, the
            // next header read has to pass the missing data and report the damage itself.
            if (skipEach && entries == 2) {
                EXPECT_FALSE(tar_skip_regular_file(t));
            }
        }
        EXPECT_EQ(entries, 2);
        EXPECT_EQ(t->read_result, -1);
        // Read before tar_free, whose own calls could change errno.
        EXPECT_EQ(errno, EINVAL);
        tar_free(t);
    }
}
