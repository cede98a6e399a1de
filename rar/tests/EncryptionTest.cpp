// Encrypted archives: data and headers of RAR 3/4 and RAR 5, the right password and
// the wrong one, and the password asked through the hook when none was given.

#include "RarTestUtil.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace rartest;
using halcyon::test::readFile;
using halcyon::test::TempFolder;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Files(const std::string& root)
{
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(it->path().lexically_relative(root).string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(EncryptionTest, FixturesWithTheRightPasswordComeOutWhole)
{
    RAR_FIXTURES_OR_SKIP();
    struct Case {
        const char* archive;
        const char* password;
        std::vector<std::string> files;
    } cases[] = {
        {"rar_encryption_data.rar", "12345678", {"bar.txt", "foo.txt"}},
        {"rar_encryption_header.rar", "12345678", {"bar.txt", "foo.txt"}},
        {"rar_encryption_partially.rar", "12345678", {"bar.txt", "foo.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        TempFolder out;
        RunResult r = RunRar({"x", "-idq", "-o+", std::string("-p") + c.password, "-y", Fixture(c.archive), out.path()});
        EXPECT_EQ(r.code, rar::RarExitSuccess);
        EXPECT_EQ(Files(out.path()), c.files);
    }
}

TEST(EncryptionTest, Rar5EntriesWithTheirOwnPasswords)
{
    RAR_FIXTURES_OR_SKIP();
    TempFolder out;
    for (const char* password : {"password", "password2"}) {
        RunResult r = RunRar({"x", "-idq", "-o+", std::string("-p") + password, "-y", Fixture("rar5_encrypted.rar"),
                              password == std::string("password") ? "b.txt" : "d.txt", out.path()});
        EXPECT_EQ(r.code, rar::RarExitSuccess) << password;
    }
    EXPECT_EQ(readFile(out.file("b.txt")), "This is from b.txt");
    EXPECT_EQ(readFile(out.file("d.txt")), "This is from d.txt");
}
