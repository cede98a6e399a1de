// Name strings, Mac Roman names, disk file names, default names and protection bits.

#include "TestClient.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace xadtest;

namespace {

// Takes ownership: copies the name, then frees it, so the pointer must not be used afterwards. A
// null name becomes "(null)", so a failed conversion shows up as a mismatch.
std::string take(char* name)
{
    std::string s = name ? name : "(null)";
    xadFreeObjectA(testBase(), name, nullptr);
    return s;
}

}  // namespace

// Each tag acts on the parts after it, so the order of the tags is part of what is tested.
TEST(NameConversion, PartsAreJoinedWithSlashes)
{
    xadLibraryBase* base = testBase();
    // The length byte says 3, so the x must not appear in the result.
    const uint8_t pascal[] = {3, 'd', 'o', 'c', 'x'};
    // A null part is skipped without leaving a separator, and XTAG_PART_LENGTH 3 cuts "file.txt"
    // to "fil".
    char* name = xadConvertName(base, XCHARSET_UTF8, XTAG_PART_CSTRING, "folder", XTAG_PART_PSTRING, pascal,
                                XTAG_PART_CSTRING, nullptr, XTAG_PART_LENGTH, 3, XTAG_PART_CSTRING, "file.txt",
                                XTAG_PART_CSTRING, "end", XTAG_END);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(xadBlockType(name), XBLOCK_NAME);
    // The trailer belongs to the name's block, so it is read before take() frees it.
    const xadNameTrailer t = xadNameStringTrailer(name);
    EXPECT_EQ(t.charset, XCHARSET_UTF8);
    // The count includes the closing NUL: 18 characters give 19.
    EXPECT_EQ(t.byteCount, std::strlen(name) + 1);
    EXPECT_EQ(t.unitCount, 0);
    EXPECT_EQ(take(name), "folder/doc/fil/end");

    // With separators off, a and b run together; they are on again before c, which gets its slash.
    EXPECT_EQ(take(xadConvertName(base, XCHARSET_UTF8, XTAG_ADD_SEPARATORS, 0, XTAG_PART_CSTRING, "a",
                                  XTAG_PART_CSTRING, "b", XTAG_ADD_SEPARATORS, 1, XTAG_PART_CSTRING, "c", XTAG_END)),
              "ab/c");
    // Unlike a null part, an empty one still counts and gets its separator.
    EXPECT_EQ(take(xadConvertName(base, XCHARSET_UTF8, XTAG_PART_CSTRING, "a", XTAG_PART_CSTRING, "", XTAG_END)), "a/");
    EXPECT_EQ(take(xadConvertName(base, XCHARSET_UTF8, XTAG_END)), "");

    // 16-bit parts: table separators become '/', a '/' that is no separator becomes '\'.
    const uint16_t wide[] = {'x', '\\', 'y', '/', 'z', 0};
    char* w = xadConvertName(base, XCHARSET_HOST, XTAG_CHARSET, XCHARSET_UNICODE16, XTAG_PART_CSTRING, wide, XTAG_END);
    const xadNameTrailer wt = xadNameStringTrailer(w);
    // Five characters and the closing zero. Names made from 8-bit parts alone, as above, have a
    // count of 0.
    EXPECT_EQ(wt.unitCount, 6);
    EXPECT_EQ(std::vector<uint16_t>(wt.units, wt.units + 6), (std::vector<uint16_t>{'x', '/', 'y', '/', 'z', 0}));
    // An engine name as a part brings its units along.
    const uint16_t colon[] = {':', 0};
    // The units of w give x/y/z unchanged. Then the table holds only the colon, so in the second
    // part the backslash is an ordinary character and the slash is turned into a backslash.
    EXPECT_EQ(take(xadConvertName(base, XCHARSET_HOST, XTAG_PART_NAME, w, XTAG_CHARSET, XCHARSET_UNICODE16,
                                  XTAG_SEPARATOR_TABLE, colon, XTAG_PART_CSTRING, wide, XTAG_END)),
              "x/y/z/x\\y\\z");
    // w had to live until it was used as a part above. This call only frees it.
    take(w);

    // Starts at a value that neither call is expected to store, so the checks show that the result
    // was really written.
    uint32_t error = 99;
    std::string huge(70000, 'h');
    EXPECT_EQ(xadConvertName(base, XCHARSET_UTF8, XTAG_PART_CSTRING, huge.c_str(), XTAG_ERROR_RESULT, &error,
                             XTAG_END),
              nullptr);
    EXPECT_EQ(error, uint32_t(XERR_BUFFER_TOO_SHORT));
    // A successful call must reset the error left by the failed one to 0.
    take(xadConvertName(base, XCHARSET_UTF8, XTAG_PART_CSTRING, "ok", XTAG_ERROR_RESULT, &error, XTAG_END));
    EXPECT_EQ(error, 0u);
}

