// The traditional and AES cryptographs against archives that peer tools
// wrote, and entries we encrypt checked by peer tools.

#include "ZipAesCryptograph.h"
#include "crypto_entry_io.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace entryio;
using halcyon::test::haveCommand;
using halcyon::test::runCommand;
using halcyon::test::TempFolder;

namespace {

// Checks the traditional and AES ciphers in both directions. Archives made by zip and 7z are
// parsed by rawzip, turned into headers by fillHeader and decrypted by readEntry, with the right
// password and with wrong ones. The entries of ownCases go the other way: writeEntry encrypts
// them, readEntry reads them back, and archiveOf wraps them for 7z, unzip and Python. The
// remaining tests cover random bytes, altered data, key derivation and strengths; tohex turns a
// derived key into the lower-case hex of the expected strings.
std::string tohex(const CZipAutoBuffer& b)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint32_t i = 0; i < b.GetSize(); ++i) {
        const auto c = static_cast<unsigned char>(b.m_pBuffer[i]);
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Files that make both deflated and stored entries, and a short one.
struct PeerFiles {
    TempFolder folder;
    std::string big = halcyon::test::sampleBytes(150000, 7, true);
    std::string noise = halcyon::test::sampleBytes(70000, 8, false);
    std::string tiny = "hello";

    PeerFiles()
    {
        halcyon::test::writeFile(folder.file("big.txt"), big);
        halcyon::test::writeFile(folder.file("noise.bin"), noise);
        halcyon::test::writeFile(folder.file("tiny.txt"), tiny);
    }
    const std::string& content(const std::string& name) const
    {
        // A name outside the three falls to tiny, so an unexpected entry in a peer archive shows
        // up as a content mismatch.
        return name == "big.txt" ? big : name == "noise.bin" ? noise : tiny;
    }
};

struct PeerCase {
    const char* label;
    std::vector<std::string> command;  // archive name "peer.zip", password "Secret 1"
};

const std::vector<PeerCase>& peerCases()
{
    static const std::vector<PeerCase> cases = {
        // Info-ZIP sets the data-descriptor flag: the check byte is the time's.
        {"zip traditional", {"zip", "-q", "-P", "Secret 1", "peer.zip", "big.txt", "noise.bin", "tiny.txt"}},
        {"zip traditional stored", {"zip", "-q", "-0", "-P", "Secret 1", "peer.zip", "big.txt", "tiny.txt"}},
        // 7z writes no descriptor: the check byte is the CRC's.
        {"7z traditional", {"7z", "a", "-tzip", "-mem=ZipCrypto", "-pSecret 1", "peer.zip", "big.txt", "tiny.txt"}},
        {"7z aes128", {"7z", "a", "-tzip", "-mem=AES128", "-pSecret 1", "peer.zip", "big.txt", "tiny.txt"}},
        {"7z aes192 stored", {"7z", "a", "-tzip", "-mem=AES192", "-mx=0", "-pSecret 1", "peer.zip", "big.txt", "noise.bin"}},
        {"7z aes256", {"7z", "a", "-tzip", "-mem=AES256", "-mx=9", "-pSecret 1", "peer.zip", "big.txt", "noise.bin", "tiny.txt"}},
    };
    return cases;
}

std::string makePeerArchive(const PeerFiles& files, const PeerCase& c)
{
    const auto result = runCommand(c.command, files.folder.path());
    EXPECT_EQ(result.status, 0) << result.output;
    const std::string archive = halcyon::test::readFile(files.folder.file("peer.zip"));
    // zip and 7z add to an archive that already exists, so without this the next case would find
    // the former case's entries in its own.
    std::remove(files.folder.file("peer.zip").c_str());
    return archive;
}

// With the right password every entry reads back whole. A wrong one must be
// refused by the check bytes or, in the rare case that it passes them, fail
// on the data: it never yields output.
TEST(Cryptographs, PeerArchivesOpenOnlyWithTheirPassword)
{
    if (!haveCommand("zip") || !haveCommand("7z"))
        GTEST_SKIP() << "zip or 7z missing";
    PeerFiles files;
    for (const auto& c : peerCases()) {
        SCOPED_TRACE(c.label);
        const std::string archive = makePeerArchive(files, c);
        int refused = 0, tries = 0;
        for (const auto& e : rawzip::readEntries(archive)) {
            SCOPED_TRACE(e.name);
            ASSERT_TRUE(e.flags & 1) << "peer did not encrypt";
            CZipFileHeader h;
            fillHeader(h, e);
            EXPECT_EQ(causeOf([&] {
                          EXPECT_EQ(readEntry(archive, e.dataOffset, h, "Secret 1"), files.content(e.name));
                          // Odd read sizes cross the work buffer and the AES blocks.
                          EXPECT_EQ(readEntry(archive, e.dataOffset, h, "Secret 1", {.chunk = 1001}),
                                    files.content(e.name));
                      }),
                      0);

            // One check byte lets about 1 wrong password in 256 pass, and the 2-byte AES check
            // about 1 in 65536, so a few of these tries may get as far as the data.
            for (int i = 0; i < 40; ++i, ++tries) {
                const int cause = causeOf([&] { readEntry(archive, e.dataOffset, h, "wrong " + std::to_string(i)); });
                // A wrong password that read the entry whole would give cause 0, which neither
                // branch accepts, and so fail the test.
                if (cause == CZipException::badPassword)
                    ++refused;
                else
                    EXPECT_TRUE(cause == CZipException::badCrc || cause == CZipException::badAuthCode ||
                                cause == CZipException::badZipFile || (cause >= 500 && cause <= 507))
                        << "cause " << cause;
            }
        }
        // Refusals are counted over the whole archive. Three entries make 120 tries, of which at
        // least 108 must be refused; chance alone lets through fewer than one on average.
        EXPECT_GE(refused, tries * 9 / 10);
    }
}

struct OwnCase {
    const char* label;
    int encryption;
    int level;
    std::size_t size;
    std::size_t overhead;  // bytes beyond the data: encryption header and trailer
};

// The AES overhead is salt, 2-byte password check and 10-byte authentication code: 8 + 2 + 10 =
// 20, 12 + 2 + 10 = 24 and 16 + 2 + 10 = 28. The traditional cipher adds its 12-byte header alone.
// 19 bytes is the largest size that goes without a CRC, and it ends 3 bytes into a second AES
// block.
const OwnCase ownCases[] = {
    {"traditional stored", encStandard, 0, 150000, 12},
    {"traditional deflated", encStandard, 6, 150000, 12},
    {"traditional empty", encStandard, 0, 0, 12},
    {"aes128 stored", encWinZipAes128, 0, 150000, 20},
    {"aes192 deflated", encWinZipAes192, 9, 150000, 24},
    {"aes256 deflated", encWinZipAes256, 1, 150000, 28},
    {"aes256 stored small", encWinZipAes256, 0, 19, 28},
    {"aes256 empty", encWinZipAes256, 0, 0, 28},
};

// names and plains are filled in step with ownCases, and the callers use one index for all of
// them.
Written writeOwnCases(std::vector<std::string>& names, std::vector<std::string>& plains)
{
    Written written;
    for (const auto& c : ownCases) {
        const std::string plain = halcyon::test::sampleBytes(c.size, 3, true);
        // The header is built in the deque and flagged there, because copying it afterwards would
        // drop the no-CRC flag.
        written.emplace_back(newHeader(c.level, c.encryption), "");
        CZipFileHeader& h = written.back().first;
        // Entries below 20 bytes store no CRC, as the archive decides for AES.
        h.m_bIgnoreCrc32 = h.IsWinZipAesEncryption() && c.size < 20;
        written.back().second = writeEntry(h, plain, c.level, "Secret 1", 4096);
        names.push_back(std::string(c.label) + ".bin");
        plains.push_back(plain);
    }
    return written;
}

TEST(Cryptographs, OwnEntriesHaveTheirSizesAndReadBack)
{
    std::vector<std::string> names, plains;
    const auto written = writeOwnCases(names, plains);
    for (std::size_t i = 0; i < written.size(); ++i) {
        const auto& c = ownCases[i];
        SCOPED_TRACE(c.label);
        const auto& [h, data] = written[i];
        EXPECT_EQ(h.m_uComprSize, data.size());
        EXPECT_EQ(h.m_uUncomprSize, c.size);
        // A deflated size is not known beforehand, so the exact sum is checked for stored entries
        // only, such as 19 + 28 = 47.
        if (c.level == 0) {
            EXPECT_EQ(h.m_uComprSize, c.size + c.overhead);
        }
        EXPECT_EQ(readEntry(data, 0, h, "Secret 1"), plains[i]);
    }
}

TEST(Cryptographs, PeersReadOwnEntries)
{
    std::vector<std::string> names, plains;
    const auto written = writeOwnCases(names, plains);
    TempFolder folder;
    const std::string path = folder.file("own.zip");
    halcyon::test::writeFile(path, archiveOf(written, names));

    if (haveCommand("7z")) {
        const auto r = runCommand({"7z", "t", "-pSecret 1", path});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Everything is Ok"), std::string::npos) << r.output;
    }

    // Info-ZIP and Python know the traditional cipher only.
    Written traditional;
    std::vector<std::string> traditionalNames;
    for (std::size_t i = 0; i < written.size(); ++i)
        if (ownCases[i].encryption == encStandard) {
            traditional.push_back(written[i]);
            traditionalNames.push_back(names[i]);
        }
    const std::string tpath = folder.file("traditional.zip");
    halcyon::test::writeFile(tpath, archiveOf(traditional, traditionalNames));
    if (haveCommand("unzip")) {
        const auto r = runCommand({"unzip", "-t", "-P", "Secret 1", tpath});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("No errors detected"), std::string::npos) << r.output;
    }
    if (haveCommand("python3")) {
        const auto r = runCommand({"python3", "-c",
                                   "import sys, zipfile\n"
                                   "z = zipfile.ZipFile(sys.argv[1]); z.setpassword(b'Secret 1')\n"
                                   "print(z.testzip() or 'clean')",
                                   tpath});
        EXPECT_EQ(r.output, "clean\n");
    }
}

