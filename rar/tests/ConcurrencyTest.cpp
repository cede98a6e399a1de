// Runs keep no state outside their options: two at once give what one after the
// other gives. And a listing reads headers only.

#include "RarTestUtil.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

using namespace rartest;
using halcyon::test::readFile;
using halcyon::test::TempFolder;
namespace fs = std::filesystem;

namespace {

// Everything a series of runs produced, with the destination taken out of paths.
std::vector<std::string> Series(const std::vector<std::string>& archives)
{
    std::vector<std::string> out;
    for (const std::string& archive : archives) {
        // Each archive gets a new folder, so the walk below finds only what this extraction left
        // there.
        TempFolder dest;
        RunResult list = RunRar({"l", "-idq", "-v", Fixture(archive)});
        // The exit code is recorded and not checked: an archive that ends in an error is compared
        // as well, by the code it gives.
        out.push_back(archive + " l " + std::to_string(list.code));
        for (const Listed& item : list.listed)
            out.push_back(item.name + " " + item.attributes + " " + std::to_string(item.packed) + " " +
                          std::to_string(item.mtime) + " " + item.comment.value_or("-"));
        RunResult x = RunRar({"x", "-idq", "-o+", Fixture(archive), dest.path()});
        out.push_back(archive + " x " + std::to_string(x.code) + " " + std::to_string(x.progressBytes));
        // Cutting off the destination leaves text that two runs can share: "/tmp/x/a" below
        // "/tmp/x" becomes "/a". A text shorter than the destination would make substr throw.
        for (const Event& e : x.events)
            if (e.message == rar::RarHookCreatingItem)
                out.push_back(e.text.substr(dest.path().size()));
        for (auto it = fs::recursive_directory_iterator(dest.path()); it != fs::recursive_directory_iterator(); ++it) {
            // is_regular_file follows links, so a link to a file is recorded with its target's
            // bytes. A folder gives an empty string, whose CRC is 0.
            std::string bytes = it->is_regular_file() ? readFile(it->path().string()) : "";
            out.push_back(it->path().lexically_relative(dest.path()).string() + " " +
                          std::to_string(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()))));
        }
    }
    return out;
}

}  // namespace

TEST(ConcurrencyTest, TwoRunsAtOnceGiveWhatOneAfterTheOtherGives)
{
    const std::vector<std::string> first = {"rar_binary_data.rar", "rar_subblock.rar", "rar5_solid.rar",
                                            "rar_encryption_partially.rar", "rar_multivolume.part0002.rar"};
    const std::vector<std::string> second = {"rar5_multiarchive.part01.rar", "rar.rar", "rar_unicode.rar",
                                             "testfile.rar3.solid.cbr", "rar_filter.rar"};
    // Both series run alone first, before a thread exists; these results are what the threaded
    // rounds are held against.
    const auto alone1 = Series(first);
    const auto alone2 = Series(second);
    // Threads interleave differently each time, so one matching round would say little about
    // shared state.
    for (int round = 0; round < 3; ++round) {
        // Each thread writes only its own vector, and the vectors are read after both joins, so no
        // lock is needed.
        std::vector<std::string> together1, together2;
        std::thread a([&] { together1 = Series(first); });
        std::thread b([&] { together2 = Series(second); });
        a.join();
        b.join();
        EXPECT_EQ(together1, alone1);
        EXPECT_EQ(together2, alone2);
    }
}

TEST(ConcurrencyTest, ListingReadsHeadersOnly)
{
    // A 64 GiB entry in a sparse file: listing it costs neither time nor memory.
    const uint64_t huge = uint64_t(64) << 30;
    Rar5Item big{"big.bin", "", Rar5Item::Kind::File};
    // The header declares 64 GiB while the item itself carries no data, so the image stays small
    // in memory.
    big.declaredSize = huge;
    const std::string image = BuildRar5({big, {"after.txt", "after"}});
    // Up to the big entry's header; the next entry and the end header follow its data.
    const std::string bigOnly = BuildRar5({big});
    // Both images must start with the same bytes up to the end of the big entry's header. Then
    // cutting head.size() bytes off the full image leaves the header of "after.txt" and what
    // follows it.
    const std::string head = bigOnly.substr(0, bigOnly.size() - 8);  // without its end header
    const std::string rest = image.substr(head.size());
    TempFolder folder;
    const std::string path = folder.file("sparse.rar");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_NE(fd, -1);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
    // Writing at head.size() + huge leaves a hole of exactly the declared size, so the next header
    // lies where a reader that skips the data will look.
    if (::pwrite(fd, rest.data(), rest.size(), off_t(head.size() + huge)) != ssize_t(rest.size())) {
        ::close(fd);
        GTEST_SKIP() << "this file system takes no sparse files that large";
    }
    ::close(fd);

    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto readBefore = halcyon::test::ioCounters().read;
    RunResult r = RunRar({"l", "-idq", path});
    // The limit is 16,777,216 against 68,719,476,736 declared, so reading the data through could
    // not pass.
    EXPECT_LT(halcyon::test::ioCounters().read - readBefore, 16u << 20);
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(r.code, rar::RarExitSuccess);
    ASSERT_EQ(r.listed.size(), 2u);
    EXPECT_EQ(uint64_t(r.listed[0].unpacked), huge);
    EXPECT_EQ(r.listed[1].name, "after.txt");
    EXPECT_EQ(r.progressBytes, 0u);
    // ru_maxrss is the peak of the whole process so far, so the difference shows only growth
    // beyond earlier tests' peak; 64 * 1024 kilobytes is 64 MiB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);  // kilobytes
}