// Python prints the UTF-8 form of every byte from 1 to 255 as one line of hex, and the loop reads
// the lines in step with b. Byte 0 is left out, as it would end the C string.
TEST(NameConversion, MacRomanNamesComeOutAsUtf8LikePythonsCodec)
{
    const auto oracle = halcyon::test::runCommand(
        {"python3", "-c",
         "import sys\n"
         "for b in range(1, 256):\n"
         "    print(bytes([b]).decode('mac_roman').encode('utf-8').hex())\n"});
    ASSERT_EQ(oracle.status, 0) << oracle.output;
    std::istringstream lines(oracle.output);
    xadLibraryBase* base = testBase();
    for (int b = 1; b <= 255; ++b) {
        std::string expected;
        ASSERT_TRUE(std::getline(lines, expected));
        const char part[2] = {char(b), 0};
        const std::string got = take(
            xadConvertName(base, XCHARSET_UTF8, XTAG_CHARSET, XCHARSET_MAC_ROMAN, XTAG_PART_CSTRING, part, XTAG_END));
        std::string hex;
        // With plain char a byte such as C3 could be negative and print as ffffffc3, which would
        // not fit into two.
        for (unsigned char c : got) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", c);
            hex += two;
        }
        // The expected value is written out here, so this byte does not depend on Python's table.
        if (b == 0xDB)
            EXPECT_EQ(hex, "e282ac") << "the euro sign";  // as our Mac Roman table has it
        else
            EXPECT_EQ(hex, expected) << "byte " << b;
    }
    // Pascal names in Mac Roman, as the clients pass them.
    const uint8_t cafe[] = {5, 'C', 'a', 'f', 0x8E, 's'};
    EXPECT_EQ(take(xadConvertName(base, XCHARSET_UTF8, XTAG_CHARSET, XCHARSET_MAC_ROMAN, XTAG_PART_CSTRING, "Dossier",
                                  XTAG_PART_PSTRING, cafe, XTAG_END)),
              "Dossier/Caf\xC3\xA9s");
    // Other targets keep the low byte of each unit.
    EXPECT_EQ(take(xadConvertName(base, XCHARSET_HOST, XTAG_CHARSET, XCHARSET_MAC_ROMAN, XTAG_PART_PSTRING, cafe,
                                  XTAG_END)),
              "Caf\xE9s");
}

// Valid sequences are kept as they are, up to four bytes long. A byte that forms no sequence is
// taken as the character with that number.
TEST(NameConversion, Utf8PartsPassThroughAndStrayBytesStayReadable)
{
    xadLibraryBase* base = testBase();
    EXPECT_EQ(take(xadConvertName(base, XCHARSET_UTF8, XTAG_CHARSET, XCHARSET_UTF8, XTAG_PART_CSTRING,
                                  "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", XTAG_END)),
              "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");
    // FF never occurs in UTF-8, and C3 at the end lacks its second byte, so each becomes a
    // two-byte character of its own.
    EXPECT_EQ(take(xadConvertName(base, XCHARSET_UTF8, XTAG_CHARSET, XCHARSET_UTF8, XTAG_PART_CSTRING, "a\xFF\xC3",
                                  XTAG_END)),
              "a\xC3\xBF\xC3\x83");
    // The same fallback without XTAG_CHARSET: a lone E9 becomes an accented e.
    EXPECT_EQ(take(xadConvertName(base, XCHARSET_UTF8, XTAG_PART_CSTRING, "caf\xE9", XTAG_END)), "caf\xC3\xA9");
}

