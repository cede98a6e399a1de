/*
 * Exercises HCPrefsModel on a private preference file: the recent and favourite destination lists
 * first, then the calls that choose settings and list columns by a document's file type string.
 * Values go in through the plain setters and come back through the ForDocument getters, so the
 * tables pin which types share one family. Calling f.start() again replaces both store and model
 * on the same file, which turns later reads into a check of what was stored.
 */
#include "shell_PrefsTestSupport.h"

#include "Document.h"
#include "HCListColumn.h"

#include <gtest/gtest.h>

namespace {
std::unique_ptr<Document> documentOfType(const QString& type)
{
    auto document = std::make_unique<Document>();
    document->setFileType(type);
    return document;
}

// Both ends are included, so paths(1, 11) gives eleven entries, one more than the recent list
// keeps.
QStringList paths(int from, int to)
{
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << QString("/dest/%1").arg(i);
    return out;
}
}  // namespace

TEST(HCPrefsModelDestinations, RecentListKeepsTenNewestFirstAndAlwaysAnnounces)
{
    PrefsFixture f;
    f.start();
    NotificationRecorder recorder;
    HCPrefsModel& m = *f.model;
    for (const QString& p : paths(1, 11))
        m.addRecentLocation(p);
    // The eleventh addition pushes out /dest/1, the oldest, which leaves 11 down to 2 once
    // reversed.
    QStringList expected = paths(2, 11);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(m.recentLocations(), expected);

    m.addRecentLocation("/dest/8");  // at index 3: moves to the front
    EXPECT_EQ(m.recentLocations().first(), "/dest/8");
    EXPECT_EQ(m.recentLocations().size(), 10);
    const QStringList before = m.recentLocations();
    // Drops the notifications of the twelve calls above, so the count at the end covers just the
    // four calls that follow.
    recorder.settle();
    m.addRecentLocation("/dest/8");  // already first: unchanged, still announced
    EXPECT_EQ(m.recentLocations(), before);
    m.addRecentLocation("/dest/8/");  // another string, another entry
    // The list was full, so this new entry also pushes out the oldest one; /dest/11 now stands at
    // index 2 and moves up when index 1 is removed.
    EXPECT_EQ(m.recentLocations().mid(0, 2), (QStringList{"/dest/8/", "/dest/8"}));
    m.removeRecentAtIndex(1);
    m.removeRecentAtIndex(99);  // out of range: nothing removed, no crash
    EXPECT_EQ(m.recentLocations().mid(0, 2), (QStringList{"/dest/8/", "/dest/11"}));
    // Repeat, new entry, removal and out-of-range removal post one each, so a call that changes
    // nothing still announces.
    EXPECT_EQ(recorder.settle(), QStringList(4, HCPrefsModelRecentChangedNotification));
}

TEST(HCPrefsModelDestinations, FavoritesAreStoredAsGivenWithoutALimit)
{
    PrefsFixture f;
    f.start();
    NotificationRecorder recorder;
    // With 27 entries this is well past the recent list's ten; the comma and the non-ASCII letters
    // check that list storage neither splits nor re-encodes an entry.
    const QStringList many = paths(1, 25) << "/with, comma" << QString::fromUtf8("/ünïcode");
    f.model->setFavoriteLocations(many);
    f.model->removeFavoriteAtIndex(0);
    f.start();
    EXPECT_EQ(f.model->favoriteLocations(), many.mid(1));
    EXPECT_EQ(recorder.settle(), QStringList(2, HCPrefsModelFavoritesChangedNotification));
}

