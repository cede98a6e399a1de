// Pieces of the host: the entry count read from a ZIP's end records, and
// how items become rows for the file managers.

#include "MenuRow.h"
#include "NativeNameWorkspace.h"
#include "NativePaths.h"
#include "ZipEntryCount.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <future>

namespace {

// Builds a ZIP of empty entries named f0, f1 and so on with Python's zipfile and returns what
// zipEntryCount reads from it. A failure of Python itself gives -2, which differs from the -1 of
// an unreadable ZIP, so a failed comparison tells the two apart.
qint64 countOfZipMadeByPython(const QTemporaryDir& dir, int entries)
{
    const QString path = dir.filePath(QStringLiteral("e%1.zip").arg(entries));
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import zipfile,sys\nwith zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                                 " [z.writestr('f%d' % i, b'') for i in range(int(sys.argv[2]))]"),
                  path, QString::number(entries)});
    // waitForFinished is also false when the program could not be started or ran past its 120
    // seconds, so the exit code is read only after a finished run.
    if (!python.waitForFinished(120000) || python.exitCode() != 0)
        return -2;
    return cm::zipEntryCount(path);
}

TEST(HostPartsTest, ZipEntryCountFromTheEndRecords)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_EQ(countOfZipMadeByPython(dir, 3), 3);
    EXPECT_EQ(countOfZipMadeByPython(dir, 0), 0);
    // 70,000 does not fit the 16-bit count of the ordinary end record, whose largest value is
    // 65,535, so the true number has to come from the zip64 record.
    EXPECT_EQ(countOfZipMadeByPython(dir, 70000), 70000) << "zip64 end record";

    QFile junk(dir.filePath(QStringLiteral("junk.zip")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // 100 bytes are more than the 22 of the smallest end record, so the file has to be turned down
    // for its content and not just for being too short.
    junk.write(QByteArray(100, 'x'));
    junk.close();
    EXPECT_EQ(cm::zipEntryCount(junk.fileName()), -1);
    EXPECT_EQ(cm::zipEntryCount(dir.filePath(QStringLiteral("missing.zip"))), -1);

    // A pipe of an archive's name is no archive, and its reading must not wait
    // for a writer. Should it wait, a writer comes and goes to end the test.
    const QByteArray pipe = QFile::encodeName(dir.filePath(QStringLiteral("pipe.zip")));
    ASSERT_EQ(::mkfifo(pipe.constData(), 0644), 0);
    // The count runs on its own thread so that a blocked open cannot hang the test. The lambda
    // refers to the local pipe name, which stays alive because get() below waits for the thread.
    auto counted = std::async(std::launch::async, [&] { return cm::zipEntryCount(QFile::decodeName(pipe)); });
    if (counted.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the count waits on a pipe";
        ::close(::open(pipe.constData(), O_WRONLY));
    }
    // Reached in both cases: at once when the count returned by itself, or after the writer above
    // has opened and closed the pipe and so ended the wait.
    EXPECT_EQ(counted.get(), -1);
}

// A ZIP of 50 entries whose end record says 3, with 1,000 bytes of stub
// before it (as a self-extracting archive has), so stated offsets are off.
TEST(HostPartsTest, AnEndRecordThatUnderstatesIsCaughtByCountingTheDirectory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("understated.zip"));
    QProcess python;
    // The script writes 50 entries into memory, puts 1,000 bytes in front, finds the last end
    // record by its signature and overwrites bytes 8 to 11 of it. Those are two 16-bit counts,
    // entries on this disk and entries in total, and both become 3.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import io,zipfile,sys\nb=io.BytesIO()\nwith zipfile.ZipFile(b,'w') as z:\n"
                                 " [z.writestr('d/f%d' % i, b'x') for i in range(50)]\n"
                                 "d=bytearray(b'S'*1000+b.getvalue())\ne=d.rfind(b'PK\\x05\\x06')\n"
                                 "d[e+8:e+12]=(3).to_bytes(2,'little')*2\nopen(sys.argv[1],'wb').write(d)"),
                  path});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
    EXPECT_EQ(cm::zipEntryCount(path), 3) << "what the end record says";
    // The declared 3 is within the limit of 10, so it is not believed and the directory is walked.
    // The walk ends at the first entry over the limit, hence 11 and not 50.
    EXPECT_EQ(cm::zipEntryCount(path, 10), 11) << "counted until there are too many";
    EXPECT_EQ(cm::zipEntryCount(path, 100), 50);
    // Here 3 is already above 2, so the declared number comes back without a walk; a walk stopped
    // at the limit would give 3 as well.
    EXPECT_EQ(cm::zipEntryCount(path, 2), 3) << "a declared count above the limit is answer enough";

    // The same lie in the end record of a ZIP with zip64 records after its
    // directory (over 65,535 entries).
    const QString big = dir.filePath(QStringLiteral("big.zip"));
    // The same QProcess can be started again because its first run has finished. Only the ordinary
    // end record is altered; the zip64 records between it and the directory keep the real count.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import io,zipfile,sys\nb=io.BytesIO()\nwith zipfile.ZipFile(b,'w') as z:\n"
                                 " [z.writestr('f%d' % i, b'') for i in range(70000)]\n"
                                 "d=bytearray(b.getvalue())\ne=d.rfind(b'PK\\x05\\x06')\n"
                                 "d[e+8:e+12]=(3).to_bytes(2,'little')*2\nopen(sys.argv[1],'wb').write(d)"),
                  big});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0);
    // With a limit of 1,000 the walk stops at entry 1,001 and never goes through all 70,000.
    EXPECT_EQ(cm::zipEntryCount(big, 1000), 1001);
}

