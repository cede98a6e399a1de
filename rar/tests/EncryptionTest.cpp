// Encrypted archives: data and headers of RAR 3/4 and RAR 5, the right password and
// the wrong one, and the password asked through the hook when none was given.

#include "RarTestUtil.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace rartest;
using halcyon::test::readFile;
using halcyon::test::TempFolder;
namespace fs = std::filesystem;

TEST(EncryptionTest, FixturesWithTheRightPasswordComeOutWhole)
{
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
        EXPECT_EQ(ItemsBelow(out.path()), c.files);
    }
}

TEST(EncryptionTest, Rar5EntriesWithTheirOwnPasswords)
{
    TempFolder out;
    for (const char* password : {"password", "password2"}) {
        RunResult r = RunRar({"x", "-idq", "-o+", std::string("-p") + password, "-y", Fixture("rar5_encrypted.rar"),
                              password == std::string("password") ? "b.txt" : "d.txt", out.path()});
        EXPECT_EQ(r.code, rar::RarExitSuccess) << password;
    }
    EXPECT_EQ(readFile(out.file("b.txt")), "This is from b.txt");
    EXPECT_EQ(readFile(out.file("d.txt")), "This is from d.txt");
}

namespace {

// Every file below a folder with its bytes.
std::map<std::string, std::string> Contents(const std::string& root)
{
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file())
            out[it->path().lexically_relative(root).string()] = readFile(it->path().string());
    return out;
}

struct Built {
    TempFolder folder;
    std::string plain = folder.file("plain.rar");
    std::string locked = folder.file("locked.rar");
    Built(const std::string& archive, const std::string& encrypted)
    {
        halcyon::test::writeFile(plain, archive);
        halcyon::test::writeFile(locked, encrypted);
    }
};

std::vector<std::string> ListedNames(const RunResult& r)
{
    std::vector<std::string> names;
    for (const Listed& item : r.listed)
        if (!item.service)
            names.push_back(item.name);
    return names;
}

}  // namespace

