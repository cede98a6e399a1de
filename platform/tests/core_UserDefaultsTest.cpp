/*
 * Tests a settings store kept in an INI file, with registered defaults as a fallback that is not
 * saved. Reads prefer a stored value of the right kind, then the registered default, then zero or
 * null. Changes live in memory until synchronize, which also picks up what others wrote to the
 * file. The tests reopen the path or read its raw text to tell what was saved from what is only
 * remembered, and compare inodes to see whether a write took place.
 */
#include "IsolatedHome.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <sys/stat.h>

using halcyon::test::IsolatedHome;

namespace {
// A file that is missing or cannot be opened reads as empty text.
QByteArray fileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeText(const QString& path, const QByteArray& text)
{
    // Cuts off the last path component, so the folder exists before the file is opened.
    QDir().mkpath(path.section('/', 0, -2));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}
}  // namespace

TEST(UserDefaults, RegisteredDefaultsAnswerReadsButAreNeverWritten)
{
    IsolatedHome home;
    const QString path = home.configHome() + "/d.conf";
    {
        UserDefaults defaults(path);
        defaults.registerDefaults({{"Level", 6}, {"Name", QString("")}, {"Shown", true}});
        EXPECT_EQ(defaults.integerForKey("Level"), 6);
        EXPECT_TRUE(defaults.boolForKey("Shown"));
        // A registered default answers reads but does not count as stored.
        EXPECT_FALSE(defaults.hasStoredValue("Level"));
        // Gives synchronize something to write, so the file exists and the missing defaults below
        // mean something.
        defaults.setInteger(9, "Other");
        EXPECT_TRUE(defaults.synchronize());
    }
    const QByteArray text = fileText(path);
    EXPECT_TRUE(text.contains("Other=9"));
    EXPECT_FALSE(text.contains("Level"));
    EXPECT_FALSE(text.contains("Shown"));
}

TEST(UserDefaults, ValuesOfTheWrongKindReadAsTheRegisteredDefault)
{
    IsolatedHome home;
    const QString path = home.configHome() + "/d.conf";
    // Written by hand, as the setters would not produce such values. hugeInt is a valid number but
    // above the int limit of 2147483647, and goodBig is 5 * 2^30, which needs more than 32 bits.
    // @ByteArray(...) is how QSettings marks binary data, so plain text does not pass for it.
    writeText(path, "[General]\n"
                    "goodInt=42\nbadInt=abc\nhugeInt=99999999999\n"
                    "goodBool=true\nbadBool=maybe\n"
                    "goodBig=5368709120\nnegativeBig=-5\n"
                    "goodFloat=12.5\nbadFloat=wide\n"
                    "plainData=text\ngoodData=@ByteArray(ab)\n"
                    "oneItem=/home/a\ntwoItems=/a, \"/b,c\"\n");
    UserDefaults defaults(path);
    defaults.registerDefaults({{"badInt", 7}, {"hugeInt", 8}, {"badBool", true}, {"negativeBig", quint64(3)},
                               {"badFloat", 1.5f}, {"plainData", QByteArray("x")}});
    EXPECT_EQ(defaults.integerForKey("goodInt"), 42);
    EXPECT_EQ(defaults.integerForKey("badInt"), 7);
    EXPECT_EQ(defaults.integerForKey("hugeInt"), 8);
    EXPECT_TRUE(defaults.boolForKey("goodBool"));
    EXPECT_TRUE(defaults.boolForKey("badBool"));
    EXPECT_EQ(defaults.unsignedLongLongForKey("goodBig"), 5368709120ULL);
    EXPECT_EQ(defaults.unsignedLongLongForKey("negativeBig"), 3u);
    EXPECT_FLOAT_EQ(defaults.floatForKey("goodFloat"), 12.5f);
    EXPECT_FLOAT_EQ(defaults.floatForKey("badFloat"), 1.5f);
    EXPECT_EQ(defaults.dataForKey("plainData"), QByteArray("x"));
    EXPECT_EQ(defaults.dataForKey("goodData"), QByteArray("ab"));
    // A list of one item looks just like a plain string in the file and must still read as a list.
    EXPECT_EQ(defaults.stringArrayForKey("oneItem"), QStringList{"/home/a"});
    // The quotes keep the comma inside the second item, so this gives two items and not three.
    EXPECT_EQ(defaults.stringArrayForKey("twoItems"), (QStringList{"/a", "/b,c"}));
    // With neither a stored value nor a default, a number reads as 0 and a string as null.
    EXPECT_EQ(defaults.integerForKey("missing"), 0);
    EXPECT_TRUE(defaults.stringForKey("missing").isNull());
}

