// Pieces of the host: the entry count read from a ZIP's end records, and
// how items become rows for the file managers.

#include "MenuRow.h"
#include "ZipEntryCount.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

qint64 countOfZipMadeByPython(const QTemporaryDir& dir, int entries)
{
    const QString path = dir.filePath(QStringLiteral("e%1.zip").arg(entries));
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import zipfile,sys\nwith zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                                 " [z.writestr('f%d' % i, b'') for i in range(int(sys.argv[2]))]"),
                  path, QString::number(entries)});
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
    EXPECT_EQ(countOfZipMadeByPython(dir, 70000), 70000) << "zip64 end record";

    QFile junk(dir.filePath(QStringLiteral("junk.zip")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(100, 'x'));
    junk.close();
    EXPECT_EQ(cm::zipEntryCount(junk.fileName()), -1);
    EXPECT_EQ(cm::zipEntryCount(dir.filePath(QStringLiteral("missing.zip"))), -1);
}

TEST(HostPartsTest, RowsShowPlainTitlesAndOnlyTheChoicesThePlugInMade)
{
    EXPECT_EQ(plainTitle(QStringLiteral("a\nb\tc\x7f") + QChar(0x85) + QStringLiteral("../x")),
              QStringLiteral("a\uFFFDb\uFFFDc\uFFFD\uFFFD../x"));
    cm::MenuItem listed;
    listed.command = 26000;
    EXPECT_EQ(rowFlags(listed), uint(MenuRow::Choosable));
    cm::MenuItem marker;
    marker.insertedByPlugIn = true;
    EXPECT_EQ(rowFlags(marker), 0u) << "an inserted item without a command";
    cm::MenuItem folder;
    folder.insertedByPlugIn = true;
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
    separator.command = std::uint32_t(-1);
    EXPECT_EQ(rowFlags(separator), uint(MenuRow::Separator));
}

}  // namespace