TEST(Cryptographs, EveryEntryGetsFreshRandomBytes)
{
    // Two entries in the same second with the same password and content.
    for (int method : {int(encStandard), int(encWinZipAes256)}) {
        // newHeader gives both the same default time, so only the random bytes can set the two
        // entries apart.
        CZipFileHeader a = newHeader(0, method), b = newHeader(0, method);
        const std::string first = writeEntry(a, "same", 0, "pw"), second = writeEntry(b, "same", 0, "pw");
        // For AES-256 this is the salt alone; the 2-byte password check, data and code fall in the
        // second comparison. The traditional header's random bytes also feed the cipher's keys, so
        // the 4 data bytes after it differ too, but for a chance of about 1 in 2^32.
        const std::size_t header = method == encStandard ? 12 : 16;
        EXPECT_NE(first.substr(0, header), second.substr(0, header)) << method;
        EXPECT_NE(first.substr(header), second.substr(header)) << "different keys give different data";
    }
}

TEST(Cryptographs, AlteredAesDataFailsAuthentication)
{
    CZipFileHeader h = newHeader(0, encWinZipAes128);
    h.m_bIgnoreCrc32 = true;  // no CRC to catch it first
    const std::string data = writeEntry(h, std::string(1000, 'x'), 0, "pw");
    // The 8-byte salt and the 2-byte password check end at offset 10, the first data byte. The
    // whole is 1020 bytes, so size - 1 is the last byte of the code. A lower offset would touch
    // the salt or the check and test the password instead.
    for (std::size_t at : {std::size_t(10), std::size_t(500), data.size() - 1}) {  // data, data, code
        std::string altered = data;
        altered[at] ^= 1;
        EXPECT_EQ(causeOf([&] { readEntry(altered, 0, h, "pw"); }), CZipException::badAuthCode) << at;
    }
    // With its CRC stored, the mismatch shows first.
    CZipFileHeader withCrc = newHeader(0, encWinZipAes128);
    std::string altered = writeEntry(withCrc, std::string(1000, 'x'), 0, "pw");
    // The cipher runs in counter mode, so this turns one plain byte, at offset 490, from x into y
    // and leaves the others whole.
    altered[500] ^= 1;
    // readEntry compares the CRC before it calls FinishDecode, so the authentication code is not
    // reached.
    EXPECT_EQ(causeOf([&] { readEntry(altered, 0, withCrc, "pw"); }), CZipException::badCrc);
}

