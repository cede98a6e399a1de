// Strings, paths, wildcards, containers, streams, platform functions, causes and callbacks.

#include "Wildcard.h"
#include "ZipCallbackProvider.h"
#include "ZipCompatibility.h"
#include "ZipFile.h"
#include "ZipFileHeader.h"
#include "ZipMemFile.h"
#include "ZipPathComponent.h"
#include "ZipPlatform.h"
#include "ZipTestUtil.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using namespace ziptest;
using ZipArchiveLib::CWildcard;

TEST(Wildcard, MatchesAsShellPatterns)
{
    // The expected codes as the rows show them: 1 is a match, 2 a text longer than the pattern, 3
    // a text that ends too early, 4 a character refused by a set, and 6 stands for both a literal
    // that differs and the empty set. A reversed range such as [c-a] works like [a-c].
    struct Case {
        const char* pattern;
        const char* text;
        bool caseSensitive;
        int expected;
    } cases[] = {
        {"*.txt", "a.txt", true, 1},
        {"*.txt", ".txt", true, 1},
        {"*.txt", "a.txt.bak", true, 3},
        {"[!a-c]x", "dx", true, 1},
        {"[!a-c]x", "bx", true, 4},
        {"[c-a]x", "bx", true, 1},
        {"a\\*", "a*", true, 1},
        {"a\\*", "ab", true, 6},
        {"[]", "a", true, 6},
        {"abc", "ab", true, 3},
        {"ab", "abc", true, 2},
        {"*.TXT", "Read.txt", false, 1},
        {"*.TXT", "Read.txt", true, 3},
        {"a?c", "abc", true, 1},
        {"a*?", "a", true, 3},
        {"*", "", true, 1},
        {"[a\\]]", "]", true, 1},
    };
    for (const Case& c : cases) {
        // No row expects 0, so a call that leaves the result unset fails.
        int result = 0;
        CWildcard(c.pattern, c.caseSensitive).IsMatch(c.text, &result);
        EXPECT_EQ(result, c.expected) << c.pattern << " against " << c.text;
    }
}

TEST(Wildcard, ReportsMalformedPatterns)
{
    // The codes: 0 is well formed, -1 an escape with nothing behind it, -2 a range without its
    // end, -3 a set that is not closed, -4 an empty set, also when negated.
    struct Case {
        const char* pattern;
        int error;
    } cases[] = {{"ok*", 0}, {"a\\", -1}, {"[a-]", -2}, {"[a-", -2}, {"[ab", -3}, {"[]", -4}, {"[!]", -4}};
    for (const Case& c : cases) {
        // 99 is none of the codes, so the valid pattern passes only if the call itself writes 0.
        int error = 99;
        EXPECT_EQ(CWildcard::IsPatternValid(c.pattern, &error), c.error == 0) << c.pattern;
        EXPECT_EQ(error, c.error) << c.pattern;
    }
    // IsPattern asks only whether special characters occur, not whether they are well formed: this
    // set is never closed.
    EXPECT_TRUE(CWildcard::IsPattern("a[b"));
    EXPECT_FALSE(CWildcard::IsPattern("plain.txt"));
}

TEST(PathComponent, SplitsAndRebuildsPaths)
{
    // Only the last dot parts the extension from the title, so "archive.tar" stays together.
    CZipPathComponent p("/Users/me/archive.tar.gz");
    EXPECT_EQ(p.GetFileDir(), "/Users/me");
    EXPECT_EQ(p.GetFileTitle(), "archive.tar");
    EXPECT_EQ(p.GetFileExt(), "gz");
    EXPECT_EQ(p.GetFileName(), "archive.tar.gz");
    EXPECT_EQ(p.GetFilePath(), "/Users/me");
    EXPECT_EQ(p.GetFullPath(), "/Users/me/archive.tar.gz");

    // A trailing separator means a folder without a file name, and the rebuilt path drops it.
    CZipPathComponent folder("/Users/me/");
    EXPECT_EQ(folder.GetFileDir(), "/Users/me");
    EXPECT_EQ(folder.GetFileName(), "");
    EXPECT_EQ(folder.GetFullPath(), "/Users/me");

    // A name without any folder comes back with a leading "/", so the full path is not always the
    // text that went in.
    EXPECT_EQ(CZipPathComponent("archive").GetFullPath(), "/archive");

    CZipPathComponent zip("/a/b.zip");
    zip.SetExtension("z01");
    EXPECT_EQ(zip.GetFullPath(), "/a/b.z01");
    // Leading dots are dropped, however many there are, so the extension can be given with or
    // without them.
    zip.SetExtension("..zip");
    EXPECT_EQ(zip.GetFileExt(), "zip");

    // Trailing separators of both kinds are replaced by a single "/".
    CZipString s("dir\\//");
    CZipPathComponent::AppendSeparator(s);
    EXPECT_EQ(s, "dir/");
}