// Covers how path and name are joined, which characters are replaced, and what happens when the
// buffer is too small.
TEST(FileNames, JoinedAndMadeSafe)
{
    xadLibraryBase* base = testBase();
    char buffer[64];
    // The path already ends in a slash, so no second one is added. The leading ../ of the name is
    // dropped and the colon becomes an underscore.
    EXPECT_EQ(xadGetFilename(base, sizeof buffer, buffer, "a/", "../b:c", XTAG_END), 0);
    EXPECT_STREQ(buffer, "a/b_c");
    struct Case {
        const char* path;
        const char* name;
        // Holds no end mark; the loop adds XTAG_END to a copy.
        std::vector<TagItem> tags;
        const char* expected;
    };
    // Tag values are integers, so a string is passed as its address. The literals used here live
    // as long as the program.
    const auto text = [](const char* s) { return uint64_t(reinterpret_cast<uintptr_t>(s)); };
    // With XTAG_STRIP_PATH_DOTS the leading dots and slashes go from both path and name, but the
    // "./" inside "/abs/./" stays. In the last case 7F, 80 and A0 are replaced, while A1 is kept.
    const std::vector<Case> cases = {
        {"", "../x", {}, "../x"},
        {"", "../x", {{XTAG_STRIP_PATH_DOTS, 1}}, "x"},
        {"/abs/./", "./../y", {{XTAG_STRIP_PATH_DOTS, 1}}, "abs/./y"},
        {"..", "z", {{XTAG_STRIP_PATH_DOTS, 1}}, "z"},
        {"dir//", "", {}, "dir//"},
        {"dir//", "", {{XTAG_STRIP_NAME_SLASH, 1}}, "dir"},
        {"p", "n/", {{XTAG_STRIP_NAME_SLASH, 1}}, "p/n"},
        {"", "what?*[x]|~#%\"()", {}, "what___x________"},
        {"", "a b", {{XTAG_REPLACE_CHARS, text(" ")}, {XTAG_REPLACEMENT, '+'}}, "a+b"},
        {"", "\x7F\x80\xA0\xA1", {}, "___\xA1"},
    };
    for (const Case& c : cases) {
        std::vector<TagItem> tags = c.tags;
        tags.push_back({XTAG_END, 0});
        EXPECT_EQ(xadGetFilenameA(base, sizeof buffer, buffer, c.path, c.name, tags.data()), 0) << c.path << c.name;
        EXPECT_STREQ(buffer, c.expected) << c.path << "|" << c.name;
    }
    uint32_t needed = 0;
    char small[8];
    EXPECT_EQ(xadGetFilename(base, 5, small, "abc", "def", XTAG_NEEDED_SIZE, &needed, XTAG_END),
              XERR_BUFFER_TOO_SHORT);
    // Seven characters of "abc/def" and the closing NUL.
    EXPECT_EQ(needed, 8u);
    // A buffer that is too small still gets what fits, here four characters and a NUL in 5 bytes.
    EXPECT_STREQ(small, "abc/");
    // Seven bytes hold the text but not its NUL, so this fails and 8 is the smallest size that
    // works.
    EXPECT_EQ(xadGetFilename(base, 7, small, "abc", "def", XTAG_END), XERR_BUFFER_TOO_SHORT);
    EXPECT_EQ(xadGetFilename(base, 8, small, "abc", "def", XTAG_END), 0);
}

// A matching extension is removed from the input name, or replaced by the text after the
// semicolon. With no input name the result is "unnamed.dat".
TEST(DefaultNames, FromTheInputNameByExtension)
{
    xadLibraryBase* base = testBase();
    EXPECT_EQ(take(xadGetDefaultName(base, XTAG_END)), "unnamed.dat");
    Info ai;
    EXPECT_EQ(take(xadGetDefaultName(base, XTAG_ARCHIVE_INFO, ai.get(), XTAG_EXTENSION, ".sit", XTAG_END)),
              "unnamed.dat");
    char inputName[] = "Foo.SIT";
    ai->inputName = inputName;
    // Case is ignored when extensions are compared, so ".sit" matches "Foo.SIT".
    EXPECT_EQ(take(xadGetDefaultName(base, XTAG_ARCHIVE_INFO, ai.get(), XTAG_EXTENSION, ".sit", XTAG_END)), "Foo");
    EXPECT_EQ(take(xadGetDefaultName(base, XTAG_ARCHIVE_INFO, ai.get(), XTAG_EXTENSION, ".sit;.dat", XTAG_END)),
              "Foo.dat");
    // The extensions are tried in order: .hqx does not fit, .SIT fits and gives .x, and the later
    // .sit has no effect.
    EXPECT_EQ(take(xadGetDefaultName(base, XTAG_ARCHIVE_INFO, ai.get(), XTAG_EXTENSION, ".hqx", XTAG_EXTENSION,
                                     ".SIT;.x", XTAG_EXTENSION, ".sit", XTAG_END)),
              "Foo.x");
    EXPECT_EQ(take(xadGetDefaultName(base, XTAG_ARCHIVE_INFO, ai.get(), XTAG_EXTENSION, ".zip", XTAG_END)), "Foo.SIT");
    // An extension as long as the whole name would leave nothing, so the name is kept.
    EXPECT_EQ(take(xadGetDefaultName(base, XTAG_ARCHIVE_INFO, ai.get(), XTAG_EXTENSION, "Foo.SIT", XTAG_END)),
              "Foo.SIT");
    // The local array was only lent to ai. Clearing it also lets the last check show that the
    // listing left no name behind.
    ai->inputName = nullptr;

    // A listing by name sets the input name only while it runs.
    halcyon::test::TempFolder tmp;
    halcyon::test::writeFile(tmp.file("Archive.tcnt"), Container().file("a", "b").bytes());
    ASSERT_EQ(xadGetInfo(base, ai.get(), XTAG_IN_FILE_NAME, tmp.file("Archive.tcnt").c_str(), XTAG_END), 0);
    EXPECT_EQ(ai->inputName, nullptr);
}