TEST(EncryptionTest, Rar5DataHeadersAndSolidWithRightAndWrongPasswords)
{
    const std::string solid = readFile(Fixture("rar5_solid.rar"));
    const std::string stored = BuildRar5({{"dir", "", Rar5Item::Kind::Folder, 0755}, {"dir/a.txt", "alpha"}, {"b.txt", "beta"}});
    struct Case {
        const char* what;
        std::string archive;
        bool headers;
    } cases[] = {
        {"solid data", solid, false},
        {"solid data and headers", solid, true},
        {"stored data and headers", stored, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Built built(c.archive, EncryptRar5(c.archive, "s3cret ü", c.headers));
        TempFolder expected;
        ASSERT_EQ(RunRar({"x", "-idq", built.plain, expected.path()}).code, rar::RarExitSuccess);

        // Right: asked once (for the headers, or for the first file), then everything checks.
        TempFolder out;
        RunResult right = RunRar({"x", "-idq", built.locked, out.path()},
                                 [](const Event& e) { return AnswerPassword(e, "s3cret ü"); });
        EXPECT_EQ(right.code, rar::RarExitSuccess);
        EXPECT_EQ(right.paths(rar::RarHookNeedPassword).size(), c.headers ? 2u : 1u);
        EXPECT_EQ(Contents(out.path()), Contents(expected.path()));
        if (c.headers) {
            RunResult listed = RunRar({"l", "-idq", "-ps3cret ü", built.locked});
            EXPECT_EQ(listed.code, rar::RarExitSuccess);
            EXPECT_EQ(ListedNames(listed), ListedNames(RunRar({"l", "-idq", built.plain})));
        }

        // Wrong: told by the check value before anything is decoded; nothing is left.
        TempFolder wrong;
        RunResult bad = RunRar({"x", "-idq", "-pwrong", "-y", built.locked, wrong.path()});
        EXPECT_EQ(bad.code, rar::RarExitWrongPassword);
        EXPECT_TRUE(Contents(wrong.path()).empty());
        EXPECT_EQ(bad.progressBytes, 0u);
        if (!c.headers) {
            EXPECT_EQ(bad.failures(rar::RarReasonWrongPassword).size(), Contents(expected.path()).size());
        }
    }
}

TEST(EncryptionTest, Rar4HeadersAndSolidData)
{
    const std::string solid = readFile(Fixture("testfile.rar3.solid.cbr"));
    // -hp: the listing asks once and reads with the right password only.
    Built hp(solid, EncryptRar4(solid, "pw", true));
    RunResult asked = RunRar({"l", "-idq", hp.locked}, [](const Event& e) { return AnswerPassword(e, "pw"); });
    EXPECT_EQ(asked.code, rar::RarExitSuccess);
    EXPECT_EQ(asked.paths(rar::RarHookNeedPassword).size(), 1u);
    EXPECT_EQ(ListedNames(asked), (std::vector<std::string>{"testfile.png", "testfile.jpg"}));
    EXPECT_EQ(RunRar({"l", "-idq", "-pPW", hp.locked}).code, rar::RarExitWrongPassword);

    // Solid data: the cipher's padding after the first file breaks the solid stream for
    // the decoder, which is said as such, not as a wrong password.
    TempFolder out;
    RunResult r = RunRar({"x", "-idq", "-ppw", "-y", hp.locked, out.path()});
    EXPECT_EQ(r.code, rar::RarExitOpen);
    EXPECT_EQ(Contents(out.path()).count("testfile.png"), 1u);
    EXPECT_EQ(r.failures(rar::RarReasonUnsupported), std::vector<std::string>{"testfile.jpg"});
    TempFolder wrong;
    RunResult bad = RunRar({"x", "-idq", "-pPW", "-y", Built(solid, EncryptRar4(solid, "pw", false)).locked, wrong.path()});
    EXPECT_EQ(bad.code, rar::RarExitWrongPassword);
    EXPECT_TRUE(Contents(wrong.path()).empty());
}

TEST(EncryptionTest, Rar5HashKeyedWithThePasswordIsChecked)
{
    // Hashes in place of CRCs: one right, one wrong; plain, and encrypted with keyed sums.
    Rar5Item good{"good.txt", "what the hash says"}, bad{"bad.txt", "not what the hash says"};
    good.blake2 = bad.blake2 = true;
    bad.wrongCrc = true;
    const std::string plain = BuildRar5({good, bad});
    Built built(plain, EncryptRar5(plain, "pw", false));
    for (const std::string& archive : {built.plain, built.locked}) {
        SCOPED_TRACE(archive);
        TempFolder out;
        RunResult r = RunRar({"x", "-idq", "-ppw", "-y", archive, out.path()});
        EXPECT_EQ(r.code, rar::RarExitCRC);
        EXPECT_EQ(Contents(out.path()), (std::map<std::string, std::string>{{"good.txt", "what the hash says"}}));
        EXPECT_EQ(r.failures(rar::RarReasonDamaged), std::vector<std::string>{"bad.txt"});
    }
    // 7z checks both hashes as we do (bsdtar checks neither).
    for (const std::string& archive : {built.plain, built.locked}) {
        const auto peer = halcyon::test::runCommand({"7z", "t", "-ppw", archive});
        EXPECT_NE(peer.status, 0);
        EXPECT_NE(peer.output.find("Failed"), std::string::npos) << peer.output;
        EXPECT_NE(peer.output.find(": bad.txt"), std::string::npos) << peer.output;
        EXPECT_EQ(peer.output.find(": good.txt"), std::string::npos) << peer.output;
    }
    // The wrong password is told by the check value, never taken for damage.
    TempFolder wrong;
    RunResult w = RunRar({"x", "-idq", "-pother", "-y", built.locked, wrong.path()});
    EXPECT_EQ(w.code, rar::RarExitWrongPassword);
    EXPECT_EQ(w.failures(rar::RarReasonWrongPassword).size(), 2u);
}