TEST(ZipString, FormatsTrimsAndCompares)
{
    CZipString s;
    s.Format("z%.2u", 7u);
    EXPECT_EQ(s, "z07");
    s.Format("z%u", 100u);
    EXPECT_EQ(s, "z100");
    // Longer results are cut at 7166 characters without an error, so Format does not suit text of
    // unlimited length.
    s.Format("%s", std::string(9000, 'x').c_str());
    EXPECT_EQ(s.size(), 7166u);

    CZipString t("//a/b//");
    t.TrimRight('/');
    t.TrimLeft("/");
    EXPECT_EQ(t, "a/b");
    EXPECT_EQ(CZipString("ABC").CollateNoCase("abc"), 0);
    EXPECT_NE(CZipString("ABC").Collate("abc"), 0);
    // A start beyond the end gives an empty string, where substr of std::string would throw.
    EXPECT_EQ(CZipString("x").Mid(5), "");
}

TEST(Containers, ArrayBoundsAndBuffers)
{
    CZipArray<ZIP_INDEX_TYPE> a;
    // An empty array has no last index; it throws instead of wrapping 0 - 1 round to a huge
    // number.
    EXPECT_EQ(causeOf([&] { a.GetUpperBound(); }), CZipException::noBounds);
    a.Add(5);
    EXPECT_EQ(a.GetUpperBound(), 0u);
    a.Add(1);
    // True sorts upwards: 5 and 1 become 1 and 5.
    a.Sort(true);
    EXPECT_EQ(a[0], 1u);

    CZipAutoBuffer b(16);
    char* before = b.m_pBuffer;
    b.m_pBuffer[3] = 'x';
    // Asking for the same size again keeps the block, hence the equal pointer, but clears it, so
    // the 'x' is gone. A size of 0 frees it.
    EXPECT_EQ(b.Allocate(16, true), before);
    EXPECT_EQ(b.m_pBuffer[3], 0);
    b.Allocate(0);
    EXPECT_EQ(b.m_pBuffer, nullptr);
}

TEST(MemFile, GrowsInStepsAndRefusesImpossibleSeeks)
{
    // The buffer grows in multiples of 1024: one byte takes 1024, and 3001 bytes round up to 3 *
    // 1024 = 3072. The length counts only what was written.
    CZipMemFile m(1024);
    EXPECT_EQ(m.GetLength(), 0u);
    m.Write("a", 1);
    EXPECT_EQ(m.GetBufferSize(), 1024u);
    std::string block(3000, 'b');
    m.Write(block.data(), unsigned(block.size()));
    EXPECT_EQ(m.GetBufferSize(), 3072u);
    EXPECT_EQ(m.GetLength(), 3001u);

    // Seeking past the end is allowed and does not lengthen the file. A read there gets nothing,
    // and only the write at 5000 makes the length 5001.
    m.Seek(5000, CZipAbstractFile::begin);
    char c;
    EXPECT_EQ(m.Read(&c, 1), 0u);
    m.Write("z", 1);
    EXPECT_EQ(m.GetLength(), 5001u);

    EXPECT_EQ(causeOf([&] { m.Seek(-1, CZipAbstractFile::begin); }), CZipException::memError);
    CZipMemFile small;
    small.Write("abcd", 4);
    // The length is 4, so this would land at -1.
    EXPECT_EQ(causeOf([&] { small.Seek(-5, CZipAbstractFile::end); }), CZipException::memError);
    EXPECT_EQ(small.Seek(3, 7), small.GetPosition());
    // 1 << 33 is 8589934592, more than 32 bits can hold; it must be refused, not cut down to a
    // small position.
    EXPECT_EQ(causeOf([&] { small.Seek(ZIP_FILE_SIZE(1) << 33, CZipAbstractFile::begin); }), CZipException::memError);

    small.Close();
    EXPECT_TRUE(small.IsClosed());
    EXPECT_EQ(small.GetLength(), 0u);
    EXPECT_EQ(causeOf([&] { small.Write("x", 1); }), CZipException::memError);
}

