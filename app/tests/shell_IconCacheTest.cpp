// The icon cache: what it keeps in memory and on disk, and what it makes of
// damaged or foreign files.
#include "HCIconCache.h"
#include "HCKindIconMaker.h"
#include "IsolatedHome.h"
#include "TestIconTheme.h"

#include <QDataStream>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>

#include <gtest/gtest.h>

using namespace halcyon::test;

namespace {
// The size equals the 48 by 48 that the tests ask for, so no scaling blurs the colour before it is
// compared.
QIcon solid(QRgb colour)
{
    QPixmap pixmap(48, 48);
    pixmap.fill(QColor(colour));
    return QIcon(pixmap);
}

// A cache in its own folder whose icons are plain colours, counting what it makes.
struct IconCacheFixture : ::testing::Test {
    // Must stay above folder, whose initial value is taken from it: members are initialised in the
    // order they are declared.
    TempFolder temp;
    QString folder = QString::fromStdString(temp.path());
    // The kinds the maker was asked for, in order. Tests clear it after opening, as a fresh cache
    // already makes "directory".
    QStringList made;

    // The maker has to be set before load, which makes the folder icon when the index offers none.
    // It captures the fixture, so a cache must not outlive its test.
    std::unique_ptr<HCIconCache> open(const QString& theme = QStringLiteral("T"))
    {
        auto cache = std::make_unique<HCIconCache>(folder);
        cache->setMaker([this](const QString& kind) {
            made << kind;
            return solid(kind == "directory" ? qRgb(0, 0, 255) : qRgb(0, 200, 0));
        });
        cache->load(theme);
        return cache;
    }
    QByteArray dataBytes() const
    {
        // A file that can't be opened reads as no bytes, so a missing data file shows as size 0 in
        // the tests.
        QFile file(folder + "/IconsData");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // An index of our format with the given entries.
    void writeIndex(const QList<std::tuple<QString, quint32, quint32>>& entries, const QString& theme = "T")
    {
        QSaveFile list(folder + "/IconsList");
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        QDataStream out(&list);
        // Pins the encoding, so the bytes don't depend on the Qt version the test is built with.
        out.setVersion(QDataStream::Qt_6_0);
        // The header is two fixed numbers, the theme's name and the number of entries. Each entry
        // then follows as key, offset and length, and the count has to match them.
        out << quint32(0x4843494c) << quint16(1) << theme << quint32(entries.size());
        for (const auto& [key, offset, length] : entries)
            out << key << offset << length;
        ASSERT_TRUE(list.commit());
    }
};
}  // namespace

TEST_F(IconCacheFixture, AFirstLaunchHoldsTheTwoFolderIcons)
{
    auto cache = open();
    QStringList keys = cache->keys();
    // Sorted because the test relies on no particular order of keys.
    keys.sort();
    EXPECT_EQ(keys, QStringList({"directory", "directoryLocked"}));
    const HCIconCache::Range folderRange = *cache->rangeForKey("directory");
    const HCIconCache::Range lockedRange = *cache->rangeForKey("directoryLocked");
    EXPECT_EQ(folderRange.offset, 0u);
    // Records lie end to end: the first starts at 0, the second where the first stops, and
    // together they fill the data file.
    EXPECT_EQ(lockedRange.offset, folderRange.length);
    EXPECT_EQ(quint32(dataBytes().size()), folderRange.length + lockedRange.length);
    EXPECT_TRUE(cache->writeIndexIfChanged());
    // The first cache goes before the second opens, so whatever the second knows came from the
    // files.
    cache.reset();

    made.clear();
    cache = open();
    keys = cache->keys();
    keys.sort();
    EXPECT_EQ(keys, QStringList({"directory", "directoryLocked"}));
    EXPECT_EQ(centreColour(cache->iconForType("directory")), qRgb(0, 0, 255));
    EXPECT_TRUE(made.isEmpty());
}

TEST_F(IconCacheFixture, AKindIsMadeWithItsLockedTwinAndKeptOnceRead)
{
    auto cache = open();
    made.clear();
    // The locked icon is asked for first, yet the maker gets the bare "rar": the suffix is taken
    // off, and both keys are filled from one icon.
    const QIcon locked = cache->iconForType("rarLocked");
    EXPECT_EQ(made, QStringList({"rar"}));
    ASSERT_TRUE(cache->rangeForKey("rar"));
    ASSERT_TRUE(cache->rangeForKey("rarLocked"));
    const QIcon plain = cache->iconForType("rar");
    EXPECT_EQ(made.size(), 1);
    EXPECT_NE(plain.cacheKey(), locked.cacheKey());
    // The lock is drawn over the lower left corner; the rest is the kind's icon.
    const QImage lockedImage = locked.pixmap(QSize(48, 48), 1.0).toImage();
    // x 10, y 40 is in the lower left, under the lock, and x 40, y 8 in the upper right, outside
    // it.
    EXPECT_NE(lockedImage.pixel(10, 40), qRgb(0, 200, 0));
    EXPECT_EQ(lockedImage.pixel(40, 8), qRgb(0, 200, 0));
    EXPECT_TRUE(cache->writeIndexIfChanged());
    cache.reset();

    // Another run reads it through its range, once.
    made.clear();
    cache = open();
    const QIcon again = cache->iconForType("rar");
    EXPECT_TRUE(made.isEmpty());
    EXPECT_EQ(centreColour(again), qRgb(0, 200, 0));
    // With the data file emptied, the same cache key can only come from the icon held in memory.
    QFile(folder + "/IconsData").resize(0);
    EXPECT_EQ(cache->iconForType("rar").cacheKey(), again.cacheKey());
    EXPECT_TRUE(made.isEmpty());
}

// Names without an extension have the empty kind: the next run reads its
// icons back, rather than making and appending them again at every start.
TEST_F(IconCacheFixture, TheKindOfNamesWithoutAnExtensionIsReadBackNextRun)
{
    auto cache = open();
    cache->iconForType(QString());
    EXPECT_TRUE(cache->writeIndexIfChanged());
    cache.reset();

    made.clear();
    cache = open();
    // Taken after the reopening, so the last check shows that neither of the two reads appended a
    // record.
    const qsizetype size = dataBytes().size();
    EXPECT_EQ(centreColour(cache->iconForType(QString())), qRgb(0, 200, 0));
    // "Locked" with nothing before it is the locked twin of the empty kind.
    EXPECT_FALSE(cache->iconForType(QStringLiteral("Locked")).isNull());
    EXPECT_TRUE(made.isEmpty());
    EXPECT_EQ(dataBytes().size(), size);
}

TEST_F(IconCacheFixture, ARefreshRewritesEveryRecordAndTheIndexAtOnce)
{
    auto cache = open();
    cache->iconForType("zip");
    cache->iconForType("'TEXT'");
    ASSERT_TRUE(cache->writeIndexIfChanged());
    const qint64 before = dataBytes().size();
    made.clear();
    cache->refresh();
    QStringList keys = cache->keys();
    keys.sort();
    // Refresh covers what the cache held before: two kinds asked for and the folder, with a locked
    // twin each.
    EXPECT_EQ(keys, QStringList({"'TEXT'", "'TEXT'Locked", "directory", "directoryLocked", "zip", "zipLocked"}));
    // Each kind made once for both of its keys, into an emptied file.
    EXPECT_EQ(made.size(), 3);
    // The colours are the same as before, so the records are equally long; appending to the old
    // file would have doubled it.
    EXPECT_EQ(dataBytes().size(), before);
    quint64 total = 0;
    for (const QString& key : keys)
        total += cache->rangeForKey(key)->length;
    // No gap and no leftover: the lengths of the six records add up to the whole file.
    EXPECT_EQ(total, quint64(dataBytes().size()));
    // The refresh has written the index itself, and nothing is left for writeIndexIfChanged, which
    // isn't called again before the next run.
    EXPECT_FALSE(cache->iconsChanged());
    const HCIconCache::Range zipAfter = *cache->rangeForKey("zip");
    cache.reset();

    // Another run, as after a crash right after the refresh: the index on disk names the new records.
    made.clear();
    cache = open();
    EXPECT_EQ(*cache->rangeForKey("zip"), zipAfter);
    EXPECT_EQ(centreColour(cache->iconForType("zip")), qRgb(0, 200, 0));
    EXPECT_TRUE(made.isEmpty());
}

TEST_F(IconCacheFixture, DamagedOrForeignFilesAreRemadeWithoutStoppingTheLaunch)
{
    // A corrupt index: a fresh cache.
    {
        // The inner scope closes the file, which brings the bytes to disk before the cache reads
        // them.
        QFile list(folder + "/IconsList");
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(QByteArray(5000, '\xa5'));
    }
    auto cache = open();
    EXPECT_EQ(cache->keys().size(), 2);
    cache->iconForType("zip");
    cache->iconForType("txt");
    ASSERT_TRUE(cache->writeIndexIfChanged());
    const HCIconCache::Range zip = *cache->rangeForKey("zip");
    const HCIconCache::Range txt = *cache->rangeForKey("txt");
    const HCIconCache::Range folderRange = *cache->rangeForKey("directory");
    const quint32 size = quint32(dataBytes().size());
    cache.reset();

    // Ranges past the end or claiming 4 GiB are dropped; a record named by
    // another kind's key and a record changed from outside are made anew.
    writeIndex({{"directory", folderRange.offset, folderRange.length},
                {"zip", txt.offset, txt.length},
                {"txt", size - 10, 100},
                {"gz", 0, 0xffffffffu},
                {"jpg", 0xfffffff0u, 64},
                {"pdf", zip.offset, zip.length}});
    {
        // ReadWrite keeps the existing content, while WriteOnly alone would cut the file to
        // nothing. Only 64 bytes inside the zip record change, so its range still looks right and
        // the damage shows only in the record itself.
        QFile data(folder + "/IconsData");
        ASSERT_TRUE(data.open(QIODevice::ReadWrite));
        data.seek(zip.offset + 40);
        data.write(QByteArray(64, 'x'));
    }
    made.clear();
    cache = open();
    // It starts 10 bytes before the end and claims 100, so it would run 90 bytes past it.
    EXPECT_FALSE(cache->rangeForKey("txt"));
    EXPECT_FALSE(cache->rangeForKey("gz"));
    // 0xfffffff0 plus 64 wraps round to 48 in 32 bits, which would seem to lie inside the file;
    // the range test has to hold against that.
    EXPECT_FALSE(cache->rangeForKey("jpg"));
    for (const char* kind : {"zip", "pdf", "txt", "gz", "jpg"})
        EXPECT_EQ(centreColour(cache->iconForType(kind)), qRgb(0, 200, 0)) << kind;
    made.sort();
    // Each of the five is made once, and "directory" isn't among them: its entry was sound and its
    // record is still used.
    EXPECT_EQ(made, QStringList({"gz", "jpg", "pdf", "txt", "zip"}));
    EXPECT_EQ(centreColour(cache->iconForType("directory")), qRgb(0, 0, 255));
    EXPECT_TRUE(cache->writeIndexIfChanged());
    cache.reset();

    // An index of another theme: everything starts again.
    made.clear();
    cache = open("Other");
    EXPECT_EQ(cache->keys().size(), 2);
    // The kinds kept for the old theme are gone, and the folder is made again although its record
    // was intact.
    EXPECT_EQ(made, QStringList({"directory"}));
}

TEST_F(IconCacheFixture, AnUnwritableFolderLeavesACacheInMemory)
{
    // Nothing can be created below /proc, not even by root, so both files fail whoever runs the
    // test.
    HCIconCache cache(QStringLiteral("/proc/no-such-folder"));
    cache.setMaker([](const QString&) { return solid(qRgb(0, 200, 0)); });
    cache.load("T");
    EXPECT_EQ(centreColour(cache.iconForType("zip")), qRgb(0, 200, 0));
    // The maker returns a new icon at each call, so equal cache keys mean the second request was
    // met from memory.
    EXPECT_EQ(cache.iconForType("zip").cacheKey(), cache.iconForType("zip").cacheKey());
    EXPECT_FALSE(cache.writeIndexIfChanged());
}

TEST(KindIconMaker, KindsReachTheThemeByTypeAndHFSCode)
{
    TempFolder temp;
    // Theme name and search paths belong to the whole process; they are put back at the end so
    // that later tests see the old ones.
    const QString savedTheme = QIcon::themeName();
    const QStringList savedPaths = QIcon::themeSearchPaths();
    useTestIconTheme(writeTestIconTheme(QString::fromStdString(temp.path())));
    struct Case {
        const char* kind;
        QRgb colour;
    };
    // An HFS code in quotes leads to the same icon as the matching extension: 'TEXT' as txt,
    // 'JPEG' as jpg. An unknown extension, an unknown code and the empty kind share the grey one.
    const Case cases[] = {
        {"directory", qRgb(0, 0, 255)},    {"txt", qRgb(0, 200, 0)},         {"'TEXT'", qRgb(0, 200, 0)},
        {"zip", qRgb(255, 0, 0)},          {"jpg", qRgb(255, 255, 0)},       {"'JPEG'", qRgb(255, 255, 0)},
        {"qqqzz", qRgb(128, 128, 128)},    {"'?x?y'", qRgb(128, 128, 128)},  {"", qRgb(128, 128, 128)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(centreColour(HCKindIconMaker::iconForKind(c.kind)), c.colour) << c.kind;
    QIcon::setThemeSearchPaths(savedPaths);
    QIcon::setThemeName(savedTheme);
}

TEST(KindIconMaker, WithoutAThemeAFallbackThemeOrOurOwnDrawingsServe)
{
    const QString savedTheme = QIcon::themeName();
    const QStringList savedPaths = QIcon::themeSearchPaths();
    // hicolor is the bare fallback theme, so prepareIconTheme has a reason to look for a fuller
    // one.
    QIcon::setThemeName(QStringLiteral("hicolor"));
    const QString theme = HCKindIconMaker::prepareIconTheme();
    // The choice is checked only where Adwaita is installed; elsewhere it is enough that some icon
    // comes back.
    if (QFile::exists("/usr/share/icons/Adwaita/index.theme")) {
        EXPECT_EQ(theme, "Adwaita");
    }
    EXPECT_FALSE(HCKindIconMaker::iconForKind("txt").isNull());

    // Nothing at all to be found: our own page and folder, distinct.
    QIcon::setThemeSearchPaths({});
    QIcon::setThemeName(QStringLiteral("NoSuchTheme"));
    const QImage page = HCKindIconMaker::iconForKind("txt").pixmap(QSize(48, 48), 1.0).toImage();
    const QImage folder = HCKindIconMaker::iconForKind("directory").pixmap(QSize(48, 48), 1.0).toImage();
    EXPECT_FALSE(page.isNull());
    EXPECT_NE(page, folder);
    // The page must be filled at its centre, so a blank pixmap, which would also differ from the
    // folder, doesn't pass.
    EXPECT_NE(qAlpha(page.pixel(24, 24)), 0);
    QIcon::setThemeSearchPaths(savedPaths);
    QIcon::setThemeName(savedTheme);
}
