// A file over 8 GiB (sparse on disk) through pipes: what we write, GNU tar and bsdtar compare
// and extract byte for byte; what they write (base-256 and pax sizes), we read past.

#include "TarTestUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tartest;

namespace {

// Past the largest size eleven octal digits can hold (8 GiB - 1), so a tar header needs base-256
// or a pax record for it. The extra 4097 bytes are eight 512-byte blocks and one byte, so the last
// block needs padding as well.
constexpr int64_t kSize = (int64_t(8) << 30) + 4097;

void makeSparse(const std::string& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_NE(fd, -1);
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    // One marker each at the start, at 4 GiB, across the 8 GiB boundary and in the last seven
    // bytes. An offset cut to 32 bits, or a lost tail, then shows up as a difference instead of
    // matching zeros.
    for (int64_t at : {int64_t(0), int64_t(1) << 32, (int64_t(8) << 30) - 1, kSize - 7})
        ASSERT_EQ(::pwrite(fd, "marked!", std::min<int64_t>(7, kSize - at), at), std::min<int64_t>(7, kSize - at));
    ::close(fd);
}

// Writes the archive into a pipe: nothing may open it before the handle does.
bool writeArchive(const std::string& fifo, const std::vector<Item>& items)
{
    _tar* t = tar_new(fifo.c_str(), TAR_FILTER_PLAIN);
    bool ok = t && tar_reset(t, TAR_MODE_CREATE, TAR_OPT_LONG_NAMES);
    for (const Item& item : items)
        ok = ok && tar_append_file(t, item.disk.c_str(), item.name.c_str());
    ok = ok && tar_append_eof(t);
    tar_free(t);
    return ok;
}

}  // namespace

TEST(Large, FileOverEightGigabytesBothWays)
{
    if (!haveCommand("tar") || !haveCommand("bsdtar"))
        GTEST_SKIP() << "no GNU tar or bsdtar";
    TempFolder tmp;
    const std::string src = tmp.file("src");
    ::mkdir(src.c_str(), 0755);
    makeSparse(src + "/huge");
    writeFile(src + "/after.txt", "after the huge one");
    const std::string fifo = tmp.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const std::vector<std::string> peers[] = {
        // GNU tar compares the contents too.
        {"tar", "-d", "-f", fifo, "-C", src},
        {"sh", "-c", "bsdtar -xOf '" + fifo + "' huge | cmp - '" + src + "/huge'"},
    };
    for (const auto& peer : peers) {
        SCOPED_TRACE(peer.back());
        bool written = false;
        // Opening a FIFO blocks until the other end is opened too, so writer and reader have to
        // run at the same time.
        std::thread writer([&] {
            written = writeArchive(fifo, {{src + "/huge", "huge"}, {src + "/after.txt", "after.txt"}});
        });
        CommandResult r = runCommand(peer);
        // The join also makes it sound to read what the thread stored in "written".
        writer.join();
        EXPECT_TRUE(written);
        EXPECT_EQ(r.status, 0) << r.output;
    }

    for (const char* format : {"gnu", "posix"}) {
        SCOPED_TRACE(format);
        std::thread peer([&] { runCommand({"tar", std::string("--format=") + format, "-cf", fifo, "-C", src, "huge", "after.txt"}); });
        _tar* t = tar_new(fifo.c_str(), TAR_FILTER_PLAIN);
        ASSERT_TRUE(tar_reset(t, TAR_MODE_READ, TAR_OPT_LONG_NAMES));
        ASSERT_TRUE(tar_header_read(t));
        EXPECT_STREQ(tar_header_get_pathname(t), "huge");
        EXPECT_EQ(tar_header_get_size(t), kSize);
        // The next header is found only if the skip passes exactly the data and its padding.
        EXPECT_TRUE(tar_skip_regular_file(t));
        ASSERT_TRUE(tar_header_read(t));
        EXPECT_STREQ(tar_header_get_pathname(t), "after.txt");
        tar_set_destination(t, tmp.path().c_str());
        const std::string out = tmp.file(std::string("out-") + format + "/after.txt");
        EXPECT_EQ(tar_extract_to_file(t, out.c_str()), 1);
        // False alone could also mean a failed read; the zero result checked next makes it the
        // plain end of the archive.
        EXPECT_FALSE(tar_header_read(t));
        EXPECT_EQ(t->read_result, 0);
        tar_free(t);
        peer.join();
        EXPECT_EQ(readFile(out), "after the huge one");
    }
}
