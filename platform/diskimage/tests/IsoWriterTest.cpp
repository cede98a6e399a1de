// The image writer against files that change between their measuring and
// their copying: either way the image is refused and the file named.

#include "ImageError.h"
#include "IsoWriter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

using halcyon::test::readFile;
using halcyon::test::TempFolder;
using halcyon::test::writeFile;

TEST(IsoWriter, FileChangedWhileCopiedIsNamed)
{
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
        bool refused;
    };
    const std::string original(5000, 'x');
    const Case cases[] = {
        {"unchanged", [](const std::string&) {}, false},
        {"grown", [](const std::string& path) { std::ofstream(path, std::ios::app) << "more"; }, true},
        // Past the writer's buffer, so the end is seen by a read of its own.
        {"grown past a buffer", [](const std::string& path) { std::ofstream(path, std::ios::app) << std::string(300000, 'y'); }, true},
        {"shrunk", [](const std::string& path) { std::filesystem::resize_file(path, 10); }, true},
        {"emptied", [](const std::string& path) { std::filesystem::resize_file(path, 0); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder tmp;
        const std::string source = tmp.file("source");
        std::filesystem::create_directories(source + "/inner");
        writeFile(source + "/inner/changing.txt", original);
        writeFile(source + "/steady.txt", "steady");
        const std::string image = tmp.file("out.iso");
        const auto change = [&] { c.change(source + "/inner/changing.txt"); };
        if (!c.refused) {
            EXPECT_TRUE(diskimage::writeIsoImage(source, image, "Volume", true, change));
            EXPECT_NE(readFile(image).find(original), std::string::npos);
            continue;
        }
        try {
            diskimage::writeIsoImage(source, image, "Volume", true, change);
            ADD_FAILURE() << "the image was written";
        } catch (const diskimage::ImageError& e) {
            EXPECT_EQ(std::string(e.what()), "inner/changing.txt: changed while the image was made");
        }
        EXPECT_FALSE(std::filesystem::exists(image));
    }
}

// A file whose size is a whole number of the writer's buffers, as measured:
// its end is asked for after the last full read.
TEST(IsoWriter, FileOfWholeBuffersIsCopiedWhole)
{
    TempFolder tmp;
    const std::string source = tmp.file("source");
    std::filesystem::create_directories(source);
    std::string bytes(256 << 10, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char('a' + i % 23);
    writeFile(source + "/whole.bin", bytes);
    const std::string image = tmp.file("out.iso");
    ASSERT_TRUE(diskimage::writeIsoImage(source, image, "Volume", false));
    EXPECT_NE(readFile(image).find(bytes), std::string::npos);
}

}  // namespace
