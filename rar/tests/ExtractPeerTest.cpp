// Extraction compared with bsdtar -xf, and the testfile archives with their expected files.

#include "RarTestUtil.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <map>
#include <zlib.h>

using namespace rartest;
using halcyon::test::haveCommand;
using halcyon::test::readFile;
using halcyon::test::runCommand;
using halcyon::test::TempFolder;
namespace fs = std::filesystem;

namespace {

// Size and CRC-32: enough to tell contents apart, short enough to print.
std::string Digest(const std::string& bytes)
{
    // The inner call with Z_NULL returns zlib's starting value. Empty contents therefore give
    // "0:0".
    uLong crc = ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()));
    return std::to_string(bytes.size()) + ":" + std::to_string(crc);
}

// Every item below a folder: "d", "l:" and the target, or "f:" and the bytes.
std::map<std::string, std::string> Tree(const std::string& root)
{
    // Keys are relative to the root and the map sorts them, so trees under two different folders
    // compare equal whatever order the walk takes.
    std::map<std::string, std::string> items;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        std::string key = p.lexically_relative(root).string();
        // symlink_status looks at the link itself. With status, a link to a folder would count as
        // a folder, and one without a target could not be compared at all.
        fs::file_status st = fs::symlink_status(p);
        if (fs::is_symlink(st))
            items[key] = "l:" + fs::read_symlink(p).string();
        else if (fs::is_directory(st))
            items[key] = "d";
        else
            items[key] = "f:" + Digest(readFile(p.string()));
    }
    return items;
}

// Finds the fixture folder by cutting the file name off one known fixture's path. A folder that
// cannot be opened gives an empty list, so callers need a check of their own that something was
// tested.
std::vector<std::string> FixtureArchives()
{
    std::vector<std::string> names;
    std::string folder = Fixture("rar.rar");
    folder = folder.substr(0, folder.rfind('/'));
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name.ends_with(".rar") || name.ends_with(".cbr"))
                names.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir promises no order; sorting keeps the tests' order the same between runs.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(ExtractPeerTest, ByteIdenticalToBsdtarWhereItExtracts)
{
    if (!haveCommand("bsdtar"))
        GTEST_SKIP() << "bsdtar is not installed";
    int compared = 0;
    for (const std::string& name : FixtureArchives()) {
        // bsdtar 3.6.2 never ends on rar5_dirdata, and reads no volume sets.
        if (name == "rar5_dirdata.rar" || name.find(".part") != std::string::npos)
            continue;
        SCOPED_TRACE(name);
        TempFolder peerDir, ourDir;
        // The timeout ends a peer that hangs after 20 seconds with a nonzero status, and the
        // archive is then passed over like others it cannot read.
        auto peer = runCommand({"timeout", "20", "bsdtar", "-xf", Fixture(name), "-C", peerDir.path()});
        // A message from bsdtar rules the archive out even when its status is 0, since its tree
        // may then be incomplete.
        if (peer.status != 0 || peer.output.find("bsdtar:") != std::string::npos)
            continue;
        RunResult ours = RunRar({"x", "-idq", "-o+", Fixture(name), ourDir.path()});
        EXPECT_EQ(ours.code, rar::RarExitSuccess);
        EXPECT_EQ(Tree(ourDir.path()), Tree(peerDir.path()));
        ++compared;
    }
    // Archives the peer fails on are skipped silently, so without this floor a bsdtar that read
    // nothing would let the test pass. At least 26 must have been compared.
    EXPECT_GT(compared, 25);
}

TEST(ExtractPeerTest, TestfilesMatchTheirExpectedFiles)
{
    const std::string expected = Fixture("expected-testfile");
    for (const std::string& name : FixtureArchives()) {
        if (!name.starts_with("testfile."))
            continue;
        SCOPED_TRACE(name);
        TempFolder out;
        RunResult r = RunRar({"x", "-idq", "-o+", Fixture(name), out.path()});
        int files = 0;
        for (const auto& [path, value] : Tree(out.path())) {
            // A folder or a link in the output stops the test here, since only the "f:" form
            // carries a digest to compare.
            ASSERT_EQ(value.substr(0, 2), "f:") << path;
            EXPECT_EQ(value.substr(2), Digest(readFile(expected + "/" + path))) << path;
            ++files;
        }
        EXPECT_EQ(r.code, rar::RarExitSuccess);
        // An empty output would skip the loop above without a failure; the count catches that,
        // with two files for a .cbr and one for the others.
        EXPECT_EQ(files, name.ends_with(".cbr") ? 2 : 1);
    }
}

TEST(ExtractPeerTest, VolumeSetsComeOutWhole)
{
    // No peer here decodes RAR 5 sets (bsdtar takes one file, 7z lacks the method): the
    // CRC-32 of each file's last part, which covers the whole file, is checked instead.
    TempFolder out;
    // Only the first volume is named; the run has to find the later ones beside it in the fixture
    // folder.
    RunResult r = RunRar({"x", "-idq", "-o+", Fixture("rar5_multiarchive.part01.rar"), out.path()});
    EXPECT_EQ(r.code, rar::RarExitSuccess);
    const std::string bin = out.file("home/antek/temp/build/unrar5/libarchive/bin/");
    EXPECT_EQ(fs::file_size(bin + "bsdcat_test"), 144608u);
    EXPECT_EQ(fs::file_size(bin + "bsdtar_test"), 365672u);
    // The literal is split because E is a hexadecimal digit: in one piece, the escape would take
    // it in as part of its number.
    EXPECT_EQ(readFile(bin + "bsdtar_test").substr(0, 4), "\x7f" "ELF");
}

TEST(ExtractPeerTest, Rar20EntryComesOutWhereBsdtarCannot)
{
    TempFolder folder, out;
    const std::string text = "Compressed the way RAR 2.0 did it.\n";
    halcyon::test::writeFile(folder.file("old.rar"), BuildRar20("old.txt", text));
    RunResult r = RunRar({"x", "-idq", folder.file("old.rar"), out.path()});
    EXPECT_EQ(r.code, rar::RarExitSuccess);
    EXPECT_EQ(readFile(out.file("old.txt")), text);  // and its CRC checked on the way
    if (haveCommand("bsdtar")) {
        TempFolder peer;
        auto theirs = runCommand({"bsdtar", "-xf", folder.file("old.rar"), "-C", peer.path()});
        // The peer is expected to fail here, so a bsdtar that can read this entry would fail the
        // check.
        EXPECT_NE(theirs.status, 0);
    }
}