// In the engine's own word the four lowest bits deny the owner's rights when set, while the group
// and other bits grant them. A word of 0 therefore means full rights for the owner and none for
// the rest.
TEST(Protection, BetweenTheEnginesWordUnixModesAndMsdosAttributes)
{
    xadLibraryBase* base = testBase();
    uint32_t own = 0, mode = 0, dos = 0;
    ASSERT_EQ(xadConvertProtection(base, XTAG_PROT_UNIX, 0754, XTAG_GET_PROT_OWN, &own, XTAG_GET_PROT_UNIX, &mode,
                                   XTAG_GET_PROT_MSDOS, &dos, XTAG_END),
              0);
    EXPECT_EQ(mode, 0754u);
    EXPECT_EQ(own, 0x8A00u);  // group read and execute, other read; owner rights all granted
    EXPECT_EQ(dos, 0x20u);
    ASSERT_EQ(xadConvertProtection(base, XTAG_PROT_UNIX, 0444, XTAG_GET_PROT_MSDOS, &dos, XTAG_GET_PROT_UNIX, &mode,
                                   XTAG_END),
              0);
    // The 20 beside the read-only bit is the archive attribute, which is set because the own word
    // is not marked as archived.
    EXPECT_EQ(dos, 0x21u);  // read-only
    EXPECT_EQ(mode, 0444u);
    ASSERT_EQ(xadConvertProtection(base, XTAG_PROT_MSDOS, 0x01, XTAG_GET_PROT_OWN, &own, XTAG_GET_PROT_UNIX, &mode,
                                   XTAG_END),
              0);
    // 10 marks the file as archived, as the MS-DOS archive attribute is missing; 04 denies writing
    // and 01 deleting. The owner keeps read and execute, which is mode 0500.
    EXPECT_EQ(own, 0x15u);  // delete and write denied, not archived
    EXPECT_EQ(mode, 0500u);
    // All four owner rights are denied and nothing is granted to group or other.
    ASSERT_EQ(xadConvertProtection(base, XTAG_PROT_OWN, 0x0F, XTAG_GET_PROT_UNIX, &mode, XTAG_END), 0);
    EXPECT_EQ(mode, 0u);

    xadFileInfo source{};
    source.flags = XFIF_UNIX_PROT | XFIF_DOS_PROT | XFIF_DIRECTORY;
    // The low bits are 0755, so a result of 0700 below shows that they were not used.
    source.unixProtect = 0xA1ED;  // a link type on a folder entry: the folder wins
    source.dosProtect = 0x01;
    xadFileInfo target{};
    ASSERT_EQ(xadConvertProtection(base, XTAG_PROT_FILE_INFO, &source, XTAG_SET_PROT_FILE_INFO, &target,
                                   XTAG_GET_PROT_MSDOS, &dos, XTAG_END),
              0);
    EXPECT_EQ(target.flags & (XFIF_UNIX_PROT | XFIF_DOS_PROT), XFIF_UNIX_PROT | XFIF_DOS_PROT);
    // The rights come from the entry's own word; the folder bit from its flags.
    EXPECT_EQ(dos, 0x10u | 0x20u);
    // 4000 in hexadecimal is the Unix folder type, and 0700 is what an own word of 0 gives.
    EXPECT_EQ(target.unixProtect, 0x4000 | 0700);
    // A source without any output tag is an error.
    EXPECT_EQ(xadConvertProtection(base, XTAG_PROT_UNIX, 0644, XTAG_END), XERR_BAD_PARAMETERS);
    EXPECT_EQ(xadConvertProtection(base, XTAG_PROT_UNIX, 0644, XTAG_GET_PROT_UNIX, nullptr, XTAG_GET_PROT_MSDOS, &dos,
                                   XTAG_END),
              XERR_BAD_PARAMETERS);
    EXPECT_EQ(dos, 0x20u);  // the other outputs are still written
}