TEST(ZipFile, OpenFlagsDecideTruncation)
{
    TempFolder tmp;
    std::string path = tmp.file("f");
    struct Case {
        unsigned flags;
        std::size_t lengthAfter;
    } cases[] = {{CZipFile::modeReadWrite, 0}, {CZipFile::modeReadWrite | CZipFile::modeNoTruncate, 5}, {CZipFile::modeRead, 5}};
    // The file is written anew each time because the first mode empties it. The last mode keeps
    // its 5 bytes, and the length check after the loop depends on that.
    for (const Case& c : cases) {
        writeFile(path, "12345");
        CZipFile f;
        ASSERT_TRUE(f.Open(path.c_str(), c.flags, false));
        EXPECT_EQ(f.GetLength(), c.lengthAfter) << c.flags;
        char buffer[8];
        f.Seek(0, true);
        // Takes whatever is there, 5 bytes at most, so the next read starts at the end and has to
        // return 0, not an error.
        f.Read(buffer, 8);
        EXPECT_EQ(f.Read(buffer, 8), 0u);
    }
    // A length the system refuses to set is reported, not passed over.
    CZipFile readOnly;
    ASSERT_TRUE(readOnly.Open(path.c_str(), CZipFile::modeRead, false));
    EXPECT_GT(causeOf([&] { readOnly.SetLength(2); }), 0);
    EXPECT_EQ(readOnly.GetLength(), 5u);
    CZipFile missing;
    // The last argument chooses how failure is told: false returns false, true throws with the
    // system's error number as the cause.
    EXPECT_FALSE(missing.Open(tmp.file("none").c_str(), CZipFile::modeRead, false));
    EXPECT_EQ(causeOf([&] { missing.Open(tmp.file("none").c_str(), CZipFile::modeRead, true); }), ENOENT);
}

