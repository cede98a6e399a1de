// The pieces the records are made of: exit codes, attribute and comment texts,
// times, volume names.

#include "RarExitCode.h"
#include "RarTime.h"
#include "RarVolumes.h"
#include "SenseHeader.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace rar;

// The codes are not ordered by value alone, so a change must keep each pairing. A fatal error
// replaces a warning but not a CRC error, an open error does replace a CRC error, and of a warning
// and an abort the one set first stays.
TEST(RecordsTest, ExitCodesCombineByTheirRules)
{
    struct Case {
        std::vector<RarExitCode> steps;
        RarExitCode result;
    } cases[] = {
        {{}, RarExitSuccess},
        {{RarExitWarning, RarExitAborted}, RarExitWarning},
        {{RarExitAborted, RarExitWarning}, RarExitAborted},
        {{RarExitWarning, RarExitFatal}, RarExitFatal},
        {{RarExitCRC, RarExitFatal}, RarExitCRC},
        {{RarExitCRC, RarExitWarning}, RarExitCRC},
        {{RarExitCRC, RarExitOpen}, RarExitOpen},
        {{RarExitOpen, RarExitCreate, RarExitAborted}, RarExitCreate},
        {{RarExitFatal, RarExitWrongPassword}, RarExitWrongPassword},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh state, since codes accumulate in it; with no steps it must still
        // report success.
        RarErrorState state;
        for (RarExitCode step : c.steps)
            state.SetErrorCode(step);
        EXPECT_EQ(state.GetErrorCode(), c.result);
    }
}

TEST(RecordsTest, AttributeTexts)
{
    struct Case {
        // Hosts 3 and 5 read the attributes as a Unix mode, 0 to 2 and 4 as flag letters; 7 gives
        // an empty text and no folder, even with bit 0x10 set.
        int host;
        uint32_t attributes;
        const char* text;
        bool folder;
    } cases[] = {
        {3, 0104755, "-rwsr-xr-x", false},
        {3, 042740, "drwxr-S---", true},
        {3, 042750, "drwxr-s---", true},
        {5, 0120777, "lrwxrwxrwx", false},
        {3, 0100644 | 04000, "-rwSr--r--", false},
        {0, 0x21, "..R..A.", false},
        {2, 0x10, ".D.....", true},
        {4, 0x80f, "V.RHS.C", false},
        {1, 0x3f, "VDRHSA.", true},
        {7, 0x10, "", false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a call that leaves the flag unset
        // fails the case.
        bool folder = !c.folder;
        EXPECT_EQ(RarAttributeText(c.host, c.attributes, &folder), c.text) << c.host << " " << c.attributes;
        EXPECT_EQ(folder, c.folder) << c.text;
    }
}

TEST(RecordsTest, CommentTexts)
{
    // Longer comments are cut to 1024 characters.
    EXPECT_EQ(RarCommentText(std::string(2000, 'c')), std::string(1024, 'c'));
    // The explicit length of 12 carries the zero byte and "after" into the string; the text must
    // end at that zero.
    EXPECT_EQ(RarCommentText(std::string("before\0after", 12)), "before");
    // An escape sequence that redefines a key empties the whole comment, "keys " included, while
    // colour sequences pass unchanged.
    EXPECT_EQ(RarCommentText("keys \x1b[0;59;\"dir\";13p"), "");
    EXPECT_EQ(RarCommentText("colour \x1b[1;31mred\x1b[0m"), "colour \x1b[1;31mred\x1b[0m");
    EXPECT_EQ(RarCommentText(""), "");
}

TEST(RecordsTest, TimesAsSecondsSince1970)
{
    ::setenv("TZ", "UTC", 1);
    RarTime none;
    // A time never set reads as -1, not as 1970.
    EXPECT_EQ(none.GetUnix(), -1);
    RarTime dos;
    // 2011-06-26 14:53:46 local time.
    dos.SetDos((31u << 25) | (6u << 21) | (26u << 16) | (14u << 11) | (53u << 5) | 23u);
    // DOS fields count years from 1980 and seconds in pairs, so 31 is 2011 and 23 is 46 seconds.
    // The value holds only with the zone set to UTC.
    EXPECT_EQ(dos.GetUnix(), 1309100026);
    dos.AddSeconds(1);
    EXPECT_EQ(dos.GetUnix(), 1309100027);
    RarTime broken;
    // Month 0 and day 0 make no date, so this counts as unset.
    broken.SetDos(0);
    EXPECT_EQ(broken.GetUnix(), -1);
    RarTime windows;
    // Windows counts 100-nanosecond units from 1601; the large constant is 1970 on that scale.
    windows.SetWindows(116444736000000000ULL + 10000000ULL * 1234);
    EXPECT_EQ(windows.GetUnix(), 1234);
}

TEST(RecordsTest, VolumeNames)
{
    struct Case {
        const char* name;
        // True counts in the partNN number, which keeps its zero padding and widens from 99 to
        // 100; false goes from .rar to .r00, and from .r99 to .s00.
        bool newScheme;
        const char* next;
        const char* first;
    } cases[] = {
        {"/a/set.part01.rar", true, "/a/set.part02.rar", "/a/set.part01.rar"},
        {"/a/set.part09.rar", true, "/a/set.part10.rar", "/a/set.part01.rar"},
        {"set.part0099.rar", true, "set.part0100.rar", "set.part0001.rar"},
        {"set.part99.rar", true, "set.part100.rar", "set.part01.rar"},
        {"v1.2/set.rar", false, "v1.2/set.r00", "v1.2/set.rar"},
        {"set.r00", false, "set.r01", "set.rar"},
        {"set.r99", false, "set.s00", "set.rar"},
        {"noext", false, "noext.r00", "noext"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NextVolumeName(c.name, c.newScheme), c.next) << c.name;
        EXPECT_EQ(FirstVolumeName(c.name, c.newScheme), c.first) << c.name;
    }
}
