// The peer's test archives are kept uuencoded; every one must decode to the
// bytes Python's own decoder gives, or a reading test would test garbage.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Decodes every fixture twice, once by a Python script and once by decodedFixture(), and compares
// the bytes by name. The script takes the lines between "begin" and "end" and leaves the decoding
// to binascii.
TEST(DecodedFixture, EveryArchiveDecodesAsPythonDecodesIt)
{
    using namespace halcyon::test;
    // The two decoders write the same file names, so each needs a folder of its own.
    TempFolder ours;
    TempFolder python;
    const std::string folder = fixturesDir() + "/libarchive-tests";
    const CommandResult decoded = runCommand(
        {"python3", "-c",
         "import binascii, pathlib, sys\n"
         "for uu in pathlib.Path(sys.argv[1]).glob('*.uu'):\n"
         "    out = bytearray()\n"
         "    lines = uu.read_text('latin-1').splitlines()\n"
         "    for line in lines[lines.index(next(l for l in lines if l.startswith('begin '))) + 1:]:\n"
         "        if line == 'end': break\n"
         "        if line: out += binascii.a2b_uu(line)\n"
         "    pathlib.Path(sys.argv[2], uu.stem).write_bytes(out)\n",
         folder, python.path()});
    ASSERT_EQ(decoded.status, 0) << decoded.output;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".uu")
            continue;
        // Dropping only the last suffix turns "a.tar.uu" into "a.tar", just as uu.stem does in the
        // script.
        const std::string name = entry.path().stem().string();
        const std::string path = decodedFixture(name, ours.path());
        EXPECT_EQ(contents(path), contents(python.file(name))) << name;
        ++count;
    }
    // Without this, a folder with no fixtures would pass with nothing compared.
    EXPECT_GT(count, 0);
    EXPECT_THROW(decodedFixture("no-such-archive.tar", ours.path()), std::runtime_error);
}