TEST(HCPrefsModelDocumentTypes, SettingsFollowTheDocumentFamily)
{
    PrefsFixture f;
    f.start();
    HCPrefsModel& m = *f.model;
    m.setZipArchivingAsk(30001);
    m.setTarArchivingAsk(30000);
    m.setZipCompressionLevel(9);
    m.setTarGzipCompressionLevel(1);
    m.setTarBzipCompressionLevel(2);
    m.setTarUnixCompressionLevel(3);
    m.setZipComment("note");
    m.setZipUsesPassword(true);
    // The explicit length keeps the NUL byte; without it the array would end after the first
    // letter.
    m.setZipPassword(QByteArray("s\0", 2));
    m.setZipEncryptMethod(30009);
    m.setTarPreserveMacContents(false);

    struct Row {
        const char* type;
        int ask, level;
        const char* comment;
        bool usesPassword;
        QByteArray password;
        int method;
        bool preserve;
    };
    // Plain TAR expects level 0 although three TAR levels are set, because those belong to the
    // GZIP, BZIP2 and UNIX types. The ZIP rows keep the default true for preserve, as only the TAR
    // flag was cleared. The lower-case last row shows that the type match is case-sensitive.
    const Row rows[] = {
        {"ZIP Archive", 30001, 9, "note", true, QByteArray("s\0", 2), 30009, true},
        {"Comic Book ZIP Archive", 30001, 9, "note", true, QByteArray("s\0", 2), 30009, true},
        {"TAR Archive", 30000, 0, "", false, "", 0, false},
        {"GZIP Compressed File", 30000, 1, "", false, "", 0, false},
        {"BZIP2 Compressed File", 30000, 2, "", false, "", 0, false},
        {"UNIX Compressed File", 30000, 3, "", false, "", 0, false},
        {"StuffIt Archive", 0, 0, "", false, "", 0, false},
        {"RAR Archive", 0, 0, "", false, "", 0, false},
        {"Disk Image", 0, 0, "", false, "", 0, false},
        {"zip archive", 0, 0, "", false, "", 0, false},
    };
    for (const Row& r : rows) {
        const auto doc = documentOfType(r.type);
        EXPECT_EQ(m.archivingAskForDocument(doc.get()), r.ask) << r.type;
        EXPECT_EQ(m.compressionLevelForDocument(doc.get()), r.level) << r.type;
        EXPECT_EQ(m.commentForDocument(doc.get()), QString(r.comment)) << r.type;
        // Qt compares a null string equal to an empty one, so the line above cannot tell them
        // apart; callers get an empty, non-null value even for types without a comment. The
        // password check below does the same.
        EXPECT_FALSE(m.commentForDocument(doc.get()).isNull()) << r.type;
        EXPECT_EQ(m.usesPasswordForDocument(doc.get()), r.usesPassword) << r.type;
        EXPECT_EQ(m.passwordForDocument(doc.get()), r.password) << r.type;
        EXPECT_FALSE(m.passwordForDocument(doc.get()).isNull()) << r.type;
        EXPECT_EQ(m.encryptMethodForDocument(doc.get()), r.method) << r.type;
        EXPECT_EQ(m.preserveMacContentsForDocument(doc.get()), r.preserve) << r.type;
    }
}

TEST(HCPrefsModelDocumentTypes, ListColumnsHaveDefaultsPerFamilyAndIgnoreOtherTypes)
{
    PrefsFixture f;
    f.start();
    HCPrefsModel& m = *f.model;
    struct Family {
        const char* type;
        QStringList identifiers;
        bool nameEditable;
    };
    const Family families[] = {
        {"Web Application Archive", {"HCName", "HCModifDate", "HCSize", "HCPacked", "HCComment"}, true},
        {"BZIP2 Compressed File", {"HCName", "HCModifDate", "HCSize", "HCAttributes"}, false},
        {"StuffIt Archive", {"HCName", "HCModifDate", "HCCreatDate", "HCSize", "HCPacked"}, false},
        {"Comic Book RAR Archive",
         {"HCName", "HCModifDate", "HCCreatDate", "HCSize", "HCPacked", "HCAttributes", "HCComment"}, false},
        {"ISO Disk Image", {"HCName", "HCModifDate", "HCCreatDate", "HCSize", "HCAttributes"}, true},
    };
    for (const Family& family : families) {
        const auto doc = documentOfType(family.type);
        QStringList identifiers;
        for (const QByteArray& data : m.listColumnsForDocument(doc.get())) {
            const auto column = HCListColumn::unarchived(data);
            ASSERT_TRUE(column.has_value()) << family.type;
            identifiers << column->identifier;
            // At most the name column is editable, and just for the families marked so in the
            // table.
            EXPECT_EQ(column->editable, family.nameEditable && column->identifier == "HCName") << family.type;
            EXPECT_TRUE(column->resizable);
        }
        EXPECT_EQ(identifiers, family.identifiers) << family.type;
    }
    const auto name = HCListColumn::unarchived(m.zipListColumns().value(0));
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, (HCListColumn{"HCName", "Name", true, true, 120, 180, 2000}));

    // The user's arrangement is stored per family; a type of no family stores nothing.
    const auto rar = documentOfType("RAR Archive");
    const QList<QByteArray> mine{HCListColumn{"HCSize", "Size", false, true, 40, 99, 120}.archived()};
    m.setListColumns(mine, rar.get());
    EXPECT_EQ(m.rarListColumns(), mine);
    const auto unknown = documentOfType("Mystery");
    // The write is dropped: the unknown type reads back empty, and the ZIP family still has its
    // five default columns.
    m.setListColumns(mine, unknown.get());
    EXPECT_TRUE(m.listColumnsForDocument(unknown.get()).isEmpty());
    EXPECT_EQ(m.zipListColumns().size(), 5);
    f.defaults->synchronize();
    f.start();
    EXPECT_EQ(f.model->rarListColumns(), mine);
    EXPECT_FALSE(HCListColumn::unarchived("not a column"));
}