TEST(UserDefaults, CorruptFileKeepsTheReadableValuesAndACopyOfTheOriginal)
{
    IsolatedHome home;
    const QString path = home.configHome() + "/d.conf";
    // Control bytes, a byte that is not UTF-8 and an unclosed section header follow a good line,
    // whose value must survive.
    const QByteArray original("[General]\nkeep=1\n\x01\x02garbage\xff\n[broken\nname=kept\n");
    writeText(path, original);
    {
        UserDefaults defaults(path);
        EXPECT_EQ(defaults.integerForKey("keep"), 1);
        defaults.setInteger(3, "new");
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_TRUE(defaults.hadFormatError());
    }
    // Saving rewrites the file without what could not be parsed, so the untouched bytes have to be
    // kept beside it.
    EXPECT_EQ(fileText(path + ".corrupt"), original);
    UserDefaults reread(path);
    EXPECT_EQ(reread.integerForKey("keep"), 1);
    EXPECT_EQ(reread.integerForKey("new"), 3);
}

TEST(UserDefaults, UnreadableFileIsNeverReplaced)
{
    IsolatedHome home;
    // A folder where the file should be: unreadable even for root.
    const QString path = home.configHome() + "/d.conf";
    ASSERT_TRUE(QDir().mkpath(path));
    {
        UserDefaults defaults(path);
        defaults.registerDefaults({{"Level", 6}});
        EXPECT_EQ(defaults.integerForKey("Level"), 6);
        defaults.setInteger(9, "Level");
        // The failure is reported, and the value set stays readable in this object although it
        // cannot be saved.
        EXPECT_FALSE(defaults.synchronize());
        EXPECT_EQ(defaults.integerForKey("Level"), 9);  // kept for this run
    }
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST(UserDefaults, RemovedValuesFallBackAndChangesFromElsewhereAreRead)
{
    IsolatedHome home;
    const QString path = home.configHome() + "/d.conf";
    UserDefaults defaults(path);
    defaults.registerDefaults({{"Level", 6}});
    defaults.setInteger(2, "Level");
    ASSERT_TRUE(defaults.synchronize());
    defaults.removeObjectForKey("Level");
    // The registered 6 shows through as soon as the stored 2 is removed, before the file is
    // written.
    EXPECT_EQ(defaults.integerForKey("Level"), 6);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_FALSE(fileText(path).contains("Level"));

    // Another writer (the plug-in) changes the file; a synchronize reads it.
    writeText(path, "[General]\nLevel=4\n");
    // Nothing is pending here, so the 4 from the file is taken over and not overwritten by what
    // this object last knew.
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(defaults.integerForKey("Level"), 4);
}

// Setting what the file holds already rewrites nothing (the file keeps its
// inode: a write replaces it); anything else still reaches it.
TEST(UserDefaults, ValuesTheFileHoldsAreNotWrittenAgain)
{
    IsolatedHome home;
    const QString path = home.configHome() + "/d.conf";
    const QVariantMap map{{"items", QStringList{"a", "b"}}, {"size", 2}};
    // Shared by both instances, so that the second sets exactly what the first has saved, over
    // several value types.
    auto setAll = [&](UserDefaults& defaults) {
        defaults.setBool(false, "Affected");
        defaults.setInteger(7, "Level");
        defaults.setObject(1.5, "Scale");
        defaults.setObject(QString("text"), "Name");
        defaults.setObject(map, "Toolbar");
    };
    {
        UserDefaults first(path);
        setAll(first);
        ASSERT_TRUE(first.synchronize());
    }
    auto inode = [&] {
        // Gives 0 for a missing file, which differs from the inode of an existing one.
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const auto written = inode();
    const QByteArray text = fileText(path);

    // A fresh object knows the values only from the file, where they are text, so 7 or false must
    // be found equal to their written form.
    UserDefaults defaults(path);
    setAll(defaults);
    // Removing a key that is not there must not count as a change either.
    defaults.removeObjectForKey("Absent");
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(inode(), written);
    EXPECT_EQ(fileText(path), text);

    // Applied in order to the same object, so Level goes from 7 to 8 and then to the text 8x,
    // which must not pass for the number 8. Toolbar keeps its size but loses items, and a missing
    // entry is a change too.
    const struct {
        const char* key;
        QVariant value;
    } changes[] = {{"Affected", true}, {"Level", 8}, {"Name", QString("7")}, {"Toolbar", QVariantMap{{"size", 2}}},
                   {"Level", QString("8x")}};
    for (const auto& change : changes) {
        SCOPED_TRACE(change.key);
        // Taken anew in each round, as the round before has replaced the file.
        const auto before = inode();
        defaults.setObject(change.value, change.key);
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_NE(inode(), before);
        UserDefaults reader(path);
        EXPECT_EQ(reader.objectForKey(change.key).toString(), change.value.toString());
    }
    const auto before = inode();
    // Unlike Absent above, Scale is in the file, so this removal has to be written.
    defaults.removeObjectForKey("Scale");
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_NE(inode(), before);
    EXPECT_FALSE(fileText(path).contains("Scale"));
}
