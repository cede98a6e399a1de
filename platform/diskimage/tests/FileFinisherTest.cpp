// Small files finished on a second thread: each comes out whole, with its
// size, mode and times, however many are handed over; one that cannot be
// written is told with its key and the cause, and the others still come out.

#include "FileFinisher.h"
#include "ImageError.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace diskimage;
using halcyon::test::readFile;
using halcyon::test::TempFolder;

struct Expected {
    std::string path;
    std::string contents;
    mode_t mode;
    time_t modified;
};

UnfinishedFile made(const std::string& path, std::string data, uint64_t size, int mode, time_t modified, std::size_t key,
                    int flags = O_WRONLY)
{
    UnfinishedFile file;
    file.fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    file.data = std::move(data);
    file.size = size;
    file.mode = mode;
    file.times[0] = {modified - 10, 0};
    file.times[1] = {modified, 500};
    file.key = key;
    return file;
}

TEST(FileFinisher, EveryFileHandedOverComesOutWholeWithItsSizeModeAndTimes)
{
    TempFolder tmp;
    std::vector<Expected> expected;
    {
        FileFinisher finisher;
        // More than are ever on their way at once; zero blocks inside, a
        // size past the data (a trailing hole), and empty files among them.
        for (std::size_t i = 0; i < 300; ++i) {
            const std::string path = tmp.file("f" + std::to_string(i));
            std::string data = halcyon::test::sampleBytes(i * 61 % 9000, unsigned(i), i % 3 == 0);
            if (i % 7 == 0)
                data.insert(data.size() / 2, std::string(8192, '\0'));
            const uint64_t size = data.size() + (i % 5 == 0 ? 5000 : 0);
            const int mode = i % 2 ? 0640 : -1;
            UnfinishedFile file = made(path, data, size, mode, time_t(1500000000 + i), i);
            ASSERT_GE(file.fd, 0);
            // Every other one is read on the finishing thread, into the room
            // of the one before.
            if (i % 2 == 0)
                file.read = [data = std::exchange(file.data, {})](std::string& into) { into = data; };
            expected.push_back({path, data + std::string(std::size_t(size - data.size()), '\0'), mode_t(i % 2 ? 0640 : 0600),
                                time_t(1500000000 + i)});
            finisher.hand(std::move(file));
        }
        EXPECT_TRUE(finisher.takeFailures().empty());
        // Whatever is left is finished as the finisher goes.
    }
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.path);
        // Before reading it, which may move its access time.
        struct stat st {};
        ASSERT_EQ(::stat(e.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, e.mode);
        EXPECT_EQ(st.st_mtim.tv_sec, e.modified);
        EXPECT_EQ(st.st_mtim.tv_nsec, 500);
        EXPECT_EQ(st.st_atim.tv_sec, e.modified - 10);
        EXPECT_EQ(readFile(e.path), e.contents);
    }
}

TEST(FileFinisher, AFileThatCannotBeWrittenIsToldWithItsKeyAndCauseAndTheOthersComeOut)
{
    TempFolder tmp;
    FileFinisher finisher;
    finisher.wait();  // nothing handed over yet
    for (std::size_t i = 0; i < 20; ++i) {
        // The fifth is open for reading only: its writing fails. The
        // twelfth cannot be read from its image.
        UnfinishedFile file = made(tmp.file("f" + std::to_string(i)), "data " + std::to_string(i), 6 + (i >= 10), -1,
                                   1500000000, 100 + i, i == 5 ? O_RDONLY : O_WRONLY);
        ASSERT_GE(file.fd, 0);
        if (i == 12)
            file.read = [](std::string&) { throw ImageError("the image is truncated"); };
        finisher.hand(std::move(file));
    }
    finisher.wait();
    const std::vector<FileFinisher::Failure> failures = finisher.takeFailures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].key, 105u);
    EXPECT_EQ(failures[0].error, EBADF);
    EXPECT_EQ(failures[0].reason, std::string("write error: ") + std::strerror(EBADF));
    EXPECT_EQ(failures[1].key, 112u);
    EXPECT_EQ(failures[1].error, 0);
    EXPECT_EQ(failures[1].reason, "the image is truncated");
    EXPECT_TRUE(finisher.takeFailures().empty()) << "told once";
    for (std::size_t i = 0; i < 20; ++i) {
        if (i != 5 && i != 12) {
            EXPECT_EQ(readFile(tmp.file("f" + std::to_string(i))), "data " + std::to_string(i)) << i;
        }
    }
}

}  // namespace