TEST(HostPartsTest, NamesThatAreNotUtf8ShowInLatin1AndResultsNamedAfterThemGetTheirBytesBack)
{
    using namespace cm::NativePaths;
    EXPECT_TRUE(isUtf8("caf\xc3\xa9.zip"));
    // In order: E9 announces two more bytes that never come, C0 AF is a two-byte form of a slash,
    // ED A0 80 encodes the surrogate U+D800, F4 90 80 80 encodes U+110000 just past the last code
    // point, and C3 lacks its second byte.
    for (const QByteArray& bad : {QByteArray("caf\xe9"), QByteArray("\xc0\xaf"), QByteArray("\xed\xa0\x80"),
                                  QByteArray("\xf4\x90\x80\x80"), QByteArray("\xc3")})
        EXPECT_FALSE(isUtf8(bad)) << bad.toHex().constData() << ": not UTF-8 (cut, overlong, surrogate, too large)";
    // The name mixes both encodings. The valid pair C3 A9 is read as one character, and only the
    // stray E9 bytes fall back to Latin-1, so the good part is not turned into two wrong letters.
    EXPECT_EQ(displayName("caf\xe9 \xc3\xa9t\xe9.zip"), QStringLiteral("caf\u00e9 \u00e9t\u00e9.zip"));

    // "made" is the name a job gives its result, working from the UTF-8 form of the item's name;
    // "native" is the name the result should have on disk, with the item's own bytes.
    const struct {
        QByteArray made;
        QByteArray native;
    } cases[] = {
        {"caf\xc3\xa9.txt.gz", "caf\xe9.txt.gz"},       // NAME.gz
        {"caf\xc3\xa9.txt 2.gz", "caf\xe9.txt 2.gz"},   // a free name
        {"caf\xc3\xa9", "caf\xe9"},                     // the folder named after an archive
        {"docs", "docs"},                                // an entry of the archive
        {"caf", "caf"},                                  // short of the shown bytes
    };
    // The item is called caf, E9, .txt in every case. The made name need not contain all of it:
    // the folder case lacks .txt and still gets E9 back, while "caf" ends before the differing
    // byte and is left alone.
    for (const auto& c : cases)
        EXPECT_EQ(nativeNameAfter(c.made, "caf\xe9.txt"), c.native) << c.made.constData();
    EXPECT_EQ(nativeNameAfter("notes.txt.gz", "notes.txt"), QByteArray("notes.txt.gz")) << "a UTF-8 name stays";
}