TEST(AesCryptograph, DerivesKeysAsRfc6070)
{
    // The 25-byte key needs a second 20-byte SHA-1 block, cut to 5 bytes, and the 16-byte key cuts
    // the first. The strings with a zero inside are built with a length, since a plain literal
    // would end at the zero.
    struct {
        std::string password, salt;
        unsigned iterations;
        uint32_t length;
        const char* key;
    } cases[] = {
        {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto& c : cases) {
        // The wanted length reaches DeriveKey only as the size of this buffer.
        CZipAutoBuffer key(c.length);
        CZipAesCryptograph::DeriveKey(bytes(c.password), bytes(c.salt), c.iterations, key);
        EXPECT_EQ(tohex(key), c.key);
    }
}

TEST(AesCryptograph, StrengthsOutsideOneToThreeAreRefused)
{
    EXPECT_EQ(CZipAesCryptograph::GetEncryptedInfoSize(1), 20);
    EXPECT_EQ(CZipAesCryptograph::GetEncryptedInfoSize(2), 24);
    EXPECT_EQ(CZipAesCryptograph::GetEncryptedInfoSize(3), 28);
    for (int strength : {0, 4, 255}) {
        EXPECT_EQ(causeOf([&] { CZipAesCryptograph c(strength); }), 100);
        EXPECT_EQ(causeOf([&] { CZipAesCryptograph::GetSaltSize(strength); }), 100);
    }
    // writeEntry and readEntry rely on this null: without a cryptograph they skip the cipher
    // steps.
    EXPECT_EQ(CZipCryptograph::CreateCryptograph(encNone), nullptr);
}

}  // namespace
