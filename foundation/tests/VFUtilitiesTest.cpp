/*
 * Checks the helpers for system versions, file references, aliases, Pascal strings and path forms
 * against small fixed inputs. The version case replaces the provider that Gestalt shares with
 * other callers, and puts the default back before it ends. The reference and alias case builds
 * real files and links in a temporary folder, while the string and URL cases create no files.
 */
#include "FoundationTestSupport.h"
#include "Gestalt.h"
#include "VFStringPaths.h"
#include "VFSystemUtilities.h"
#include "VFURLUtilities.h"

#include <QFileInfo>

#include <unistd.h>

using halcyon::test::TempFolder;
using halcyon::test::writeFile;

TEST(VFSystemUtilities, MajorVersionClearsTheBugFixDigit)
{
    // The last hex digit is cleared, so 0x104B gives 0x1040 just as 0x1049 does. With no reported
    // value the answer is -1.
    const struct {
        std::optional<unsigned long> reported;
        long major;
    } cases[] = {{0x1049, 0x1040}, {0x104B, 0x1040}, {0x1039, 0x1030}, {std::nullopt, -1}};
    for (const auto& c : cases) {
        Gestalt::setSystemVersionProvider([&] { return c.reported; });
        EXPECT_EQ(VFSystemUtilities::systemMajorVersion(), c.major);
    }
    // Drops the lambda, which refers to the local table, before that table goes out of scope.
    Gestalt::setSystemVersionProvider({});
    EXPECT_EQ(VFSystemUtilities::systemMajorVersion(), 0x1040);
}

TEST(VFPaths, ReferencesAndAliases)
{
    TempFolder folder;
    const QString file = toPath(folder.file("file"));
    const QString link = toPath(folder.file("link"));
    const QString chain = toPath(folder.file("chain"));
    writeFile(folder.file("file"), "x");
    ASSERT_EQ(::symlink("file", folder.file("link").c_str()), 0);
    ASSERT_EQ(::symlink("link", folder.file("chain").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", folder.file("broken").c_str()), 0);

    FileReference ref;
    EXPECT_FALSE(VFString::getFSRef(toPath(folder.file("missing")), &ref));
    ASSERT_TRUE(VFString::getFSRef(file, &ref));
    EXPECT_EQ(VFString::stringWithFSRef(ref), file);
    EXPECT_EQ(VFURL::URLWithFSRef(ref), QUrl::fromLocalFile(file));
    ::unlink(folder.file("file").c_str());
    EXPECT_FALSE(VFString::stringWithFSRef(ref));
    writeFile(folder.file("file"), "x");

    // The temporary folder's own path may contain a link, so resolved results are compared with
    // the canonical path.
    const QString real = QFileInfo(file).canonicalFilePath();
    EXPECT_EQ(VFString::resolveAliasFile(file), file);
    // For an item that is no link the string form gives the path back, but the URL form gives
    // nothing.
    EXPECT_FALSE(VFURL::resolveAliasFile(QUrl::fromLocalFile(file)));
    EXPECT_EQ(VFString::resolveAliasFile(chain), real);
    EXPECT_EQ(VFURL::resolveAliasFile(QUrl::fromLocalFile(link)), QUrl::fromLocalFile(real));
    EXPECT_FALSE(VFString::resolveAliasFile(toPath(folder.file("broken"))));
    EXPECT_FALSE(VFString::resolveAliasFile(toPath(folder.file("missing"))));
}

TEST(VFPaths, PascalStrings)
{
    QString text255;
    // Alternates a letter with 'é': 255 bytes in Mac Roman but 382 in UTF-8, so a length counted
    // in UTF-8 would not fit.
    for (int i = 0; i < 255; ++i)
        text255 += QChar(i % 2 ? 0x00E9 : u'a' + i % 26);  // 'é' is one Mac Roman byte
    unsigned char buffer[256];
    ASSERT_TRUE(VFString::pascalString(text255, buffer, sizeof buffer));
    EXPECT_EQ(buffer[0], 255);
    EXPECT_EQ(VFString::stringWithPascalString(buffer), text255);

    EXPECT_FALSE(VFString::pascalString(text255 + "x", buffer, sizeof buffer));
    EXPECT_FALSE(VFString::pascalString(QString(20, u'a'), buffer, 10));
    // Nine characters and the length byte fill the ten bytes exactly.
    EXPECT_TRUE(VFString::pascalString(QString(9, u'a'), buffer, 10));
    EXPECT_FALSE(VFString::pascalString(QString::fromUtf8("\xE6\xBC\xA2"), buffer, sizeof buffer));

    // A length byte larger than the buffer reads no further than the buffer.
    const unsigned char lying[4] = {200, 'a', 'b', 'c'};
    EXPECT_EQ(VFString::stringWithPascalString(lying, sizeof lying), "abc");
}

TEST(VFPaths, StringAndUrlForms)
{
    EXPECT_EQ(VFString::trimWhitespace(QString::fromUtf8(" \t\xC2\xA0name  \t")), "name");
    EXPECT_EQ(VFString::trimWhitespace("\nline\n"), "\nline\n");

    // HFS style joins names with ':' and so swaps a ':' inside a name for '/'. The root is its own
    // parent and has an empty HFS path.
    const struct {
        const char* url;
        const char* parent;
        const char* hfs;
    } cases[] = {
        {"file:///home/me/a:b", "file:///home/me/", "home:me:a/b"},
        {"file:///home/me/folder/", "file:///home/me/", "home:me:folder"},
        {"file:///top", "file:///", "top"},
        {"file:///", "file:///", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VFURL::URLByDeletingLastPathComponent(QUrl(c.url)), QUrl(c.parent)) << c.url;
        EXPECT_EQ(VFURL::fileSystemPathHFSStyle(QUrl(c.url)), c.hfs) << c.url;
    }
}