// Follows one job through a workspace: link an item whose name is not UTF-8, write a result next
// to the second name, then let finish() move the result into the item's folder under its native
// name.
TEST(HostPartsTest, AWorkspaceGivesTheItemASecondNameAndPutsResultsBesideItWithoutReplacing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path()) + "/\xc4rger";  // the folder's name is not UTF-8 either
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const QByteArray item = folder + "/n\xf6te.txt";
    ASSERT_TRUE([&] {
        FILE* file = std::fopen(item.constData(), "wb");
        if (!file)
            return false;
        std::fputs("note", file);
        return std::fclose(file) == 0;
    }());
    // A result of that name is there already.
    FILE* taken = std::fopen((item + ".gz").constData(), "wb");
    ASSERT_NE(taken, nullptr);
    std::fclose(taken);

    std::shared_ptr<cm::NativeNameWorkspace> workspace = cm::NativeNameWorkspace::make(folder);
    ASSERT_TRUE(workspace);
    const QString second = workspace->link(item, false);
    ASSERT_FALSE(second.isEmpty());
    // The second name spells the letter in proper Unicode, so code that works with QString paths
    // can open the file.
    EXPECT_TRUE(second.endsWith(QStringLiteral("/n\u00f6te.txt")));
    QFile linked(second);
    ASSERT_TRUE(linked.open(QIODevice::ReadOnly)) << "the job reads the item through its second name";
    EXPECT_EQ(linked.readAll(), QByteArray("note"));
    // The result is made beside the second name, inside the work area, and not yet in the item's
    // folder.
    QFile result(second + QStringLiteral(".gz"));
    ASSERT_TRUE(result.open(QIODevice::WriteOnly));
    result.write("made");
    // Closed before finish() so that the buffered bytes are written out before the file is moved.
    result.close();

    const QList<QByteArray> placed = workspace->finish();
    // The name ending in .txt.gz is taken, so the number goes in before the last extension. The
    // raw byte F6 is back in both the folder's item name and the result.
    EXPECT_EQ(placed, QList<QByteArray>{folder + "/n\xf6te.txt 2.gz"});
    QList<QByteArray> names;
    // Read with readdir so that the names are compared as the bytes on disk, without any decoding.
    if (DIR* listing = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(listing))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.append(entry->d_name);
        ::closedir(listing);
    }
    // readdir promises no order. Sorted by bytes, a space comes before a dot, so "txt 2.gz" stands
    // ahead of "txt.gz" in the expected list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, QList<QByteArray>({"n\xf6te.txt", "n\xf6te.txt 2.gz", "n\xf6te.txt.gz"}))
        << "the item, the result that was there and the new one; no work folder";
    struct stat st {};
    EXPECT_EQ(::stat(item.constData(), &st), 0) << "the item itself stays";
    // The second name is a hard link to the item, so a count of 2 here would mean that finish()
    // left it behind.
    EXPECT_EQ(st.st_nlink, 1u) << "its second name is gone";
    // QTemporaryDir cannot remove names that are not UTF-8.
    std::filesystem::remove_all(std::filesystem::path(folder.toStdString()));
}

TEST(HostPartsTest, RowsShowPlainTitlesAndOnlyTheChoicesThePlugInMade)
{
    // Line feed, tab, DEL and the C1 control 0x85 each become one replacement character, while
    // dots and slashes are kept as plain text.
    EXPECT_EQ(plainTitle(QStringLiteral("a\nb\tc\x7f") + QChar(0x85) + QStringLiteral("../x")),
              QStringLiteral("a\uFFFDb\uFFFDc\uFFFD\uFFFD../x"));
    // An item that the plug-in did not insert can be chosen when it has a command.
    cm::MenuItem listed;
    listed.command = 26000;
    EXPECT_EQ(rowFlags(listed), uint(MenuRow::Choosable));
    cm::MenuItem marker;
    marker.insertedByPlugIn = true;
    EXPECT_EQ(rowFlags(marker), 0u) << "an inserted item without a command";
    cm::MenuItem folder;
    folder.insertedByPlugIn = true;
    // With the parent-choosable attribute a folder both opens and can be chosen. The submenu is
    // still empty here, so its presence alone sets the flag.
    folder.command = 19990000;
    folder.attributes = cm::kMenuItemAttrSubmenuParentChoosable;
    folder.submenu = cm::CreateNewMenu();
    EXPECT_EQ(rowFlags(folder), uint(MenuRow::Submenu | MenuRow::Choosable));
    cm::MenuItem notice;
    notice.insertedByPlugIn = true;
    notice.attributes = cm::kMenuItemAttrDisabled;
    EXPECT_EQ(rowFlags(notice), uint(MenuRow::Disabled));
    cm::MenuItem separator;
    separator.separator = true;
    // The command of a separator is not zero but 4294967295, and still it must not make the row
    // choosable.
    separator.command = std::uint32_t(-1);
    EXPECT_EQ(rowFlags(separator), uint(MenuRow::Separator));
}

}  // namespace