TEST(Platform, FilesFoldersAndTemporaryNames)
{
    TempFolder tmp;
    // The three answers are -1 for a folder, 0 for nothing there and 1 for a file, so the result
    // cannot be used as a plain truth value.
    EXPECT_EQ(ZipPlatform::FileExists(tmp.path().c_str()), -1);
    EXPECT_EQ(ZipPlatform::FileExists(tmp.file("none").c_str()), 0);
    std::string deep = tmp.file("a/b/c/");
    EXPECT_TRUE(ZipPlatform::ForceDirectory(deep.c_str()));
    EXPECT_TRUE(ZipPlatform::DirectoryExists(tmp.file("a/b/c").c_str()));
    EXPECT_TRUE(ZipPlatform::ForceDirectory(deep.c_str()));

    CZipString name = ZipPlatform::GetTmpFileName(tmp.path().c_str(), 0);
    EXPECT_EQ(name.rfind(tmp.path() + "/zar", 0), 0u);
    // The file already exists when the name is returned, which keeps the name from being handed
    // out twice.
    EXPECT_EQ(ZipPlatform::FileExists(name.c_str()), 1);
    EXPECT_TRUE(ZipPlatform::GetTmpFileName(tmp.path().c_str(), ~0ull).empty());

    // The upper 16 bits of the attributes hold the Unix mode, hence the shift before asking for
    // the type.
    EXPECT_TRUE(ZipPlatform::IsDirectory(ZipPlatform::GetDefaultDirAttributes() >> 16));
    EXPECT_FALSE(ZipPlatform::IsDirectory(ZipPlatform::GetDefaultAttributes() >> 16));

    // Set-id and sticky bits never come from an archive.
    writeFile(tmp.file("x"), "");
    // The mode 0x8DED is octal 106755: a regular file, both set-id bits and 0755. Only the 0755
    // may reach the disk.
    EXPECT_TRUE(ZipPlatform::SetFileAttr(tmp.file("x").c_str(), 0x8DED0000u));
    struct stat st;
    ::stat(tmp.file("x").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(Exception, TextsOfCauses)
{
    EXPECT_EQ(CZipException(102).GetErrorDescription(), "Crc is mismatched");
    EXPECT_EQ(CZipException(112).GetErrorDescription(), "An incorrect password set for the file being decrypted");
    // The description adds the system's text for errno, so errno is set before each exception is
    // made. An unknown cause shows that text alone, or "Unknown error" when errno is 0.
    errno = 13;
    EXPECT_EQ(CZipException(115).GetErrorDescription(), "Error while removing a file (Permission denied)");
    errno = 0;
    EXPECT_EQ(CZipException(200).GetErrorDescription(), "Unknown error");
    EXPECT_EQ(CZipException(501).GetErrorDescription(), "Unknown error");
    errno = 2;
    EXPECT_EQ(CZipException(200).GetErrorDescription(), "No such file or directory");

    char buffer[4] = {'x', 'x', 'x', 'x'};
    // With room for one character only the terminator fits, and this still counts as success; a
    // null buffer does not.
    EXPECT_TRUE(CZipException(101).GetErrorMessage(buffer, 1));
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_FALSE(CZipException(101).GetErrorMessage(nullptr, 10));
    EXPECT_EQ(CZipException(101, nullptr).m_szFileName, "");
}

TEST(Exception, SystemErrorsNeverPassForEngineCauses)
{
    // EDQUOT (122) would read as "Zip64 not enabled", EHOSTDOWN (112) as a password question.
    for (int error : {EDQUOT, EHOSTDOWN, ENOSPC}) {
        try {
            CZipException::ThrowSystem(error, "f");
        } catch (const CZipException& e) {
            EXPECT_TRUE(e.IsSystemError());
            EXPECT_EQ(e.m_iSystemError, error);
            // ENOSPC is 28, below the engine's numbers, and stays the cause. 122 and 112 fall
            // among them, so the cause turns generic and the real number is kept in
            // m_iSystemError.
            EXPECT_TRUE(e.m_iCause < 100 || e.m_iCause == CZipException::genericError) << error;
            EXPECT_NE(e.m_iCause, CZipException::badPassword);
            // Its text is the system's, never the engine cause's of the same number.
            EXPECT_EQ(e.GetErrorDescription(), error == ENOSPC ? "No space left on device" : std::strerror(error));
        }
    }
    errno = EDQUOT;
    EXPECT_EQ(CZipException(200).GetErrorDescription(), std::strerror(EDQUOT));
    EXPECT_EQ(causeOf([] { CZipException::ThrowSystem(ENOSPC); }), 28);
}

TEST(Exception, BrokenAssumptionsEndTheProcessWithOneLine)
{
    // In this style the child process starts the test program afresh instead of going on from a
    // fork, which matters if other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An archive that was never opened has no current file. The anchors require this line to be
    // all that the process prints.
    EXPECT_DEATH(CZipArchive().CurrentFile(), "^ziparch/ZipArchive:[0-9]+: failed assertion `\\(m_centralDir.m_pOpenedFile\\)'\n$");
}

TEST(Callbacks, RegistryAndStepping)
{
    ZipArchiveLib::CZipCallbackProvider provider;
    RecordingCallback first, second;
    provider.Set(&first, CZipActionCallback::cbAdd);
    CZipActionCallback* found = nullptr;
    // A callback set for cbAdd also answers for cbMultiAdd.
    EXPECT_TRUE(provider.Lookup(CZipActionCallback::cbMultiAdd, found));
    EXPECT_EQ(found, &first);
    provider.Set(&second, CZipActionCallback::cbAdd);
    // A second callback for the same type does not displace the first, and setting null afterwards
    // removes the type altogether: the second does not take over.
    EXPECT_EQ(provider.Get(CZipActionCallback::cbAdd), &first);
    provider.Set(nullptr, CZipActionCallback::cbAdd);
    EXPECT_FALSE(provider.Lookup(CZipActionCallback::cbMultiAdd, found));

    RecordingCallback counting;
    counting.m_iType = CZipActionCallback::cbDeleteCnt;
    counting.Init(nullptr, nullptr);
    // This type reports in steps of 256: 255 single steps stay silent, and the next one calls back
    // with 256 done. The last callback then has nothing new to tell and is not repeated.
    for (int i = 0; i < 255; ++i)
        counting.RequestCallback(1);
    EXPECT_EQ(counting.m_calls, 0);
    counting.RequestCallback(1);
    ASSERT_EQ(counting.m_calls, 1);
    EXPECT_EQ(counting.m_progress[0], 256u);
    EXPECT_TRUE(counting.RequestLastCallback(0));
    EXPECT_EQ(counting.m_calls, 1);
    EXPECT_TRUE(counting.RequestCallback(0));

    RecordingCallback multi;
    // Three files of 100 bytes against a total of 300: the sums must carry over from file to file
    // although Init starts each one anew.
    multi.MultiActionsInit(3, 300, CZipActionCallback::cbAdd);
    for (int i = 0; i < 3; ++i) {
        multi.m_iType = CZipActionCallback::cbAdd;
        multi.Init("f", nullptr);
        multi.RequestCallback(100);
        multi.MultiActionsNext();
    }
    EXPECT_EQ(multi.GetMultiActionsInfo()->m_uBytesProcessed, 300u);
    EXPECT_EQ(multi.GetMultiActionsInfo()->m_uFilesProcessed, 3u);
}

TEST(Compatibility, AttributesAcrossHostSystems)
{
    // The upper half of the attributes is a Unix mode and the low byte holds MS-DOS bits. For host
    // 0, 0x20 becomes a file with 0664, and 0x21, with the read-only bit, one with 0444; 0x10
    // gives a folder.
    struct Case {
        int host;
        uint32_t external;
        const char* name;
        uint32_t expected;
    } cases[] = {
        {3, 0x81ED0000u, "f", 0x81ED0000u}, {3, 0x41ED0000u, "d", 0x41ED0010u}, {0, 0x20, "f", 0x81B40000u},
        {0, 0x21, "f", 0x81240000u},        {0, 0x10, "d", 0x41ED0010u},        {7, 0x23, "f", 0x81240000u},
        {7, 0x33, "d", 0x41ED0010u},        {2, 0, "f", 0x81A40000u},           {2, 0, "d/", 0x41ED0010u},
        {3, 0, "f", 0u},
        // A Unix mode without type bits: the MS-DOS folder bit or a trailing "/" tells a folder.
        {3, 0x01ED0000u, "d/", 0x41ED0010u}, {3, 0x01ED0010u, "d", 0x41ED0010u}, {3, 0x10, "d", 0x41ED0010u},
        {3, 0x01A40000u, "f", 0x01A40000u},
        // A trailing "/" makes a folder whatever type the mode gives, as other readers take it.
        {3, 0x81A40000u, "f/", 0x41ED0010u}, {3, 0xFFFF0000u, "d/", 0x41ED0010u}, {3, 0xA1FF0000u, "l/", 0x41ED0010u},
        {3, 0x81A40000u, "w\\", 0x41ED0010u},
    };
    for (const Case& c : cases) {
        CZipFileHeader h;
        h.SetSystemCompatibility(c.host);
        h.m_uExternalAttr = c.external;
        h.SetFileName(c.name);
        EXPECT_EQ(h.GetSystemAttr(), c.expected) << c.host << " " << std::hex << c.external;
        // The walk of a directory judges by the name's end, then by the attributes alone where they tell.
        const bool folder = ZipPlatform::IsDirectory(c.expected >> 16);
        EXPECT_EQ(h.IsDirectory(), folder) << c.host << " " << std::hex << c.external;
        // The answer is 1 for a folder, 0 for a file and -1 when the attributes do not tell, which
        // is accepted here whatever the entry turned out to be.
        const int byAttributes = CZipFileHeader::DirectoryByAttributes(c.external, c.host);
        const bool byName = CZipFileHeader::NameMarksDirectory(c.name, std::strlen(c.name));
        EXPECT_TRUE(byName ? folder : byAttributes == -1 || byAttributes == int(folder))
            << c.host << " " << std::hex << c.external;
    }
    CZipFileHeader dos;
    dos.SetSystemCompatibility(0);
    dos.SetSystemAttr(0x81A40000u);
    // The other direction: for host 0 a writable regular file keeps only the archive bit, 0x20,
    // and its Unix mode is not stored.
    EXPECT_EQ(dos.m_uExternalAttr, 0x20u);
    EXPECT_EQ(causeOf([] { ZipCompatibility::ConvertToSystem(0, 1, 3); }), CZipException::platfNotSupp);
}

TEST(Compatibility, DosTimes)
{
    struct tm t {};
    t.tm_year = 107;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 12;
    t.tm_min = 34;
    t.tm_sec = 57;
    // Lets mktime find out whether summer time applies; it also reads the fields as local time,
    // which GetTime has to do as well.
    t.tm_isdst = -1;
    time_t when = mktime(&t);
    CZipFileHeader h;
    h.SetTime(when);
    // Time packs as 12 << 11 | 34 << 5 | 57 / 2 = 0x645C, and the date as (2007 - 1980) << 9 | 3
    // << 5 | 5 = 0x3665.
    EXPECT_EQ(h.m_uModTime, 0x645C);
    EXPECT_EQ(h.m_uModDate, 0x3665);
    // Seconds are stored in steps of two, so 57 comes back as 56.
    EXPECT_EQ(h.GetTime(), when - 1);

    t.tm_year = 75;
    h.SetTime(mktime(&t));
    // The format starts at 1980, so for 1975 the year is held at 0 instead of wrapping, while the
    // month stays March.
    EXPECT_EQ(h.m_uModDate >> 9, 0);
    EXPECT_EQ((h.m_uModDate >> 5) & 0xF, 3);
}
